/*
 * Holds a weight matrix in 16 bits per value when that loses nothing, and multiplies by it in
 * whichever form it was stored. The constructor tries half, then bfloat16, and otherwise keeps
 * float32; form_ records the outcome and tells every other method whether to read packed_ or
 * single_. Products with few input rows run dot products straight on the packed values, and larger
 * ones widen the matrix and use linear(). The AVX2 kernels are chosen at run time, with portable
 * loops as the fallback.
 */
#include "engines/tensor/linear_weight.h"

#include <immintrin.h>

#include <cstring>
#include <optional>

#include "engines/tensor/gemm.h"
#include "engines/tensor/half.h"

namespace engines::tensor {
namespace {

// Rows of input at or below this count use the half matrix-vector kernel.
constexpr int64_t kMaxVectorRows = 16;

// The half bits of a float that a half holds exactly; absent otherwise.
std::optional<uint16_t> exactHalf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
  const int exponent = static_cast<int>((bits >> 23) & 0xffu) - 127;
  const uint32_t mantissa = bits & 0x7fffffu;
  // Zero is handled first because its exponent field of 0 reads as -127, which the ranges below
  // would refuse. Returning the sign keeps -0 distinct from +0.
  if ((bits & 0x7fffffffu) == 0) return sign;
  if (exponent >= -14 && exponent <= 15) {
    // A half keeps 10 of the 23 mantissa bits, so the low 13 must be zero. For 1.5 the exponent is
    // 0 and the mantissa 0x400000, giving 15 << 10 | 0x200 = 0x3e00.
    if (mantissa & 0x1fffu) return std::nullopt;
    return static_cast<uint16_t>(sign | (exponent + 15) << 10 | mantissa >> 13);
  }
  // Subnormal halves are multiples of 2^-24 without an implicit leading bit, so that bit is made
  // explicit and the significand shifted into place. For 2^-15 the shift is 14 and 0x800000 >> 14
  // is 512, that is 512 * 2^-24; for 2^-24 the shift is 23 and the result 1. Any set bit that
  // would be shifted out means the value does not fit.
  if (exponent >= -24 && exponent < -14) {
    const uint32_t significand = mantissa | 0x800000u;
    const int shift = -exponent - 1;
    if (significand & ((1u << shift) - 1)) return std::nullopt;
    return static_cast<uint16_t>(sign | significand >> shift);
  }
  // Reached by values too large or too small for a half, and by infinities and NaN, whose exponent
  // reads as 128.
  return std::nullopt;
}

// The bfloat16 bits of a float that a bfloat16 holds exactly; absent otherwise.
std::optional<uint16_t> exactBFloat16(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // A bfloat16 is the top 16 bits of a float32, so the value fits exactly when the low 16 are
  // zero: 1.5 is 0x3fc00000 and becomes 0x3fc0.
  if (bits & 0xffffu) return std::nullopt;
  return static_cast<uint16_t>(bits >> 16);
}

float dotHalfPortable(const uint16_t* weights, const float* x, int64_t count) {
  float sum = 0.0f;
  for (int64_t i = 0; i < count; ++i) sum += halfToFloat(weights[i]) * x[i];
  return sum;
}

// The target attribute lets this one function use instructions that the rest of the build need not
// enable, so it must be called only after hasAvx2AndF16c() has returned true. Four independent
// accumulators keep the multiply-adds from waiting on one another. A count of 45 takes 32 values
// in the first loop, 8 in the second and 5 in the portable tail. Additions happen in a different
// order from the portable loop, so the last bits may differ.
__attribute__((target("avx2,fma,f16c"))) float dotHalfAvx2(const uint16_t* weights, const float* x, int64_t count) {
  __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
  int64_t i = 0;
  for (; i + 32 <= count; i += 32) {
    a0 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + i))), _mm256_loadu_ps(x + i), a0);
    a1 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + i + 8))), _mm256_loadu_ps(x + i + 8), a1);
    a2 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + i + 16))), _mm256_loadu_ps(x + i + 16), a2);
    a3 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + i + 24))), _mm256_loadu_ps(x + i + 24), a3);
  }
  for (; i + 8 <= count; i += 8)
    a0 = _mm256_fmadd_ps(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + i))), _mm256_loadu_ps(x + i), a0);
  // Folds the accumulators into one number: eight lanes to four, four to two, two to one.
  const __m256 sum8 = _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
  __m128 sum4 = _mm_add_ps(_mm256_castps256_ps128(sum8), _mm256_extractf128_ps(sum8, 1));
  sum4 = _mm_add_ps(sum4, _mm_movehl_ps(sum4, sum4));
  sum4 = _mm_add_ss(sum4, _mm_shuffle_ps(sum4, sum4, 1));
  return _mm_cvtss_f32(sum4) + dotHalfPortable(weights + i, x + i, count - i);
}

