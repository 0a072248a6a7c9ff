// Stride-1 convolution with dilation over long signals: the column matrix
// (input windows, one column per output frame) is built one tile of frames
// at a time, and each tile is one matrix product with the weights, so the
// memory stays near the input and output sizes. Tiles run on the OpenMP
// threads, each tile product on its own thread.
#pragma once

#include "engines/tensor/tensor.h"

namespace engines::tensor {

struct TapConv1d {
  Tensor weight;  // [outChannels, inChannels * kernel], PyTorch's layout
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
