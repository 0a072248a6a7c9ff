// Whitespace normalisation of transcripts: split at every white-space
// character (a grapheme cluster whose first scalar has White_Space), drop
// empty pieces, join with one blank, trim category Z and the control white
// space (U+0009..U+000D, U+0085) from both ends.
#pragma once

#include <string>
#include <string_view>

namespace speech {

std::string normalizeWhitespace(std::string_view text);

}  // namespace speech
