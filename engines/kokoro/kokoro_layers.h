// The building blocks the Kokoro network repeats: linear maps, style-driven
// normalisation, and its two residual blocks. Activations are [channels,
// frames] unless a comment says otherwise; `style` is one style vector.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engines/kokoro/kokoro_weights.h"
#include "engines/tensor/conv1d_taps.h"
#include "engines/tensor/lstm.h"
#include "engines/tensor/tensor.h"

namespace engines::kokoro {

using tensor::Tensor;

// [rows, columns] -> [columns, rows].
Tensor transposed(const Tensor& matrix);

// x = x for x >= 0, slope x otherwise, in place.
void leakyRelu(Tensor& values, float slope);

// x += y, element by element (same shapes).
void addInto(Tensor& x, const Tensor& y);

// Joins [c_i, frames] tensors along the channels.
Tensor concatChannels(const std::vector<const Tensor*>& parts);

// A kernel-1 convolution: weight [out, in] · x [in, frames] (+ bias [out]).
Tensor pointwiseConv(const Tensor& weight, const Tensor* bias, const Tensor& x);

struct Linear {
  Tensor weight;  // [out, in]
  Tensor bias;    // [out]
  // [rows, in] -> [rows, out].
  Tensor apply(const Tensor& input) const;
  static Linear load(KokoroWeights& weights, const std::string& prefix, int64_t in, int64_t out);
};

tensor::BidirectionalLstm loadLstm(KokoroWeights& weights, const std::string& prefix, int64_t in, int64_t hidden);

// A weight-normed Conv1d of stride 1 with "same" padding at a dilation.
tensor::TapConv1d loadTapConv(KokoroWeights& weights, const std::string& prefix, int64_t in, int64_t out, int64_t kernel,
                              int dilation = 1, bool withBias = true);

// Instance norm over frames (no affine, eps 1e-5), then (1 + gamma) x + beta
// with [gamma; beta] = fc(style).
struct StyleNorm {
  // Runs on one channel's row of the result (channel, row, frames) right
  // after it is normalised, while the row is still in cache.
  using RowStep = std::function<void(int64_t, float*, int64_t)>;
  Linear fc;
  // The normalised copy of x, each row then passed through `then`.
  Tensor apply(const Tensor& x, const float* style, const RowStep& then) const;
  // The same in x's own storage.
  Tensor apply(Tensor&& x, const float* style, const RowStep& then) const;
  static StyleNorm load(KokoroWeights& weights, const std::string& prefix, int64_t styleDim, int64_t channels);

 private:
  // Writes the normalised rows of x into target, which may be x's own data.
  void normalize(const Tensor& x, float* target, const float* style, const RowStep& then) const;
};

// Residual block with two style norms and 3-wide convolutions, optionally
// doubling the frame rate (a depthwise transposed convolution on the
// residual path, nearest repetition on the shortcut); (residual + shortcut) / sqrt 2.
struct StyleResidualBlock {
  StyleNorm norm1, norm2;
  tensor::TapConv1d conv1, conv2;
  Tensor shortcutWeight;  // [out, in] when the width changes, else empty
  bool upsample = false;
  Tensor poolWeight, poolBias;  // [in, 1, 3], [in]
  Tensor apply(const Tensor& x, const float* style) const;
  static StyleResidualBlock load(KokoroWeights& weights, const std::string& prefix, int64_t styleDim, int64_t in, int64_t out,
                                 bool upsample);
};

// Three dilated pairs of convolutions, each preceded by a style norm and a
// snake activation x + sin^2(alpha x) / alpha, added onto the input.
struct SnakeResidualBlock {
  struct Stage {
    StyleNorm norm1, norm2;
    Tensor alpha1, alpha2;  // [channels]
    tensor::TapConv1d conv1, conv2;
  };
  std::vector<Stage> stages;
  Tensor apply(Tensor x, const float* style) const;
  static SnakeResidualBlock load(KokoroWeights& weights, const std::string& prefix, int64_t styleDim, int64_t channels,
                                 int64_t kernel, const std::vector<int>& dilations);
};

}  // namespace engines::kokoro
