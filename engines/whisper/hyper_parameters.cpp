/*
 * Loads the model's config.json and copies its numbers into the struct through one checking
 * lambda. Required keys that fail are noted rather than returned at once, and the first of them is
 * named in the error after all reads; optional keys keep the default already in place.
 */
#include "engines/whisper/hyper_parameters.h"

#include <simdjson.h>

namespace engines::whisper {

platform::Result<HyperParameters> readHyperParameters(const std::filesystem::path& folder) {
  const auto file = folder / "config.json";
  simdjson::padded_string json;
  if (simdjson::padded_string::load(file.string()).get(json) != simdjson::SUCCESS) {
    return platform::Error::withDescription("The model folder " + folder.string() + " has no readable config.json.");
  }
  simdjson::dom::parser parser;
  simdjson::dom::object config;
  if (parser.parse(json).get(config) != simdjson::SUCCESS) {
    return platform::Error::withDescription("The config.json in " + folder.string() + " is not a JSON object.");
  }
  std::string missing;
  // An absent key, a value that is not an integer and one outside 1 to 2^30 - 1 are treated alike:
  // the target stays as it was. The upper bound keeps the cast to int exact.
  auto read = [&](const char* key, int& target, bool required) {
    int64_t value;
    if (config[key].get(value) == simdjson::SUCCESS && value > 0 && value < (1 << 30)) {
      target = static_cast<int>(value);
    } else if (required && missing.empty()) {
      missing = key;
    }
  };
  HyperParameters hp;
  read("d_model", hp.dModel, true);
  read("encoder_layers", hp.encoderLayers, true);
  read("decoder_layers", hp.decoderLayers, true);
  read("encoder_attention_heads", hp.encoderHeads, true);
  read("decoder_attention_heads", hp.decoderHeads, true);
  read("num_mel_bins", hp.melBins, true);
  read("vocab_size", hp.vocabSize, true);
  // Has to come after d_model is read and before the optional keys that may override it: a d_model
  // of 384 gives 1536.
  hp.encoderFfnDim = hp.decoderFfnDim = 4 * hp.dModel;
  read("encoder_ffn_dim", hp.encoderFfnDim, false);
  read("decoder_ffn_dim", hp.decoderFfnDim, false);
  read("max_source_positions", hp.sourcePositions, false);
  read("max_target_positions", hp.targetPositions, false);
  if (!missing.empty()) {
    return platform::Error::withDescription("The config.json in " + folder.string() + " lacks a valid \"" + missing + "\".");
  }
  // Must follow the check for missing keys: a head count that was not read is still 0, and the
  // remainder by 0 is undefined.
  if (hp.dModel % hp.encoderHeads != 0 || hp.dModel % hp.decoderHeads != 0) {
    return platform::Error::withDescription("The config.json in " + folder.string() + " has a d_model not divisible by its head count.");
  }
  return hp;
}

}  // namespace engines::whisper
