// Long short-term memory layers in PyTorch's parameter layout: gates in the
// order input, forget, cell, output, each a block of hidden rows.
#pragma once

#include "engines/tensor/tensor.h"

namespace engines::tensor {

// One direction: inputWeight [4 hidden, inFeatures], hiddenWeight
// [4 hidden, hidden], bias [4 hidden] (PyTorch's bias_ih + bias_hh).
struct LstmDirection {
  Tensor inputWeight;
  Tensor hiddenWeight;
  Tensor bias;
};

struct BidirectionalLstm {
  LstmDirection forward;
  LstmDirection backward;
};

// Runs both directions over input [steps, inFeatures] from a zero state and
// returns [steps, 2 hidden]: the forward outputs, then the backward ones.
Tensor bidirectionalLstm(const Tensor& input, const BidirectionalLstm& lstm);

}  // namespace engines::tensor
