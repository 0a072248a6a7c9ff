/*
 * Takes the microphone from primed or armed to a recorded take and back to idle. Public operations
 * run on the serial control queue, so they do not overlap one another, the timers or a rebuild.
 * Arming fills the preroll; a start creates the file, makes sure the engine runs, then flushes the
 * preroll and switches to live recording in one write-queue block. Ending a take drains the write
 * queue before the file is let go, and the preroll is emptied only once no buffer can reach it.
 */
#include "resources/speech/native-capture-src/Sources/Micavel/capture_session.h"

#include "resources/speech/native-capture-src/Sources/Micavel/capture_error.h"
#include "resources/speech/native-capture-src/Sources/Micavel/capture_log.h"

namespace micavel {

namespace {

using Seconds = std::chrono::duration<double>;

std::chrono::nanoseconds toDuration(double seconds) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(seconds));
}

}  // namespace

CaptureSession::CaptureSession() = default;

std::shared_ptr<CaptureSession> CaptureSession::create() {
  return std::shared_ptr<CaptureSession>(new CaptureSession());
}

void CaptureSession::warm() {
  controlQueue_.sync([this] {
    // Priming ends by stopping the engine, so it must not run while an arm or a take is using it.
    if (recording_ || armed_) return;
    auto ready = ensureEngineLocked();
    if (!ready) {
      log("priming the microphone failed: " + describe(ready.error()));
      return;
    }
    engine_->stop();  // no drain: buffers still queued find neither flag set
    {
      std::lock_guard<std::mutex> lock(state_);
      converter_.reset();
    }
    log("microphone primed; a press only has to start the engine");
  });
}

void CaptureSession::arm() {
  controlQueue_.sync([this] {
    // Arming again while armed changes nothing; the idle timer is not extended.
    if (recording_ || armed_) return;
    {
      std::lock_guard<std::mutex> lock(state_);
      // Set before the engine starts, so that its first buffers already belong to the preroll.
      armed_ = true;
      lastFrameAt_ = Clock::now();
    }
    auto ready = ensureEngineLocked();
    if (!ready) {
      {
        std::lock_guard<std::mutex> lock(state_);
        armed_ = false;
      }
      log("arming the microphone failed: " + describe(ready.error()));
      return;
    }
    startArmIdleTimerLocked();
  });
}

void CaptureSession::startArmIdleTimerLocked() {
  if (armIdleTimer_) armIdleTimer_->cancel();
  auto timer = std::make_unique<dispatch::TimerSource>(controlQueue_);
  // One shot: no repeat interval is given. The handler holds the session weakly because the
  // session owns the timer.
  timer->schedule(toDuration(kArmIdleTimeoutSeconds), std::nullopt, std::chrono::nanoseconds(0));
  std::weak_ptr<CaptureSession> weak = weak_from_this();
  timer->setEventHandler([weak] {
    if (auto session = weak.lock()) session->releaseIdleArmLocked();
  });
  armIdleTimer_ = std::move(timer);
  armIdleTimer_->resume();
}

void CaptureSession::releaseIdleArmLocked() {
  if (!armed_ || recording_) return;
  {
    std::lock_guard<std::mutex> lock(state_);
    armed_ = false;
  }
  stopEngineLocked();
  emptyPrerollLocked();
  log("microphone released after an arm that was never pressed");
}

void CaptureSession::disarm() {
  controlQueue_.sync([this] {
    if (recording_ || !armed_) return;
    {
      std::lock_guard<std::mutex> lock(state_);
      // Cleared before the drain in stopEngineLocked; a buffer that still reached the preroll
      // afterwards would race with emptying it.
      armed_ = false;
    }
    stopEngineLocked();
    emptyPrerollLocked();
    if (armIdleTimer_) armIdleTimer_->cancel();
    armIdleTimer_.reset();
  });
}

platform::Result<void> CaptureSession::start(const std::string& outputPath, std::optional<Clock::time_point> since) {
  platform::Result<void> outcome;
  controlQueue_.sync([&] {
    // A start during a take ends that take first; the host need not send a stop.
    if (recording_) endTakeLocked();
    outcome = beginLocked(outputPath, since);
    // Whatever step failed, the session is left idle, with no file, timers or preroll.
    if (!outcome) fullStopLocked();
  });
  return outcome;
}

