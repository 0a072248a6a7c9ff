/*
 * Builds a JSON object by appending to one string as the calls come in. Each typed method has key
 * write the separator and name, then adds its value; the closing brace appears only in the string
 * finish returns.
 */
#include "resources/speech/common/json_writer.h"

namespace speech {

void appendJsonString(std::string& out, std::string_view text) {
  static const char* const kHex = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    // Where char is signed, the bytes of non-ASCII text would be negative and pass the c < 0x20
    // test without this cast.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);  // ASCII and UTF-8 bytes go out as they are
        }
    }
  }
  out.push_back('"');
}

void JsonObjectWriter::key(std::string_view name) {
  // body_ is empty only before the first key, so this test alone places the opening brace and the
  // commas.
  body_.push_back(body_.empty() ? '{' : ',');
  appendJsonString(body_, name);
  body_.push_back(':');
}

JsonObjectWriter& JsonObjectWriter::string(std::string_view name, std::string_view value) {
  key(name);
  appendJsonString(body_, value);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::boolean(std::string_view name, bool value) {
  key(name);
  body_ += value ? "true" : "false";
  return *this;
}

JsonObjectWriter& JsonObjectWriter::integer(std::string_view name, std::int64_t value) {
  key(name);
  body_ += std::to_string(value);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::optionalString(std::string_view name, const std::optional<std::string>& value) {
  if (value) string(name, *value);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::optionalInteger(std::string_view name, const std::optional<std::int64_t>& value) {
  if (value) integer(name, *value);
  return *this;
}

std::string JsonObjectWriter::finish() const { return body_.empty() ? "{}" : body_ + "}"; }

}  // namespace speech
