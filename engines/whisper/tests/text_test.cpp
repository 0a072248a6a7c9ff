// Turning ids into text: byte-level decoding, dropped tokens, the repair of
// ill-formed UTF-8, window joining, and the language argument.
#include <gtest/gtest.h>

#include <fstream>

#include "engines/whisper/languages.h"
#include "platform/text/unicode.h"
#include "engines/whisper/tokenizer.h"
#include "engines/whisper/transcript.h"
#include "tests/support/child_process.h"

namespace engines::whisper {
namespace {

namespace fs = std::filesystem;

// A tokenizer.json in the real layout with a handful of tokens: "Ã" and "¤"
// are the byte-level forms of 0xC3 and 0xA4, the two halves of "ä".
Tokenizer smallTokenizer() {
  const fs::path folder = testsupport::makeTemporaryFolder();
  std::ofstream(folder / "tokenizer.json") << R"({
    "added_tokens": [
      {"id": 5, "content": "<|endoftext|>", "special": true},
      {"id": 6, "content": "<|de|>", "special": true},
      {"id": 7, "content": "<|0.00|>", "special": false},
      {"id": 8, "content": "<|0.02|>", "special": false}],
    "decoder": {"type": "ByteLevel"},
    "model": {"type": "BPE", "vocab": {"ĠHall": 0, "o": 1, "Ã": 2, "¤": 3, "Ċ": 4, "<|endoftext|>": 5}, "merges": []}})";
  auto tokenizer = Tokenizer::load(folder / "tokenizer.json");
  fs::remove_all(folder);
  EXPECT_TRUE(tokenizer.ok());
  return std::move(tokenizer.value());
}

TEST(TextTest, DecodesBytesAcrossTokensAndDropsSpecialsTimestampsAndUnknownIds) {
  const Tokenizer tokenizer = smallTokenizer();
  EXPECT_EQ(tokenizer.decode({0, 1, 2, 3, 4}, 7), " Hallo\xC3\xA4\n");
  EXPECT_EQ(tokenizer.decode({5, 0, 6, 7, 8, 1, 999}, 7), " Hallo");
  EXPECT_EQ(tokenizer.idOf("<|de|>"), 6);
  EXPECT_EQ(tokenizer.idOf("<|fr|>"), std::nullopt);
  EXPECT_TRUE(tokenizer.isSpecial(5));
  EXPECT_FALSE(tokenizer.isSpecial(7));
  // Half a character: the lone lead byte becomes U+FFFD.
  EXPECT_EQ(tokenizer.decode({0, 2}, 7), " Hall\xEF\xBF\xBD");
}

TEST(TextTest, RepairsIllFormedUtf8LikePython) {
  struct Case {
    std::string bytes, expected;
  };
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},                 // a whole euro sign
      {"\xE2\x82" "A", r + "A"},                        // truncated: one replacement for the maximal subpart
      {"\x80\x80", r + r},                              // stray continuation bytes, one each
      {"\xC0\xAF", r + r},                              // overlong lead byte is never valid
      {"\xED\xA0\x80", r + r + r},                      // a surrogate: the second byte is out of range
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},         // a four-byte emoji
  };
  for (const auto& c : cases) EXPECT_EQ(platform::text::replacingInvalidUtf8(c.bytes), c.expected) << c.bytes;
}

TEST(TextTest, WindowsAreTrimmedEmptyOnesDroppedTheRestJoinedWithBlanks) {
  EXPECT_EQ(joinWindowTexts({" Hallo Welt\n", "  \n\t", "", "zweites\xE3\x80\x80", "\xC2\xA0" "drittes "}),
            "Hallo Welt zweites drittes");
  EXPECT_EQ(joinWindowTexts({" ", "\n"}), "");
  EXPECT_EQ(joinWindowTexts({"a  b"}), "a  b");
}

TEST(TextTest, LanguageArgumentsByCodeNameOrAlias) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"de", "de"}, {"DE", "de"}, {"german", "de"}, {"German", "de"}, {"castilian", "es"}, {"mandarin", "zh"},
      {"haitian creole", "ht"}, {"yue", "yue"}, {"cantonese", "yue"}, {"auto", std::nullopt}, {"klingon", std::nullopt}, {"", std::nullopt}};
  for (const auto& [argument, code] : cases) EXPECT_EQ(languageCode(argument), code) << argument;
  ASSERT_EQ(languageCodes().size(), 100u);
  EXPECT_EQ(languageCodes()[2], "de");
  EXPECT_EQ(languageCodes().back(), "yue");
}

}  // namespace
}  // namespace engines::whisper
