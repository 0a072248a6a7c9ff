#include "engines/kokoro/phoneme_rules.h"

#include <utility>
#include <vector>

namespace engines::kokoro {
namespace {

using Rule = std::pair<std::u32string, std::u32string>;

void replaceAll(std::u32string& text, const std::u32string& from, const std::u32string& to) {
  for (size_t at = text.find(from); at != std::u32string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
}

void apply(std::u32string& text, const std::vector<Rule>& rules) {
  for (const auto& [from, to] : rules) replaceAll(text, from, to);
}

void removeLanguageFlags(std::u32string& text) {
  for (size_t open = text.find(U'('); open != std::u32string::npos; open = text.find(U'(', open)) {
    const size_t close = text.find(U')', open);
    if (close == std::u32string::npos) break;
    text.erase(open, close - open + 1);
  }
}

constexpr char32_t kSyllabic = U'\u0329';

// English rules, longest key first so that a tied pair wins over its letters.
const std::vector<Rule> kEnglishRules = {
    {U"ʔˌn\u0329", U"ʔn"}, {U"ʔn\u0329", U"ʔn"}, {U"a^ɪ", U"I"}, {U"a^ʊ", U"W"}, {U"d^ʒ", U"ʤ"}, {U"e^ɪ", U"A"},
    {U"t^ʃ", U"ʧ"},         {U"ɔ^ɪ", U"Y"},       {U"ə^l", U"ᵊl"}, {U"ʲo", U"jo"},  {U"ʲə", U"jə"},  {U"ʲ", U""},
    {U"ɚ", U"əɹ"},          {U"r", U"ɹ"},         {U"x", U"k"},    {U"ç", U"k"},    {U"ɐ", U"ə"},    {U"ɬ", U"l"},
    {U"e", U"A"},           {U"\u0303", U""}};

const std::vector<Rule> kAmericanRules = {{U"o^ʊ", U"O"}, {U"ɜːɹ", U"ɜɹ"}, {U"ɜː", U"ɜɹ"}, {U"ɪə", U"iə"}, {U"ː", U""}};
const std::vector<Rule> kBritishRules = {{U"iə", U"ɪə"}, {U"ə^ʊ", U"Q"}};
// espeak-ng before 1.52 writes o where the model expects ɔ; then the flap and the glottal stop.
const std::vector<Rule> kEnglishFinalRules = {{U"o", U"ɔ"}, {U"ɾ", U"T"}, {U"ʔ", U"t"}, {U"^", U""}};

const std::vector<Rule> kOtherLanguageRules = {
    {U"a^ɪ", U"I"}, {U"a^ʊ", U"W"}, {U"d^z", U"ʣ"}, {U"d^ʒ", U"ʤ"}, {U"e^ɪ", U"A"}, {U"o^ʊ", U"O"},
    {U"ə^ʊ", U"Q"}, {U"s^s", U"S"}, {U"t^s", U"ʦ"}, {U"t^ʃ", U"ʧ"}, {U"ɔ^ɪ", U"Y"}, {U"^", U""},  {U"-", U""}};

// A letter followed by the syllabic mark becomes a small schwa and the letter.
void markSyllabicConsonants(std::u32string& text) {
  std::u32string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i + 1 < text.size() && text[i + 1] == kSyllabic) {
      out += U'ᵊ';
      out += text[i];
      ++i;
    } else if (text[i] != kSyllabic) {
      out += text[i];
    }
  }
  text = std::move(out);
}

}  // namespace

std::u32string kokoroPhonemes(std::u32string ipa, PhonemeRules rules) {
  removeLanguageFlags(ipa);
  if (rules == PhonemeRules::kOtherLanguage) {
    apply(ipa, kOtherLanguageRules);
    return ipa;
  }
  // "e^ə" has to go before the bare "e" of the general rules would take it.
  if (rules == PhonemeRules::kBritishEnglish) replaceAll(ipa, U"e^ə", U"ɛː");
  apply(ipa, kEnglishRules);
  markSyllabicConsonants(ipa);
  apply(ipa, rules == PhonemeRules::kAmericanEnglish ? kAmericanRules : kBritishRules);
  apply(ipa, kEnglishFinalRules);
  return ipa;
}

}  // namespace engines::kokoro
