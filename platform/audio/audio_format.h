// The format of PCM audio in memory: 32-bit float samples at a sample rate
// with a number of channels, interleaved.
#pragma once

#include <cstdint>

namespace platform::audio {

struct AudioFormat {
  double sampleRate = 0;
  std::uint32_t channelCount = 0;

  bool operator==(const AudioFormat&) const = default;
};

}  // namespace platform::audio
