// The weights of a Kokoro model by name, as the network's builders take
// them: "<component>.<parameter path>" for the components bert,
// bert_encoder, predictor, text_encoder and decoder. A "module." left after
// the component by a DataParallel checkpoint is dropped, and weight-norm
// pairs are folded on request.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engines/tensor/safetensors.h"
#include "engines/tensor/tensor.h"
#include "platform/error/error.h"

namespace engines::kokoro {

class KokoroWeights {
 public:
  explicit KokoroWeights(tensor::NamedTensors tensors);

  // Reads the weights of a model folder: the shard set of a
  // "*.safetensors.index.json" when there is one, else every ".safetensors"
  // file directly in the folder. A folder with only ".pth"/".pt" files is
  // refused (pickles are never read).
  static platform::Result<KokoroWeights> readFolder(const std::filesystem::path& folder);

  // Moves the tensor of that name out. A missing one, or one whose shape
  // differs from `shape` (when given; -1 matches any size), is recorded as
  // the error and an empty tensor of that shape is returned, so builders go
  // on and check error() once.
  tensor::Tensor take(const std::string& name, const std::vector<int64_t>& shape = {});

  // The effective weight of a weight-normed layer at `prefix`: prefix.weight
  // as stored, or g * v / |v| from prefix.weight_g and prefix.weight_v (or
  // the parametrizations.weight.original0/1 pair), the norm over every
  // dimension but the first.
  tensor::Tensor takeNormed(const std::string& prefix, const std::vector<int64_t>& shape = {});

  bool has(const std::string& name) const { return tensors_.count(name) > 0; }

  // The first dimension of the (possibly weight-normed) weight at `prefix`
  // still held, or -1: how widths that config.json does not give are found.
  int64_t outChannels(const std::string& prefix) const;

  // The first failure of take() or takeNormed(), if any.
  const std::optional<platform::Error>& error() const { return error_; }

 private:
  tensor::Tensor fail(const std::string& text, const std::vector<int64_t>& shape);

  tensor::NamedTensors tensors_;
  std::optional<platform::Error> error_;
};

}  // namespace engines::kokoro
