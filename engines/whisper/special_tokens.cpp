/*
 * Resolves the control tokens by their text and builds the lists of ids that greedy decoding must
 * not pick. findSpecialTokens() runs first, since TokenSuppression::load() needs its end-of-text
 * and first timestamp ids. load() merges the folder's configuration with the tokenizer's special
 * ids and trims the lists to the vocabulary, so that apply() can index the logits directly at
 * every step.
 */
#include "engines/whisper/special_tokens.h"

#include <limits>
#include <simdjson.h>

#include "engines/whisper/languages.h"

namespace engines::whisper {

platform::Result<SpecialTokens> findSpecialTokens(const Tokenizer& tokenizer, const HyperParameters& hp,
                                                  const std::filesystem::path& tokenizerFile) {
  std::string missing;
  // Remembers only the first missing token and returns 0 as a filler, which never leaves the
  // function because the check below fails first. An id outside the vocabulary counts as missing,
  // since it would index past the logits.
  auto find = [&](const std::string& text) {
    auto id = tokenizer.idOf(text);
    if (!id || *id < 0 || *id >= hp.vocabSize) {
      if (missing.empty()) missing = text;
      return 0;
    }
    return *id;
  };
  SpecialTokens special;
  special.endOfText = find("<|endoftext|>");
  special.startOfTranscript = find("<|startoftranscript|>");
  special.noTimestamps = find("<|notimestamps|>");
  if (hp.multilingual()) special.transcribe = find("<|transcribe|>");
  if (!missing.empty()) {
    return platform::Error::withDescription("The tokenizer " + tokenizerFile.string() + " lacks the token " + missing +
                                            " within the model's " + std::to_string(hp.vocabSize) + " tokens.");
  }
  // Old tokenizer files lack the timestamp tokens; they follow <|notimestamps|>.
  special.firstTimestamp = tokenizer.idOf("<|0.00|>").value_or(special.noTimestamps + 1);
  for (const auto& code : languageCodes()) {
    if (auto id = tokenizer.idOf("<|" + code + "|>"); id && *id < hp.vocabSize) {
      // Both lists grow together and must stay aligned, because a language is looked up by its
      // position. Codes without a token in the model are skipped.
      special.languages.push_back(*id);
      special.languageCodes.push_back(code);
    }
  }
  return special;
}

platform::Result<TokenSuppression> TokenSuppression::load(const std::filesystem::path& folder, const Tokenizer& tokenizer,
                                                          const SpecialTokens& special, int vocabSize) {
  TokenSuppression suppression;
  std::vector<int> beginSuppress = {220};
  const auto file = folder / "generation_config.json";
  if (std::filesystem::exists(file)) {
    simdjson::padded_string json;
    simdjson::dom::parser parser;
    simdjson::dom::object config;
    if (simdjson::padded_string::load(file.string()).get(json) != simdjson::SUCCESS || parser.parse(json).get(config) != simdjson::SUCCESS) {
      return platform::Error::withDescription("The generation_config.json in " + folder.string() + " is not readable JSON.");
    }
    // A key that is absent or not an array leaves the target alone, so beginSuppress keeps its
    // default. An array replaces it, even an empty one; entries that are not integers are dropped.
    auto readList = [&](const char* key, std::vector<int>& target) {
      simdjson::dom::array list;
      if (config[key].get(list) != simdjson::SUCCESS) return;
      target.clear();
      for (auto item : list) {
        int64_t id;
        if (item.get(id) == simdjson::SUCCESS) target.push_back(static_cast<int>(id));
      }
    };
    readList("suppress_tokens", suppression.always_);
    readList("begin_suppress_tokens", beginSuppress);
  }
  // End-of-text stays out of this list, or decoding could never choose to stop; it is barred only
  // at the first position.
  for (int id : tokenizer.specialIds())
    if (id != special.endOfText) suppression.always_.push_back(id);
  for (int id = special.firstTimestamp; id < vocabSize; ++id) suppression.always_.push_back(id);
  suppression.atFirstPosition_ = beginSuppress;
  suppression.atFirstPosition_.push_back(special.endOfText);

  // apply() does no bounds check, so ids such as -1 or vocabSize must be removed here. Duplicates
  // do no harm.
  auto keepInRange = [vocabSize](std::vector<int>& ids) { std::erase_if(ids, [vocabSize](int id) { return id < 0 || id >= vocabSize; }); };
  keepInRange(suppression.always_);
  keepInRange(suppression.atFirstPosition_);
  return suppression;
}

void TokenSuppression::apply(float* logits, bool firstPosition) const {
  constexpr float kNever = -std::numeric_limits<float>::infinity();
  for (int id : always_) logits[id] = kNever;
  if (firstPosition)
    for (int id : atFirstPosition_) logits[id] = kNever;
}

}  // namespace engines::whisper
