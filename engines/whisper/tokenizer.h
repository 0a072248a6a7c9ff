// The parts of a byte-level BPE tokenizer.json that turn Whisper token ids
// into text: the vocabulary, the added tokens (specials and timestamps) and
// the GPT-2 byte mapping.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/error/error.h"

namespace engines::whisper {

class Tokenizer {
 public:
  // Reads a tokenizer.json; failures name the file.
  static platform::Result<Tokenizer> load(const std::filesystem::path& file);

  // The id of a token by its text, from the added tokens or the vocabulary.
  std::optional<int> idOf(const std::string& text) const;

  // True for added tokens marked special (end-of-text, languages, tasks, ...).
  bool isSpecial(int id) const;

  // The ids of the special added tokens.
  const std::vector<int>& specialIds() const { return specialIds_; }

  // Text of a token sequence: special ids, ids from firstTimestamp on and
  // unknown ids are dropped; the bytes of the rest are decoded as UTF-8 in
  // one piece, ill-formed parts replaced by U+FFFD.
  std::string decode(const std::vector<int>& ids, int firstTimestamp) const;

 private:
  std::unordered_map<int, std::string> bytesById_;  // raw bytes of each vocabulary token
  std::unordered_map<std::string, int> idByText_;
  std::unordered_map<int, bool> specialById_;
  std::vector<int> specialIds_;
};

}  // namespace engines::whisper
