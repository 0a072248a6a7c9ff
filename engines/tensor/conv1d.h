// One-dimensional convolution in PyTorch's layout.
#pragma once

#include <cstdint>

#include "engines/tensor/tensor.h"

namespace engines::tensor {

// Conv1d of input [inChannels, length] with weight [outChannels, inChannels,
// kernel] and bias [outChannels] (or null), zero padding on both ends and the
// given stride. Returns [outChannels, (length + 2 padding - kernel) / stride + 1].
Tensor conv1d(const Tensor& input, const Tensor& weight, const Tensor* bias, int stride, int padding);

}  // namespace engines::tensor
