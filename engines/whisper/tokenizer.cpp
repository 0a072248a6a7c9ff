/*
 * Loads a tokenizer.json into lookup tables and turns token ids back into text with them. Loading
 * converts the vocabulary strings to raw bytes through the inverted byte alphabet, then lets the
 * added tokens overrule the vocabulary. Decoding joins the bytes of the kept tokens and repairs
 * UTF-8 only at the end, because one character may be split over several tokens.
 */
#include "engines/whisper/tokenizer.h"

#include <simdjson.h>

#include "platform/text/unicode.h"

namespace engines::whisper {
namespace {

// GPT-2's bytes_to_unicode, inverted: code point -> byte.
const std::unordered_map<char32_t, unsigned char>& byteOfCodePoint() {
  static const auto table = [] {
    std::unordered_map<char32_t, unsigned char> map;
    int extra = 0;
    // Printable bytes stand for themselves; the others are numbered from 256 in byte order, so the
    // loop must run upwards. The blank, 0x20, follows 32 other unprintable bytes and gets 256 + 32
    // = U+0120, the "Ġ" of token strings.
    for (int b = 0; b < 256; ++b) {
      const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
      map[printable ? static_cast<char32_t>(b) : static_cast<char32_t>(256 + extra++)] = static_cast<unsigned char>(b);
    }
    return map;
  }();
  return table;
}

// The raw bytes of a byte-level token string; absent when a character is not
// of the byte alphabet.
std::optional<std::string> tokenBytes(std::string_view text) {
  std::string bytes;
  const auto& table = byteOfCodePoint();
  for (char32_t c : platform::text::scalars(text)) {
    auto found = table.find(c);
    // One foreign character voids the whole token, so no partial bytes reach the text.
    if (found == table.end()) return std::nullopt;
    bytes += static_cast<char>(found->second);
  }
  return bytes;
}

}  // namespace

platform::Result<Tokenizer> Tokenizer::load(const std::filesystem::path& file) {
  auto failure = [&](const std::string& what) { return platform::Error::withDescription("The tokenizer " + file.string() + " " + what); };
  simdjson::padded_string json;
  if (simdjson::padded_string::load(file.string()).get(json) != simdjson::SUCCESS) return failure("cannot be read.");
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(json).get(root) != simdjson::SUCCESS) return failure("is not valid JSON.");
  simdjson::dom::object vocab;
  if (root["model"]["vocab"].get(vocab) != simdjson::SUCCESS) return failure("has no model vocabulary.");

  Tokenizer tokenizer;
  for (auto field : vocab) {
    int64_t id;
    if (field.value.get(id) != simdjson::SUCCESS) return failure("has a vocabulary entry without an id.");
    tokenizer.idByText_[std::string(field.key)] = static_cast<int>(id);
    // A token without a byte form still keeps its id for idOf(); decode() skips it.
    if (auto bytes = tokenBytes(field.key)) tokenizer.bytesById_[static_cast<int>(id)] = std::move(*bytes);
  }
  simdjson::dom::array added;
  if (root["added_tokens"].get(added) == simdjson::SUCCESS) {
    for (auto token : added) {
      int64_t id;
      std::string_view content;
      bool special = false;
      if (token["id"].get(id) != simdjson::SUCCESS || token["content"].get(content) != simdjson::SUCCESS) {
        return failure("has an added token without id or content.");
      }
      // A missing or non-boolean flag counts as not special.
      if (token["special"].get(special) != simdjson::SUCCESS) special = false;
      tokenizer.idByText_[std::string(content)] = static_cast<int>(id);
      tokenizer.specialById_[static_cast<int>(id)] = special;
      // An added token that is also in the vocabulary received bytes in the loop above. Without
      // this, a token such as "<|0.00|>" marked not special could print its own name when its id
      // lies below firstTimestamp.
      tokenizer.bytesById_.erase(static_cast<int>(id));
      if (special) tokenizer.specialIds_.push_back(static_cast<int>(id));
    }
  }
  return tokenizer;
}

std::optional<int> Tokenizer::idOf(const std::string& text) const {
  auto found = idByText_.find(text);
  if (found == idByText_.end()) return std::nullopt;
  return found->second;
}

bool Tokenizer::isSpecial(int id) const {
  auto found = specialById_.find(id);
  // An id that is not an added token and one marked false give the same answer.
  return found != specialById_.end() && found->second;
}

std::string Tokenizer::decode(const std::vector<int>& ids, int firstTimestamp) const {
  std::string bytes;
  for (int id : ids) {
    if (id >= firstTimestamp || isSpecial(id)) continue;
    if (auto found = bytesById_.find(id); found != bytesById_.end()) bytes += found->second;
  }
  return platform::text::replacingInvalidUtf8(bytes);
}

}  // namespace engines::whisper
