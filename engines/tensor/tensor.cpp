/*
 * Shape arithmetic and the tensor members that set a shape: the element count, the product of the
 * dimensions, sizes the zero-filled storage and is what the asserts compare with the number of
 * values held.
 */
#include "engines/tensor/tensor.h"

#include <cassert>
#include <utility>

namespace engines::tensor {

int64_t elementCount(const std::vector<int64_t>& shape) {
  int64_t count = 1;
  for (int64_t d : shape) count *= d;
  return count;
}

std::string shapeText(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

// shape_ is declared before values_, so it is initialised first and the count is taken from it,
// the parameter having been moved from.
Tensor::Tensor(std::vector<int64_t> shape)
    : shape_(std::move(shape)), values_(static_cast<size_t>(elementCount(shape_)), 0.0f) {}

Tensor::Tensor(std::vector<int64_t> shape, std::vector<float> values)
    : shape_(std::move(shape)), values_(std::move(values)) {
  assert(static_cast<int64_t>(values_.size()) == elementCount(shape_));
}

void Tensor::reshape(std::vector<int64_t> shape) {
  assert(elementCount(shape) == size());
  shape_ = std::move(shape);
}

std::string Tensor::shapeText() const { return tensor::shapeText(shape_); }

}  // namespace engines::tensor