platform::Result<void> CaptureSession::beginLocked(const std::string& outputPath,
                                                   std::optional<Clock::time_point> since) {
  // Created before the counters are reset, so when this fails stop() still reports the previous
  // take's numbers.
  auto created = platform::audio::AudioFileWriter::create(std::filesystem::path(outputPath),
                                                          platform::audio::AudioFileSettings{16000, 1});
  if (!created) return created.error();
  std::shared_ptr<platform::audio::AudioFileWriter> writer = std::move(created).value();
  {
    std::lock_guard<std::mutex> lock(state_);
    file_ = writer;
    framesWritten_ = 0;
    engineRestarts_ = 0;
    writeFailures_ = 0;
    lastWriteFailure_.reset();
  }
  if (armIdleTimer_) armIdleTimer_->cancel();
  armIdleTimer_.reset();

  bool fresh = false;
  if (armed_ && engine_ && engine_->isRunning()) {
    std::lock_guard<std::mutex> lock(state_);
    // An armed engine counts as fresh if its last frame is at most 2 s old: 1.5 s passes, 2.5 s
    // goes through the setup below. Arming sets this time too, so a press right after it is fresh
    // before the first buffer arrives.
    fresh = Clock::now() - lastFrameAt_ <= toDuration(kFreshArmSeconds);
  }
  if (!fresh) {
    {
      std::lock_guard<std::mutex> lock(state_);
      armed_ = true;  // audio before the switch goes to the preroll
    }
    for (int attempt = 1;; ++attempt) {
      auto ready = ensureEngineLocked();
      if (ready) break;
      platform::Error error = ready.error();
      log("start attempt " + std::to_string(attempt) + " failed: " + describe(error));
      teardownLocked();
      // Only an audio engine error earns a second attempt, which begins with a new engine because
      // of the teardown. An error of another domain is returned at once.
      if (error.domain != platform::audio::kAudioEngineErrorDomain || attempt == 2) return error;
    }
  }

  Clock::time_point bound = since.value_or(Clock::time_point::min());
  // Flushing and switching share one write-queue block, so no buffer can run between them:
  // buffered audio lands in the file ahead of live audio, and none is left behind in the preroll.
  writeQueue_.sync([&] {
    flushPrerollLocked(*writer, bound);
    // Taken only after the flush, which locks state_ itself; holding it across that call would
    // deadlock.
    std::lock_guard<std::mutex> lock(state_);
    recording_ = true;
    armed_ = false;
    lastFrameAt_ = Clock::now();
  });
  startStallWatchdogLocked();
  return {};
}

// recording_ and file_ stay set through both drains, so that the tail of the take is still
// written. Clearing them earlier would cut off buffers already queued.
void CaptureSession::endTakeLocked() {
  stopEngineLocked();
  writeQueue_.drain();  // buffers posted while the engine stopped
  {
    std::lock_guard<std::mutex> lock(state_);
    recording_ = false;
    file_.reset();
  }
  if (stallTimer_) stallTimer_->cancel();
  stallTimer_.reset();
}

void CaptureSession::fullStopLocked() {
  if (recording_) {
    endTakeLocked();
  } else {
    {
      std::lock_guard<std::mutex> lock(state_);
      // Without a take, armed_ goes first so that buffers drained below no longer enter the
      // preroll.
      armed_ = false;
    }
    stopEngineLocked();
  }
  {
    std::lock_guard<std::mutex> lock(state_);
    recording_ = false;
    armed_ = false;
  }
  emptyPrerollLocked();
  if (stallTimer_) stallTimer_->cancel();
  stallTimer_.reset();
  if (armIdleTimer_) armIdleTimer_->cancel();
  armIdleTimer_.reset();
  std::lock_guard<std::mutex> lock(state_);
  // Drops the writer of a start that failed before recording began; for a live take endTakeLocked
  // has already done so.
  file_.reset();
}

// Stops the engine but keeps it with its tap and observer, so that the next ensureEngineLocked
// only has to start it. Buffers can still be posted between the drain and the stop: callers either
// clear armed_ beforehand or, as endTakeLocked does, drain again.
void CaptureSession::stopEngineLocked() {
  writeQueue_.drain();
  if (engine_) engine_->stop();
}

void CaptureSession::emptyPrerollLocked() {
  preroll_.clear();
  prerollFrames_ = 0;
}

CaptureSession::StopResult CaptureSession::stop() {
  StopResult result;
  controlQueue_.sync([&] {
    fullStopLocked();
    std::lock_guard<std::mutex> lock(state_);
    // Read after the full stop, so frames written by the last drain count. Nothing here resets
    // them, and a second stop reports the same take.
    result.frames = framesWritten_;
    result.restarts = engineRestarts_;
    if (lastWriteFailure_) result.warning = "the microphone recording lost audio: " + *lastWriteFailure_;
  });
  return result;
}

}  // namespace micavel
