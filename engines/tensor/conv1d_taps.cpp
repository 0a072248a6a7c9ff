#include "engines/tensor/conv1d_taps.h"

#include <omp.h>

#include <algorithm>
#include <vector>

#include "engines/tensor/gemm.h"

namespace engines::tensor {
namespace {

// The input frame that tap j reads for output frame t is t + shift(j).
int64_t tapShift(const TapConv1d& conv, int j) { return static_cast<int64_t>(j) * conv.dilation - conv.padding; }

// columns[(j, c), t - begin] = input[c, t + shift(j)] for output frames t in
// [begin, begin + width), zero outside the input.
void buildColumns(const Tensor& input, const TapConv1d& conv, int64_t begin, int64_t width, float* columns) {
  const int64_t in = input.dim(0), length = input.dim(1);
  for (int j = 0; j < conv.kernel; ++j) {
    const int64_t shift = tapShift(conv, j) + begin;
    const int64_t first = std::clamp<int64_t>(-shift, 0, width), last = std::clamp<int64_t>(length - shift, first, width);
    for (int64_t c = 0; c < in; ++c) {
      const float* source = input.data() + c * length;
      float* target = columns + (j * in + c) * width;
      std::fill(target, target + first, 0.0f);
      std::copy(source + first + shift, source + last + shift, target + first);
      std::fill(target + last, target + width, 0.0f);
    }
  }
}

// Output frames [begin, begin + width) into result (row stride outLength),
// which holds the bias already when beta is 1.
void convolveTile(const Tensor& input, const TapConv1d& conv, int64_t begin, int64_t width, float beta, float* result, int64_t outLength,
                  std::vector<float>& columns) {
  const int64_t in = input.dim(0), length = input.dim(1), out = conv.weight.dim(0), depth = conv.weight.dim(1);
  const bool inside = begin + tapShift(conv, 0) >= 0 && begin + width + tapShift(conv, conv.kernel - 1) <= length;
  if (inside) {
    for (int j = 0; j < conv.kernel; ++j)
      gemm(false, false, out, width, in, 1.0f, conv.weight.data() + j * in, depth, input.data() + begin + tapShift(conv, j), length,
           j == 0 ? beta : 1.0f, result + begin, outLength);
    return;
  }
  columns.resize(depth * width);
  buildColumns(input, conv, begin, width, columns.data());
  gemm(false, false, out, width, depth, 1.0f, conv.weight.data(), depth, columns.data(), width, beta, result + begin, outLength);
}

}  // namespace

TapConv1d makeTapConv1d(const Tensor& weight, const Tensor* bias, int dilation, int padding) {
  const int64_t out = weight.dim(0), in = weight.dim(1), kernel = weight.dim(2);
  TapConv1d conv;
  conv.weight = Tensor({out, kernel * in});
  for (int64_t o = 0; o < out; ++o)
    for (int64_t c = 0; c < in; ++c)
      for (int64_t j = 0; j < kernel; ++j) conv.weight[o * kernel * in + j * in + c] = weight[(o * in + c) * kernel + j];
  if (bias != nullptr) conv.bias = *bias;
  conv.kernel = static_cast<int>(kernel);
  conv.dilation = dilation;
  conv.padding = padding;
  return conv;
}

Tensor conv1dTaps(const Tensor& input, const TapConv1d& conv) {
  const int64_t out = conv.weight.dim(0);
  const int64_t outLength = input.dim(1) + 2 * conv.padding - static_cast<int64_t>(conv.dilation) * (conv.kernel - 1);
  Tensor result({out, outLength});
  const bool withBias = conv.bias.size() > 0;
  if (withBias) {
#pragma omp parallel for
    for (int64_t o = 0; o < out; ++o) std::fill_n(result.data() + o * outLength, outLength, conv.bias[o]);
  }
  const float beta = withBias ? 1.0f : 0.0f;

  constexpr int64_t kShort = 2048;
  std::vector<float> columns;
  if (outLength <= kShort) {
    // Short signals: the whole signal as one tile, the products split over their rows.
    convolveTile(input, conv, 0, outLength, beta, result.data(), outLength, columns);
    return result;
  }
  // Wide tiles spend less on repacking the weights for each product; a few
  // tiles per thread keep the threads evenly busy.
  const int64_t tileWidth = std::clamp<int64_t>(outLength / (4 * omp_get_max_threads()), 128, 512);
  const int64_t tiles = (outLength + tileWidth - 1) / tileWidth;
#pragma omp parallel firstprivate(columns)
  {
#pragma omp for schedule(dynamic)
    for (int64_t tile = 0; tile < tiles; ++tile) {
      const int64_t begin = tile * tileWidth;
      convolveTile(input, conv, begin, std::min(tileWidth, outLength - begin), beta, result.data(), outLength, columns);
    }
  }
  return result;
}

}  // namespace engines::tensor
