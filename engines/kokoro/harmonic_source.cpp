#include "engines/kokoro/harmonic_source.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace engines::kokoro {

namespace {
constexpr double kSampleRate = 24000.0;
}

HarmonicSource HarmonicSource::load(KokoroWeights& weights, int samplesPerFrame) {
  HarmonicSource source;
  source.weight_ = weights.take("decoder.generator.m_source.l_linear.weight", {1, kHarmonics});
  source.bias_ = weights.take("decoder.generator.m_source.l_linear.bias", {1});
  source.samplesPerFrame_ = samplesPerFrame;
  return source;
}

Tensor HarmonicSource::excitation(const Tensor& f0, const GaussianFill& noise) const {
  const int64_t frames = f0.size();
  const int64_t scale = samplesPerFrame_;
  const int64_t samples = frames * scale;
  // The per-sample phase increment is constant within a frame, so resampling
  // it down to one value per frame reads that constant; the phase is its
  // running sum, resampled back up linearly (scaled by the frame length)
  // with the edges held. In double precision: the phase reaches ~1e4 rad,
  // where float steps (~1e-3 rad) would show in the excitation's spectrum.
  std::vector<double> phase(frames * kHarmonics);
  for (int h = 0; h < kHarmonics; ++h) {
    double sum = 0.0;
    for (int64_t f = 0; f < frames; ++f) {
      const double cycles = static_cast<double>(f0[f]) * (h + 1) / kSampleRate;
      sum += cycles - std::floor(cycles);
      phase[f * kHarmonics + h] = sum * 2.0 * std::numbers::pi * static_cast<double>(scale);
    }
  }
  std::vector<float> gaussian;
  if (noise) {
    gaussian.resize(samples * kHarmonics);
    noise(gaussian.data(), static_cast<int64_t>(gaussian.size()));
  }
  Tensor out({samples});
#pragma omp parallel for
  for (int64_t t = 0; t < samples; ++t) {
    const double position = std::max(0.0, (static_cast<double>(t) + 0.5) / static_cast<double>(scale) - 0.5);
    const int64_t left = static_cast<int64_t>(position);
    const int64_t right = left < frames - 1 ? left + 1 : left;
    const double toRight = position - static_cast<double>(left);
    const bool voiced = f0[t / scale] > 10.0f;
    double merged = bias_[0];
    for (int h = 0; h < kHarmonics; ++h) {
      const double p = (1.0 - toRight) * phase[left * kHarmonics + h] + toRight * phase[right * kHarmonics + h];
      double value = voiced ? 0.1 * std::sin(p) : 0.0;
      if (noise) value += (voiced ? 0.003 : 0.1 / 3.0) * gaussian[t * kHarmonics + h];
      merged += static_cast<double>(weight_[h]) * value;
    }
    out[t] = static_cast<float>(std::tanh(merged));
  }
  return out;
}

}  // namespace engines::kokoro
