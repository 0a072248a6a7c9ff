/*
 * Plain loops over row-major float buffers that the caller owns, overwriting the first argument.
 * Each loop goes to the OpenMP threads only above a size threshold, since starting threads costs
 * more than a small loop. Iterations touch separate values or rows, so they need no locking.
 */
#include "engines/tensor/activations.h"

#include <algorithm>
#include <cmath>

namespace engines::tensor {

void gelu(float* values, int64_t count) {
  constexpr float kInverseSqrt2 = 0.70710678118654752f;
#pragma omp parallel for if (count > 16384)
  for (int64_t i = 0; i < count; ++i) values[i] = 0.5f * values[i] * (1.0f + std::erf(values[i] * kInverseSqrt2));
}

void softmaxRows(float* values, int64_t rows, int64_t width) {
#pragma omp parallel for if (rows * width > (1 << 15))
  for (int64_t r = 0; r < rows; ++r) {
    float* x = values + r * width;
    // The row's maximum is subtracted before exp so that the largest exponent is 0 and nothing
    // overflows. For [1000, 1001] the terms are 0.368 and 1, the sum 1.368 and the result [0.269,
    // 0.731]. The width must be at least 1, and the maximum must be finite: a row holding only
    // minus infinity would give NaN.
    const float top = *std::max_element(x, x + width);
    float sum = 0.0f;
    for (int64_t i = 0; i < width; ++i) {
      x[i] = std::exp(x[i] - top);
      sum += x[i];
    }
    const float inverse = 1.0f / sum;
    for (int64_t i = 0; i < width; ++i) x[i] *= inverse;
  }
}

void addBias(float* values, int64_t rows, int64_t width, const float* bias) {
#pragma omp parallel for if (rows * width > 16384)
  for (int64_t r = 0; r < rows; ++r) {
    float* x = values + r * width;
    for (int64_t i = 0; i < width; ++i) x[i] += bias[i];
  }
}

void addInPlace(float* a, const float* b, int64_t count) {
#pragma omp parallel for if (count > 16384)
  for (int64_t i = 0; i < count; ++i) a[i] += b[i];
}

}  // namespace engines::tensor
