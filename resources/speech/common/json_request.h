// Strict reading of one request line: the line must hold exactly one JSON
// object (RFC 8259, whitespace around it allowed). Fields are then looked up
// by exact key; keys not asked for are ignored.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/error/error.h"

namespace speech {

class JsonRequestObject {
 public:
  // Fails with a one-sentence description when the text is not exactly one
  // JSON object.
  static platform::Result<JsonRequestObject> parse(std::string_view line);

  // A key that must be present with a string value (the empty string counts).
  platform::Result<std::string> requiredString(const std::string& key) const;
  // Absent when the key is missing or null; a string when it is one; any
  // other JSON type fails.
  platform::Result<std::optional<std::string>> optionalString(const std::string& key) const;
  // Absent when missing or null; a number when it is one; other types fail.
  platform::Result<std::optional<double>> optionalNumber(const std::string& key) const;

 private:
  struct Null {};
  struct Other { std::string typeName; };
  using Value = std::variant<Null, std::string, double, Other>;
  std::map<std::string, Value, std::less<>> fields_;
};

}  // namespace speech
