// Stride-1 convolution with dilation over long signals, one tile of output
// frames at a time so that the memory stays near the input and output
// sizes. A tile whose windows all lie inside the input is a sum of one
// matrix product per tap, each reading the input in place; a tile at an
// edge builds its column matrix (input windows, zero outside) and is one
// product. Tiles run on the OpenMP threads, each tile on its own thread.
#pragma once

#include "engines/tensor/tensor.h"

namespace engines::tensor {

struct TapConv1d {
  Tensor weight;  // [outChannels, kernel * inChannels]: weight[o, j in + c] is PyTorch's [o, c, j]
  Tensor bias;    // [outChannels], or empty for none
  int kernel = 1;
  int dilation = 1;
  int padding = 0;
};

// From a PyTorch Conv1d weight [out, in, kernel] (and bias, may be null).
TapConv1d makeTapConv1d(const Tensor& weight, const Tensor* bias, int dilation, int padding);

// input [inChannels, length] -> [outChannels, length + 2 padding - dilation (kernel - 1)],
// zero padding on both ends.
Tensor conv1dTaps(const Tensor& input, const TapConv1d& conv);

}  // namespace engines::tensor
