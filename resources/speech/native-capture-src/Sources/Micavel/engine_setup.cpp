// Building, starting and tearing down the audio engine with its one tap.
#include <chrono>

#include "resources/speech/native-capture-src/Sources/Micavel/capture_error.h"
#include "resources/speech/native-capture-src/Sources/Micavel/capture_log.h"
#include "resources/speech/native-capture-src/Sources/Micavel/capture_session.h"

namespace micavel {

using platform::audio::AudioConverter;
using platform::audio::AudioEngine;
using platform::audio::AudioFormat;
using platform::audio::PcmBuffer;

namespace {

// A copy of `source` with its format, frame length and samples.
std::shared_ptr<PcmBuffer> clone(const PcmBuffer& source) {
  auto copy = std::make_shared<PcmBuffer>(source.format(), source.frameLength());
  copy->setFrameLength(source.frameLength());
  // Samples are copied as one run of frames times channels: 2048 stereo frames make 4096 samples.
  std::copy(source.samples(),
            source.samples() + static_cast<std::size_t>(source.frameLength()) * source.format().channelCount,
            copy->samples());
  return copy;
}

}  // namespace

// Sets up only what is lacking, so it serves a first build, a restart after a stop and a rebuild
// after teardownLocked. On failure the parts already built stay in place; beginLocked and
// recoverLocked tear them down before trying again.
platform::Result<void> CaptureSession::ensureEngineLocked() {
  auto began = std::chrono::steady_clock::now();
  if (!engine_) engine_ = std::make_unique<AudioEngine>();
  AudioFormat input = engine_->inputFormat();
  // Written as a negation so that a NaN rate is refused as well.
  if (input.channelCount == 0 || !(input.sampleRate > 0)) return captureError(CaptureErrorCode::noUsableInputFormat);

  if (tapInstalled_ && tapFormat_ &&
      (tapFormat_->sampleRate != input.sampleRate || tapFormat_->channelCount != input.channelCount)) {
    log("the input device changed from " + formatSampleRate(tapFormat_->sampleRate) + " Hz to " +
        formatSampleRate(input.sampleRate) + " Hz; rebuilding the microphone");
    teardownLocked();
    // The tap keeps the format it was installed with, so a changed input needs a new one.
    // teardownLocked clears tapInstalled_, so the nested call cannot come back to this branch.
    return ensureEngineLocked();
  }

  std::shared_ptr<AudioConverter> converter = AudioConverter::create(input, targetFormat_);
  if (!converter) return captureError(CaptureErrorCode::converterUnavailable);
  // With two or more input channels, the mono output is taken from the first one.
  if (input.channelCount >= 2) converter->setChannelMap({0});
  {
    std::lock_guard<std::mutex> lock(state_);
    converter_ = converter;
    // Gives a rebuilt engine a full stall interval before the watchdog judges it.
    lastFrameAt_ = Clock::now();
  }

  if (!tapInstalled_) {
    std::int64_t generation;
    {
      std::lock_guard<std::mutex> lock(state_);
      // The tap carries its number with each buffer, and teardownLocked advances the count too:
      // the first tap gets 1, a teardown makes it 2, the next tap gets 3. A late buffer can thus
      // be told from those of the current tap.
      generation = ++generation_;
    }
    std::weak_ptr<CaptureSession> weak = weak_from_this();
    engine_->installTap(kTapBufferFrames, input,
                        [weak, generation](const PcmBuffer& buffer) { tapped(weak, buffer, generation); });
    tapInstalled_ = true;
    tapFormat_ = input;
  }

  if (!engine_->isRunning()) {
    auto started = engine_->start();
    if (!started) return started.error();
  }

  if (!configurationObserver_) {
    std::weak_ptr<CaptureSession> weak = weak_from_this();
    configurationObserver_ = engine_->addConfigurationChangeObserver([weak] { configurationChanged(weak); });
  }

  auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  log("microphone live at " + formatSampleRate(input.sampleRate) + " Hz, " + std::to_string(input.channelCount) +
      " ch (" + std::to_string(milliseconds.count()) + " ms)");
  return {};
}

// Also handles a missing or half-built engine. The flags, the file and the preroll are left alone,
// which lets recoverLocked continue the same take.
void CaptureSession::teardownLocked() {
  if (configurationObserver_ && engine_) engine_->removeConfigurationChangeObserver(*configurationObserver_);
  configurationObserver_.reset();
  if (engine_) {
    if (tapInstalled_) engine_->removeTap();
    engine_->stop();
  }
  tapInstalled_ = false;
  tapFormat_.reset();
  // Drained after the tap is gone but before the converter and generation change, so buffers
  // already queued still meet the ones they were tapped for. state_ is not held here, since
  // write-queue work locks it.
  writeQueue_.drain();
  {
    std::lock_guard<std::mutex> lock(state_);
    ++generation_;
    converter_.reset();
  }
  engine_.reset();
}

void CaptureSession::tapped(const std::weak_ptr<CaptureSession>& weak, const PcmBuffer& buffer,
                            std::int64_t generation) {
  auto session = weak.lock();
  if (!session) return;
  // Copied before posting, because the block runs after this callback may have returned.
  std::shared_ptr<PcmBuffer> copy = clone(buffer);
  session->writeQueue_.async([weak, copy, generation] {
    if (auto owner = weak.lock()) owner->write(*copy, generation);
  });
}

}  // namespace micavel
