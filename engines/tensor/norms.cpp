/*
 * Normalises each row in place to zero mean and unit variance, then applies the optional scale and
 * shift; rows are independent, so large inputs are split over threads.
 */
#include "engines/tensor/norms.h"

#include <cmath>

namespace engines::tensor {

void layerNorm(float* values, int64_t rows, int64_t width, const float* gamma, const float* beta, float eps) {
#pragma omp parallel for if (rows * width > (1 << 15))
  for (int64_t r = 0; r < rows; ++r) {
    float* x = values + r * width;
    double sum = 0.0;
    for (int64_t i = 0; i < width; ++i) sum += x[i];
    const float mean = static_cast<float>(sum / width);
    double squares = 0.0;
    for (int64_t i = 0; i < width; ++i) {
      const float d = x[i] - mean;
      squares += static_cast<double>(d) * d;
    }
    // The variance divides by width, not width - 1: values 1 and 3 give mean 2 and variance 1, so
    // about -1 and 1. A positive eps keeps a constant row finite.
    const float inverse = 1.0f / std::sqrt(static_cast<float>(squares / width) + eps);
    for (int64_t i = 0; i < width; ++i) {
      float y = (x[i] - mean) * inverse;
      if (gamma != nullptr) y *= gamma[i];
      if (beta != nullptr) y += beta[i];
      x[i] = y;
    }
  }
}

}  // namespace engines::tensor
