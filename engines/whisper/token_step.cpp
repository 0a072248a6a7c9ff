// DecoderSession::feedOne(): one token through the decoder inside a single
// parallel region. A step over one token is a chain of small products, each
// too small to be worth a parallel region of its own; here the threads meet
// only at a barrier after each product or attention, and every thread keeps
// a private copy of the residual stream so that adding a product to it, and
// normalising it, needs no further meeting. Each product's output rows, and
// each attention's keys, are split evenly over the threads.
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "engines/tensor/activations.h"
#include "engines/tensor/shared_attention.h"
#include "engines/tensor/norms.h"
#include "engines/whisper/model.h"

namespace engines::whisper {
namespace t = engines::tensor;

namespace {

// The calling thread's share [begin, end) of count items.
std::pair<int64_t, int64_t> shareOf(int64_t count) {
  const int64_t threads = omp_get_num_threads(), thread = omp_get_thread_num();
  return {count * thread / threads, count * (thread + 1) / threads};
}

struct Product {
  const LinearWeight& weight;
  const Tensor* bias;
  float* out;
};

// The products of one input row, their output rows taken together and
// shared out over the threads; the caller waits for the others afterwards.
void shareProducts(std::initializer_list<Product> products, const float* input) {
  int64_t total = 0;
  for (const auto& p : products) total += p.weight.outFeatures();
  const auto [begin, end] = shareOf(total);
  int64_t offset = 0;
  for (const auto& p : products) {
    const int64_t rows = p.weight.outFeatures();
    p.weight.applyOneRow(input, std::max<int64_t>(begin - offset, 0), std::min(end - offset, rows), p.bias, p.out);
    offset += rows;
  }
}

void normInto(const float* x, const NormWeights& norm, int64_t d, float* out) {
  std::memcpy(out, x, sizeof(float) * d);
  t::layerNorm(out, 1, d, norm.gamma.data(), norm.beta.data());
}

}  // namespace

void DecoderSession::feedOne(int token, bool withLogits) {
  const auto& hp = model_.hyperParameters();
  const auto& w = model_.weights();
  const int64_t d = hp.dModel;
  const int heads = hp.decoderHeads;
  const int headDim = static_cast<int>(d / heads);
  const int64_t mostKeys = std::max(hp.sourcePositions, hp.targetPositions);
  step_.scores.resize(t::sharedAttentionScratchSize({1, mostKeys, heads, headDim, -1}, omp_get_max_threads()));
  float* query = step_.query.data();
  float* mixed = step_.mixed.data();
  float* projected = step_.projected.data();
  float* hidden = step_.hidden.data();
  float* scores = step_.scores.data();
  const int64_t position = position_;

#pragma omp parallel
  {
    std::vector<float> x(static_cast<size_t>(d)), normed(static_cast<size_t>(d));
    w.tokenEmbedding.copyRow(token, x.data());
    t::addInPlace(x.data(), w.decoderPositions.row(position), d);

    for (size_t l = 0; l < w.decoderLayers.size(); ++l) {
      const auto& layer = w.decoderLayers[l];
      const auto& self = layer.selfAttention;
      normInto(x.data(), layer.selfAttentionNorm, d, normed.data());
      shareProducts({{self.query, &self.queryBias, query},
                     {self.key, nullptr, selfKeys_[l].row(position)},
                     {self.value, &self.valueBias, selfValues_[l].row(position)}},
                    normed.data());
#pragma omp barrier
      t::attendOneQueryShared({1, position + 1, heads, headDim, position}, query, {selfKeys_[l].data(), d, headDim},
                              {selfValues_[l].data(), d, headDim}, mixed, scores);
      shareProducts({{self.out, &self.outBias, projected}}, mixed);
#pragma omp barrier
      t::addInPlace(x.data(), projected, d);

      const auto& cross = layer.crossAttention;
      normInto(x.data(), layer.crossAttentionNorm, d, normed.data());
      shareProducts({{cross.query, &cross.queryBias, query}}, normed.data());
#pragma omp barrier
      const int64_t sources = crossKeys_[l].dim(1);
      t::attendOneQueryShared({1, sources, heads, headDim, -1}, query, {crossKeys_[l].data(), headDim, sources * headDim},
                              {crossValues_[l].data(), headDim, sources * headDim}, mixed, scores);
      shareProducts({{cross.out, &cross.outBias, projected}}, mixed);
#pragma omp barrier
      t::addInPlace(x.data(), projected, d);

      const auto& mlp = layer.mlp;
      normInto(x.data(), mlp.norm, d, normed.data());
      shareProducts({{mlp.fc1, &mlp.fc1Bias, hidden}}, normed.data());
      const auto [begin, end] = shareOf(mlp.fc1.outFeatures());
      t::gelu(hidden + begin, end - begin);
#pragma omp barrier
      shareProducts({{mlp.fc2, &mlp.fc2Bias, projected}}, hidden);
#pragma omp barrier
      t::addInPlace(x.data(), projected, d);
    }

    if (withLogits) {
      t::layerNorm(x.data(), 1, d, w.decoderNorm.gamma.data(), w.decoderNorm.beta.data());
      shareProducts({{w.logitsProjection(), nullptr, logits_.data()}}, x.data());
    }
  }
  position_ += 1;
}

}  // namespace engines::whisper
