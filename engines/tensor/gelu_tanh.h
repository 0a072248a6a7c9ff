// GELU in its tanh approximation (BERT-family "gelu_new"), in place:
// x (1 + tanh(sqrt(2 / pi) (x + 0.044715 x^3))) / 2.
#pragma once

#include <cstdint>

namespace engines::tensor {

void geluTanh(float* values, int64_t count);

}  // namespace engines::tensor
