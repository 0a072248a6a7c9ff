/*
 * Applies the tanh form of GELU to each value independently, so the OpenMP threads can share the
 * loop without coordination.
 */
#include "engines/tensor/gelu_tanh.h"

#include <cmath>
#include <numbers>

namespace engines::tensor {

void geluTanh(float* values, int64_t count) {
  const float scale = static_cast<float>(std::sqrt(2.0 / std::numbers::pi));
#pragma omp parallel for
  for (int64_t i = 0; i < count; ++i) {
    const float x = values[i];
    values[i] = 0.5f * x * (1.0f + std::tanh(scale * (x + 0.044715f * x * x * x)));
  }
}

}  // namespace engines::tensor
