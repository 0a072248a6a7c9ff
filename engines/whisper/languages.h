// The languages Whisper knows, in the order of their tokens, and the mapping
// of a language argument (a code or a name) to its code.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace engines::whisper {

// The language codes in token order: "en", "zh", "de", ... "yue".
const std::vector<std::string>& languageCodes();

// The code for an argument: a code ("de") or an English name ("german",
// "castilian"), case-insensitive. Absent when the argument is neither.
std::optional<std::string> languageCode(const std::string& argument);

}  // namespace engines::whisper
