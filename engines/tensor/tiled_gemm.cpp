/*
 * Cuts the output into tiles of at most 128 by 512 and computes each with its own gemm call over
 * the full inner size k. The tiles do not overlap in c, so threads need no locking and beta is
 * applied once per element.
 */
#include "engines/tensor/tiled_gemm.h"

#include <cblas.h>
#include <omp.h>

#include <algorithm>
#include <thread>

#include "engines/tensor/gemm.h"

namespace engines::tensor {

void useTiledThreading(int threads) {
  if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
  openblas_set_num_threads(1);
  omp_set_num_threads(std::max(threads, 1));
}

void tiledGemm(bool transposeA, int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b, int64_t ldb, float beta,
               float* c, int64_t ldc) {
  constexpr int64_t kRows = 128, kColumns = 512;
  // Rounded up, so edge tiles may be smaller: m = 300 and n = 1000 give 3 by 2 tiles, the last one
  // 44 by 488.
  const int64_t rowTiles = (m + kRows - 1) / kRows, columnTiles = (n + kColumns - 1) / kColumns;
  if (omp_get_max_threads() <= 1 || rowTiles * columnTiles == 1) {
    gemm(transposeA, false, m, n, k, 1.0f, a, lda, b, ldb, beta, c, ldc);
    return;
  }
#pragma omp parallel for schedule(dynamic)
  for (int64_t tile = 0; tile < rowTiles * columnTiles; ++tile) {
    const int64_t row = (tile / columnTiles) * kRows, column = (tile % columnTiles) * kColumns;
    const int64_t rows = std::min(kRows, m - row), columns = std::min(kColumns, n - column);
    // A transposed a is stored as [k, m], so a row of op(a) is a stored column and the offset is
    // not multiplied by lda.
    const float* aTile = transposeA ? a + row : a + row * lda;
    gemm(transposeA, false, rows, columns, k, 1.0f, aTile, lda, b + column, ldb, beta, c + row * ldc + column, ldc);
  }
}

}  // namespace engines::tensor
