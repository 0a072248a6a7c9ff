// The weight matrix of a fully connected layer, [outFeatures, inFeatures],
// held as float32 or, on request and when every value is exactly an IEEE
// half (as in F16 checkpoints), as half. Matrix-vector products are bound by
// memory traffic, so half weights make them up to twice as fast at half the
// memory; a product over many rows widens the matrix to a float32 scratch
// copy for that product and uses GEMM.
#pragma once

#include <cstdint>
#include <vector>

#include "engines/tensor/tensor.h"

namespace engines::tensor {

class LinearWeight {
 public:
  LinearWeight() = default;

  // Takes the weight [outFeatures, inFeatures]; with preferHalf, keeps it as
  // half when that loses nothing.
  LinearWeight(Tensor weight, bool preferHalf);

  int64_t outFeatures() const { return outFeatures_; }
  int64_t inFeatures() const { return inFeatures_; }
  bool isHalf() const { return !half_.empty(); }

  // out[rows, outFeatures] = input[rows, inFeatures] · weightᵀ + bias (bias
  // [outFeatures] or null).
  void apply(const float* input, int64_t rows, const Tensor* bias, float* out) const;
  Tensor apply(const Tensor& input, const Tensor* bias = nullptr) const;

  // Row r of the weight as float32 (an embedding lookup).
  void copyRow(int64_t r, float* out) const;

 private:
  int64_t outFeatures_ = 0;
  int64_t inFeatures_ = 0;
  Tensor single_;               // float32 form, empty when half
  std::vector<uint16_t> half_;  // half form, empty when float32
};

}  // namespace engines::tensor
