#include "engines/tensor/shared_attention.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engines/tensor/gemm.h"

namespace engines::tensor {
namespace {

// Item range [begin, end) of part `part` of `parts` even parts of count items.
int64_t partStart(int64_t count, int64_t part, int64_t parts) { return count * part / parts; }

}  // namespace

size_t sharedAttentionScratchSize(const AttentionShape& shape, int threads) {
  return static_cast<size_t>(shape.heads) * (static_cast<size_t>(shape.keys) + 2 * static_cast<size_t>(threads));
}

void attendOneQueryShared(const AttentionShape& s, const float* q, const HeadRows& k, const HeadRows& v, float* out, float* scratch) {
  const int threads = omp_get_num_threads(), thread = omp_get_thread_num();
  const float scale = 1.0f / std::sqrt(static_cast<float>(s.headDim));
  // scratch: the exponentiated scores [heads, keys], then the largest score
  // and the sum of the exponentials of every thread's key block [threads, heads].
  float* scores = scratch;
  float* blockMax = scores + s.heads * s.keys;
  float* blockSum = blockMax + s.heads * threads;

  // This thread's keys: the scores of every head, exponentiated against the
  // block's own largest score.
  const int64_t firstKey = partStart(s.keys, thread, threads), endKey = partStart(s.keys, thread + 1, threads);
  for (int h = 0; h < s.heads; ++h) {
    float* row = scores + h * s.keys;
    float top = -std::numeric_limits<float>::infinity(), sum = 0.0f;
    if (endKey > firstKey) {
      const int64_t column = static_cast<int64_t>(h) * s.headDim;
      const float* keys = k.data + h * k.headStride + firstKey * k.rowStride;
      gemm(false, true, 1, endKey - firstKey, s.headDim, scale, q + column, s.headDim, keys, k.rowStride, 0.0f, row + firstKey,
           endKey - firstKey);
      top = *std::max_element(row + firstKey, row + endKey);
      for (int64_t j = firstKey; j < endKey; ++j) {
        row[j] = std::exp(row[j] - top);
        sum += row[j];
      }
    }
    blockMax[thread * s.heads + h] = top;
    blockSum[thread * s.heads + h] = sum;
  }
#pragma omp barrier

  // This thread's output columns, cut at head boundaries: the blocks' mixes
  // of values, each weighted by its share of the softmax.
  const int64_t width = static_cast<int64_t>(s.heads) * s.headDim;
  const int64_t firstColumn = partStart(width, thread, threads), endColumn = partStart(width, thread + 1, threads);
  for (int64_t c = firstColumn; c < endColumn;) {
    const int h = static_cast<int>(c / s.headDim);
    const int64_t end = std::min<int64_t>(endColumn, static_cast<int64_t>(h + 1) * s.headDim);
    float top = -std::numeric_limits<float>::infinity();
    for (int b = 0; b < threads; ++b) top = std::max(top, blockMax[b * s.heads + h]);
    float total = 0.0f;
    for (int b = 0; b < threads; ++b)
      if (blockSum[b * s.heads + h] > 0.0f) total += blockSum[b * s.heads + h] * std::exp(blockMax[b * s.heads + h] - top);
    float beta = 0.0f;
    for (int b = 0; b < threads; ++b) {
      const int64_t first = partStart(s.keys, b, threads), last = partStart(s.keys, b + 1, threads);
      if (last == first) continue;
      const float weight = std::exp(blockMax[b * s.heads + h] - top) / total;
      const float* values = v.data + h * v.headStride + first * v.rowStride + (c - static_cast<int64_t>(h) * s.headDim);
      gemm(false, false, 1, end - c, last - first, weight, scores + h * s.keys + first, last - first, values, v.rowStride, beta,
           out + c, end - c);
      beta = 1.0f;
    }
    c = end;
  }
#pragma omp barrier
}

}  // namespace engines::tensor
