/*
 * Runs the audio encoder and prepares the decoder's state for one window. encode() shrinks the
 * features with two convolutions, adds positions and passes the rows through layers that each add
 * attention and then an MLP onto the residual stream x. A DecoderSession turns that output into
 * cross-attention keys and values once, and feed() then pushes tokens one at a time through
 * feedOne(), which works on the session's caches and scratch buffers.
 */
#include "engines/whisper/model.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "engines/tensor/activations.h"
#include "engines/tensor/attention.h"
#include "engines/tensor/conv1d.h"
#include "engines/tensor/norms.h"

namespace engines::whisper {
namespace t = engines::tensor;

namespace {

// x[rows, D] -> LayerNorm(x) into out.
void normInto(const Tensor& x, const NormWeights& norm, Tensor& out) {
  // layerNorm() overwrites its input, so it works on a copy; x must survive as the residual that
  // the result is later added to.
  std::memcpy(out.data(), x.data(), sizeof(float) * x.size());
  t::layerNorm(out.data(), x.dim(0), x.dim(1), norm.gamma.data(), norm.beta.data());
}

// x += fc2(gelu(fc1(LayerNorm(x)))).
void addMlp(Tensor& x, const MlpWeights& mlp) {
  Tensor normed(x.shape());
  normInto(x, mlp.norm, normed);
  Tensor hidden = mlp.fc1.apply(normed, &mlp.fc1Bias);
  t::gelu(hidden.data(), hidden.size());
  // Writes back into normed, which is no longer needed once hidden exists, so the MLP needs no
  // third tensor. This relies on fc2 producing rows as wide as x.
  mlp.fc2.apply(hidden.data(), hidden.dim(0), &mlp.fc2Bias, normed.data());
  t::addInPlace(x.data(), normed.data(), x.size());
}

// x += out_proj(attention(q(normed), keys, values)).
void addAttention(Tensor& x, const Tensor& normed, const AttentionWeights& a, const float* keys, const float* values, int64_t keyCount,
                  int heads, int64_t firstQueryPosition) {
  const int64_t rows = x.dim(0), d = x.dim(1);
  Tensor query = a.query.apply(normed, &a.queryBias);
  Tensor mixed({rows, d});
  t::AttentionShape shape{rows, keyCount, heads, static_cast<int>(d / heads), firstQueryPosition};
  t::attention(shape, query.data(), d, keys, d, values, d, mixed.data(), d);
  Tensor projected = a.out.apply(mixed, &a.outBias);
  t::addInPlace(x.data(), projected.data(), x.size());
}

// rows [keys, heads * headDim] -> [heads, keys, headDim].
Tensor headsApart(const Tensor& rows, int heads) {
  const int64_t keys = rows.dim(0), width = rows.dim(1), headDim = width / heads;
  Tensor apart({heads, keys, headDim});
#pragma omp parallel for
  // Each pair of key and head writes its own slice, so the threads never overlap. Afterwards all
  // keys of one head lie next to each other.
  for (int64_t j = 0; j < keys; ++j)
    for (int h = 0; h < heads; ++h) std::memcpy(apart.data() + (h * keys + j) * headDim, rows.row(j) + h * headDim, sizeof(float) * headDim);
  return apart;
}

}  // namespace

Model::Model(HyperParameters hp, Weights weights) : hp_(hp), weights_(std::move(weights)) {}

Tensor Model::encode(const Tensor& features) const {
  const auto& w = weights_;
  Tensor first = t::conv1d(features, w.conv1, &w.conv1Bias, 1, 1);
  t::gelu(first.data(), first.size());
  // The stride of 2 halves the 3000 feature frames to the 1500 rows of the encoder output.
  Tensor second = t::conv1d(first, w.conv2, &w.conv2Bias, 2, 1);
  t::gelu(second.data(), second.size());

  const int64_t d = hp_.dModel, frames = second.dim(1);
  assert(frames == hp_.sourcePositions);
  Tensor x({frames, d});
#pragma omp parallel for
  // Transposes from [D, frames] as the convolution leaves it to [frames, D] as the layers expect
  // it. encoderPositions is read with the same index, so the frame count has to match its rows.
  for (int64_t f = 0; f < frames; ++f)
    for (int64_t c = 0; c < d; ++c) x[f * d + c] = second[c * frames + f] + w.encoderPositions[f * d + c];

  Tensor normed({frames, d});
  for (const auto& layer : w.encoderLayers) {
    normInto(x, layer.attentionNorm, normed);
    Tensor keys = layer.attention.key.apply(normed);
    Tensor values = layer.attention.value.apply(normed, &layer.attention.valueBias);
    addAttention(x, normed, layer.attention, keys.data(), values.data(), frames, hp_.encoderHeads, -1);
    addMlp(x, layer.mlp);
  }
  t::layerNorm(x.data(), frames, d, w.encoderNorm.gamma.data(), w.encoderNorm.beta.data());
  return x;
}

// The session keeps only a reference to the model, which must outlive it. encoderOutput is read
// here alone. The self-attention caches get room for the full text context at once, so they need
// not grow while tokens are fed.
DecoderSession::DecoderSession(const Model& model, const Tensor& encoderOutput) : model_(model) {
  const auto& hp = model.hyperParameters();
  for (const auto& layer : model.weights().decoderLayers) {
    crossKeys_.push_back(headsApart(layer.crossAttention.key.apply(encoderOutput), hp.decoderHeads));
    crossValues_.push_back(headsApart(layer.crossAttention.value.apply(encoderOutput, &layer.crossAttention.valueBias), hp.decoderHeads));
    selfKeys_.emplace_back(std::vector<int64_t>{hp.targetPositions, hp.dModel});
    selfValues_.emplace_back(std::vector<int64_t>{hp.targetPositions, hp.dModel});
  }
  logits_.resize(static_cast<size_t>(hp.vocabSize));
  const auto d = static_cast<size_t>(hp.dModel);
  step_.query.resize(d);
  step_.mixed.resize(d);
  step_.projected.resize(d);
  if (!model.weights().decoderLayers.empty())
    step_.hidden.resize(static_cast<size_t>(model.weights().decoderLayers.front().mlp.fc1.outFeatures()));
}

// Logits are requested for the last token only; a prompt of four computes them once. The returned
// reference is the session's own buffer, which the next call refills, so copy it to keep it. An
// empty list leaves the buffer as it was.
std::vector<float>& DecoderSession::feed(const std::vector<int>& tokens) {
  assert(position_ + static_cast<int64_t>(tokens.size()) <= model_.hyperParameters().targetPositions);
  for (size_t i = 0; i < tokens.size(); ++i) feedOne(tokens[i], i + 1 == tokens.size());
  return logits_;
}

}  // namespace engines::whisper
