// The preroll: converted audio kept while armed, written ahead of a take.
#include "resources/speech/native-capture-src/Sources/Micavel/capture_error.h"
#include "resources/speech/native-capture-src/Sources/Micavel/capture_log.h"
#include "resources/speech/native-capture-src/Sources/Micavel/capture_session.h"

namespace micavel {

// Expects converted mono audio, where samples and frames are the same number. Whole chunks are
// dropped from the front until at most 128000 frames, 8 s at 16000 Hz, remain: 127000 plus 1500
// gives 128500, and dropping a 1000-frame chunk leaves 127500.
void CaptureSession::appendPrerollLocked(const platform::audio::PcmBuffer& buffer) {
  std::int64_t frames = buffer.frameLength();
  PrerollChunk chunk;
  chunk.data.assign(buffer.samples(), buffer.samples() + frames);
  chunk.capturedAt = Clock::now();
  chunk.frames = frames;
  preroll_.push_back(std::move(chunk));
  prerollFrames_ += frames;
  while (prerollFrames_ > kPrerollLimitFrames && !preroll_.empty()) {
    prerollFrames_ -= preroll_.front().frames;
    preroll_.pop_front();
  }
}

void CaptureSession::flushPrerollLocked(platform::audio::AudioFileWriter& into, Clock::time_point since) {
  std::deque<PrerollChunk> kept;
  for (PrerollChunk& chunk : preroll_) {
    // A chunk is stamped when appended, after its audio was captured, so the chunk spanning the
    // press is kept whole, with a little sound from before it.
    if (chunk.capturedAt >= since) kept.push_back(std::move(chunk));
  }
  preroll_.clear();
  prerollFrames_ = 0;
  if (kept.empty()) return;

  std::int64_t written = 0;
  for (const PrerollChunk& chunk : kept) {
    auto result = into.write(chunk.data.data(), static_cast<std::size_t>(chunk.frames));
    if (!result) {
      recordWriteFailure("the recording file refused a preroll write: " + describe(result.error()));
      // Stops at the first refusal; only chunks written before it are counted.
      break;
    }
    written += chunk.frames;
  }
  if (written == 0) return;
  {
    std::lock_guard<std::mutex> lock(state_);
    framesWritten_ += written;
    lastFrameAt_ = Clock::now();
  }
  // 8000 frames print as 500 ms.
  log("recovered " + std::to_string(written * 1000 / 16000) + " ms buffered before the press");
}

}  // namespace micavel
