// Kokoro's prosody predictor: per-token durations, then the pitch (F0) and
// energy (N) curves at twice the frame rate, all from the prosody half of
// the style.
#pragma once

#include <vector>

#include "engines/kokoro/kokoro_config.h"
#include "engines/kokoro/kokoro_layers.h"

namespace engines::kokoro {

class ProsodyPredictor {
 public:
  static ProsodyPredictor load(KokoroWeights& weights, const KokoroConfig& config);

  // d_en [tokens, hidden] (the ALBERT output projected) -> the duration
  // encoding [tokens, hidden + style].
  Tensor encodeDurations(const Tensor& projected, const float* style) const;

  // The frame count of each token: the summed sigmoids of the duration
  // logits divided by speed, rounded half to even, at least 1.
  std::vector<int> durations(const Tensor& encoding, float speed) const;

  // The curves for the encoding spread over frames ([frames, hidden +
  // style]): F0 and N, each [2 frames].
  void curves(const Tensor& aligned, const float* style, Tensor& f0, Tensor& n) const;

 private:
  struct Stage {
    tensor::BidirectionalLstm lstm;
    Linear normFc;  // style -> [gamma; beta] of a layer norm without affine
  };
  std::vector<Stage> stages_;
  tensor::BidirectionalLstm durationLstm_, sharedLstm_;
  Linear durationProjection_;
  std::vector<StyleResidualBlock> f0Blocks_, nBlocks_;
  Tensor f0Projection_, f0Bias_, nProjection_, nBias_;  // [1, half], [1]
  int64_t styleDim_ = 0;
};

}  // namespace engines::kokoro
