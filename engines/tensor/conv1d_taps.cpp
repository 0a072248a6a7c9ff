#include "engines/tensor/conv1d_taps.h"

#include <algorithm>
#include <vector>

#include "engines/tensor/gemm.h"

namespace engines::tensor {
namespace {

// columns[(c, j), t - begin] = input[c, t + j dilation - padding] for output
// frames t in [begin, begin + width), zero outside the input.
void buildColumns(const Tensor& input, const TapConv1d& conv, int64_t begin, int64_t width, float* columns) {
  const int64_t in = input.dim(0), length = input.dim(1);
  for (int64_t c = 0; c < in; ++c) {
    const float* source = input.data() + c * length;
    for (int j = 0; j < conv.kernel; ++j) {
      float* target = columns + (c * conv.kernel + j) * width;
      const int64_t shift = static_cast<int64_t>(j) * conv.dilation - conv.padding + begin;
      const int64_t first = std::clamp<int64_t>(-shift, 0, width), last = std::clamp<int64_t>(length - shift, first, width);
      std::fill(target, target + first, 0.0f);
      std::copy(source + first + shift, source + last + shift, target + first);
      std::fill(target + last, target + width, 0.0f);
    }
  }
}

}  // namespace

TapConv1d makeTapConv1d(const Tensor& weight, const Tensor* bias, int dilation, int padding) {
  TapConv1d conv;
  conv.weight = weight;
  conv.weight.reshape({weight.dim(0), weight.dim(1) * weight.dim(2)});
  if (bias != nullptr) conv.bias = *bias;
  conv.kernel = static_cast<int>(weight.dim(2));
  conv.dilation = dilation;
  conv.padding = padding;
  return conv;
}

Tensor conv1dTaps(const Tensor& input, const TapConv1d& conv) {
  const int64_t out = conv.weight.dim(0), depth = conv.weight.dim(1);
  const int64_t outLength = input.dim(1) + 2 * conv.padding - static_cast<int64_t>(conv.dilation) * (conv.kernel - 1);
  Tensor result({out, outLength});
  const bool withBias = conv.bias.size() > 0;
  if (withBias) {
#pragma omp parallel for
    for (int64_t o = 0; o < out; ++o) std::fill_n(result.data() + o * outLength, outLength, conv.bias[o]);
  }
  const float beta = withBias ? 1.0f : 0.0f;

  constexpr int64_t kTile = 256;
  if (outLength <= 8 * kTile) {
    // Short signals: one column matrix, the product split over its rows.
    std::vector<float> columns(depth * outLength);
    buildColumns(input, conv, 0, outLength, columns.data());
    gemm(false, false, out, outLength, depth, 1.0f, conv.weight.data(), depth, columns.data(), outLength, beta, result.data(), outLength);
    return result;
  }
  const int64_t tiles = (outLength + kTile - 1) / kTile;
#pragma omp parallel
  {
    std::vector<float> columns(depth * kTile);
#pragma omp for schedule(dynamic)
    for (int64_t tile = 0; tile < tiles; ++tile) {
      const int64_t begin = tile * kTile, width = std::min(kTile, outLength - begin);
      buildColumns(input, conv, begin, width, columns.data());
      gemm(false, false, out, width, depth, 1.0f, conv.weight.data(), depth, columns.data(), width, beta, result.data() + begin, outLength);
    }
  }
  return result;
}

}  // namespace engines::tensor
