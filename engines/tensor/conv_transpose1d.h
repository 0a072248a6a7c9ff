// Transposed one-dimensional convolution in PyTorch's layout.
#pragma once

#include "engines/tensor/tensor.h"

namespace engines::tensor {

// ConvTranspose1d of input [inChannels, length] with weight [inChannels,
// outChannels, kernel] and bias [outChannels] (or null). Returns
// [outChannels, (length - 1) stride - 2 padding + kernel + outputPadding].
Tensor convTranspose1d(const Tensor& input, const Tensor& weight, const Tensor* bias, int stride, int padding, int outputPadding = 0);

// The depthwise form (groups = channels): weight [channels, 1, kernel].
Tensor depthwiseConvTranspose1d(const Tensor& input, const Tensor& weight, const Tensor* bias, int stride, int padding,
                                int outputPadding = 0);

}  // namespace engines::tensor
