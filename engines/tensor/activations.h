// Element-wise activations and the softmax, in place.
#pragma once

#include <cstdint>

namespace engines::tensor {

// GELU in its exact form: x * (1 + erf(x / sqrt 2)) / 2.
void gelu(float* values, int64_t count);

// Softmax over each of rows rows of width values, in place.
void softmaxRows(float* values, int64_t rows, int64_t width);

// Adds bias[width] to each of rows rows of width values.
void addBias(float* values, int64_t rows, int64_t width, const float* bias);

// a[i] += b[i] for count values.
void addInPlace(float* a, const float* b, int64_t count);

}  // namespace engines::tensor
