/*
 * Turns token ids into one hidden vector per token. Loading takes each tensor by its name in the
 * weights file and lets the first tensor of each width decide that width, which the later tensors
 * must then match. Encoding sums three embeddings, normalises and widens them, then sends the
 * result repeatedly through the same attention and feed-forward weights. Loading must come first,
 * because encoding takes its sizes from the loaded tensors.
 */
#include "engines/kokoro/albert.h"

#include "engines/tensor/activations.h"
#include "engines/tensor/attention.h"
#include "engines/tensor/gelu_tanh.h"
#include "engines/tensor/norms.h"

namespace engines::kokoro {

Albert Albert::load(KokoroWeights& weights, const KokoroConfig& config) {
  Albert albert;
  const std::string e = "bert.embeddings.";
  // The -1 leaves the width to the file. It is read back on the next line and required of the
  // other embedding tensors.
  albert.wordEmbeddings_ = weights.take(e + "word_embeddings.weight", {config.nToken, -1});
  const int64_t embedding = albert.wordEmbeddings_.dim(1);
  albert.positionEmbeddings_ = weights.take(e + "position_embeddings.weight", {config.maxPositions, embedding});
  albert.tokenTypeEmbedding_ = weights.take(e + "token_type_embeddings.weight", {-1, embedding});
  albert.embeddingNormWeight_ = weights.take(e + "LayerNorm.weight", {embedding});
  albert.embeddingNormBias_ = weights.take(e + "LayerNorm.bias", {embedding});
  const Tensor mappingWeight = weights.take("bert.encoder.embedding_hidden_mapping_in.weight", {-1, embedding});
  const int64_t hidden = mappingWeight.dim(0);
  albert.mapping_ = Linear{mappingWeight, weights.take("bert.encoder.embedding_hidden_mapping_in.bias", {hidden})};
  // The names hold a single group and a single layer, so one set of weights serves every pass of
  // the loop in encode.
  const std::string l = "bert.encoder.albert_layer_groups.0.albert_layers.0.";
  albert.query_ = Linear::load(weights, l + "attention.query", hidden, hidden);
  albert.key_ = Linear::load(weights, l + "attention.key", hidden, hidden);
  albert.value_ = Linear::load(weights, l + "attention.value", hidden, hidden);
  albert.dense_ = Linear::load(weights, l + "attention.dense", hidden, hidden);
  albert.attentionNormWeight_ = weights.take(l + "attention.LayerNorm.weight", {hidden});
  albert.attentionNormBias_ = weights.take(l + "attention.LayerNorm.bias", {hidden});
  // The feed-forward width is found in the same way, from the rows of its first matrix.
  const Tensor ffnWeight = weights.take(l + "ffn.weight", {-1, hidden});
  const int64_t intermediate = ffnWeight.dim(0);
  albert.ffn_ = Linear{ffnWeight, weights.take(l + "ffn.bias", {intermediate})};
  albert.ffnOutput_ = Linear::load(weights, l + "ffn_output", intermediate, hidden);
  albert.outputNormWeight_ = weights.take(l + "full_layer_layer_norm.weight", {hidden});
  albert.outputNormBias_ = weights.take(l + "full_layer_layer_norm.bias", {hidden});
  albert.heads_ = config.albertHeads;
  albert.layers_ = config.albertLayers;
  return albert;
}

// Each id must be a valid row of the word embeddings, and there may be no more ids than position
// rows; neither is checked here.
Tensor Albert::encode(const std::vector<int>& ids) const {
  const int64_t tokens = static_cast<int64_t>(ids.size());
  const int64_t embedding = wordEmbeddings_.dim(1);
  Tensor x({tokens, embedding});
  // Tables are flat and row by row: with a width of 128, value 5 of id 10 is at 10 * 128 + 5 =
  // 1285. The token type adds its row 0 to each token.
  for (int64_t t = 0; t < tokens; ++t)
    for (int64_t i = 0; i < embedding; ++i)
      x[t * embedding + i] = wordEmbeddings_[ids[t] * embedding + i] + positionEmbeddings_[t * embedding + i] + tokenTypeEmbedding_[i];
  tensor::layerNorm(x.data(), tokens, embedding, embeddingNormWeight_.data(), embeddingNormBias_.data(), 1e-12f);
  x = mapping_.apply(x);

  const int64_t hidden = x.dim(1);
  // The hidden width must be a multiple of the head count, or the division drops the remainder.
  // For example, 768 over 12 heads gives 64.
  const int headDim = static_cast<int>(hidden / heads_);
  tensor::AttentionShape shape{tokens, tokens, heads_, headDim, -1};
  for (int layer = 0; layer < layers_; ++layer) {
    const Tensor q = query_.apply(x), k = key_.apply(x), v = value_.apply(x);
    Tensor context({tokens, hidden});
    tensor::attention(shape, q.data(), hidden, k.data(), hidden, v.data(), hidden, context.data(), hidden);
    Tensor attended = dense_.apply(context);
    // The layer's input is added back before the normalisation, so x must stay unchanged until
    // here.
    tensor::addInPlace(attended.data(), x.data(), attended.size());
    tensor::layerNorm(attended.data(), tokens, hidden, attentionNormWeight_.data(), attentionNormBias_.data(), 1e-12f);
    Tensor h = ffn_.apply(attended);
    tensor::geluTanh(h.data(), h.size());
    x = ffnOutput_.apply(h);
    // The second shortcut starts from the normalised attention result, not from the layer's input.
    // The new x then feeds the next pass.
    tensor::addInPlace(x.data(), attended.data(), x.size());
    tensor::layerNorm(x.data(), tokens, hidden, outputNormWeight_.data(), outputNormBias_.data(), 1e-12f);
  }
  return x;
}

}  // namespace engines::kokoro
