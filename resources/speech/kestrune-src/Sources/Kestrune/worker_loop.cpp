/*
 * Handles one request at a time: the next line is read only after the answer to the last has been
 * written. A line that does not decode or an operation that fails gets a failure answer, and the
 * loop goes on.
 */
#include "resources/speech/kestrune-src/Sources/Kestrune/worker_loop.h"

#include <unistd.h>

#include <cstdlib>

#include "resources/speech/common/answer_writer.h"
#include "resources/speech/common/line_reader.h"
#include "resources/speech/common/operation_runner.h"
#include "resources/speech/kestrune-src/Sources/Kestrune/operations.h"

namespace kestrune {

// Writes one answer; a host that closed its end ends the process here.
static void writeAnswer(const WorkerResponse& response) {
  // _Exit skips destructors and exit handlers.
  if (!speech::writeAnswerLine(STDOUT_FILENO, encodeWorkerResponse(response))) std::_Exit(EXIT_SUCCESS);
}

int Kestrune::main() {
  speech::LineReader input(STDIN_FILENO);
  WorkerOperations operations;
  while (auto line = input.next()) {
    auto request = decodeWorkerRequest(*line);
    if (!request) {
      // A failed decode returns no request, so even a readable id is lost.
      writeAnswer(failureResponse("unknown", request.error()));
      continue;
    }
    auto answer = speech::OperationRunner::shared().run([&] { return operations.handle(request.value()); });
    writeAnswer(answer ? answer.value() : failureResponse(request.value().id, answer.error()));
  }
  return EXIT_SUCCESS;
}

}  // namespace kestrune
