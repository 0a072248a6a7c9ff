/*
 * Resolves a language given as a code or an English name, in any letter case, to its code. One
 * table of pairs is the source for both the ordered code list and the lookup by name, so a
 * language is added in one place; alternative names are kept apart, since they must not add a
 * second entry to the list. Each structure is a function-local static, built once on first use,
 * even with several threads, and then handed out by reference.
 */
#include "engines/whisper/languages.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <utility>

namespace engines::whisper {
namespace {

// The order of the pairs is the order in which languageCodes() lists the codes, so an insertion in
// the middle shifts the position of all later ones. Codes and names must be lower case, because
// the argument is lowered before it is compared.
const std::vector<std::pair<std::string, std::string>>& codesAndNames() {
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"en", "english"}, {"zh", "chinese"}, {"de", "german"}, {"es", "spanish"}, {"ru", "russian"}, {"ko", "korean"},
      {"fr", "french"}, {"ja", "japanese"}, {"pt", "portuguese"}, {"tr", "turkish"}, {"pl", "polish"}, {"ca", "catalan"},
      {"nl", "dutch"}, {"ar", "arabic"}, {"sv", "swedish"}, {"it", "italian"}, {"id", "indonesian"}, {"hi", "hindi"},
      {"fi", "finnish"}, {"vi", "vietnamese"}, {"he", "hebrew"}, {"uk", "ukrainian"}, {"el", "greek"}, {"ms", "malay"},
      {"cs", "czech"}, {"ro", "romanian"}, {"da", "danish"}, {"hu", "hungarian"}, {"ta", "tamil"}, {"no", "norwegian"},
      {"th", "thai"}, {"ur", "urdu"}, {"hr", "croatian"}, {"bg", "bulgarian"}, {"lt", "lithuanian"}, {"la", "latin"},
      {"mi", "maori"}, {"ml", "malayalam"}, {"cy", "welsh"}, {"sk", "slovak"}, {"te", "telugu"}, {"fa", "persian"},
      {"lv", "latvian"}, {"bn", "bengali"}, {"sr", "serbian"}, {"az", "azerbaijani"}, {"sl", "slovenian"}, {"kn", "kannada"},
      {"et", "estonian"}, {"mk", "macedonian"}, {"br", "breton"}, {"eu", "basque"}, {"is", "icelandic"}, {"hy", "armenian"},
      {"ne", "nepali"}, {"mn", "mongolian"}, {"bs", "bosnian"}, {"kk", "kazakh"}, {"sq", "albanian"}, {"sw", "swahili"},
      {"gl", "galician"}, {"mr", "marathi"}, {"pa", "punjabi"}, {"si", "sinhala"}, {"km", "khmer"}, {"sn", "shona"},
      {"yo", "yoruba"}, {"so", "somali"}, {"af", "afrikaans"}, {"oc", "occitan"}, {"ka", "georgian"}, {"be", "belarusian"},
      {"tg", "tajik"}, {"sd", "sindhi"}, {"gu", "gujarati"}, {"am", "amharic"}, {"yi", "yiddish"}, {"lo", "lao"},
      {"uz", "uzbek"}, {"fo", "faroese"}, {"ht", "haitian creole"}, {"ps", "pashto"}, {"tk", "turkmen"}, {"nn", "nynorsk"},
      {"mt", "maltese"}, {"sa", "sanskrit"}, {"lb", "luxembourgish"}, {"my", "myanmar"}, {"bo", "tibetan"}, {"tl", "tagalog"},
      {"mg", "malagasy"}, {"as", "assamese"}, {"tt", "tatar"}, {"haw", "hawaiian"}, {"ln", "lingala"}, {"ha", "hausa"},
      {"ba", "bashkir"}, {"jw", "javanese"}, {"su", "sundanese"}, {"yue", "cantonese"}};
  return table;
}

const std::unordered_map<std::string, std::string>& codeByName() {
  static const auto table = [] {
    std::unordered_map<std::string, std::string> map;
    for (const auto& [code, name] : codesAndNames()) map[name] = code;
    const std::pair<const char*, const char*> aliases[] = {
        {"burmese", "my"}, {"valencian", "ca"}, {"flemish", "nl"}, {"haitian", "ht"}, {"letzeburgesch", "lb"}, {"pushto", "ps"},
        {"panjabi", "pa"}, {"moldavian", "ro"}, {"moldovan", "ro"}, {"sinhalese", "si"}, {"castilian", "es"}, {"mandarin", "zh"}};
    // Aliases are entered after the table's names and by assignment, so an alias equal to a name
    // would replace that name's code.
    for (const auto& [alias, code] : aliases) map[alias] = code;
    return map;
  }();
  return table;
}

}  // namespace

const std::vector<std::string>& languageCodes() {
  static const auto codes = [] {
    std::vector<std::string> list;
    for (const auto& entry : codesAndNames()) list.push_back(entry.first);
    return list;
  }();
  return codes;
}

std::optional<std::string> languageCode(const std::string& argument) {
  std::string lower = argument;
  // Taking the character as unsigned char matters: std::tolower is undefined for negative values,
  // which bytes of non-ASCII text have where char is signed.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto& codes = languageCodes();
  // Codes are tried before names. "YUE" is returned as "yue" here, while "Mandarin" is no code and
  // reaches "zh" through the aliases below. The whole argument must match, so surrounding spaces
  // lead to nullopt.
  if (std::find(codes.begin(), codes.end(), lower) != codes.end()) return lower;
  if (auto found = codeByName().find(lower); found != codeByName().end()) return found->second;
  return std::nullopt;
}

}  // namespace engines::whisper