float dotBFloat16Portable(const uint16_t* weights, const float* x, int64_t count) {
  float sum = 0.0f;
  for (int64_t i = 0; i < count; ++i) sum += bfloat16ToFloat(weights[i]) * x[i];
  return sum;
}

// Zero-extends eight 16-bit values to 32 bits and shifts them into the upper half, which is
// already their float32 bit pattern, so no conversion instruction is needed.
__attribute__((target("avx2,fma"))) inline __m256 loadBFloat16(const uint16_t* values) {
  const __m256i wide = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values)));
  return _mm256_castsi256_ps(_mm256_slli_epi32(wide, 16));
}

__attribute__((target("avx2,fma"))) float dotBFloat16Avx2(const uint16_t* weights, const float* x, int64_t count) {
  __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    a0 = _mm256_fmadd_ps(loadBFloat16(weights + i), _mm256_loadu_ps(x + i), a0);
    a1 = _mm256_fmadd_ps(loadBFloat16(weights + i + 8), _mm256_loadu_ps(x + i + 8), a1);
  }
  for (; i + 8 <= count; i += 8) a0 = _mm256_fmadd_ps(loadBFloat16(weights + i), _mm256_loadu_ps(x + i), a0);
  const __m256 sum8 = _mm256_add_ps(a0, a1);
  __m128 sum4 = _mm_add_ps(_mm256_castps256_ps128(sum8), _mm256_extractf128_ps(sum8, 1));
  sum4 = _mm_add_ps(sum4, _mm_movehl_ps(sum4, sum4));
  sum4 = _mm_add_ss(sum4, _mm_shuffle_ps(sum4, sum4, 1));
  return _mm_cvtss_f32(sum4) + dotBFloat16Portable(weights + i, x + i, count - i);
}

void widenBFloat16(const uint16_t* values, float* out, int64_t count) {
  for (int64_t i = 0; i < count; ++i) out[i] = bfloat16ToFloat(values[i]);
}

void widenHalfPortable(const uint16_t* half, float* out, int64_t count) {
  for (int64_t i = 0; i < count; ++i) out[i] = halfToFloat(half[i]);
}

__attribute__((target("avx2,fma,f16c"))) void widenHalfAvx2(const uint16_t* half, float* out, int64_t count) {
  int64_t i = 0;
  for (; i + 8 <= count; i += 8) _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(half + i))));
  widenHalfPortable(half + i, out + i, count - i);
}

// Checked once and remembered. This single test guards every AVX2 kernel here, so the bfloat16
// kernel is also skipped on a processor without F16C, although it does not use it.
bool hasAvx2AndF16c() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
  }();
  return supported;
}

using Dot = float (*)(const uint16_t*, const float*, int64_t);
using Widen = void (*)(const uint16_t*, float*, int64_t);

// Any form other than Half is treated as BFloat16, so callers must deal with Single before asking;
// the same holds for widenFor().
Dot dotFor(LinearWeight::Form form) {
  if (form == LinearWeight::Form::Half) return hasAvx2AndF16c() ? &dotHalfAvx2 : &dotHalfPortable;
  return hasAvx2AndF16c() ? &dotBFloat16Avx2 : &dotBFloat16Portable;
}

Widen widenFor(LinearWeight::Form form) {
  if (form == LinearWeight::Form::Half) return hasAvx2AndF16c() ? &widenHalfAvx2 : &widenHalfPortable;
  return &widenBFloat16;
}

}  // namespace

