/*
 * Implements the layers from which the Kokoro network is assembled, each with a loader that finds
 * its weights by a name prefix. Tensors are row-major, so a channel is one contiguous row of
 * frames, and the style norm can work on the channels in parallel. Both residual blocks are built
 * around that norm: they hand it their activation as a row step, then convolve the result. The
 * loaders fix shapes and padding so that the residual and the input it is added to end up the same
 * size.
 */
#include "engines/kokoro/kokoro_layers.h"

#include <cmath>
#include <cstring>

#include "engines/tensor/activations.h"
#include "engines/tensor/conv_transpose1d.h"
#include "engines/tensor/gemm.h"
#include "engines/tensor/norms.h"

namespace engines::kokoro {

Tensor transposed(const Tensor& matrix) {
  const int64_t rows = matrix.dim(0), columns = matrix.dim(1);
  Tensor out({columns, rows});
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < columns; ++c) out[c * rows + r] = matrix[r * columns + c];
  return out;
}

void leakyRelu(Tensor& values, float slope) {
  float* x = values.data();
  const int64_t count = values.size();
#pragma omp parallel for
  for (int64_t i = 0; i < count; ++i) x[i] = x[i] < 0.0f ? x[i] * slope : x[i];
}

void addInto(Tensor& x, const Tensor& y) {
  float* target = x.data();
  const float* source = y.data();
  const int64_t count = x.size();
#pragma omp parallel for
  for (int64_t i = 0; i < count; ++i) target[i] += source[i];
}

// Channels are whole rows, so joining them means laying the blocks end to end. The list must not
// be empty, and all parts must have the frame count of the first, which sizes the result.
Tensor concatChannels(const std::vector<const Tensor*>& parts) {
  int64_t channels = 0;
  for (const Tensor* part : parts) channels += part->dim(0);
  const int64_t frames = parts.front()->dim(1);
  Tensor out({channels, frames});
  float* target = out.data();
  for (const Tensor* part : parts) {
    std::memcpy(target, part->data(), sizeof(float) * part->size());
    target += part->size();
  }
  return out;
}

Tensor pointwiseConv(const Tensor& weight, const Tensor* bias, const Tensor& x) {
  const int64_t out = weight.dim(0), frames = x.dim(1);
  Tensor result({out, frames});
  // The bias is written first and the product is then added on top (beta 1). Without a bias, beta
  // 0 makes the product overwrite the result.
  if (bias != nullptr)
    for (int64_t o = 0; o < out; ++o)
      for (int64_t t = 0; t < frames; ++t) result[o * frames + t] = (*bias)[o];
  tensor::gemm(false, false, out, frames, weight.dim(1), 1.0f, weight.data(), weight.dim(1), x.data(), frames, bias ? 1.0f : 0.0f, result.data(),
                    frames);
  return result;
}

Tensor Linear::apply(const Tensor& input) const { return tensor::linear(input, weight, &bias); }

Linear Linear::load(KokoroWeights& weights, const std::string& prefix, int64_t in, int64_t out) {
  return Linear{weights.take(prefix + ".weight", {out, in}), weights.take(prefix + ".bias", {out})};
}

// The MLX names are used only when the PyTorch name is absent and "Wx_forward" is there; in any
// other case the PyTorch names are asked for. The backward input weight is thus
// "weight_ih_l0_reverse" or "Wx_backward" under the prefix.
tensor::BidirectionalLstm loadLstm(KokoroWeights& weights, const std::string& prefix, int64_t in, int64_t hidden) {
  // PyTorch's names, or those of MLX conversions (Wx_forward, bias_hh_backward, ...).
  const bool mlxNames = !weights.has(prefix + ".weight_ih_l0") && weights.has(prefix + ".Wx_forward");
  auto direction = [&](bool backward) {
    auto name = [&](const char* torchName, const char* mlxName) {
      return prefix + "." + (mlxNames ? std::string(mlxName) + (backward ? "_backward" : "_forward")
                                      : std::string(torchName) + (backward ? "_reverse" : ""));
    };
    tensor::LstmDirection d;
    // The four gates are stacked along the first axis, hence 4 * hidden rows.
    d.inputWeight = weights.take(name("weight_ih_l0", "Wx"), {4 * hidden, in});
    d.hiddenWeight = weights.take(name("weight_hh_l0", "Wh"), {4 * hidden, hidden});
    d.bias = weights.take(name("bias_ih_l0", "bias_ih"), {4 * hidden});
    const Tensor other = weights.take(name("bias_hh_l0", "bias_hh"), {4 * hidden});
    // PyTorch keeps separate biases for the input and the hidden term, but both are added into the
    // same gate sum, so one combined bias gives the same result.
    for (int64_t i = 0; i < d.bias.size(); ++i) d.bias[i] += other[i];
    return d;
  };
  return tensor::BidirectionalLstm{direction(false), direction(true)};
}

