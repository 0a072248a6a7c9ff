#include "engines/kokoro/kokoro_weights.h"

#include <cmath>
#include <system_error>
#include <vector>

namespace engines::kokoro {
namespace {

// "decoder.module.x" -> "decoder.x".
std::string withoutModulePrefix(const std::string& name) {
  const size_t dot = name.find('.');
  // Looks only right after the first dot. In "decoder.module.x" the dot is at 7, so "decoder." is
  // joined with what starts at 15, "x".
  if (dot != std::string::npos && name.compare(dot + 1, 7, "module.") == 0) return name.substr(0, dot + 1) + name.substr(dot + 8);
  return name;
}

// Scales each slice along the first dimension to the length its gain gives. A row (3, 4) with gain
// 10 has norm 5, so scale 2 and result (6, 8). The squares are summed in double to limit rounding
// over long rows.
tensor::Tensor foldWeightNorm(const tensor::Tensor& g, const tensor::Tensor& v) {
  tensor::Tensor weight(v.shape());
  const int64_t rows = v.dim(0);
  // All dimensions after the first as one: [512, 256, 3] has rows of 768 values.
  const int64_t width = v.size() / rows;
  for (int64_t r = 0; r < rows; ++r) {
    double norm = 0.0;
    for (int64_t i = 0; i < width; ++i) norm += static_cast<double>(v[r * width + i]) * v[r * width + i];
    const double scale = g[r] / std::sqrt(norm);
    for (int64_t i = 0; i < width; ++i) weight[r * width + i] = static_cast<float>(v[r * width + i] * scale);
  }
  return weight;
}

// The rank has to agree even with wildcards: {1, -1, 3} accepts [1, 64, 3] but not [1, 64].
bool matches(const std::vector<int64_t>& actual, const std::vector<int64_t>& wanted) {
  if (actual.size() != wanted.size()) return false;
  for (size_t i = 0; i < wanted.size(); ++i)
    if (wanted[i] >= 0 && actual[i] != wanted[i]) return false;
  return true;
}

std::string shapeWanted(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + (shape[i] < 0 ? std::string("any") : std::to_string(shape[i]));
  return text + "]";
}

}  // namespace

KokoroWeights::KokoroWeights(tensor::NamedTensors tensors) {
  for (auto& [name, value] : tensors) tensors_[withoutModulePrefix(name)] = std::move(value);
}

platform::Result<KokoroWeights> KokoroWeights::readFolder(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::optional<std::filesystem::path> index;
  bool hasPickle = false;
  std::error_code error;
  // A folder that cannot be opened sets `error` and yields no entries, so the check after the loop
  // catches it.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".safetensors.index.json")) index = entry.path();
    if (name.ends_with(".safetensors")) files.push_back(entry.path());
    if (name.ends_with(".pth") || name.ends_with(".pt")) hasPickle = true;
  }
  if (error) return platform::Error::withDescription("Cannot list the Kokoro model folder " + folder.string() + ".");
  // An index decides alone: .safetensors files it does not list are not added.
  if (index) {
    auto shards = tensor::readSafetensorsShards(*index);
    if (!shards.ok()) return shards.error();
    return KokoroWeights(std::move(shards).value());
  }
  if (files.empty()) {
    if (hasPickle)
      return platform::Error::withDescription("The Kokoro model folder " + folder.string() +
                                              " holds only PyTorch pickle weights (.pth/.pt), which are never unpickled; "
                                              "convert them to .safetensors.");
    return platform::Error::withDescription("No .safetensors files found in " + folder.string());
  }
  tensor::NamedTensors all;
  for (const auto& file : files) {
    auto tensors = tensor::readSafetensorsFile(file);
    if (!tensors.ok()) return tensors.error();
    // merge() moves in only names that `all` lacks, so the first file read wins for a duplicate.
    // Directory order is unspecified; the files should hold distinct names.
    all.merge(tensors.value());
  }
  return KokoroWeights(std::move(all));
}

// The tensor leaves the map even when its shape is refused, so each name can be taken once.
tensor::Tensor KokoroWeights::take(const std::string& name, const std::vector<int64_t>& shape) {
  const auto found = tensors_.find(name);
  if (found == tensors_.end()) return fail("The Kokoro weights lack the tensor \"" + name + "\".", shape);
  tensor::Tensor value = std::move(found->second);
  tensors_.erase(found);
  if (!shape.empty() && !matches(value.shape(), shape))
    return fail("The Kokoro tensor \"" + name + "\" has the shape " + value.shapeText() + ", not " + shapeWanted(shape) + ".", shape);
  return value;
}

// Keeps the first error, since later ones may only follow from it. Wildcards become 1 in the
// placeholder: {-1, 256, 3} gives [1, 256, 3], and no shape gives [1].
tensor::Tensor KokoroWeights::fail(const std::string& text, const std::vector<int64_t>& shape) {
  if (!error_) error_ = platform::Error::withDescription(text);
  std::vector<int64_t> placeholder = shape;
  for (int64_t& d : placeholder) d = d < 0 ? 1 : d;
  return tensor::Tensor(placeholder.empty() ? std::vector<int64_t>{1} : placeholder);
}

// Only looks, but has to run before the weight is taken, as take() erases it. The -1 for "not
// found" acts as a wildcard when passed on as a dimension.
int64_t KokoroWeights::outChannels(const std::string& prefix) const {
  for (const char* suffix : {".weight", ".weight_v", ".parametrizations.weight.original1"}) {
    const auto found = tensors_.find(prefix + suffix);
    if (found != tensors_.end() && found->second.rank() > 0) return found->second.dim(0);
  }
  return -1;
}

tensor::Tensor KokoroWeights::takeNormed(const std::string& prefix, const std::vector<int64_t>& shape) {
  if (has(prefix + ".weight")) return take(prefix + ".weight", shape);
  const bool parametrized = has(prefix + ".parametrizations.weight.original0");
  const tensor::Tensor v = take(prefix + (parametrized ? ".parametrizations.weight.original1" : ".weight_v"), shape);
  // One gain per slice, with the rank of v: [512, 256, 3] needs a gain of [512, 1, 1].
  std::vector<int64_t> gainShape(v.rank(), 1);
  gainShape[0] = v.dim(0);
  const tensor::Tensor g = take(prefix + (parametrized ? ".parametrizations.weight.original0" : ".weight_g"), gainShape);
  // After any recorded failure v or g may be a placeholder whose sizes do not fit each other, so
  // nothing is folded.
  if (error_) return v;
  return foldWeightNorm(g, v);
}

}  // namespace engines::kokoro
