// What the Kokoro engine tests share: the fixture folders and small numeric
// comparisons.
#pragma once

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace engines::kokoro::testing {

inline std::filesystem::path fixtures() {
  return std::filesystem::path(std::getenv("QH_SOURCE")) / "engines/kokoro/tests/fixtures";
}

inline std::filesystem::path smallModel() { return fixtures() / "small-model"; }

inline double correlation(const float* a, const float* b, size_t count) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < count; ++i) {
    ab += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  return ab / std::sqrt(aa * bb);
}

}  // namespace engines::kokoro::testing