tensor::TapConv1d loadTapConv(KokoroWeights& weights, const std::string& prefix, int64_t in, int64_t out, int64_t kernel, int dilation,
                              bool withBias) {
  const Tensor weight = weights.takeNormed(prefix, {out, in, kernel});
  const Tensor bias = withBias ? weights.take(prefix + ".bias", {out}) : Tensor();
  // This padding keeps the frame count for odd kernels: kernel 3 at dilation 5 spans 11 frames and
  // gets 5 on each side. The residual blocks rely on it when they add the result to their input.
  return tensor::makeTapConv1d(weight, withBias ? &bias : nullptr, dilation, dilation * static_cast<int>(kernel - 1) / 2);
}

namespace {

constexpr int kLanes = 8;

// The sum of row[t] - offset over the row, in double, in kLanes interleaved
// partial sums so that the additions need not wait on each other.
inline double sumFrom(const float* row, int64_t frames, double offset, bool squared) {
  double lanes[kLanes] = {};
  int64_t t = 0;
  for (; t + kLanes <= frames; t += kLanes)
    for (int i = 0; i < kLanes; ++i) {
      const double d = row[t + i] - offset;
      lanes[i] += squared ? d * d : d;
    }
  double sum = 0.0;
  // Frames left over after the last full group of eight: of 20 frames, 16 go through the lanes and
  // 4 through here.
  for (; t < frames; ++t) {
    const double d = row[t] - offset;
    sum += squared ? d * d : d;
  }
  for (double lane : lanes) sum += lane;
  return sum;
}

// target = (1 + gamma) (row - mean) / deviation + beta over one row;
// compiled also for AVX2, picked at load time.
__attribute__((target_clones("avx2", "default"))) void normalizeRow(const float* row, float* target, int64_t frames, float gamma,
                                                                    float beta) {
  const double mean = sumFrom(row, frames, 0.0, false) / static_cast<double>(frames);
  const double squares = sumFrom(row, frames, mean, true);
  // The 1e-5 keeps a constant row finite: its deviations from the mean are zero, so the row comes
  // out as about beta.
  const double inverseDeviation = 1.0 / std::sqrt(squares / static_cast<double>(frames) + 1e-5);
  // The formula is folded into one multiplication and one addition per frame. For the row {1, 3}
  // with gamma and beta 0, the mean is 2 and the variance 1, so scale is about 1, shift about -2,
  // and the result about {-1, 1}.
  const float scale = static_cast<float>((1.0 + gamma) * inverseDeviation);
  const float shift = static_cast<float>(beta - (1.0 + gamma) * inverseDeviation * mean);
  // Mean and deviation are finished before the first write, and each frame is read before it is
  // overwritten, so target may be the row itself.
  for (int64_t t = 0; t < frames; ++t) target[t] = scale * row[t] + shift;
}

}  // namespace

void StyleNorm::normalize(const Tensor& x, float* target, const float* style, const RowStep& then) const {
  const int64_t channels = x.dim(0), frames = x.dim(1);
  // The first half holds the gammas, the second the betas: with 512 channels, channel 3 uses h[3]
  // and h[515].
  std::vector<float> h(2 * channels);
  tensor::linear(style, 1, fc.weight, &fc.bias, h.data());
#pragma omp parallel for
  for (int64_t c = 0; c < channels; ++c) {
    normalizeRow(x.data() + c * frames, target + c * frames, frames, h[c], h[channels + c]);
    // The step runs on several threads at once, one channel each, so it may write only to the row
    // it is given.
    if (then) then(c, target + c * frames, frames);
  }
}

