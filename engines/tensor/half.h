// Conversion of 16-bit floating-point formats to float32: IEEE half (F16)
// and bfloat16 (BF16), exact for every value including subnormals, infinities
// and NaN.
#pragma once

#include <cstdint>
#include <cstring>

namespace engines::tensor {

inline float bitsToFloat(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// IEEE 754 binary16 to float32.
inline float halfToFloat(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
  const uint32_t exponent = (half >> 10) & 0x1fu;
  uint32_t mantissa = half & 0x3ffu;
  if (exponent == 0x1f) return bitsToFloat(sign | 0x7f800000u | (mantissa << 13));
  if (exponent != 0) return bitsToFloat(sign | ((exponent + 112) << 23) | (mantissa << 13));
  if (mantissa == 0) return bitsToFloat(sign);
  // Subnormal half: normalise it into a float32 normal number.
  int shift = 0;
  while ((mantissa & 0x400u) == 0) {
    mantissa <<= 1;
    ++shift;
  }
  mantissa &= 0x3ffu;
  return bitsToFloat(sign | static_cast<uint32_t>(113 - shift) << 23 | (mantissa << 13));
}

// bfloat16 (the upper half of a float32) to float32.
inline float bfloat16ToFloat(uint16_t value) { return bitsToFloat(static_cast<uint32_t>(value) << 16); }

}  // namespace engines::tensor
