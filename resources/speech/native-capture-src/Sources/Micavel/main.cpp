// Micavel, the microphone capture worker: one JSON request per line on
// standard input, one JSON answer per decoded request on standard output,
// its log on standard error.
#include <signal.h>

#include <memory>

#include "resources/speech/common/answer_writer.h"
#include "resources/speech/common/line_reader.h"
#include "resources/speech/native-capture-src/Sources/Micavel/capture_session.h"
#include "resources/speech/native-capture-src/Sources/Micavel/request_handler.h"

int main() {
  // A host that closed our standard output makes the answer write fail
  // instead of killing the process, so that a live take is ended below.
  signal(SIGPIPE, SIG_IGN);

  // Process-wide and never released: a signal may end the process from the
  // control queue at any time.
  auto& capture = *new std::shared_ptr<micavel::CaptureSession>(micavel::CaptureSession::create());
  capture->installSignalHandling();

  speech::LineReader reader(0);
  while (auto line = reader.next()) {
    auto request = micavel::decodeRequest(*line);
    if (!request) continue;
    micavel::Response response = micavel::handle(*request, *capture);
    if (!speech::writeAnswerLine(1, micavel::encodeResponse(response))) break;
  }
  capture->stop();
  return 0;
}
