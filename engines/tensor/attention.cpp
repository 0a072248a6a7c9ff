/*
 * Computes attention head by head from gemm() and softmaxRows(), with two strategies chosen by the
 * number of queries. Up to 16 queries, the threads share out (head, query) pairs and each product
 * stays small; above that, heads run in turn and the threading happens inside the products and the
 * softmax. Both give scores = q kᵀ scaled, then softmax, then a weighted sum of v, and differ in
 * how they hide later keys.
 */
#include "engines/tensor/attention.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engines/tensor/activations.h"
#include "engines/tensor/gemm.h"

namespace engines::tensor {
namespace {

// Few queries (decoding): each (head, query) pair in its own loop iteration,
// its scores and its mix of values as two matrix-vector products.
void attendFewQueries(const AttentionShape& s, float scale, const float* q, int64_t ldq, const float* k, int64_t ldk, const float* v,
                      int64_t ldv, float* out, int64_t ldo) {
  // Flattening heads and queries into one index gives the threads more to share than the heads
  // alone. With 4 queries, pair 9 is head 2, query 1.
  const int64_t pairs = s.heads * s.queries;
#pragma omp parallel if (pairs * s.keys * s.headDim > (1 << 16))
  {
    // Allocated inside the parallel region so that each thread has its own scores; they are
    // overwritten for every pair.
    std::vector<float> scores(static_cast<size_t>(s.keys));
#pragma omp for
    for (int64_t pair = 0; pair < pairs; ++pair) {
      const int64_t h = pair / s.queries;
      const int64_t i = pair % s.queries;
      // The causal mask is applied by shortening the products to the visible keys, so hidden keys
      // are never scored. With firstQueryPosition 5, query 0 sees keys 0 to 5, six in all; the
      // minimum keeps the count within the keys present.
      const int64_t visible = s.firstQueryPosition >= 0 ? std::min(s.keys, s.firstQueryPosition + i + 1) : s.keys;
      const int64_t column = h * s.headDim;
      // scores = K_h · q_h * scale, then softmax, then out_h = V_hᵀ · scores.
      gemm(false, true, 1, visible, s.headDim, scale, q + i * ldq + column, s.headDim, k + column, ldk, 0.0f, scores.data(), visible);
      softmaxRows(scores.data(), 1, visible);
      gemm(false, false, 1, s.headDim, visible, 1.0f, scores.data(), visible, v + column, ldv, 0.0f, out + i * ldo + column, s.headDim);
    }
  }
}

// Many queries (encoding): one score matrix per head through GEMM.
void attendManyQueries(const AttentionShape& s, float scale, const float* q, int64_t ldq, const float* k, int64_t ldk, const float* v,
                       int64_t ldv, float* out, int64_t ldo) {
  // One [queries, keys] matrix serves all heads in turn, which is why this loop over heads is not
  // itself parallel.
  std::vector<float> scores(static_cast<size_t>(s.queries * s.keys));
  for (int h = 0; h < s.heads; ++h) {
    const int64_t column = static_cast<int64_t>(h) * s.headDim;
    gemm(false, true, s.queries, s.keys, s.headDim, scale, q + column, ldq, k + column, ldk, 0.0f, scores.data(), s.keys);
    if (s.firstQueryPosition >= 0) {
#pragma omp parallel for
      for (int64_t i = 0; i < s.queries; ++i) {
        const int64_t visible = std::min(s.keys, s.firstQueryPosition + i + 1);
        // Hidden scores become minus infinity, which softmax turns into weights of exactly 0, so
        // the product with v can run over all keys. This must come after the score product and
        // before the softmax. Query i keeps at least key 0, so its row still has a maximum to
        // normalise by.
        std::fill(scores.data() + i * s.keys + visible, scores.data() + (i + 1) * s.keys, -std::numeric_limits<float>::infinity());
      }
    }
    softmaxRows(scores.data(), s.queries, s.keys);
    gemm(false, false, s.queries, s.headDim, s.keys, 1.0f, scores.data(), s.keys, v + column, ldv, 0.0f, out + column, ldo);
  }
}

}  // namespace

void attention(const AttentionShape& shape, const float* q, int64_t ldq, const float* k, int64_t ldk, const float* v, int64_t ldv,
               float* out, int64_t ldo) {
  const float scale = 1.0f / std::sqrt(static_cast<float>(shape.headDim));
  if (shape.queries <= 16) {
    attendFewQueries(shape, scale, q, ldq, k, ldk, v, ldv, out, ldo);
  } else {
    attendManyQueries(shape, scale, q, ldq, k, ldk, v, ldv, out, ldo);
  }
}

}  // namespace engines::tensor
