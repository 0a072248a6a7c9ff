// The weight matrix of a fully connected layer, [outFeatures, inFeatures],
// held as float32 or, on request and when that loses nothing, in a 16-bit
// form: IEEE half when every value is exactly a half (F16 checkpoints), else
// bfloat16 when every value is exactly one (BF16 checkpoints). Matrix-vector
// products are bound by memory traffic, so 16-bit weights make them up to
// twice as fast at half the memory; a product over many rows widens the
// matrix to a float32 scratch copy for that product and uses GEMM.
#pragma once

#include <cstdint>
#include <vector>

#include "engines/tensor/tensor.h"

namespace engines::tensor {

class LinearWeight {
 public:
  LinearWeight() = default;

  // Takes the weight [outFeatures, inFeatures]; with compact, keeps it in a
  // 16-bit form when that loses nothing.
  LinearWeight(Tensor weight, bool compact);

  int64_t outFeatures() const { return outFeatures_; }
  int64_t inFeatures() const { return inFeatures_; }
  enum class Form { Single, Half, BFloat16 };
  Form form() const { return form_; }

  // out[rows, outFeatures] = input[rows, inFeatures] · weightᵀ + bias (bias
  // [outFeatures] or null).
  void apply(const float* input, int64_t rows, const Tensor* bias, float* out) const;
  Tensor apply(const Tensor& input, const Tensor* bias = nullptr) const;

  // Outputs begin ... end - 1 of the product with one input row [inFeatures]
  // (inside a parallel region, on the calling thread): out[o] = input · weight[o] + bias[o], written to
  // out[o] (out spans all outFeatures). Lets a caller inside a parallel
  // region share one product's rows, or several products', over its threads.
  void applyOneRow(const float* input, int64_t begin, int64_t end, const Tensor* bias, float* out) const;

  // Row r of the weight as float32 (an embedding lookup).
  void copyRow(int64_t r, float* out) const;

 private:
  int64_t outFeatures_ = 0;
  int64_t inFeatures_ = 0;
  Form form_ = Form::Single;
  Tensor single_;                 // the float32 form
  std::vector<uint16_t> packed_;  // the 16-bit forms
};

}  // namespace engines::tensor
