// A seeded source of standard normal values (SplitMix64 and the Box-Muller
// transform), the same on every platform for the same seed.
#pragma once

#include <cstdint>

namespace engines::kokoro {

class GaussianNoise {
 public:
  explicit GaussianNoise(uint64_t seed) : state_(seed) {}

  void fill(float* values, int64_t count);

 private:
  double uniform();  // in (0, 1)

  uint64_t state_;
};

}  // namespace engines::kokoro
