/*
 * Tidies text in three passes, each working on the result of the one before: white space, then the
 * first grapheme cluster, then the closing mark.
 */
#include "resources/speech/kestrune-src/Sources/Kestrune/clean_transcript.h"

#include "platform/text/unicode.h"
#include "resources/speech/common/whitespace.h"

namespace kestrune {

static bool isClosingMark(std::string_view character) {
  return character == "." || character == "!" || character == "?";
}

std::string cleanTranscript(std::string_view text) {
  std::string normalized = speech::normalizeWhitespace(text);
  if (normalized.empty()) return normalized;

  std::vector<std::size_t> bounds = platform::text::graphemeBoundaries(normalized);
  std::string result = platform::text::upperCased(std::string_view(normalized).substr(0, bounds[1]));
  result.append(std::string_view(normalized).substr(bounds[1]));

  // Upper-casing can move the bounds, so they are taken afresh: "ße" has 0, 2, 3, but "SSe" has 0,
  // 1, 2, 3.
  std::vector<std::size_t> resultBounds = platform::text::graphemeBoundaries(result);
  std::size_t lastStart = resultBounds[resultBounds.size() - 2];
  if (!isClosingMark(std::string_view(result).substr(lastStart))) result.push_back('.');
  return result;
}

}  // namespace kestrune
