// Log-mel features of one 30 s window, as the Hugging Face feature extractor
// computes them: samples zero-padded to 480000, a periodic Hann window of
// 400, hop 160, centred frames with reflect padding (the last of 3001 frames
// dropped), power spectrum, Slaney mel filters, log10 with a 1e-10 floor,
// values below (window maximum - 8) raised to it, then (x + 4) / 4.
#pragma once

#include <cstddef>
#include <vector>

#include "engines/tensor/tensor.h"

namespace engines::whisper {

constexpr int kSampleRate = 16000;
constexpr size_t kWindowSamples = 480000;  // 30 s
constexpr int kWindowFrames = 3000;

class LogMelExtractor {
 public:
  // melBins: 80 or 128.
  explicit LogMelExtractor(int melBins);

  // Features [melBins, 3000] of up to 480000 samples.
  engines::tensor::Tensor compute(const float* samples, size_t count) const;

 private:
  int melBins_;
  std::vector<double> filters_;      // [melBins, 201], Slaney-normalised
  std::vector<double> window_;       // [400]
  std::vector<double> dftBasis_;     // [400, 402]: cos and -sin of each bin, interleaved
};

}  // namespace engines::whisper
