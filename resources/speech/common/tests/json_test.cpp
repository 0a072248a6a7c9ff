/*
 * Pins down the JSON writer, the request parser and whitespace normalization, mostly with tables
 * of inputs and expected results. The loops use EXPECT checks, so one bad row does not hide the
 * rows after it.
 */
#include <gtest/gtest.h>

#include "resources/speech/common/json_request.h"
#include "resources/speech/common/json_writer.h"
#include "resources/speech/common/whitespace.h"

namespace {

TEST(JsonWriter, WritesLikeADefaultEncoder) {
  struct Case { std::string value, encoded; };
  // The row of control bytes passes its length, 3, because the zero byte would otherwise end the
  // string early.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a/b", R"("a\/b")"},
      {"quote\" back\\", R"("quote\" back\\")"},
      {"line\nfeed\ttab\r", R"("line\nfeed\ttab\r")"},
      {std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"\xC3\xA9\xE2\x80\xA8", "\"\xC3\xA9\xE2\x80\xA8\""},  // non-ASCII stays raw
  };
  for (const auto& c : cases) {
    std::string out;
    speech::appendJsonString(out, c.value);
    EXPECT_EQ(out, c.encoded);
  }
  // An absent optional must leave neither its key nor a stray comma.
  EXPECT_EQ(speech::JsonObjectWriter().string("id", "x").boolean("ok", true).optionalString("text", std::nullopt).finish(),
            R"({"id":"x","ok":true})");
  EXPECT_EQ(speech::JsonObjectWriter().integer("n", -5).optionalInteger("m", 7).finish(), R"({"n":-5,"m":7})");
}

TEST(JsonRequest, AcceptsExactlyOneObject) {
  // The rejected rows cover blank input, other top-level types, content after the object, a raw
  // zero byte inside a string and 100000 opening brackets, which must end in an error rather than
  // a crash.
  const std::pair<std::string, bool> cases[] = {
      {R"({"a":"b"})", true},
      {" \t{\"a\":\"b\"}\r ", true},
      {"{}", true},
      {"", false},
      {"   ", false},
      {"[]", false},
      {"\"text\"", false},
      {"42", false},
      {"{} {}", false},
      {"{}x", false},
      {"{\"a\":1} // comment", false},
      {"{\"a\":\"\\ud800\"}", false},  // a lone surrogate escape
      {std::string("{\"a\":\"x\0\"}", 10), false},
      {"{\"a\":\"unterminated", false},
      {std::string(100000, '['), false},
  };
  for (const auto& [line, ok] : cases) {
    auto parsed = speech::JsonRequestObject::parse(line);
    EXPECT_EQ(parsed.ok(), ok) << line.substr(0, 40);
    if (!parsed.ok()) {
      const std::string& text = parsed.error().description;
      // Each failure must carry a description on a single line that ends with a full stop.
      EXPECT_FALSE(text.empty());
      EXPECT_EQ(text.back(), '.');
      EXPECT_EQ(text.find('\n'), std::string::npos);
    }
  }
}

TEST(JsonRequest, ReadsFieldsStrictly) {
  // "s" and "S" differ only in case, so a lookup that ignored case would show up in the last
  // check.
  auto parsed = speech::JsonRequestObject::parse(
      R"({"s":"v","e":"","n":null,"num":3.5,"b":true,"arr":[1],"obj":{},"S":"other case"})");
  ASSERT_TRUE(parsed.ok());
  const auto& o = parsed.value();
  EXPECT_EQ(o.requiredString("s").value(), "v");
  EXPECT_EQ(o.requiredString("e").value(), "");
  for (const char* key : {"n", "num", "b", "arr", "obj", "missing"}) EXPECT_FALSE(o.requiredString(key).ok()) << key;
  // has_value is asked of the inner optional: the call itself succeeds, and its result is absent.
  EXPECT_FALSE(o.optionalString("n").value().has_value());
  EXPECT_FALSE(o.optionalString("missing").value().has_value());
  EXPECT_EQ(o.optionalString("e").value(), std::optional<std::string>(""));
  for (const char* key : {"num", "b", "arr", "obj"}) EXPECT_FALSE(o.optionalString(key).ok()) << key;
  EXPECT_EQ(o.optionalNumber("num").value(), std::optional<double>(3.5));
  EXPECT_FALSE(o.optionalNumber("s").ok());
  EXPECT_FALSE(o.requiredString("S").value() == "v");  // keys are case-sensitive
}

TEST(Whitespace, SplitsAtWhiteSpaceCharactersOnly) {
  struct Case { std::string in, out; };
  // Some literals are split before a letter such as b, which would otherwise be read as a further
  // digit of the hex escape. In the last row the accent belongs to the blank's cluster and
  // vanishes with it.
  const Case cases[] = {
      {"", ""},
      {" \t\r\n ", ""},
      {"  a  b ", "a b"},
      {"a\xC2\xA0\xE3\x80\x80" "b\xE2\x80\xA8" "c", "a b c"},  // no-break, ideographic, line separator
      {"a\xE2\x80\x8B" "b", "a\xE2\x80\x8B" "b"},               // zero width space is no white space
      {"a\xEF\xBB\xBF" "b", "a\xEF\xBB\xBF" "b"},               // nor is U+FEFF
      {"a\r\nb", "a b"},
      {"a \xCC\x81" "b", "a b"},  // a blank with a combining accent is one white-space character
  };
  for (const auto& c : cases) EXPECT_EQ(speech::normalizeWhitespace(c.in), c.out) << testing::PrintToString(c.in);
}

}  // namespace
