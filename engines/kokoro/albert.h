// The ALBERT text encoder of Kokoro: embeddings, a projection to the hidden
// width, and one post-norm transformer layer applied layerCount times.
#pragma once

#include <vector>

#include "engines/kokoro/kokoro_config.h"
#include "engines/kokoro/kokoro_layers.h"

namespace engines::kokoro {

class Albert {
 public:
  static Albert load(KokoroWeights& weights, const KokoroConfig& config);

  // Token ids (boundaries included) -> [tokens, hidden].
  Tensor encode(const std::vector<int>& ids) const;

 private:
  Tensor wordEmbeddings_, positionEmbeddings_, tokenTypeEmbedding_;  // [n, embedding]; type 0 only
  Tensor embeddingNormWeight_, embeddingNormBias_;
  Linear mapping_;  // embedding -> hidden
  Linear query_, key_, value_, dense_, ffn_, ffnOutput_;
  Tensor attentionNormWeight_, attentionNormBias_, outputNormWeight_, outputNormBias_;
  int heads_ = 1;
  int layers_ = 1;
};

}  // namespace engines::kokoro
