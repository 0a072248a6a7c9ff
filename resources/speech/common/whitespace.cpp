/*
 * Collapses runs of white space to single blanks, working on grapheme clusters rather than bytes,
 * then trims the ends scalar by scalar.
 */
#include "resources/speech/common/whitespace.h"

#include "platform/text/unicode.h"

namespace speech {

using platform::text::graphemeBoundaries;

// Four bytes hold the longest UTF-8 scalar; a following scalar cut off here does no harm, as only
// the first is used.
static char32_t firstScalar(std::string_view cluster) { return platform::text::scalars(cluster.substr(0, 4)).front(); }

// Scalars trimmed from both ends: category Z, U+0009..U+000D and U+0085.
static bool inTrimSet(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x85 || platform::text::isSeparator(c);
}

std::string normalizeWhitespace(std::string_view text) {
  std::vector<std::size_t> bounds = graphemeBoundaries(text);
  std::string joined;
  joined.reserve(text.size());
  bool inPiece = false;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    std::string_view cluster = text.substr(bounds[i], bounds[i + 1] - bounds[i]);
    if (platform::text::isWhiteSpace(firstScalar(cluster))) {
      inPiece = false;
      continue;
    }
    // The blank is written before a new piece, not after the old one, so leading and trailing
    // white space leaves none.
    if (!inPiece && !joined.empty()) joined.push_back(' ');
    inPiece = true;
    joined.append(cluster);
  }
  std::u32string scalars = platform::text::scalars(joined);
  std::size_t begin = 0, end = scalars.size();
  while (begin < end && inTrimSet(scalars[begin])) ++begin;
  while (end > begin && inTrimSet(scalars[end - 1])) --end;
  if (begin == 0 && end == scalars.size()) return joined;
  return platform::text::utf8(std::u32string_view(scalars).substr(begin, end - begin));
}

}  // namespace speech
