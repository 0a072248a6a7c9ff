// Kokoro's acoustic text encoder: token embeddings, convolutions with
// channel norms, and a bidirectional LSTM.
#pragma once

#include <vector>

#include "engines/kokoro/kokoro_config.h"
#include "engines/kokoro/kokoro_layers.h"

namespace engines::kokoro {

class TextEncoder {
 public:
  static TextEncoder load(KokoroWeights& weights, const KokoroConfig& config);

  // Token ids -> [hidden, tokens].
  Tensor encode(const std::vector<int>& ids) const;

 private:
  struct ConvLayer {
    tensor::TapConv1d conv;
    Tensor gamma, beta;
  };
  Tensor embedding_;  // [nToken, hidden]
  std::vector<ConvLayer> layers_;
  tensor::BidirectionalLstm lstm_;
};

}  // namespace engines::kokoro