Tensor StyleNorm::apply(const Tensor& x, const float* style, const RowStep& then) const {
  Tensor out({x.dim(0), x.dim(1)});
  normalize(x, out.data(), style, then);
  return out;
}

// Chosen when the caller gives its tensor up, which saves allocating a second one.
Tensor StyleNorm::apply(Tensor&& x, const float* style, const RowStep& then) const {
  normalize(x, x.data(), style, then);
  return std::move(x);
}

StyleNorm StyleNorm::load(KokoroWeights& weights, const std::string& prefix, int64_t styleDim, int64_t channels) {
  return StyleNorm{Linear::load(weights, prefix + ".fc", styleDim, 2 * channels)};
}

namespace {

// A plain loop, unlike leakyRelu(), because it already runs inside the parallel loop of
// normalize().
void leakyReluRow(int64_t, float* row, int64_t frames) {
  for (int64_t t = 0; t < frames; ++t) row[t] = row[t] < 0.0f ? row[t] * 0.2f : row[t];
}

// Doubles each frame in place of interpolating: {a, b} becomes {a, a, b, b}.
Tensor repeatFrames(const Tensor& x) {
  const int64_t channels = x.dim(0), frames = x.dim(1);
  Tensor out({channels, 2 * frames});
  for (int64_t c = 0; c < channels; ++c)
    for (int64_t t = 0; t < frames; ++t) out[c * 2 * frames + 2 * t] = out[c * 2 * frames + 2 * t + 1] = x[c * frames + t];
  return out;
}

}  // namespace

Tensor StyleResidualBlock::apply(const Tensor& x, const float* style) const {
  Tensor h = norm1.apply(x, style, leakyReluRow);
  // The result must have exactly twice the frames, to match repeatFrames() on the shortcut. With
  // kernel 3, stride 2, padding 1 and output padding 1, T frames give 2(T - 1) - 2 + 3 + 1 = 2T.
  if (upsample) h = tensor::depthwiseConvTranspose1d(h, poolWeight, &poolBias, 2, 1, 1);
  h = norm2.apply(tensor::conv1dTaps(h, conv1), style, leakyReluRow);
  h = tensor::conv1dTaps(h, conv2);

  Tensor shortcut = upsample ? repeatFrames(x) : x;
  // Needed only when the width changes; otherwise the weight is empty and the shortcut already has
  // the shape of h.
  if (shortcutWeight.size() > 0) shortcut = pointwiseConv(shortcutWeight, nullptr, shortcut);
  // Adding two independent signals of equal variance doubles the variance; dividing by sqrt 2
  // brings it back.
  const float scale = static_cast<float>(1.0 / std::sqrt(2.0));
  for (int64_t i = 0; i < h.size(); ++i) h[i] = (h[i] + shortcut[i]) * scale;
  return h;
}

StyleResidualBlock StyleResidualBlock::load(KokoroWeights& weights, const std::string& prefix, int64_t styleDim, int64_t in,
                                            int64_t out, bool upsample) {
  StyleResidualBlock block;
  block.norm1 = StyleNorm::load(weights, prefix + ".norm1", styleDim, in);
  block.norm2 = StyleNorm::load(weights, prefix + ".norm2", styleDim, out);
  // The width changes here, so norm1 and the pool, which run earlier, are sized for `in`, and
  // norm2 and conv2 for `out`.
  block.conv1 = loadTapConv(weights, prefix + ".conv1", in, out, 3);
  block.conv2 = loadTapConv(weights, prefix + ".conv2", out, out, 3);
  if (in != out) {
    block.shortcutWeight = weights.takeNormed(prefix + ".conv1x1", {out, in, 1});
    // Drops the kernel axis of length 1, leaving the [out, in] matrix that pointwiseConv()
    // multiplies by.
    block.shortcutWeight.reshape({out, in});
  }
  block.upsample = upsample;
  if (upsample) {
    block.poolWeight = weights.takeNormed(prefix + ".pool", {in, 1, 3});
    block.poolBias = weights.take(prefix + ".pool.bias", {in});
  }
  return block;
}

