#include "engines/tensor/gemm.h"

#include <cblas.h>
#include <cstring>

namespace engines::tensor {

void gemm(bool transposeA, bool transposeB, int64_t m, int64_t n, int64_t k, float alpha, const float* a, int64_t lda,
          const float* b, int64_t ldb, float beta, float* c, int64_t ldc) {
  cblas_sgemm(CblasRowMajor, transposeA ? CblasTrans : CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans,
              static_cast<blasint>(m), static_cast<blasint>(n), static_cast<blasint>(k), alpha, a, static_cast<blasint>(lda), b,
              static_cast<blasint>(ldb), beta, c, static_cast<blasint>(ldc));
}

void linear(const float* input, int64_t rows, const Tensor& weight, const Tensor* bias, float* out) {
  const int64_t outFeatures = weight.dim(0);
  const int64_t inFeatures = weight.dim(1);
  float beta = 0.0f;
  if (bias != nullptr) {
    for (int64_t r = 0; r < rows; ++r) std::memcpy(out + r * outFeatures, bias->data(), sizeof(float) * outFeatures);
    beta = 1.0f;
  }
  if (rows == 1) {
    cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<blasint>(outFeatures), static_cast<blasint>(inFeatures), 1.0f, weight.data(),
                static_cast<blasint>(inFeatures), input, 1, beta, out, 1);
  } else {
    gemm(false, true, rows, outFeatures, inFeatures, 1.0f, input, inFeatures, weight.data(), inFeatures, beta, out, outFeatures);
  }
}

Tensor linear(const Tensor& input, const Tensor& weight, const Tensor* bias) {
  std::vector<int64_t> shape = input.shape();
  shape.back() = weight.dim(0);
  Tensor out(shape);
  linear(input.data(), input.size() / input.dim(-1), weight, bias, out.data());
  return out;
}

}  // namespace engines::tensor
