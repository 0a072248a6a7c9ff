// Long phoneme strings in pieces the model takes at once.
#pragma once

#include <string>
#include <vector>

namespace engines::kokoro {

// Splits `phonemes` (words separated by single spaces) into chunks of at most
// `limit` characters, in order. A chunk ends, by preference, after the last
// word that closes a sentence (. ! ? …), else a clause (: ;), else a phrase
// (, —), a closing ) or ” staying with it; with no such word, before the
// word that does not fit. A single word longer than the limit is cut.
std::vector<std::u32string> splitPhonemes(const std::u32string& phonemes, size_t limit);

}  // namespace engines::kokoro
