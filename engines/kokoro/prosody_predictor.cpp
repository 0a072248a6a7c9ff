/*
 * Predicts how long each token lasts and the pitch and energy curves, all conditioned on a style
 * vector. encodeDurations() mixes the style into the token rows, and durations() reads frame
 * counts from that encoding. curves() works on rows already spread over frames, so it comes after
 * the durations are known. Both curves start from one shared LSTM pass and then go through block
 * stacks of their own.
 */
#include "engines/kokoro/prosody_predictor.h"

#include <cfenv>
#include <cmath>

#include "engines/tensor/gemm.h"
#include "engines/tensor/norms.h"

namespace engines::kokoro {
namespace {

// [rows, width] with the style appended to every row.
Tensor withStyle(const Tensor& rows, const float* style, int64_t styleDim) {
  const int64_t count = rows.dim(0), width = rows.dim(1);
  Tensor out({count, width + styleDim});
  for (int64_t r = 0; r < count; ++r) {
    for (int64_t i = 0; i < width; ++i) out[r * (width + styleDim) + i] = rows[r * width + i];
    for (int64_t i = 0; i < styleDim; ++i) out[r * (width + styleDim) + width + i] = style[i];
  }
  return out;
}

// The middle block halves the channels, 512 to 256 for example, to fit the [1, half, 1] projection
// in runCurve().
std::vector<StyleResidualBlock> loadCurve(KokoroWeights& weights, const std::string& prefix, int64_t styleDim, int64_t hidden) {
  return {StyleResidualBlock::load(weights, prefix + ".0", styleDim, hidden, hidden, false),
          StyleResidualBlock::load(weights, prefix + ".1", styleDim, hidden, hidden / 2, true),
          StyleResidualBlock::load(weights, prefix + ".2", styleDim, hidden / 2, hidden / 2, false)};
}

Tensor runCurve(const std::vector<StyleResidualBlock>& blocks, const Tensor& projection, const Tensor& bias, Tensor x,
                const float* style) {
  for (const StyleResidualBlock& block : blocks) x = block.apply(x, style);
  Tensor out({x.dim(1)});
  // A convolution of width 1 done as a matrix product: the [1, channels] projection times x as
  // [channels, time] gives one value per time step.
  tensor::gemm(false, false, 1, x.dim(1), x.dim(0), 1.0f, projection.data(), x.dim(0), x.data(), x.dim(1), 0.0f, out.data(), x.dim(1));
  for (int64_t t = 0; t < out.size(); ++t) out[t] += bias[0];
  return out;
}

}  // namespace

// Missing tensors do not stop the loading; the caller has to check weights.error() before using
// the result.
ProsodyPredictor ProsodyPredictor::load(KokoroWeights& weights, const KokoroConfig& config) {
  const int64_t hidden = config.hiddenDim, style = config.styleDim, half = hidden / 2;
  ProsodyPredictor p;
  p.styleDim_ = style;
  for (int i = 0; i < config.nLayer; ++i) {
    const std::string prefix = "predictor.text_encoder.lstms.";
    // The stored list alternates LSTM and norm layers, so stage 1 reads lstms.2 and lstms.3.fc.
    // Each LSTM direction has half the width, and the two together give `hidden` again.
    p.stages_.push_back(Stage{loadLstm(weights, prefix + std::to_string(2 * i), hidden + style, half),
                              Linear::load(weights, prefix + std::to_string(2 * i + 1) + ".fc", style, 2 * hidden)});
  }
  p.durationLstm_ = loadLstm(weights, "predictor.lstm", hidden + style, half);
  p.durationProjection_ = Linear::load(weights, "predictor.duration_proj.linear_layer", hidden, config.maxDur);
  p.sharedLstm_ = loadLstm(weights, "predictor.shared", hidden + style, half);
  p.f0Blocks_ = loadCurve(weights, "predictor.F0", style, hidden);
  p.nBlocks_ = loadCurve(weights, "predictor.N", style, hidden);
  p.f0Projection_ = weights.take("predictor.F0_proj.weight", {1, half, 1});
  p.f0Bias_ = weights.take("predictor.F0_proj.bias", {1});
  p.nProjection_ = weights.take("predictor.N_proj.weight", {1, half, 1});
  p.nBias_ = weights.take("predictor.N_proj.bias", {1});
  return p;
}

// The style is appended before the first stage and again after each, as every LSTM here, and those
// that read the result, expects hidden + style columns.
Tensor ProsodyPredictor::encodeDurations(const Tensor& projected, const float* style) const {
  Tensor x = withStyle(projected, style, styleDim_);
  for (const Stage& stage : stages_) {
    Tensor h = tensor::bidirectionalLstm(x, stage.lstm);  // [tokens, hidden]
    const int64_t tokens = h.dim(0), hidden = h.dim(1);
    // The first half holds the scales, the second the shifts.
    std::vector<float> affine(2 * hidden);
    tensor::linear(style, 1, stage.normFc.weight, &stage.normFc.bias, affine.data());
    // Normalised without weights of its own (the null pointers), since scale and shift come from
    // the style. The scale is stored as an offset from 1, so zeros leave the row unchanged.
    tensor::layerNorm(h.data(), tokens, hidden, nullptr, nullptr, 1e-5f);
    for (int64_t t = 0; t < tokens; ++t)
      for (int64_t c = 0; c < hidden; ++c) h[t * hidden + c] = (1.0f + affine[c]) * h[t * hidden + c] + affine[hidden + c];
    x = withStyle(h, style, styleDim_);
  }
  return x;
}

std::vector<int> ProsodyPredictor::durations(const Tensor& encoding, float speed) const {
  const Tensor logits = durationProjection_.apply(tensor::bidirectionalLstm(encoding, durationLstm_));
  const int64_t tokens = logits.dim(0), classes = logits.dim(1);
  std::vector<int> frames(tokens);
  // nearbyint() follows the current rounding mode; this one sends halves to the even number, so
  // 2.5 frames become 2.
  std::fesetround(FE_TONEAREST);
  for (int64_t t = 0; t < tokens; ++t) {
    float sum = 0.0f;
    // Each class adds between 0 and 1, so the sum is a length in frames of at most `classes`:
    // three logits far above zero and the rest far below give about 3.
    for (int64_t k = 0; k < classes; ++k) sum += 1.0f / (1.0f + std::exp(-logits[t * classes + k]));
    const float rounded = std::nearbyint(sum / speed);
    // Every token keeps at least one frame. NaN and infinity also become 1, as casting them to int
    // is undefined. A sum of 5 at speed 1.25 gives 4.
    frames[t] = std::isfinite(rounded) && rounded >= 1.0f ? static_cast<int>(rounded) : 1;
  }
  return frames;
}

void ProsodyPredictor::curves(const Tensor& aligned, const float* style, Tensor& f0, Tensor& n) const {
  // The LSTM wants time in rows, the blocks want channels in rows, hence the transposition.
  const Tensor shared = transposed(tensor::bidirectionalLstm(aligned, sharedLstm_));  // [hidden, frames]
  f0 = runCurve(f0Blocks_, f0Projection_, f0Bias_, shared, style);
  n = runCurve(nBlocks_, nProjection_, nBias_, shared, style);
}

}  // namespace engines::kokoro
