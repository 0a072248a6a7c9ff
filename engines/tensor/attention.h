// Multi-head scaled dot-product attention over row-major activations. Each
// of q, k and v holds heads * headDim values per row (head h in columns
// h * headDim ... h * headDim + headDim - 1); ld* are their row strides.
#pragma once

#include <cstdint>

namespace engines::tensor {

struct AttentionShape {
  int64_t queries = 0;
  int64_t keys = 0;
  int heads = 0;
  int headDim = 0;
  // Causal masking: when >= 0, query i sits at this position + i and sees only
  // keys 0 ... position + i. Negative: every query sees every key.
  int64_t firstQueryPosition = -1;
};

// out[i, head h] = softmax(q_h[i] · k_hᵀ / sqrt(headDim)) · v_h.
void attention(const AttentionShape& shape, const float* q, int64_t ldq, const float* k, int64_t ldk, const float* v, int64_t ldv,
               float* out, int64_t ldo);

}  // namespace engines::tensor
