/*
 * Loads a Whisper model's weights from a folder of safetensors files into the structure the
 * network computes with. loadWeights() opens the tensor set, settles the name prefix, then takes
 * the encoder's and the decoder's tensors by name through one TensorTaker, with expected shapes
 * built from the hyperparameters. Errors in single tensors are not returned call by call: the
 * taker keeps the first one and later reads become empty, so the result counts only after the
 * check of fault() at the end.
 */
#include "engines/whisper/weights.h"

#include <algorithm>

#include "engines/tensor/safetensors.h"

namespace engines::whisper {
namespace fs = std::filesystem;

namespace {

// The size test comes first because the unsigned subtraction would wrap around for a text shorter
// than the suffix.
bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Tries the standard single file, then the standard index, and only then searches the folder for
// other names. In that search an index wins over loose files.
platform::Result<tensor::SafetensorsArchive> openWeightSet(const fs::path& folder) {
  using tensor::SafetensorsArchive;
  if (fs::is_regular_file(folder / "model.safetensors")) return SafetensorsArchive::openFile(folder / "model.safetensors");
  if (fs::is_regular_file(folder / "model.safetensors.index.json")) return SafetensorsArchive::openShards(folder / "model.safetensors.index.json");

  std::vector<fs::path> indexes, files;
  std::error_code error;
  // With the error code, a folder that can't be opened yields no entries instead of an exception,
  // and so ends in the "No .safetensors files" error below.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file()) continue;
    // The two tests leave room for text in between: "model.safetensors.index.fp16.json" counts as
    // an index too.
    if (name.find(".safetensors.index") != std::string::npos && endsWith(name, ".json")) indexes.push_back(entry.path());
    if (endsWith(name, ".safetensors")) files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes the choice of the first index and the order of
  // the shards repeatable.
  std::sort(indexes.begin(), indexes.end());
  std::sort(files.begin(), files.end());
  if (!indexes.empty()) return SafetensorsArchive::openShards(indexes.front());
  if (files.empty()) return platform::Error::withDescription("No .safetensors files found in " + folder.string());
  // Shards without an index: together they form the one set.
  return SafetensorsArchive::openFiles(files);
}

// Reads named tensors one at a time, checking each shape; the first fault is
// kept and reported.
class TensorTaker {
 public:
  TensorTaker(const tensor::SafetensorsArchive& archive, std::string prefix, const fs::path& folder)
      : archive_(archive), prefix_(std::move(prefix)), folder_(folder) {}

  Tensor take(const std::string& name, std::vector<int64_t> shape) {
    // After a fault nothing more is read, so the message names the first problem rather than a
    // later one.
    if (!fault_.empty()) return {};
    const auto* entry = archive_.find(prefix_ + name);
    if (entry == nullptr) {
      fault_ = "The model in " + folder_.string() + " lacks the tensor " + prefix_ + name + ".";
      return {};
    }
    if (entry->shape != shape) {
      fault_ = "The tensor " + prefix_ + name + " in " + folder_.string() + " has the shape " + tensor::shapeText(entry->shape) +
               " where " + tensor::shapeText(shape) + " is expected.";
      return {};
    }
    auto value = archive_.read(prefix_ + name);
    if (!value) {
      fault_ = value.error().description;
      return {};
    }
    return std::move(value.value());
  }

  // Matrices taken from here on are kept as half when that is exact.
  void preferHalf() { preferHalf_ = true; }

  // The shape is [outputs, inputs]. After a fault the empty tensor from take() never reaches the
  // LinearWeight constructor.
  LinearWeight linear(const std::string& name, std::vector<int64_t> shape) {
    Tensor weight = take(name, std::move(shape));
    if (!fault_.empty()) return {};
    return LinearWeight(std::move(weight), preferHalf_);
  }

  // proj_out.weight is saved without the prefix, and often not at all.
  LinearWeight linearOptional(const std::string& fullName, std::vector<int64_t> shape) {
    // Absence is no fault here and gives a default LinearWeight; a tensor that is present but has
    // the wrong shape still is one.
    if (archive_.find(fullName) == nullptr) return {};
    const std::string prefix = std::move(prefix_);
    // A moved-from string has an unspecified value, so it is cleared explicitly before linear()
    // looks up the bare name.
    prefix_.clear();
    LinearWeight value = linear(fullName, std::move(shape));
    prefix_ = prefix;
    return value;
  }

