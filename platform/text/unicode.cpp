/*
 * Wraps ICU for segmentation, character properties and case mapping, while checking and repairing
 * raw bytes is done by hand. graphemeBoundaries and scalars expect valid input, so bytes of
 * unknown quality should pass through replacingInvalidUtf8 first. Lengths are cast to int32_t for
 * ICU, so texts given to the ICU-based functions must stay below 2 GiB.
 */
#include "platform/text/unicode.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

namespace platform::text {

std::vector<std::size_t> graphemeBoundaries(std::string_view utf8) {
  // The iterator's next() starts after offset 0, so that boundary is put in by hand.
  std::vector<std::size_t> boundaries{0};
  if (utf8.empty()) return boundaries;
  UErrorCode status = U_ZERO_ERROR;
  UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
  // Making a break iterator is costly: each thread keeps one.
  thread_local std::unique_ptr<icu::BreakIterator> iterator(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !iterator) {
    // ICU could not give a break iterator; fall back to one cluster per scalar.
    if (text) utext_close(text);
    // The loop below records the start of each scalar, 0 included, so the seeded 0 has to go. For
    // the three bytes of "aé" the result is 0, 1, 3.
    boundaries.clear();
    for (std::size_t i = 0; i < utf8.size();) {
      boundaries.push_back(i);
      UChar32 c;
      int32_t next = static_cast<int32_t>(i);
      U8_NEXT(utf8.data(), next, static_cast<int32_t>(utf8.size()), c);
      i = static_cast<std::size_t>(next);
    }
    boundaries.push_back(utf8.size());
    return boundaries;
  }
  iterator->setText(text, status);
  // With UTF-8 UText the iterator's indexes are byte offsets.
  for (int32_t at = iterator->next(); at != icu::BreakIterator::DONE; at = iterator->next()) {
    boundaries.push_back(static_cast<std::size_t>(at));
  }
  utext_close(text);
  return boundaries;
}

std::u32string scalars(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  int32_t i = 0;
  const int32_t length = static_cast<int32_t>(utf8.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(utf8.data(), i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string utf8(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t c : scalars) {
    char buffer[4];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(buffer, n, 4, static_cast<UChar32>(c), error);
    // Surrogates and values above U+10FFFF set error and are left out of the result.
    if (!error) out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

bool isWhiteSpace(char32_t scalar) { return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE); }

bool isSeparator(char32_t scalar) {
  int8_t type = u_charType(static_cast<UChar32>(scalar));
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string upperCased(std::string_view utf8) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  text.toUpper(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The length of the valid UTF-8 sequence at the start of `s`, or the length
// of its maximal invalid subpart negated (at least -1).
static long validSequenceLength(const unsigned char* s, std::size_t left) {
  unsigned char b = s[0];
  if (b < 0x80) return 1;
  int need;
  unsigned char low = 0x80, high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    // A few lead bytes narrow the range of the second byte: E0 and F0 to shut out overlong forms,
    // ED to shut out surrogates, F4 to stop at U+10FFFF.
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    if (static_cast<std::size_t>(i) >= left) return -i;
    unsigned char c = s[i];
    // The i bytes before this one form the bad subpart. In E2 82 78 the byte 78 fails at i = 2, so
    // -2 is returned and 78 is examined afresh as the next start.
    if (c < low || c > high) return -i;
    // Only the second byte has a special range; later ones take 80 to BF.
    low = 0x80;
    high = 0xBF;
  }
  return need + 1;
}

std::string replacingInvalidUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0, n = bytes.size();
  // Fast path: most lines are plain ASCII or valid UTF-8.
  std::string out;
  while (i < n) {
    long length = validSequenceLength(s + i, n - i);
    if (length < 0) break;
    i += static_cast<std::size_t>(length);
  }
  if (i == n) return std::string(bytes);
  out.reserve(n + 16);
  // Everything before i is known to be valid, so it is copied in one piece and checking resumes at
  // the first bad sequence.
  out.append(bytes.substr(0, i));
  while (i < n) {
    long length = validSequenceLength(s + i, n - i);
    if (length > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(length)));
      i += static_cast<std::size_t>(length);
    } else {
      out.append("\xEF\xBF\xBD");
      i += static_cast<std::size_t>(-length);
    }
  }
  return out;
}

}  // namespace platform::text
