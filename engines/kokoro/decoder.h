// Kokoro's decoder: style residual blocks over the aligned text encoding
// and the pitch and energy curves, then the iSTFTNet generator, which
// upsamples to a short-time spectrum driven by the harmonic source and
// inverts it to samples.
#pragma once

#include <vector>

#include "engines/kokoro/harmonic_source.h"
#include "engines/kokoro/kokoro_config.h"
#include "engines/kokoro/kokoro_layers.h"
#include "engines/tensor/stft.h"

namespace engines::kokoro {

class Decoder {
 public:
  static Decoder load(KokoroWeights& weights, const KokoroConfig& config);

  // asr [hidden, frames], f0 and n [2 frames], style: the decoder half.
  // Returns frames * samplesPerFrame() samples.
  Tensor decode(const Tensor& asr, const Tensor& f0, const Tensor& n, const float* style, const GaussianFill& noise) const;

  // Output samples per frame of the alignment (600 for the published model).
  int samplesPerFrame() const { return 2 * sourceScale_; }

 private:
  struct Upsample {
    Tensor weight, bias;  // ConvTranspose1d [in, out, kernel], [out]
    int stride = 1, padding = 0;
    Tensor noiseWeight, noiseBias;  // Conv1d over the source spectrum
    int noiseStride = 1, noisePadding = 0;
    SnakeResidualBlock noiseBlock;
    std::vector<SnakeResidualBlock> blocks;
  };

  Tensor generate(Tensor x, const float* style, const Tensor& f0, const GaussianFill& noise) const;

  Tensor f0ConvWeight_, f0ConvBias_, nConvWeight_, nConvBias_;  // [1, 1, 3], [1]
  Tensor residualWeight_, residualBias_;                          // asr_res: [residual, hidden, 1]
  StyleResidualBlock encode_;
  std::vector<StyleResidualBlock> decode_;
  HarmonicSource source_;
  std::vector<Upsample> ups_;
  tensor::TapConv1d post_;
  tensor::ShortTimeFourier stft_{20, 5};
  int sourceScale_ = 300;
};

}  // namespace engines::kokoro
