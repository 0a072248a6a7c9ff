#include "engines/tensor/conv_transpose1d.h"

#include "engines/tensor/gemm.h"

namespace engines::tensor {
namespace {

int64_t outputLength(int64_t length, int64_t kernel, int stride, int padding, int outputPadding) {
  return (length - 1) * stride - 2 * padding + kernel + outputPadding;
}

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
  // products[(o, j), t] = sum over i of weight[i, o, j] input[i, t].
  Tensor products({out * kernel, length});
  gemm(true, false, out * kernel, length, in, 1.0f, weight.data(), out * kernel, input.data(), length, 0.0f, products.data(), length);
  Tensor result = biasRows(bias, out, outLength);
#pragma omp parallel for
  for (int64_t o = 0; o < out; ++o) {
    float* target = result.data() + o * outLength;
    for (int64_t j = 0; j < kernel; ++j) {
      const float* source = products.data() + (o * kernel + j) * length;
      for (int64_t t = 0; t < length; ++t) {
        const int64_t at = t * stride + j - padding;
        if (at >= 0 && at < outLength) target[at] += source[t];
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
