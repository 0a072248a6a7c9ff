#include "resources/speech/common/line_reader.h"

#include "platform/text/unicode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace {

// Feeds `input` through a pipe (from a thread, so large inputs don't block)
// and collects every line the reader returns.
std::vector<std::string> readAll(const std::string& input) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    std::string_view rest = input;
    while (!rest.empty()) {
      ssize_t n = write(fds[1], rest.data(), std::min<std::size_t>(rest.size(), 1 << 20));
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    close(fds[1]);
  });
  speech::LineReader reader(fds[0]);
  std::vector<std::string> lines;
  while (auto line = reader.next()) lines.push_back(*line);
  writer.join();
  close(fds[0]);
  return lines;
}

TEST(LineReader, SplitsAtLineFeedsAndRemovesLineEnds) {
  using Lines = std::vector<std::string>;
  struct Case { std::string input; Lines lines; };
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},            // CR LF, and a last line without a line feed
      {"a\r\r\n", {"a\r"}},              // only one CR before the LF goes
      {"a\rb\n", {"a\rb"}},              // a lone CR stays
      {std::string("x\0y\n", 4), {std::string("x\0y", 3)}},
      {"\n\n", {"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(readAll(c.input), c.lines) << testing::PrintToString(c.input);
}

TEST(LineReader, ReplacesInvalidUtf8) {
  struct Case { std::string bytes, expected; };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"abc", "abc"},
      {"\xC3\xA9", "\xC3\xA9"},                    // é stays
      {"a\xFF" "b", "a" + r + "b"},                // a stray byte
      {"\xC3", r},                                 // cut sequence at the end
      {"\xE2\x82" "x", r + "x"},                   // one replacement for a maximal subpart
      {"\xED\xA0\x80", r + r + r},                 // an encoded surrogate is three bad bytes
      {"\xC0\xAF", r + r},                         // overlong form
      {"\xF4\x90\x80\x80", r + r + r + r},         // beyond U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},    // a four-byte scalar stays
  };
  for (const auto& c : cases) EXPECT_EQ(platform::text::replacingInvalidUtf8(c.bytes), c.expected) << testing::PrintToString(c.bytes);
}

TEST(LineReader, ReadsAHundredMegabyteLine) {
  std::string big(100u << 20, 'x');
  auto lines = readAll(big + "\nnext\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), big.size());
  EXPECT_EQ(lines[1], "next");
}

}  // namespace
