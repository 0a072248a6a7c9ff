// Unicode text services on ICU, over UTF-8 strings: extended grapheme
// clusters, the White_Space property, general category Z, and the full
// upper-case mapping without locale-specific rules.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// Byte offsets of the grapheme cluster boundaries of `utf8`, from 0 to its
// size inclusive (empty text: {0}). The text must be valid UTF-8.
std::vector<std::size_t> graphemeBoundaries(std::string_view utf8);

// The scalars of valid UTF-8 text, in order.
std::u32string scalars(std::string_view utf8);
// The UTF-8 encoding of scalars.
std::string utf8(std::u32string_view scalars);

// The text with every byte sequence that is not valid UTF-8 replaced by
// U+FFFD, one replacement per maximal ill-formed subpart (the rule of lossy
// decoders such as Python's errors="replace").
std::string replacingInvalidUtf8(std::string_view bytes);

// True for scalars with the Unicode White_Space property.
bool isWhiteSpace(char32_t scalar);
// True for scalars of general category Zs, Zl or Zp.
bool isSeparator(char32_t scalar);

// Full upper-case mapping of every scalar (so U+00DF gives "SS"), with the
// root locale's rules only.
std::string upperCased(std::string_view utf8);

}  // namespace platform::text
