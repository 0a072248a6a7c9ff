// A buffer of PCM audio: room for `frameCapacity` frames of a format, of
// which the first `frameLength` hold audio. Samples are 32-bit floats,
// interleaved by channel.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/audio/audio_format.h"

namespace platform::audio {

class PcmBuffer {
 public:
  PcmBuffer(AudioFormat format, std::uint32_t frameCapacity)
      : format_(format), frameCapacity_(frameCapacity),
        samples_(static_cast<std::size_t>(frameCapacity) * format.channelCount) {}

  const AudioFormat& format() const { return format_; }
  std::uint32_t frameCapacity() const { return frameCapacity_; }
  std::uint32_t frameLength() const { return frameLength_; }
  // Clamped to the capacity.
  void setFrameLength(std::uint32_t frames) { frameLength_ = frames < frameCapacity_ ? frames : frameCapacity_; }

  // frameCapacity × channelCount samples, frame after frame.
  float* samples() { return samples_.data(); }
  const float* samples() const { return samples_.data(); }

 private:
  AudioFormat format_;
  std::uint32_t frameCapacity_;
  std::uint32_t frameLength_ = 0;
  std::vector<float> samples_;
};

}  // namespace platform::audio
