// Matrix products over OpenBLAS, row-major throughout. Large products are
// split over the OpenMP threads; inside a parallel region a product runs on
// the calling thread.
#pragma once

#include <cstdint>

#include "engines/tensor/tensor.h"

namespace engines::tensor {

// c[m, n] = alpha * op(a) · op(b) + beta * c, where op(a) is [m, k] (a stored
// as [k, m] when transposeA) and op(b) is [k, n] (b stored as [n, k] when
// transposeB); lda, ldb, ldc are the row strides of the stored matrices.
void gemm(bool transposeA, bool transposeB, int64_t m, int64_t n, int64_t k, float alpha, const float* a, int64_t lda,
          const float* b, int64_t ldb, float beta, float* c, int64_t ldc);

// The same in double precision.
void gemm(bool transposeA, bool transposeB, int64_t m, int64_t n, int64_t k, double alpha, const double* a, int64_t lda,
          const double* b, int64_t ldb, double beta, double* c, int64_t ldc);

// The fully connected layer of PyTorch: out[rows, outFeatures] =
// input[rows, inFeatures] · weightᵀ + bias, with weight [outFeatures,
// inFeatures] and bias [outFeatures] or null.
void linear(const float* input, int64_t rows, const Tensor& weight, const Tensor* bias, float* out);

// The same on tensors: input [..., inFeatures] gives [..., outFeatures].
Tensor linear(const Tensor& input, const Tensor& weight, const Tensor* bias = nullptr);

}  // namespace engines::tensor