LinearWeight::LinearWeight(Tensor weight, bool compact) : outFeatures_(weight.dim(0)), inFeatures_(weight.dim(1)) {
  // Packs the whole matrix or nothing: the first value that does not fit ends the attempt, and
  // packed_ is assigned only after all have passed. The lambda reads weight by reference, so
  // weight must not be moved from until both attempts are over.
  auto pack = [&](std::optional<uint16_t> (*exact)(float)) {
    std::vector<uint16_t> packed(static_cast<size_t>(weight.size()));
    for (int64_t i = 0; i < weight.size(); ++i) {
      const auto bits = exact(weight[i]);
      if (!bits) return false;
      packed[i] = *bits;
    }
    packed_ = std::move(packed);
    return true;
  };
  if (compact && pack(&exactHalf)) {
    form_ = Form::Half;
  } else if (compact && pack(&exactBFloat16)) {
    form_ = Form::BFloat16;
  } else {
    single_ = std::move(weight);
  }
}

void LinearWeight::apply(const float* input, int64_t rows, const Tensor* bias, float* out) const {
  if (form_ == Form::Single) {
    linear(input, rows, single_, bias, out);
    return;
  }
  // Beyond 16 rows the cost of widening is spread over enough input rows for the full matrix
  // product to pay off. The widened copy lasts only for this call, so the object itself stays
  // compact.
  if (rows > kMaxVectorRows) {
    // Widened for the one product only: the cost is small beside the GEMM.
    Tensor single({outFeatures_, inFeatures_});
    const Widen widen = widenFor(form_);
    const int64_t inFeatures = inFeatures_;
#pragma omp parallel for schedule(static)
    for (int64_t r = 0; r < outFeatures_; ++r) widen(packed_.data() + r * inFeatures, single.row(r), inFeatures);
    linear(input, rows, single, bias, out);
    return;
  }
  const Dot dot = dotFor(form_);
  const int64_t outFeatures = outFeatures_, inFeatures = inFeatures_;
#pragma omp parallel for schedule(static) if (outFeatures * inFeatures > (1 << 16))
  // Each thread takes whole output features, so a packed row is read once from memory and reused
  // for all input rows. Writes go to out[r * outFeatures + o], a different column for each o, and
  // so never collide.
  for (int64_t o = 0; o < outFeatures; ++o) {
    const uint16_t* weights = packed_.data() + o * inFeatures;
    const float offset = bias != nullptr ? (*bias)[o] : 0.0f;
    for (int64_t r = 0; r < rows; ++r) out[r * outFeatures + o] = dot(weights, input + r * inFeatures, inFeatures) + offset;
  }
}

// Computes only output features [begin, end) for a single input row. Both out and bias are indexed
// by the absolute feature number, so out must point at the start of the full row, and callers with
// disjoint ranges can share it. This method opens no parallel region of its own; an empty range
// writes nothing.
void LinearWeight::applyOneRow(const float* input, int64_t begin, int64_t end, const Tensor* bias, float* out) const {
  if (begin >= end) return;
  if (form_ == Form::Single) {
    // As linear() does it: the bias first, then the product added to it.
    float beta = 0.0f;
    if (bias != nullptr) {
      std::memcpy(out + begin, bias->data() + begin, sizeof(float) * (end - begin));
      beta = 1.0f;
    }
    // Starting at row(begin) restricts the product to the wanted rows of the weight. With one
    // input row, gemm() takes its matrix-vector path.
    gemm(false, true, 1, end - begin, inFeatures_, 1.0f, input, inFeatures_, single_.row(begin), inFeatures_, beta, out + begin, end - begin);
    return;
  }
  const Dot dot = dotFor(form_);
  for (int64_t o = begin; o < end; ++o)
    out[o] = dot(packed_.data() + o * inFeatures_, input, inFeatures_) + (bias != nullptr ? (*bias)[o] : 0.0f);
}

// Treats all leading dimensions as rows: with 3 output features, an input of [2, 5, 8] is 80 / 8 =
// 10 rows and gives [2, 5, 3]. The last input dimension must equal inFeatures_, which is not
// checked here.
Tensor LinearWeight::apply(const Tensor& input, const Tensor* bias) const {
  std::vector<int64_t> shape = input.shape();
  shape.back() = outFeatures_;
  Tensor out(shape);
  apply(input.data(), input.size() / input.dim(-1), bias, out.data());
  return out;
}

// Gives row r as float32 whatever the stored form; out must have room for inFeatures_ values.
void LinearWeight::copyRow(int64_t r, float* out) const {
  if (form_ == Form::Single) {
    std::memcpy(out, single_.row(r), sizeof(float) * inFeatures_);
    return;
  }
  widenFor(form_)(packed_.data() + r * inFeatures_, out, inFeatures_);
}

}  // namespace engines::tensor
