/*
 * Converts in a pull loop: convert() asks its input block for buffers, picks one channel out of
 * the interleaved samples and has resample() append the result to carried_. Output is cut from the
 * front of carried_, so whatever exceeds one output buffer waits there for the next call. One
 * converter therefore serves one stream, with its buffers given in order.
 */
#include "platform/audio/audio_converter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace platform::audio {

// Example: 100 frames from 16000 to 48000 Hz give 300 + 32 = 332. The negated test also catches
// NaN, and the upper clamp keeps the cast within range.
std::uint32_t outputFrameCapacity(double targetRate, double inputRate, std::uint32_t frameLength) {
  double frames = std::ceil(targetRate / inputRate * static_cast<double>(frameLength)) + 32;
  if (!(frames >= 1)) return 1;
  if (frames > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(frames);
}

// The negated comparisons reject NaN rates too. Equal rates leave the resampler null, which
// resample() takes as the sign to copy samples through.
std::unique_ptr<AudioConverter> AudioConverter::create(AudioFormat input, AudioFormat output) {
  if (input.channelCount == 0 || !(input.sampleRate > 0) || output.channelCount != 1 || !(output.sampleRate > 0)) {
    return nullptr;
  }
  soxr* resampler = nullptr;
  if (input.sampleRate != output.sampleRate) {
    soxr_error_t failure = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One channel is enough even for multichannel input, because convert() selects the channel
    // before resampling.
    resampler = soxr_create(input.sampleRate, output.sampleRate, 1, &failure, &io, &quality, nullptr);
    if (failure || !resampler) return nullptr;
  }
  return std::unique_ptr<AudioConverter>(new AudioConverter(input, output, resampler));
}

AudioConverter::AudioConverter(AudioFormat input, AudioFormat output, soxr* resampler)
    : input_(input), output_(output), resampler_(resampler) {}

AudioConverter::~AudioConverter() {
  if (resampler_) soxr_delete(resampler_);
}

// An empty map, or a first element that is negative or beyond the input's channels, leaves the
// earlier choice in place.
void AudioConverter::setChannelMap(const std::vector<int>& map) {
  if (!map.empty() && map[0] >= 0 && static_cast<std::uint32_t>(map[0]) < input_.channelCount) {
    sourceChannel_ = static_cast<std::uint32_t>(map[0]);
  }
}

std::optional<Error> AudioConverter::resample(const float* mono, std::size_t frames) {
  if (!resampler_) {
    carried_.insert(carried_.end(), mono, mono + frames);
    return std::nullopt;
  }
  std::size_t consumed = 0;
  do {
    // Room for the expected output plus a margin: 480 frames from 48000 to 16000 Hz give 160 + 64
    // = 224. At the end of the stream it is just 64, so the loop drains the resampler in pieces
    // until a pass produces nothing.
    std::size_t room = static_cast<std::size_t>(std::ceil(static_cast<double>(frames - consumed) *
                                                          output_.sampleRate / input_.sampleRate)) + 64;
    std::size_t start = carried_.size();
    carried_.resize(start + room);
    std::size_t used = 0, produced = 0;
    soxr_error_t failure = soxr_process(resampler_, mono ? mono + consumed : nullptr, frames - consumed, &used,
                                        carried_.data() + start, room, &produced);
    // Trimmed before the failure check, so unused room never stays in carried_ as if it were
    // audio.
    carried_.resize(start + produced);
    if (failure) return Error{"soxr", 1, failure};
    consumed += used;
    if (!mono && produced == 0) break;  // end of stream: everything is out
  } while (consumed < frames || !mono);
  return std::nullopt;
}

ConversionOutcome AudioConverter::convert(PcmBuffer& output, const ConverterInputBlock& input) {
  ConversionOutcome outcome;
  std::uint32_t capacity = output.frameCapacity();
  ConverterInputStatus status = ConverterInputStatus::haveData;
  while (carried_.size() < capacity && status == ConverterInputStatus::haveData) {
    // Preset so that a block which forgets to set the status counts as having no data, and the
    // loop ends.
    status = ConverterInputStatus::noDataNow;
    const PcmBuffer* buffer = input(status);
    if (status == ConverterInputStatus::endOfStream) {
      if (auto failure = resample(nullptr, 0)) outcome.error = failure;
      break;
    }
    if (status != ConverterInputStatus::haveData || !buffer) {
      status = ConverterInputStatus::noDataNow;
      break;
    }
    if (buffer->format().channelCount != input_.channelCount) {
      outcome.error = Error{"soxr", 2, "the buffer's channel count differs from the converter's input format"};
      break;
    }
    std::uint32_t frames = buffer->frameLength();
    mono_.resize(frames);
    const float* samples = buffer->samples();
    // With 2 channels and source channel 1, frame 3 is read from index 7.
    for (std::uint32_t i = 0; i < frames; ++i) mono_[i] = samples[i * input_.channelCount + sourceChannel_];
    if (auto failure = resample(mono_.data(), frames)) {
      outcome.error = failure;
      break;
    }
  }
  // Runs after an error as well: samples converted before the failure are still handed out.
  std::size_t handed = std::min<std::size_t>(carried_.size(), capacity);
  if (handed) std::memcpy(output.samples(), carried_.data(), handed * sizeof(float));
  carried_.erase(carried_.begin(), carried_.begin() + static_cast<std::ptrdiff_t>(handed));
  output.setFrameLength(static_cast<std::uint32_t>(handed));
  if (outcome.error) {
    outcome.status = ConverterOutputStatus::error;
  } else if (status == ConverterInputStatus::endOfStream) {
    outcome.status = ConverterOutputStatus::endOfStream;
  } else if (handed < capacity) {
    outcome.status = ConverterOutputStatus::inputRanDry;
  }
  return outcome;
}

}  // namespace platform::audio
