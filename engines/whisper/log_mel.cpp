/*
 * Computes log-mel features from tables built once and two matrix products. The constructor fills
 * the mel filters, the window and a real-valued DFT basis, and compute() only reads them. Samples
 * are padded, cut into overlapping windowed frames, multiplied by the basis, squared to power,
 * multiplied by the filters and put on a log scale relative to the window's peak. The arithmetic
 * stays in double until the last conversion to float.
 */
#include "engines/whisper/log_mel.h"

#include <algorithm>
#include <cmath>

#include "engines/tensor/gemm.h"

namespace engines::whisper {
namespace {

constexpr int kFftSize = 400;
constexpr int kHop = 160;
constexpr int kBins = kFftSize / 2 + 1;  // 201
constexpr double kPi = 3.14159265358979323846;

// Linear below 1000 Hz and logarithmic above; the branches meet at 15, since 3 * 1000 / 200 = 15.
// melToHertz() must stay its inverse, because the filter edges pass through both.
double hertzToMel(double hertz) {
  if (hertz < 1000.0) return 3.0 * hertz / 200.0;
  return 15.0 + 27.0 * std::log(hertz / 1000.0) / std::log(6.4);
}

double melToHertz(double mel) {
  if (mel < 15.0) return 200.0 * mel / 3.0;
  return 1000.0 * std::exp(std::log(6.4) * (mel - 15.0) / 27.0);
}

}  // namespace

LogMelExtractor::LogMelExtractor(int melBins) : melBins_(melBins), filters_(static_cast<size_t>(melBins) * kBins, 0.0) {
  // Filter m climbs from edges[m] to a peak at edges[m + 1] and falls to zero at edges[m + 2], so
  // melBins filters need two extra edges.
  std::vector<double> edges(melBins + 2);
  const double top = hertzToMel(kSampleRate / 2.0);
  for (int i = 0; i < melBins + 2; ++i) edges[i] = melToHertz(top * i / (melBins + 1));
  for (int m = 0; m < melBins; ++m) {
    const double normalisation = 2.0 / (edges[m + 2] - edges[m]);
    for (int k = 0; k < kBins; ++k) {
      const double hertz = k * static_cast<double>(kSampleRate) / kFftSize;
      const double rising = (hertz - edges[m]) / (edges[m + 1] - edges[m]);
      const double falling = (edges[m + 2] - hertz) / (edges[m + 2] - edges[m + 1]);
      filters_[m * kBins + k] = std::max(0.0, std::min(rising, falling)) * normalisation;
    }
  }
  window_.resize(kFftSize);
  for (int n = 0; n < kFftSize; ++n) window_[n] = 0.5 - 0.5 * std::cos(2.0 * kPi * n / kFftSize);
  dftBasis_.resize(static_cast<size_t>(kFftSize) * 2 * kBins);
  for (int n = 0; n < kFftSize; ++n)
    for (int k = 0; k < kBins; ++k) {
      // Reducing n * k modulo 400 keeps the angle within one turn: 399 * 200 = 79800 leaves 200,
      // which is exactly pi.
      const double angle = 2.0 * kPi * ((static_cast<long>(n) * k) % kFftSize) / kFftSize;
      dftBasis_[n * 2 * kBins + 2 * k] = std::cos(angle);
      dftBasis_[n * 2 * kBins + 2 * k + 1] = -std::sin(angle);
    }
}

engines::tensor::Tensor LogMelExtractor::compute(const float* samples, size_t count) const {
  count = std::min(count, kWindowSamples);
  // The window, zero-padded to 30 s, then reflect-padded by half a frame on both ends.
  constexpr int64_t kPad = kFftSize / 2;
  constexpr int64_t kLength = static_cast<int64_t>(kWindowSamples);
  auto sampleAt = [&](int64_t i) -> double { return i < static_cast<int64_t>(count) ? samples[i] : 0.0; };
  auto paddedAt = [&](int64_t j) {
    int64_t i = j - kPad;
    if (i < 0) i = -i;
    // Mirrors around the last sample without repeating it: 480000 maps to 479998. The furthest
    // index reached, 480039 in the last frame, maps to 479959.
    if (i >= kLength) i = 2 * (kLength - 1) - i;
    return sampleAt(i);
  };

  std::vector<double> frames(static_cast<size_t>(kWindowFrames) * kFftSize);
#pragma omp parallel for
  for (int t = 0; t < kWindowFrames; ++t)
    for (int n = 0; n < kFftSize; ++n) frames[static_cast<size_t>(t) * kFftSize + n] = paddedAt(static_cast<int64_t>(t) * kHop + n) * window_[n];

  std::vector<double> spectrum(static_cast<size_t>(kWindowFrames) * 2 * kBins);
  tensor::gemm(false, false, kWindowFrames, 2 * kBins, kFftSize, 1.0, frames.data(), kFftSize, dftBasis_.data(), 2 * kBins, 0.0,
               spectrum.data(), 2 * kBins);
  std::vector<double> power(static_cast<size_t>(kWindowFrames) * kBins);
#pragma omp parallel for
  for (int t = 0; t < kWindowFrames; ++t)
    for (int k = 0; k < kBins; ++k) {
      const double re = spectrum[(static_cast<size_t>(t) * kBins + k) * 2], im = spectrum[(static_cast<size_t>(t) * kBins + k) * 2 + 1];
      power[static_cast<size_t>(t) * kBins + k] = re * re + im * im;
    }

  // mel[m, t] = filters[m, :] · power[t, :]
  std::vector<double> mel(static_cast<size_t>(melBins_) * kWindowFrames);
  tensor::gemm(false, true, melBins_, kWindowFrames, kBins, 1.0, filters_.data(), kBins, power.data(), kBins, 0.0, mel.data(),
               kWindowFrames);
  double top = -1e300;
  for (double& value : mel) {
    value = std::log10(std::max(value, 1e-10));
    top = std::max(top, value);
  }
  engines::tensor::Tensor features({melBins_, kWindowFrames});
  // The floor follows the peak of the whole window, so it needs the finished loop above. All-zero
  // input gives -10 everywhere, and each feature becomes (-10 + 4) / 4 = -1.5.
  for (size_t i = 0; i < mel.size(); ++i) features[static_cast<int64_t>(i)] = static_cast<float>((std::max(mel[i], top - 8.0) + 4.0) / 4.0);
  return features;
}

}  // namespace engines::whisper
