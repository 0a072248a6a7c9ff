// The ids of the tokens that steer decoding, taken from tokenizer.json by
// their text, and the token suppression applied at each greedy step.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engines/whisper/hyper_parameters.h"
#include "engines/whisper/tokenizer.h"
#include "platform/error/error.h"

namespace engines::whisper {

struct SpecialTokens {
  int endOfText = 0;
  int startOfTranscript = 0;
  int transcribe = -1;      // multilingual models only
  int noTimestamps = 0;
  int firstTimestamp = 0;   // "<|0.00|>"; every id from here on is a timestamp
  std::vector<int> languages;              // the language tokens the model has, in token order
  std::vector<std::string> languageCodes;  // their codes, in the same order
};

// Finds the special tokens; a tokenizer that lacks one, or whose ids do not
// fit the model's vocabulary, is a failure naming tokenizerFile.
platform::Result<SpecialTokens> findSpecialTokens(const Tokenizer& tokenizer, const HyperParameters& hp,
                                                  const std::filesystem::path& tokenizerFile);

// Which logits greedy decoding never takes: the folder's "suppress_tokens",
// every special token but end-of-text, and every timestamp; at the first
// decoded position also "begin_suppress_tokens" and end-of-text.
class TokenSuppression {
 public:
  // Reads generation_config.json of the folder (both lists empty without
  // it, except end-of-text and " " at the first position).
  static platform::Result<TokenSuppression> load(const std::filesystem::path& folder, const Tokenizer& tokenizer,
                                                 const SpecialTokens& special, int vocabSize);

  // Sets the suppressed logits to -infinity.
  void apply(float* logits, bool firstPosition) const;

 private:
  std::vector<int> always_;
  std::vector<int> atFirstPosition_;
};

}  // namespace engines::whisper
