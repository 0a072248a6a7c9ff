/*
 * Turns a convolution into one matrix product. Every input window is copied into a column of a
 * work matrix, the weight is read unchanged as an [outChannels, inChannels * kernel] matrix, and
 * gemm() multiplies the two; the bias is added last. The work matrix takes about inChannels *
 * kernel * outLength floats, so memory grows with the kernel size.
 */
#include "engines/tensor/conv1d.h"

#include "engines/tensor/activations.h"
#include "engines/tensor/gemm.h"

namespace engines::tensor {

Tensor conv1d(const Tensor& input, const Tensor& weight, const Tensor* bias, int stride, int padding) {
  const int64_t inChannels = input.dim(0);
  const int64_t length = input.dim(1);
  const int64_t outChannels = weight.dim(0);
  const int64_t kernel = weight.dim(2);
  // The division rounds down, so input left over after the last full stride is ignored. Length 10,
  // kernel 3, padding 1 and stride 2 give 9 / 2 + 1 = 5 frames.
  const int64_t outLength = (length + 2 * padding - kernel) / stride + 1;

  // Columns [inChannels * kernel, outLength]: row (c, j) holds input[c, t * stride + j - padding].
  Tensor columns({inChannels * kernel, outLength});
#pragma omp parallel for
  for (int64_t c = 0; c < inChannels; ++c) {
    const float* source = input.data() + c * length;
    for (int64_t j = 0; j < kernel; ++j) {
      // The row order (c, j) must match the weight's memory order, channel first and then kernel
      // position, or the product would pair weights with the wrong inputs.
      float* target = columns.data() + (c * kernel + j) * outLength;
      for (int64_t t = 0; t < outLength; ++t) {
        const int64_t at = t * stride + j - padding;
        target[t] = (at >= 0 && at < length) ? source[at] : 0.0f;
      }
    }
  }

  Tensor out({outChannels, outLength});
  gemm(false, false, outChannels, outLength, inChannels * kernel, 1.0f, weight.data(), inChannels * kernel, columns.data(), outLength,
       0.0f, out.data(), outLength);
  if (bias != nullptr) {
#pragma omp parallel for
    for (int64_t o = 0; o < outChannels; ++o) {
      float* row = out.data() + o * outLength;
      for (int64_t t = 0; t < outLength; ++t) row[t] += (*bias)[o];
    }
  }
  return out;
}

}  // namespace engines::tensor
