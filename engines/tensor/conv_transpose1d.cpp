/*
 * Transposed convolution by overlap-add: each input frame spreads a kernel's width of values over
 * the output, starting at frame * stride - padding, and overlapping contributions are summed. Both
 * forms first build the result with the bias in it and then accumulate on top. The general form
 * gets its contributions from gemm() in tiles of input frames, while the depthwise form multiplies
 * directly because each channel meets only its own kernel.
 */
#include "engines/tensor/conv_transpose1d.h"

#include <algorithm>
#include <vector>

#include "engines/tensor/gemm.h"

namespace engines::tensor {
namespace {

// Length 5, kernel 4, stride 2, padding 1 and no output padding give 4 * 2 - 2 + 4 = 10 frames.
int64_t outputLength(int64_t length, int64_t kernel, int stride, int padding, int outputPadding) {
  return (length - 1) * stride - 2 * padding + kernel + outputPadding;
}

// Starts the result with each channel's bias repeated along its row. With a null bias the new
// tensor is returned as constructed, and since the callers add to it, they depend on its starting
// at zero.
Tensor biasRows(const Tensor* bias, int64_t channels, int64_t length) {
  Tensor out({channels, length});
  if (bias != nullptr)
    for (int64_t o = 0; o < channels; ++o)
      for (int64_t t = 0; t < length; ++t) out[o * length + t] = (*bias)[o];
  return out;
}

}  // namespace

Tensor convTranspose1d(const Tensor& input, const Tensor& weight, const Tensor* bias, int stride, int padding, int outputPadding) {
  const int64_t in = input.dim(0), length = input.dim(1);
  const int64_t out = weight.dim(1), kernel = weight.dim(2);
  const int64_t outLength = outputLength(length, kernel, stride, padding, outputPadding);
  Tensor result = biasRows(bias, out, outLength);
  // A tile of input frames at a time, so that the products stay small:
  // products[(o, j), t] = sum over i of weight[i, o, j] input[i, t], then
  // each added at output frame t stride + j - padding.
  constexpr int64_t kTile = 512;
  // Sized for the widest tile and reused; a shorter last tile packs its rows at its own width, so
  // the row stride below is width and not kTile.
  std::vector<float> products(out * kernel * std::min(kTile, length));
  for (int64_t begin = 0; begin < length; begin += kTile) {
    const int64_t width = std::min(kTile, length - begin);
    // The weight is stored as [in, out * kernel], so it is transposed to sum over the input
    // channels. Beta 0 discards the previous tile's products.
    gemm(true, false, out * kernel, width, in, 1.0f, weight.data(), out * kernel, input.data() + begin, length, 0.0f, products.data(),
         width);
#pragma omp parallel for
    // Threads split by output channel because each channel writes only its own row. Splitting by j
    // or t would let two threads add to the same output frame, as windows overlap when the kernel
    // is longer than the stride.
    for (int64_t o = 0; o < out; ++o) {
      float* target = result.data() + o * outLength;
      for (int64_t j = 0; j < kernel; ++j) {
        const float* source = products.data() + (o * kernel + j) * width;
        for (int64_t t = 0; t < width; ++t) {
          // Adding begin turns the tile's frame into the input's frame, so windows that cross a
          // tile boundary still sum correctly. With begin 512, t 0, stride 2, j 0 and padding 1,
          // the target is frame 1023. Frames trimmed by the padding fall outside the range and are
          // skipped.
          const int64_t at = (begin + t) * stride + j - padding;
          if (at >= 0 && at < outLength) target[at] += source[t];
        }
      }
    }
  }
  return result;
}

Tensor depthwiseConvTranspose1d(const Tensor& input, const Tensor& weight, const Tensor* bias, int stride, int padding,
                                int outputPadding) {
  const int64_t channels = input.dim(0), length = input.dim(1), kernel = weight.dim(2);
  const int64_t outLength = outputLength(length, kernel, stride, padding, outputPadding);
  Tensor result = biasRows(bias, channels, outLength);
#pragma omp parallel for
  // The same overlap-add as above without the matrix product; a channel reads and writes only its
  // own rows, so channels can run in parallel.
  for (int64_t c = 0; c < channels; ++c) {
    const float* source = input.data() + c * length;
    float* target = result.data() + c * outLength;
    for (int64_t t = 0; t < length; ++t)
      for (int64_t j = 0; j < kernel; ++j) {
        const int64_t at = t * stride + j - padding;
        if (at >= 0 && at < outLength) target[at] += source[t] * weight[c * kernel + j];
      }
  }
  return result;
}

}  // namespace engines::tensor
