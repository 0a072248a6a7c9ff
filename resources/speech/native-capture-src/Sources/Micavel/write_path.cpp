// Conversion of tapped audio and its way into the take file or the preroll.
#include "resources/speech/native-capture-src/Sources/Micavel/capture_error.h"
#include "resources/speech/native-capture-src/Sources/Micavel/capture_log.h"
#include "resources/speech/native-capture-src/Sources/Micavel/capture_session.h"

namespace micavel {

using platform::audio::ConverterInputStatus;
using platform::audio::ConverterOutputStatus;
using platform::audio::PcmBuffer;

// Works from a snapshot: the generation, the two flags and the converter are copied under state_,
// then the lock is released, so conversion and file writing do not block other users of state_. A
// buffer tagged with another generation than the current one is dropped, as is one that arrives
// while neither recording nor armed.
void CaptureSession::write(const PcmBuffer& buffer, std::int64_t bufferGeneration) {
  std::int64_t currentGeneration;
  bool recording, armed;
  std::shared_ptr<platform::audio::AudioConverter> converter;
  {
    std::lock_guard<std::mutex> lock(state_);
    currentGeneration = generation_;
    recording = recording_;
    armed = armed_;
    converter = converter_;
  }
  if (bufferGeneration != currentGeneration || !converter || !(recording || armed)) return;

  PcmBuffer output(targetFormat_, platform::audio::outputFrameCapacity(targetFormat_.sampleRate,
                                                                      buffer.format().sampleRate,
                                                                      buffer.frameLength()));
  // The converter may call the input function more than once within one convert. The buffer is
  // handed over the first time only; later calls get noDataNow, otherwise the same audio would be
  // converted twice.
  bool handedOver = false;
  auto outcome = converter->convert(output, [&](ConverterInputStatus& status) -> const PcmBuffer* {
    if (handedOver) {
      status = ConverterInputStatus::noDataNow;
      return nullptr;
    }
    handedOver = true;
    status = ConverterInputStatus::haveData;
    return &buffer;
  });
  if (outcome.error) {
    recordWriteFailure("audio conversion failed: " + describe(*outcome.error));
    return;
  }
  if (outcome.status == ConverterOutputStatus::error) {
    recordWriteFailure("audio conversion stopped with an error");
    return;
  }
  if (output.frameLength() == 0) return;

  if (!recording) {
    appendPrerollLocked(output);
    return;
  }
  // file_ is read here and not in the first snapshot, because the take can end while the
  // conversion runs without the lock. The local shared_ptr keeps the writer alive until the write
  // returns.
  std::shared_ptr<platform::audio::AudioFileWriter> file;
  {
    std::lock_guard<std::mutex> lock(state_);
    file = file_;
  }
  if (!file) return;  // the take ended meanwhile
  auto written = file->write(output.samples(), output.frameLength());
  if (!written) {
    recordWriteFailure("the recording file refused a write: " + describe(written.error()));
    return;
  }
  std::lock_guard<std::mutex> lock(state_);
  framesWritten_ += output.frameLength();
  lastFrameAt_ = Clock::now();
}

// Counts each failure but logs only some: the first, while lastWriteFailure_ is still empty, and
// then each one whose count is a multiple of 50. Counting from zero, failures 1, 50 and 100 are
// logged and 2 to 49 only counted. It locks state_ itself, so a caller must not hold that mutex.
void CaptureSession::recordWriteFailure(const std::string& text) {
  bool first;
  std::int64_t count;
  {
    std::lock_guard<std::mutex> lock(state_);
    ++writeFailures_;
    first = !lastWriteFailure_;
    lastWriteFailure_ = text;
    count = writeFailures_;
  }
  if (first || count % 50 == 0) log(text + " (failure " + std::to_string(count) + ")");
}

}  // namespace micavel
