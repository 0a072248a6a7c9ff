/*
 * Draws standard normal values in pairs, so what fill() writes depends on the seed and on how many
 * draws came before it.
 */
#include "engines/kokoro/gaussian_noise.h"

#include <cmath>
#include <numbers>

namespace engines::kokoro {

double GaussianNoise::uniform() {
  state_ += 0x9E3779B97F4A7C15ull;
  uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // Adding one half keeps zero out, whose logarithm in fill() would be infinite.
  return (static_cast<double>(z >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

void GaussianNoise::fill(float* values, int64_t count) {
  for (int64_t i = 0; i < count; i += 2) {
    const double radius = std::sqrt(-2.0 * std::log(uniform()));
    const double angle = 2.0 * std::numbers::pi * uniform();
    values[i] = static_cast<float>(radius * std::cos(angle));
    // An odd count drops the last sine though both its draws are spent, so fill(3) then fill(1)
    // differs from fill(4).
    if (i + 1 < count) values[i + 1] = static_cast<float>(radius * std::sin(angle));
  }
}

}  // namespace engines::kokoro
