// Tensor: a simple owning, contiguous, row-major float32 array with a shape.
// The engines keep every weight and activation in this form; the numerics
// (GEMM, norms, attention, ...) live in free functions beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engines::tensor {

class Tensor {
 public:
  Tensor() = default;

  // A zero-filled tensor of the given shape. Every dimension must be >= 0;
  // an empty shape is a scalar with one element.
  explicit Tensor(std::vector<int64_t> shape);

  // A tensor over the given values; values.size() must equal the element
  // count of the shape.
  Tensor(std::vector<int64_t> shape, std::vector<float> values);

  const std::vector<int64_t>& shape() const { return shape_; }
  int rank() const { return static_cast<int>(shape_.size()); }
  // Dimension i; negative i counts from the end (-1 is the last).
  int64_t dim(int i) const { return shape_[i < 0 ? shape_.size() + i : i]; }
  int64_t size() const { return static_cast<int64_t>(values_.size()); }

  float* data() { return values_.data(); }
  const float* data() const { return values_.data(); }
  float& operator[](int64_t i) { return values_[i]; }
  float operator[](int64_t i) const { return values_[i]; }

  // Pointer to row r when the tensor is viewed as [size / dim(-1), dim(-1)].
  float* row(int64_t r) { return values_.data() + r * shape_.back(); }
  const float* row(int64_t r) const { return values_.data() + r * shape_.back(); }

  // Gives the same values a new shape with the same element count.
  void reshape(std::vector<int64_t> shape);

  // The shape as text, e.g. "[1500, 384]", for error messages.
  std::string shapeText() const;

  const std::vector<float>& values() const { return values_; }

 private:
  std::vector<int64_t> shape_;
  std::vector<float> values_;
};

// The element count of a shape (1 for the empty shape).
int64_t elementCount(const std::vector<int64_t>& shape);

// A shape as text, e.g. "[3, 4]".
std::string shapeText(const std::vector<int64_t>& shape);

}  // namespace engines::tensor
