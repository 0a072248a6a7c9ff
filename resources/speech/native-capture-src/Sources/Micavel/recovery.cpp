// The stall watchdog and the rebuild after a device change or a stall.
#include "resources/speech/native-capture-src/Sources/Micavel/capture_error.h"
#include "resources/speech/native-capture-src/Sources/Micavel/capture_log.h"
#include "resources/speech/native-capture-src/Sources/Micavel/capture_session.h"

namespace micavel {

void CaptureSession::startStallWatchdogLocked() {
  if (stallTimer_) stallTimer_->cancel();
  auto timer = std::make_unique<dispatch::TimerSource>(controlQueue_);
  // Ticks once a second against a limit of 2.5 s. With the last frame at 10.0 s, a tick at 12.4 s
  // does nothing and the one at 13.4 s starts a rebuild.
  timer->schedule(std::chrono::seconds(1), std::chrono::seconds(1), std::chrono::nanoseconds(0));
  std::weak_ptr<CaptureSession> weak = weak_from_this();
  timer->setEventHandler([weak] {
    if (auto session = weak.lock()) session->checkForStallLocked();
  });
  stallTimer_ = std::move(timer);
  stallTimer_->resume();
}

void CaptureSession::checkForStallLocked() {
  // After a rebuild has failed for good there is no engine, so later ticks do not try again.
  if (!recording_ || !engine_) return;
  Clock::time_point last;
  {
    std::lock_guard<std::mutex> lock(state_);
    last = lastFrameAt_;
  }
  if (Clock::now() - last > std::chrono::duration<double>(kStallIntervalSeconds)) {
    recoverLocked("the microphone stopped delivering audio");
  }
}

void CaptureSession::configurationChanged(const std::weak_ptr<CaptureSession>& weak) {
  std::shared_ptr<CaptureSession> session = weak.lock();
  if (!session) return;
  log("audio engine configuration changed");
  // Posted, not run here: the rebuild removes the observer and destroys the engine whose event
  // thread is making this call.
  session->controlQueue_.async([session] { session->recoverLocked("the audio device configuration changed"); });
}

void CaptureSession::recoverLocked(const std::string& reason) {
  // An idle session ignores the change; the next ensureEngineLocked compares the input format
  // itself.
  if (!(recording_ || armed_) || !engine_) return;
  teardownLocked();
  if (recording_) {
    ++engineRestarts_;
    log("rebuilding the capture engine: " + reason + " (rebuild " + std::to_string(engineRestarts_) + ")");
  }
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto ready = ensureEngineLocked();
    if (ready) return;
    log("rebuild attempt " + std::to_string(attempt) + " failed: " + describe(ready.error()));
    // Each failed attempt is torn down so that the next starts from a new engine.
    teardownLocked();
  }
  if (recording_) {
    std::lock_guard<std::mutex> lock(state_);
    // Entered directly because recordWriteFailure is for the write queue only. stop() hands this
    // text to the host as the warning, while the take stays open until then.
    ++writeFailures_;
    lastWriteFailure_ = "the microphone could not be reopened after " + reason;
  }
  log("the microphone could not be reopened; this take no longer receives audio");
}

}  // namespace micavel
