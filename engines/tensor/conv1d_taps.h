// Stride-1 convolution computed tap by tap: for each kernel position one
// matrix product of the tap's [out, in] weights with the shifted input. No
// column buffer is built, so memory stays at the input and output sizes,
// and dilation costs nothing extra.
#pragma once

#include "engines/tensor/tensor.h"

namespace engines::tensor {

struct TapConv1d {
  Tensor taps;   // [kernel, outChannels, inChannels]
  Tensor bias;   // [outChannels], or empty for none
  int dilation = 1;
  int padding = 0;
};

// Rearranges a PyTorch Conv1d weight [out, in, kernel] (and bias, may be null).
TapConv1d makeTapConv1d(const Tensor& weight, const Tensor* bias, int dilation, int padding);

// input [inChannels, length] -> [outChannels, length + 2 padding - dilation (kernel - 1)],
// zero padding on both ends.
Tensor conv1dTaps(const Tensor& input, const TapConv1d& conv);

}  // namespace engines::tensor
