// Assembling the transcript from the texts of the 30 s windows.
#pragma once

#include <string>
#include <vector>

namespace engines::whisper {

// Trims each text of white space and line breaks (Unicode White_Space and
// the separators U+001C..U+001F), drops the texts that are then empty and
// joins the others with single blanks.
std::string joinWindowTexts(const std::vector<std::string>& texts);

}  // namespace engines::whisper
