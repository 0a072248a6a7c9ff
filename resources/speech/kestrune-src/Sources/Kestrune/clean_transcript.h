// Transcript clean-up: single blanks between words, none at the ends, a
// capital first character and a closing ".", "!" or "?".
#pragma once

#include <string>
#include <string_view>

namespace kestrune {

// Pure: normalises white space, upper-cases the first character with the
// full mapping (so "ß" gives "SS"), and appends "." unless the last character
// is one of the closing marks. White-space-only input gives "".
std::string cleanTranscript(std::string_view text);

}  // namespace kestrune
