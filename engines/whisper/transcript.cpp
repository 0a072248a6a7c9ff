/*
 * Joins the texts of the decoded windows into one transcript. Each text is split into UTF-8
 * characters, stripped of white space at both ends and appended after a single blank, while blank
 * windows vanish.
 */
#include "engines/whisper/transcript.h"

namespace engines::whisper {
namespace {

// The same characters Python's str.strip() removes by default, including the separators U+001C to
// U+001F.
bool isTrimmed(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence starting with this byte (1 for stray bytes).
size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

char32_t codePointAt(const std::string& text, size_t at, size_t length) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  // The mask keeps the lead byte's payload bits: for E3 80 80 it is 0x7F >> 3 = 0x0F, leaving 3,
  // and two shifts by six give U+3000.
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) c = c << 6 | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  return c;
}

std::string trim(const std::string& text) {
  // The text is valid UTF-8 (the tokenizer repairs it), so sequences can be walked.
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); i += sequenceLength(static_cast<unsigned char>(text[i]))) starts.push_back(i);
  size_t first = 0, last = starts.size();
  auto lengthOf = [&](size_t k) { return (k + 1 < starts.size() ? starts[k + 1] : text.size()) - starts[k]; };
  while (first < last && isTrimmed(codePointAt(text, starts[first], lengthOf(first)))) ++first;
  while (last > first && isTrimmed(codePointAt(text, starts[last - 1], lengthOf(last - 1)))) --last;
  // Covers empty and all-blank text, where starts[first] would lie past the end.
  if (first == last) return "";
  const size_t end = last < starts.size() ? starts[last] : text.size();
  return text.substr(starts[first], end - starts[first]);
}

}  // namespace

std::string joinWindowTexts(const std::vector<std::string>& texts) {
  std::string joined;
  for (const auto& text : texts) {
    const std::string trimmed = trim(text);
    if (trimmed.empty()) continue;
    // Added only between kept texts, so dropped windows leave no double or leading blank.
    if (!joined.empty()) joined += ' ';
    joined += trimmed;
  }
  return joined;
}

}  // namespace engines::whisper
