// A compact JSON object writer with the rules of a default encoder: no
// whitespace, "/" written as "\/", non-ASCII as raw UTF-8, quotation mark,
// backslash and control characters escaped. Keys keep the order of the calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace speech {

class JsonObjectWriter {
 public:
  JsonObjectWriter& string(std::string_view key, std::string_view value);
  JsonObjectWriter& boolean(std::string_view key, bool value);
  JsonObjectWriter& integer(std::string_view key, std::int64_t value);
  // Absent values are left out of the object.
  JsonObjectWriter& optionalString(std::string_view key, const std::optional<std::string>& value);
  JsonObjectWriter& optionalInteger(std::string_view key, const std::optional<std::int64_t>& value);

  // The finished object, e.g. {"id":"a","ok":true}.
  std::string finish() const;

 private:
  void key(std::string_view name);
  std::string body_;
};

// Appends `text` as a JSON string literal (with quotes) to `out`.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace speech
