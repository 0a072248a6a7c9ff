#include "resources/speech/kestrune-src/Sources/Kestrune/clean_transcript.h"

#include <gtest/gtest.h>

namespace {

TEST(CleanTranscript, TidiesIntoOneSentence) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"", ""},
      {" \t\n\r\n ", ""},
      {"  hello   world ", "Hello world."},
      {"one\ttwo\nthree\xC2\xA0" "four", "One two three four."},
      {"Already done.", "Already done."},
      {"really!", "Really!"},
      {"why?", "Why?"},
      {"wait...", "Wait..."},
      {"so\xE2\x80\xA6", "So\xE2\x80\xA6."},            // ellipsis character is no closing mark
      {"he said \"yes\"", "He said \"yes\"."},
      {"(aside)", "(aside)."},
      {"note:", "Note:."},
      {"iPhone rocks", "IPhone rocks."},                  // only the first character changes
      {"\xC3\x9F" "e", "SSe."},                           // sharp s becomes SS
      {"42 apples", "42 apples."},
      {"?", "?"},
      {"a\xE2\x80\x8B" "b", "A\xE2\x80\x8B" "b."},        // zero width space stays
      {"e\xCC\x81t\xC3\xA9", "E\xCC\x81t\xC3\xA9."},     // letter + combining accent upper-cased whole
      {"ok.\xCC\x81", "Ok.\xCC\x81."},                   // a mark with a combining sign is not closing
      {"\xC7\x86x", "\xC7\x84x."},                        // dz digraph: full upper case, not title case
  };
  for (const auto& c : cases) EXPECT_EQ(kestrune::cleanTranscript(c.in), c.out) << testing::PrintToString(c.in);
}

}  // namespace
