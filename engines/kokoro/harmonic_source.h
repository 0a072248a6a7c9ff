// The harmonic-plus-noise excitation of Kokoro's vocoder: nine harmonics of
// the pitch curve, silenced where the pitch is unvoiced (10 Hz or less),
// plus Gaussian noise, merged by a linear map and tanh.
#pragma once

#include <functional>

#include "engines/kokoro/kokoro_layers.h"

namespace engines::kokoro {

// Fills `count` standard normal values; absent means no noise.
using GaussianFill = std::function<void(float* values, int64_t count)>;

class HarmonicSource {
 public:
  static constexpr int kHarmonics = 9;

  static HarmonicSource load(KokoroWeights& weights, int samplesPerFrame);

  // f0 [frames] in Hz -> excitation [frames * samplesPerFrame].
  Tensor excitation(const Tensor& f0, const GaussianFill& noise) const;

 private:
  Tensor weight_, bias_;  // [1, 9], [1]
  int samplesPerFrame_ = 300;
};

}  // namespace engines::kokoro
