// Attention of a single query row with its work shared out over the threads
// of the enclosing OpenMP parallel region, for decoding steps that run in one
// region: each thread scores a block of keys for every head, and then mixes
// the values of a block of output columns, so that every thread has an even
// share however the heads and threads compare in number.
#pragma once

#include <cstddef>

#include "engines/tensor/attention.h"

namespace engines::tensor {

// Where the keys or the values lie: value c of head h in row j at
// data[h * headStride + j * rowStride + c]. Rows of all heads side by side
// have headStride headDim; each head's rows apart, headStride keys * rowStride.
struct HeadRows {
  const float* data = nullptr;
  int64_t rowStride = 0;
  int64_t headStride = 0;
};

// The floats of scratch that attendOneQueryShared() needs.
size_t sharedAttentionScratchSize(const AttentionShape& shape, int threads);

// out[head h] = softmax(q_h · k_hᵀ / sqrt(headDim)) · v_h for the one query
// row q of the shape (shape.queries must be 1; with causal masking it sees
// every one of shape.keys). Every thread of the enclosing parallel region
// must call it with the same arguments; it returns when all of out is
// written. scratch holds sharedAttentionScratchSize(shape, threads) floats.
void attendOneQueryShared(const AttentionShape& shape, const float* q, const HeadRows& k, const HeadRows& v, float* out, float* scratch);

}  // namespace engines::tensor
