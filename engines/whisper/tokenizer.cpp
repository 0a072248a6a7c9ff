#include "engines/whisper/tokenizer.h"

#include <simdjson.h>

namespace engines::whisper {
namespace {

// GPT-2's bytes_to_unicode, inverted: code point -> byte.
const std::unordered_map<char32_t, unsigned char>& byteOfCodePoint() {
  static const auto table = [] {
    std::unordered_map<char32_t, unsigned char> map;
    int extra = 0;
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
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    char32_t c;
    int length;
    if (lead < 0x80) { c = lead; length = 1; }
    else if ((lead >> 5) == 6) { c = lead & 0x1f; length = 2; }
    else if ((lead >> 4) == 14) { c = lead & 0x0f; length = 3; }
    else { c = lead & 0x07; length = 4; }
    if (i + length > text.size()) return std::nullopt;
    for (int k = 1; k < length; ++k) c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    i += length;
    auto found = table.find(c);
    if (found == table.end()) return std::nullopt;
    bytes += static_cast<char>(found->second);
  }
  return bytes;
}

}  // namespace

std::string repairUtf8(const std::string& bytes) {
  static const std::string replacement = "\xEF\xBF\xBD";
  std::string out;
  size_t i = 0;
  const size_t n = bytes.size();
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    const unsigned char lead = at(i);
    if (lead < 0x80) { out += static_cast<char>(lead); ++i; continue; }
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; if (lead == 0xE0) low = 0xA0; if (lead == 0xED) high = 0x9F; }
    else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; if (lead == 0xF0) low = 0x90; if (lead == 0xF4) high = 0x8F; }
    if (length == 0) { out += replacement; ++i; continue; }
    size_t k = 1;
    while (k < static_cast<size_t>(length) && i + k < n) {
      const unsigned char c = at(i + k);
      const bool fits = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
      if (!fits) break;
      ++k;
    }
    if (k == static_cast<size_t>(length)) out.append(bytes, i, length);
    else out += replacement;
    i += k;
  }
  return out;
}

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
      if (token["special"].get(special) != simdjson::SUCCESS) special = false;
      tokenizer.idByText_[std::string(content)] = static_cast<int>(id);
      tokenizer.specialById_[static_cast<int>(id)] = special;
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
  return found != specialById_.end() && found->second;
}

std::string Tokenizer::decode(const std::vector<int>& ids, int firstTimestamp) const {
  std::string bytes;
  for (int id : ids) {
    if (id >= firstTimestamp || isSpecial(id)) continue;
    if (auto found = bytesById_.find(id); found != bytesById_.end()) bytes += found->second;
  }
  return repairUtf8(bytes);
}

}  // namespace engines::whisper
