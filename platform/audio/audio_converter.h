// A streaming sample-rate and channel converter from an input format to a
// one-channel output format (soxr). Its resampler state carries across calls,
// so consecutive buffers of one stream join without a seam. With the same
// rate on both sides and a one-channel input, samples pass unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/audio/audio_format.h"
#include "platform/audio/pcm_buffer.h"
#include "platform/error/error.h"

struct soxr;

namespace platform::audio {

enum class ConverterInputStatus { haveData = 0, noDataNow = 1, endOfStream = 2 };
enum class ConverterOutputStatus { haveData = 0, inputRanDry = 1, endOfStream = 2, error = 3 };

// Asked for input during convert(); sets the status and returns a buffer in
// the converter's input format (only when the status is haveData).
using ConverterInputBlock = std::function<const PcmBuffer*(ConverterInputStatus& status)>;

struct ConversionOutcome {
  ConverterOutputStatus status = ConverterOutputStatus::haveData;
  std::optional<Error> error;  // present when the conversion failed
};

class AudioConverter {
 public:
  // Absent when the formats cannot be converted (no channels, a rate not
  // above 0, an output of more than one channel) or the resampler cannot be
  // made.
  static std::unique_ptr<AudioConverter> create(AudioFormat input, AudioFormat output);
  ~AudioConverter();
  AudioConverter(const AudioConverter&) = delete;
  AudioConverter& operator=(const AudioConverter&) = delete;

  // The input channel that feeds the output channel: element 0 of `map`.
  // Input channel 0 when never set.
  void setChannelMap(const std::vector<int>& map);

  // Fills `output` (in the output format) from input that `input` hands
  // over, until the input has no data now or ends, or the output is full;
  // what does not fit stays in the converter for the next call. Sets the
  // output's frame length.
  ConversionOutcome convert(PcmBuffer& output, const ConverterInputBlock& input);

  const AudioFormat& inputFormat() const { return input_; }
  const AudioFormat& outputFormat() const { return output_; }

 private:
  AudioConverter(AudioFormat input, AudioFormat output, soxr* resampler);
  // Converts `frames` mono samples (nullptr and 0 at the end of the stream)
  // and appends the result to carried_.
  std::optional<Error> resample(const float* mono, std::size_t frames);

  AudioFormat input_;
  AudioFormat output_;
  soxr* resampler_;  // absent when samples pass unchanged
  std::uint32_t sourceChannel_ = 0;
  std::vector<float> carried_;  // converted samples not yet handed out
  std::vector<float> mono_;     // scratch: the selected input channel
};

// Frames to make room for when converting `frameLength` frames at
// `inputRate` to `targetRate`: 32 above the resampled length, at least 1.
std::uint32_t outputFrameCapacity(double targetRate, double inputRate, std::uint32_t frameLength);

}  // namespace platform::audio
