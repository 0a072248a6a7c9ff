/*
 * Runs a bidirectional LSTM over one sequence. bidirectionalLstm calls runDirection once per
 * direction; each call starts from its own zero state and fills its own half of the output
 * columns. Within a direction the steps must run in order, because h and c carry over from one to
 * the next.
 */
#include "engines/tensor/lstm.h"

#include <cmath>
#include <vector>

#include "engines/tensor/gemm.h"

namespace engines::tensor {
namespace {

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Writes the hidden states of one direction into columns [column, column +
// hidden) of out [steps, 2 hidden].
void runDirection(const Tensor& input, const LstmDirection& weights, bool reverse, Tensor& out, int64_t column) {
  const int64_t steps = input.dim(0);
  const int64_t hidden = weights.hiddenWeight.dim(1);
  // The input's share of the gates needs no state, so one product covers the whole sequence. It
  // already adds the bias, hence the null in the product with h below.
  const Tensor gatesFromInput = linear(input, weights.inputWeight, &weights.bias);  // [steps, 4 hidden]
  std::vector<float> h(hidden, 0.0f), c(hidden, 0.0f), gates(4 * hidden);
  for (int64_t n = 0; n < steps; ++n) {
    // With 5 steps the reverse pass visits 4, 3, 2, 1, 0 but still writes row t, so both halves of
    // a row describe the same step.
    const int64_t t = reverse ? steps - 1 - n : n;
    const float* fromInput = gatesFromInput.row(t);
    linear(h.data(), 1, weights.hiddenWeight, nullptr, gates.data());
    for (int64_t i = 0; i < 4 * hidden; ++i) gates[i] += fromInput[i];
    for (int64_t i = 0; i < hidden; ++i) {
      const float inputGate = sigmoid(gates[i]);
      const float forgetGate = sigmoid(gates[hidden + i]);
      const float cellGate = std::tanh(gates[2 * hidden + i]);
      const float outputGate = sigmoid(gates[3 * hidden + i]);
      c[i] = forgetGate * c[i] + inputGate * cellGate;
      h[i] = outputGate * std::tanh(c[i]);
    }
    float* target = out.row(t) + column;
    for (int64_t i = 0; i < hidden; ++i) target[i] = h[i];
  }
}

}  // namespace

Tensor bidirectionalLstm(const Tensor& input, const BidirectionalLstm& lstm) {
  const int64_t hidden = lstm.forward.hiddenWeight.dim(1);
  Tensor out({input.dim(0), 2 * hidden});
  runDirection(input, lstm.forward, false, out, 0);
  runDirection(input, lstm.backward, true, out, hidden);
  return out;
}

}  // namespace engines::tensor
