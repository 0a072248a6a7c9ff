// Matrix products split into tiles that OpenMP threads compute side by
// side, each tile a single-threaded OpenBLAS product: for convolutions over
// long signals, where OpenBLAS's own threading scales poorly and collides
// with the OpenMP threads of the element-wise loops.
#pragma once

#include <cstdint>

namespace engines::tensor {

// Thread policy for code built on tiledGemm: OpenMP runs `threads` threads,
// OpenBLAS one (its products then run in the calling thread). 0 or less
// means one per core.
void useTiledThreading(int threads);

// c[m, n] = op(a) · b + beta * c, row-major: op(a) is [m, k], stored as
// [k, m] when transposeA; b is [k, n]; lda, ldb, ldc are the stored row
// strides (b's rows may be a window into longer rows).
void tiledGemm(bool transposeA, int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b, int64_t ldb, float beta,
               float* c, int64_t ldc);

}  // namespace engines::tensor
