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
  std::memcpy(out.data(), x.data(), sizeof(float) * x.size());
  t::layerNorm(out.data(), x.dim(0), x.dim(1), norm.gamma.data(), norm.beta.data());
}

// x += fc2(gelu(fc1(LayerNorm(x)))).
void addMlp(Tensor& x, const MlpWeights& mlp) {
  Tensor normed(x.shape());
  normInto(x, mlp.norm, normed);
  Tensor hidden = mlp.fc1.apply(normed, &mlp.fc1Bias);
  t::gelu(hidden.data(), hidden.size());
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

}  // namespace

Model::Model(HyperParameters hp, Weights weights) : hp_(hp), weights_(std::move(weights)) {}

Tensor Model::encode(const Tensor& features) const {
  const auto& w = weights_;
  Tensor first = t::conv1d(features, w.conv1, &w.conv1Bias, 1, 1);
  t::gelu(first.data(), first.size());
  Tensor second = t::conv1d(first, w.conv2, &w.conv2Bias, 2, 1);
  t::gelu(second.data(), second.size());

  const int64_t d = hp_.dModel, frames = second.dim(1);
  assert(frames == hp_.sourcePositions);
  Tensor x({frames, d});
#pragma omp parallel for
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

DecoderSession::DecoderSession(const Model& model, const Tensor& encoderOutput) : model_(model) {
  const auto& hp = model.hyperParameters();
  for (const auto& layer : model.weights().decoderLayers) {
    crossKeys_.push_back(layer.crossAttention.key.apply(encoderOutput));
    crossValues_.push_back(layer.crossAttention.value.apply(encoderOutput, &layer.crossAttention.valueBias));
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

std::vector<float>& DecoderSession::feed(const std::vector<int>& tokens) {
  const auto& hp = model_.hyperParameters();
  const auto& w = model_.weights();
  const int64_t rows = static_cast<int64_t>(tokens.size()), d = hp.dModel;
  assert(position_ + rows <= hp.targetPositions);
  if (rows == 1) {
    feedOne(tokens[0]);
    return logits_;
  }

  Tensor x({rows, d});
  for (int64_t r = 0; r < rows; ++r) {
    w.tokenEmbedding.copyRow(tokens[r], x.row(r));
    t::addInPlace(x.row(r), w.decoderPositions.row(position_ + r), d);
  }

  Tensor normed({rows, d});
  for (size_t l = 0; l < w.decoderLayers.size(); ++l) {
    const auto& layer = w.decoderLayers[l];
    normInto(x, layer.selfAttentionNorm, normed);
    layer.selfAttention.key.apply(normed.data(), rows, nullptr, selfKeys_[l].row(position_));
    layer.selfAttention.value.apply(normed.data(), rows, &layer.selfAttention.valueBias, selfValues_[l].row(position_));
    addAttention(x, normed, layer.selfAttention, selfKeys_[l].data(), selfValues_[l].data(), position_ + rows, hp.decoderHeads, position_);

    normInto(x, layer.crossAttentionNorm, normed);
    addAttention(x, normed, layer.crossAttention, crossKeys_[l].data(), crossValues_[l].data(), crossKeys_[l].dim(0), hp.decoderHeads, -1);
    addMlp(x, layer.mlp);
  }
  position_ += static_cast<int>(rows);

  std::vector<float> last(x.row(rows - 1), x.row(rows - 1) + d);
  t::layerNorm(last.data(), 1, d, w.decoderNorm.gamma.data(), w.decoderNorm.beta.data());
  w.logitsProjection().apply(last.data(), 1, nullptr, logits_.data());
  return logits_;
}

}  // namespace engines::whisper
