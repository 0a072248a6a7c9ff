#include "engines/tensor/conv1d_taps.h"

#include <cstring>

#include "engines/tensor/gemm.h"

namespace engines::tensor {

TapConv1d makeTapConv1d(const Tensor& weight, const Tensor* bias, int dilation, int padding) {
  const int64_t out = weight.dim(0), in = weight.dim(1), kernel = weight.dim(2);
  TapConv1d conv;
  conv.taps = Tensor({kernel, out, in});
  for (int64_t o = 0; o < out; ++o)
    for (int64_t i = 0; i < in; ++i)
      for (int64_t j = 0; j < kernel; ++j) conv.taps[(j * out + o) * in + i] = weight[(o * in + i) * kernel + j];
  if (bias != nullptr) conv.bias = *bias;
  conv.dilation = dilation;
  conv.padding = padding;
  return conv;
}

Tensor conv1dTaps(const Tensor& input, const TapConv1d& conv) {
  const int64_t kernel = conv.taps.dim(0), out = conv.taps.dim(1), in = conv.taps.dim(2);
  const int64_t length = input.dim(1);
  const int64_t paddedLength = length + 2 * conv.padding;
  const int64_t outLength = paddedLength - conv.dilation * (kernel - 1);
  Tensor padded({in, paddedLength});
  for (int64_t c = 0; c < in; ++c)
    std::memcpy(padded.data() + c * paddedLength + conv.padding, input.data() + c * length, sizeof(float) * length);
  Tensor result({out, outLength});
  if (conv.bias.size() > 0) {
    for (int64_t o = 0; o < out; ++o)
      for (int64_t t = 0; t < outLength; ++t) result[o * outLength + t] = conv.bias[o];
  }
  for (int64_t j = 0; j < kernel; ++j) {
    gemm(false, false, out, outLength, in, 1.0f, conv.taps.data() + j * out * in, in, padded.data() + j * conv.dilation, paddedLength,
         1.0f, result.data(), outLength);
  }
  return result;
}

}  // namespace engines::tensor
