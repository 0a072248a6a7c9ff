#include "engines/tensor/gemm.h"

#include <cblas.h>
#include <omp.h>

#include <algorithm>
#include <cstring>

namespace engines::tensor {
namespace {

// Products below this many multiply-adds run on the calling thread alone.
constexpr double kParallelWork = 1 << 18;

// OpenBLAS keeps to the calling thread; gemm() spreads products over the
// OpenMP threads itself.
void keepBlasSingleThreaded() {
  static const bool done = [] {
    openblas_set_num_threads(1);
    return true;
  }();
  (void)done;
}

CBLAS_TRANSPOSE transposition(bool transpose) { return transpose ? CblasTrans : CblasNoTrans; }

// One OpenBLAS call on the calling thread; a single row uses the
// matrix-vector kernel, which is faster than sgemm for it.
void blasGemm(bool transposeA, bool transposeB, blasint m, blasint n, blasint k, float alpha, const float* a, blasint lda, const float* b,
              blasint ldb, float beta, float* c, blasint ldc) {
  if (m == 1 && !transposeA) {
    if (transposeB) {
      cblas_sgemv(CblasRowMajor, CblasNoTrans, n, k, alpha, b, ldb, a, 1, beta, c, 1);
    } else {
      cblas_sgemv(CblasRowMajor, CblasTrans, k, n, alpha, b, ldb, a, 1, beta, c, 1);
    }
    return;
  }
  cblas_sgemm(CblasRowMajor, transposition(transposeA), transposition(transposeB), m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void blasGemm(bool transposeA, bool transposeB, blasint m, blasint n, blasint k, double alpha, const double* a, blasint lda,
              const double* b, blasint ldb, double beta, double* c, blasint ldc) {
  cblas_dgemm(CblasRowMajor, transposition(transposeA), transposition(transposeB), m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

// Splits the product into blocks of output rows or columns, one OpenBLAS
// call per block on the OpenMP threads, so that one thread pool does all
// the work and no two pools busy-wait against each other.
template <class T>
void splitGemm(bool transposeA, bool transposeB, int64_t m, int64_t n, int64_t k, T alpha, const T* a, int64_t lda, const T* b,
               int64_t ldb, T beta, T* c, int64_t ldc) {
  keepBlasSingleThreaded();
  auto call = [&](int64_t rows, int64_t columns, const T* aBlock, const T* bBlock, T* cBlock) {
    blasGemm(transposeA, transposeB, static_cast<blasint>(rows), static_cast<blasint>(columns), static_cast<blasint>(k), alpha, aBlock,
             static_cast<blasint>(lda), bBlock, static_cast<blasint>(ldb), beta, cBlock, static_cast<blasint>(ldc));
  };
  const int threads = omp_in_parallel() ? 1 : omp_get_max_threads();
  if (threads == 1 || static_cast<double>(m) * n * k < kParallelWork) {
    call(m, n, a, b, c);
    return;
  }
  const bool splitColumns = n >= m;
  const int64_t extent = splitColumns ? n : m;
  const int64_t block = std::max<int64_t>(16, (extent / threads + 15) / 16 * 16);
  const int64_t blocks = (extent + block - 1) / block;
#pragma omp parallel for schedule(static)
  for (int64_t i = 0; i < blocks; ++i) {
    const int64_t begin = i * block, size = std::min(block, extent - begin);
    if (splitColumns) {
      call(m, size, a, transposeB ? b + begin * ldb : b + begin, c + begin);
    } else {
      call(size, n, transposeA ? a + begin : a + begin * lda, b, c + begin * ldc);
    }
  }
}

}  // namespace

void gemm(bool transposeA, bool transposeB, int64_t m, int64_t n, int64_t k, float alpha, const float* a, int64_t lda,
          const float* b, int64_t ldb, float beta, float* c, int64_t ldc) {
  splitGemm(transposeA, transposeB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void gemm(bool transposeA, bool transposeB, int64_t m, int64_t n, int64_t k, double alpha, const double* a, int64_t lda,
          const double* b, int64_t ldb, double beta, double* c, int64_t ldc) {
  splitGemm(transposeA, transposeB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void linear(const float* input, int64_t rows, const Tensor& weight, const Tensor* bias, float* out) {
  const int64_t outFeatures = weight.dim(0);
  const int64_t inFeatures = weight.dim(1);
  float beta = 0.0f;
  if (bias != nullptr) {
    for (int64_t r = 0; r < rows; ++r) std::memcpy(out + r * outFeatures, bias->data(), sizeof(float) * outFeatures);
    beta = 1.0f;
  }
  gemm(false, true, rows, outFeatures, inFeatures, 1.0f, input, inFeatures, weight.data(), inFeatures, beta, out, outFeatures);
}

Tensor linear(const Tensor& input, const Tensor& weight, const Tensor* bias) {
  std::vector<int64_t> shape = input.shape();
  shape.back() = weight.dim(0);
  Tensor out(shape);
  linear(input.data(), input.size() / input.dim(-1), weight, bias, out.data());
  return out;
}

}  // namespace engines::tensor
