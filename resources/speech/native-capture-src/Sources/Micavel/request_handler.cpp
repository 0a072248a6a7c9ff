/*
 * Maps each operation name to one call on the capture session and packs the outcome into an answer
 * with the request's id. The calls block until the session's control queue has done the work, so
 * the answer describes a finished operation. "prepare" and "arm" answer ok even when the
 * microphone fails, since the session only logs that; "start" reports its errors.
 */
#include "resources/speech/native-capture-src/Sources/Micavel/request_handler.h"

#include <chrono>

#include "resources/speech/native-capture-src/Sources/Micavel/capture_error.h"
#include "resources/speech/native-capture-src/Sources/Micavel/capture_log.h"

namespace micavel {

// The same rendered text goes to the log and the answer, so the two can be matched.
Response failure(const std::string& id, const platform::Error& error) {
  std::string rendered = describe(error);
  log("operation failed: " + rendered);
  Response response;
  response.id = id;
  response.ok = false;
  response.error = rendered;
  response.errorDomain = error.domain;
  response.errorCode = error.code;
  return response;
}

namespace {

std::optional<CaptureSession::Clock::time_point> pressTime(const std::optional<double>& since) {
  // Without a press time the session keeps the whole preroll.
  if (!since) return std::nullopt;
  using Clock = CaptureSession::Clock;
  // Press times beyond what the clock can hold are taken as its first or last moment.
  std::chrono::duration<double> seconds(*since / 1000.0);
  // Checked before the cast, because converting a double that the integer tick count cannot hold
  // is undefined behaviour. In range, 1500 ms becomes 1.5 s after the epoch.
  if (seconds >= std::chrono::duration<double>(Clock::duration::max())) return Clock::time_point::max();
  if (seconds <= std::chrono::duration<double>(Clock::duration::min())) return Clock::time_point::min();
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(seconds));
}

}  // namespace

Response handle(const Request& request, CaptureSession& capture) {
  const std::string& operation = request.operation;
  Response ok;
  ok.id = request.id;
  if (operation == "ping") return ok;
  if (operation == "prepare") {
    capture.warm();
    return ok;
  }
  if (operation == "arm") {
    capture.arm();
    return ok;
  }
  if (operation == "disarm") {
    capture.disarm();
    return ok;
  }
  if (operation == "start") {
    // Refused before the session is touched, so a take already live goes on.
    if (!request.outputPath || request.outputPath->empty()) {
      return failure(request.id, captureError(CaptureErrorCode::missingOutputPath));
    }
    auto started = capture.start(*request.outputPath, pressTime(request.since));
    if (!started) return failure(request.id, started.error());
    return ok;
  }
  if (operation == "stop") {
    CaptureSession::StopResult result = capture.stop();
    ok.framesWritten = result.frames;
    ok.engineRestarts = result.restarts;
    ok.captureWarning = result.warning;
    return ok;
  }
  return failure(request.id, captureError(CaptureErrorCode::unsupportedOperation));
}

}  // namespace micavel