  NormWeights norm(const std::string& name, int64_t width) {
    return {take(name + ".weight", {width}), take(name + ".bias", {width})};
  }

  // The key projection has no bias, which is why the decoder step passes a null bias for it.
  AttentionWeights attention(const std::string& name, int64_t d) {
    AttentionWeights a;
    a.query = linear(name + ".q_proj.weight", {d, d});
    a.queryBias = take(name + ".q_proj.bias", {d});
    a.key = linear(name + ".k_proj.weight", {d, d});
    a.value = linear(name + ".v_proj.weight", {d, d});
    a.valueBias = take(name + ".v_proj.bias", {d});
    a.out = linear(name + ".out_proj.weight", {d, d});
    a.outBias = take(name + ".out_proj.bias", {d});
    return a;
  }

  // The layer name must end with a dot, as in "decoder.layers.0.", since the tensor names are
  // appended directly.
  MlpWeights mlp(const std::string& layer, int64_t d, int64_t ffn) {
    MlpWeights m;
    m.norm = norm(layer + "final_layer_norm", d);
    m.fc1 = linear(layer + "fc1.weight", {ffn, d});
    m.fc1Bias = take(layer + "fc1.bias", {ffn});
    m.fc2 = linear(layer + "fc2.weight", {d, ffn});
    m.fc2Bias = take(layer + "fc2.bias", {d});
    return m;
  }

  const std::string& fault() const { return fault_; }

 private:
  // Held by reference: the archive must outlive the taker.
  const tensor::SafetensorsArchive& archive_;
  std::string prefix_;
  bool preferHalf_ = false;
  fs::path folder_;
  std::string fault_;
};

}  // namespace

platform::Result<Weights> loadWeights(const fs::path& folder, const HyperParameters& hp) {
  auto archive = openWeightSet(folder);
  if (!archive) return archive.error();
  // One tensor that the encoder needs in any case decides the prefix for all names. If it is
  // missing under both spellings, the first take() reports it without the prefix.
  const std::string prefix = archive.value().find("model.encoder.conv1.weight") != nullptr ? "model." : "";
  TensorTaker taker(archive.value(), prefix, folder);
  // Comes before the first linear() so that it covers every matrix loaded that way; convolutions,
  // positions, norms and biases go through take() and are unaffected.
  taker.preferHalf();

  const int64_t d = hp.dModel;
  Weights w;
  w.conv1 = taker.take("encoder.conv1.weight", {d, hp.melBins, 3});
  w.conv1Bias = taker.take("encoder.conv1.bias", {d});
  w.conv2 = taker.take("encoder.conv2.weight", {d, d, 3});
  w.conv2Bias = taker.take("encoder.conv2.bias", {d});
  w.encoderPositions = taker.take("encoder.embed_positions.weight", {hp.sourcePositions, d});
  for (int i = 0; i < hp.encoderLayers; ++i) {
    const std::string layer = "encoder.layers." + std::to_string(i) + ".";
    EncoderLayerWeights l;
    l.attentionNorm = taker.norm(layer + "self_attn_layer_norm", d);
    l.attention = taker.attention(layer + "self_attn", d);
    l.mlp = taker.mlp(layer, d, hp.encoderFfnDim);
    w.encoderLayers.push_back(std::move(l));
  }
  w.encoderNorm = taker.norm("encoder.layer_norm", d);

  w.tokenEmbedding = taker.linear("decoder.embed_tokens.weight", {hp.vocabSize, d});
  w.decoderPositions = taker.take("decoder.embed_positions.weight", {hp.targetPositions, d});
  for (int i = 0; i < hp.decoderLayers; ++i) {
    const std::string layer = "decoder.layers." + std::to_string(i) + ".";
    DecoderLayerWeights l;
    l.selfAttentionNorm = taker.norm(layer + "self_attn_layer_norm", d);
    l.selfAttention = taker.attention(layer + "self_attn", d);
    l.crossAttentionNorm = taker.norm(layer + "encoder_attn_layer_norm", d);
    l.crossAttention = taker.attention(layer + "encoder_attn", d);
    l.mlp = taker.mlp(layer, d, hp.decoderFfnDim);
    w.decoderLayers.push_back(std::move(l));
  }
  w.decoderNorm = taker.norm("decoder.layer_norm", d);
  w.outputProjection = taker.linearOptional("proj_out.weight", {hp.vocabSize, d});
  if (!taker.fault().empty()) return platform::Error::withDescription(taker.fault());
  return w;
}

}  // namespace engines::whisper
