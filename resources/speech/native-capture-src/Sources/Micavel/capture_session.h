// CaptureSession: the capture worker's one stateful object. It owns the
// microphone through the audio engine, the live take's file, the preroll,
// the arm idle timer, the stall watchdog and the counters of the take.
//
// Threads: the public operations are called from the main thread and run
// their bodies synchronously on `controlQueue_`, which also runs the timers,
// the signal handlers and engine rebuilds. `writeQueue_` converts tapped
// audio and writes it to the take file or the preroll. The engine's event
// thread only copies tapped buffers and posts them to `writeQueue_`, and
// announces configuration changes, which post a rebuild to `controlQueue_`.
// Methods whose names end in "Locked" run on the queue their comment names.
//
// `state_` guards the fields marked "under state_". It is never nested and
// never held while waiting for a queue. `recording_` and `armed_` change
// only under it in control-queue work; control-queue code reads them
// without it. `preroll_` and `prerollFrames_` belong to the write queue;
// the control queue empties them only after clearing `armed_` and draining.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio_converter.h"
#include "platform/audio/audio_engine.h"
#include "platform/audio/audio_file.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/signal_source.h"
#include "platform/dispatch/timer_source.h"
#include "platform/error/error.h"

namespace micavel {

// Converted audio buffered while armed: 16000 Hz mono float samples.
struct PrerollChunk {
  std::chrono::system_clock::time_point capturedAt;  // when it was appended
  std::vector<float> data;
  std::int64_t frames = 0;
};

class CaptureSession : public std::enable_shared_from_this<CaptureSession> {
 public:
  using Clock = std::chrono::system_clock;

  struct StopResult {
    std::int64_t frames = 0;    // framesWritten of the latest take
    std::int64_t restarts = 0;  // engineRestarts of the latest take
    std::optional<std::string> warning;
  };

  static constexpr double kStallIntervalSeconds = 2.5;
  static constexpr double kFreshArmSeconds = 2.0;
  static constexpr std::int64_t kPrerollLimitFrames = 128000;
  static constexpr double kArmIdleTimeoutSeconds = 20.0;
  static constexpr std::uint32_t kTapBufferFrames = 2048;

  // Opens no audio device.
  static std::shared_ptr<CaptureSession> create();
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;

  // SIGTERM, SIGINT and SIGHUP are ignored by default and handled on the
  // control queue: logged and ignored while armed or recording, else logged
  // and the process exits with status 0. Call once, on the main thread,
  // before other threads of your own are started.
  void installSignalHandling();

  // "prepare": builds and starts the engine once, then stops it. Logs its
  // failure instead of returning it.
  void warm();
  // "arm": starts the engine and buffers into the preroll for 20 s at most.
  void arm();
  // "disarm": stops an armed engine and empties the preroll.
  void disarm();
  // "start": ends a live take, creates the take file at `outputPath`, sets
  // the engine up unless a fresh arm runs it, writes the preroll captured at
  // or after `since` (all of it when absent), then records live audio.
  platform::Result<void> start(const std::string& outputPath, std::optional<Clock::time_point> since);
  // "stop" and the end of input: ends everything; the latest take's counters.
  StopResult stop();

  // Write queue only: converts one tapped buffer of tap generation
  // `bufferGeneration` and sends it to the take file or the preroll.
  void write(const platform::audio::PcmBuffer& buffer, std::int64_t bufferGeneration);
  // Write queue only: counts a failure that lost audio and keeps its text;
  // logs the first failure of a take and every fiftieth.
  void recordWriteFailure(const std::string& text);

 private:
  CaptureSession();

  // Control queue: session routines.
  void startArmIdleTimerLocked();
  void releaseIdleArmLocked();
  platform::Result<void> beginLocked(const std::string& outputPath, std::optional<Clock::time_point> since);
  void endTakeLocked();
  void fullStopLocked();
  void stopEngineLocked();
  void emptyPrerollLocked();
  void handleSignalLocked(int signalNumber);

  // Control queue: the engine.
  platform::Result<void> ensureEngineLocked();
  void teardownLocked();
  static void tapped(const std::weak_ptr<CaptureSession>& session, const platform::audio::PcmBuffer& buffer,
                     std::int64_t generation);

  // Write queue: the preroll.
  void appendPrerollLocked(const platform::audio::PcmBuffer& buffer);
  void flushPrerollLocked(platform::audio::AudioFileWriter& into, Clock::time_point since);

  // Control queue: recovery.
  void startStallWatchdogLocked();
  void checkForStallLocked();
  void recoverLocked(const std::string& reason);
  static void configurationChanged(const std::weak_ptr<CaptureSession>& session);

  const platform::audio::AudioFormat targetFormat_{16000, 1};
  dispatch::SerialQueue controlQueue_{"com.orlessa.quorvane.speech-capture.control"};
  dispatch::SerialQueue writeQueue_{"com.orlessa.quorvane.speech-capture.write"};
  std::mutex state_;

  // Control queue only.
  std::unique_ptr<platform::audio::AudioEngine> engine_;
  bool tapInstalled_ = false;
  std::optional<platform::audio::AudioFormat> tapFormat_;
  std::optional<platform::audio::AudioEngine::ObserverToken> configurationObserver_;
  std::unique_ptr<dispatch::TimerSource> stallTimer_;
  std::unique_ptr<dispatch::TimerSource> armIdleTimer_;
  std::int64_t engineRestarts_ = 0;  // reset and read under state_

  // Under state_.
  std::shared_ptr<platform::audio::AudioConverter> converter_;
  std::shared_ptr<platform::audio::AudioFileWriter> file_;
  std::int64_t generation_ = 0;
  bool recording_ = false;  // written under state_ by control-queue work
  bool armed_ = false;      // as recording_
  std::int64_t framesWritten_ = 0;
  Clock::time_point lastFrameAt_ = Clock::now();
  std::int64_t writeFailures_ = 0;
  std::optional<std::string> lastWriteFailure_;

  // Write queue (see the rule above).
  std::deque<PrerollChunk> preroll_;
  std::int64_t prerollFrames_ = 0;

  std::vector<std::unique_ptr<dispatch::SignalSource>> signalSources_;
};

}  // namespace micavel
