// Normalisations over the last dimension.
#pragma once

#include <cstdint>

namespace engines::tensor {

// LayerNorm of PyTorch, in place, over rows of width values each:
// x = (x - mean) / sqrt(variance + eps) * gamma + beta. gamma and beta have
// width values (either may be null: 1 and 0).
void layerNorm(float* values, int64_t rows, int64_t width, const float* gamma, const float* beta, float eps = 1e-5f);

}  // namespace engines::tensor