namespace {

// sin^2 y, to within 1e-6 for |y| up to 1e3 (activations stay far below), in a form the compiler
// vectorises: y = k pi + r with |r| <= pi / 2 (sin^2 has period pi), then a
// degree-11 odd polynomial for sin r.
inline float sinSquared(float y) {
  // pi in three parts, the first two short enough that k times them is exact.
  constexpr float kInversePi = 0.318309886f, kPiA = 3.140625f, kPiB = 9.67502593994140625e-4f, kPiC = 1.50995802528e-7f;
  // The cast truncates towards zero, so half is added with the sign of y to round to the nearest
  // integer. For y = 2, y / pi is 0.637, k is 1 and r is -1.142.
  const float k = static_cast<float>(static_cast<int>(y * kInversePi + (y >= 0.0f ? 0.5f : -0.5f)));
  // The largest part goes first; subtracting a single rounded pi would lose the low digits of r as
  // k grows.
  const float r = ((y - k * kPiA) - k * kPiB) - k * kPiC;
  const float r2 = r * r;
  const float sine =
      r * (1.0f + r2 * (-1.66666667e-1f + r2 * (8.33333333e-3f + r2 * (-1.98412698e-4f + r2 * (2.75573192e-6f + r2 * -2.50521084e-8f)))));
  // An odd k flips the sign of the sine, which squaring removes, so k needs no parity check.
  return sine * sine;
}

// x + sin^2(a x) / a along a row; compiled also for AVX2 (without fused
// multiply-adds, so both forms round alike), picked at load time.
__attribute__((target_clones("avx2", "default"))) void snakeRow(float* row, int64_t frames, float a) {
  // Alpha is a divisor here, so it must not be zero.
  const float inverse = 1.0f / a;
  for (int64_t t = 0; t < frames; ++t) row[t] += inverse * sinSquared(a * row[t]);
}

// The step keeps a reference to alpha, not a copy, so the tensor must outlive it. In
// SnakeResidualBlock::apply() it is a member of the stage, which does.
StyleNorm::RowStep snake(const Tensor& alpha) {
  return [&alpha](int64_t channel, float* row, int64_t frames) { snakeRow(row, frames, alpha[channel]); };
}

}  // namespace

Tensor SnakeResidualBlock::apply(Tensor x, const float* style) const {
  for (const Stage& stage : stages) {
    // x is still needed for the addition below, so this norm writes to a new tensor. The second
    // norm may reuse the storage of h, which is moved in.
    Tensor h = tensor::conv1dTaps(stage.norm1.apply(x, style, snake(stage.alpha1)), stage.conv1);
    h = tensor::conv1dTaps(stage.norm2.apply(std::move(h), style, snake(stage.alpha2)), stage.conv2);
    // Stages run in sequence: each one starts from the sum left by the stage before it.
    addInto(x, h);
  }
  return x;
}

SnakeResidualBlock SnakeResidualBlock::load(KokoroWeights& weights, const std::string& prefix, int64_t styleDim, int64_t channels,
                                            int64_t kernel, const std::vector<int>& dilations) {
  SnakeResidualBlock block;
  for (size_t j = 0; j < dilations.size(); ++j) {
    const std::string index = std::to_string(j);
    Stage stage;
    stage.norm1 = StyleNorm::load(weights, prefix + ".adain1." + index, styleDim, channels);
    stage.norm2 = StyleNorm::load(weights, prefix + ".adain2." + index, styleDim, channels);
    // The shape stays [1, channels, 1], but the two axes of length 1 let snake() index it by
    // channel alone.
    stage.alpha1 = weights.take(prefix + ".alpha1." + index, {1, channels, 1});
    stage.alpha2 = weights.take(prefix + ".alpha2." + index, {1, channels, 1});
    stage.conv1 = loadTapConv(weights, prefix + ".convs1." + index, channels, channels, kernel, dilations[j]);
    // Only the first convolution of a pair is dilated; the second runs at dilation 1.
    stage.conv2 = loadTapConv(weights, prefix + ".convs2." + index, channels, channels, kernel, 1);
    block.stages.push_back(std::move(stage));
  }
  return block;
}

}  // namespace engines::kokoro
