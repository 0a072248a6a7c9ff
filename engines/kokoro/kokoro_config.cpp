/*
 * Turns the text of a config.json into a KokoroConfig by walking its JSON tree: top-level sizes
 * first, then the "plbert" and "istftnet" sections, then the vocabulary. The first key that is
 * missing or has the wrong type ends the parse with an error naming it, so a caller gets a
 * complete configuration or none. The vocabulary has to come after the sizes, because its ids are
 * checked against the token count.
 */
#include "engines/kokoro/kokoro_config.h"

#include <simdjson.h>

#include <fstream>
#include <sstream>

#include "platform/text/unicode.h"

namespace engines::kokoro {
namespace {

using simdjson::dom::element;

platform::Error keyError(const std::string& key) {
  return platform::Error::withDescription("The Kokoro config.json lacks a valid \"" + key + "\".");
}

// A failed lookup carries through get_int64(), so a missing key and a value that is no integer
// (5.0 included) both return false, with target left as it was.
bool readInt(element object, const char* key, int& target) {
  int64_t value = 0;
  if (object[key].get_int64().get(value) != simdjson::SUCCESS) return false;
  target = static_cast<int>(value);
  return true;
}

bool readIntList(element object, const char* key, std::vector<int>& target) {
  simdjson::dom::array array;
  if (object[key].get_array().get(array) != simdjson::SUCCESS) return false;
  target.clear();
  for (element item : array) {
    int64_t value = 0;
    if (item.get_int64().get(value) != simdjson::SUCCESS) return false;
    target.push_back(static_cast<int>(value));
  }
  return true;
}

}  // namespace

platform::Result<KokoroConfig> parseKokoroConfig(const std::string& text) {
  // The parser owns the tree that every element below points into, so it must outlive them; the
  // configuration holds only copies.
  simdjson::dom::parser parser;
  element root;
  if (parser.parse(text).get(root) != simdjson::SUCCESS || !root.is_object())
    return platform::Error::withDescription("The Kokoro config.json is not a JSON object.");
  KokoroConfig config;
  const std::pair<const char*, int*> sizes[] = {
      {"n_token", &config.nToken},   {"hidden_dim", &config.hiddenDim}, {"style_dim", &config.styleDim},
      {"n_layer", &config.nLayer},   {"max_dur", &config.maxDur},       {"text_encoder_kernel_size", &config.textEncoderKernelSize}};
  // Each size must be present: the defaults in KokoroConfig never stand in for a missing key.
  for (const auto& [key, target] : sizes)
    if (!readInt(root, key, *target)) return keyError(key);

  element plbert;
  if (root["plbert"].get(plbert) != simdjson::SUCCESS || !plbert.is_object()) return keyError("plbert");
  if (!readInt(plbert, "num_attention_heads", config.albertHeads)) return keyError("plbert.num_attention_heads");
  if (!readInt(plbert, "num_hidden_layers", config.albertLayers)) return keyError("plbert.num_hidden_layers");
  if (!readInt(plbert, "max_position_embeddings", config.maxPositions)) return keyError("plbert.max_position_embeddings");

  element istftnet;
  if (root["istftnet"].get(istftnet) != simdjson::SUCCESS || !istftnet.is_object()) return keyError("istftnet");
  IstftNetConfig& net = config.istftnet;
  if (!readIntList(istftnet, "upsample_rates", net.upsampleRates)) return keyError("istftnet.upsample_rates");
  // Each upsampling rate needs its own kernel size, so the rates must be read first for the
  // lengths to be compared.
  if (!readIntList(istftnet, "upsample_kernel_sizes", net.upsampleKernelSizes) ||
      net.upsampleKernelSizes.size() != net.upsampleRates.size())
    return keyError("istftnet.upsample_kernel_sizes");
  if (!readInt(istftnet, "upsample_initial_channel", net.upsampleInitialChannel))
    return keyError("istftnet.upsample_initial_channel");
  if (!readIntList(istftnet, "resblock_kernel_sizes", net.resblockKernelSizes)) return keyError("istftnet.resblock_kernel_sizes");
  simdjson::dom::array dilations;
  if (istftnet["resblock_dilation_sizes"].get_array().get(dilations) != simdjson::SUCCESS)
    return keyError("istftnet.resblock_dilation_sizes");
  // One row of dilations per residual kernel, checked after the loop: kernels [3, 7, 11] need
  // three rows. The rows themselves may differ in length.
  for (element item : dilations) {
    std::vector<int> row;
    simdjson::dom::array values;
    if (item.get_array().get(values) != simdjson::SUCCESS) return keyError("istftnet.resblock_dilation_sizes");
    for (element value : values) {
      int64_t v = 0;
      if (value.get_int64().get(v) != simdjson::SUCCESS) return keyError("istftnet.resblock_dilation_sizes");
      row.push_back(static_cast<int>(v));
    }
    net.resblockDilationSizes.push_back(row);
  }
  if (net.resblockDilationSizes.size() != net.resblockKernelSizes.size()) return keyError("istftnet.resblock_dilation_sizes");
  if (!readInt(istftnet, "gen_istft_n_fft", net.nFft)) return keyError("istftnet.gen_istft_n_fft");
  if (!readInt(istftnet, "gen_istft_hop_size", net.hop)) return keyError("istftnet.gen_istft_hop_size");

  simdjson::dom::object vocab;
  if (root["vocab"].get_object().get(vocab) != simdjson::SUCCESS) return keyError("vocab");
  for (auto [key, value] : vocab) {
    int64_t id = 0;
    // The key is counted in code points, not bytes, so a phoneme that takes several bytes of UTF-8
    // still passes as one character. Id 0 is refused because it marks the boundary; with 178
    // tokens the ids 1 to 177 are accepted.
    const std::u32string characters = platform::text::scalars(std::string_view(key));
    if (value.get_int64().get(id) != simdjson::SUCCESS || characters.size() != 1 || id <= 0 || id >= config.nToken)
      return keyError("vocab");
    config.vocab[characters[0]] = static_cast<int>(id);
  }
  return config;
}

// An empty file gets past the open check and is then reported by the parser as not being a JSON
// object.
platform::Result<KokoroConfig> readKokoroConfig(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return platform::Error::withDescription("Cannot read " + file.string() + ".");
  std::ostringstream text;
  text << in.rdbuf();
  return parseKokoroConfig(text.str());
}

}  // namespace engines::kokoro
