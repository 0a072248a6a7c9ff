/*
 * Turns one line of text into a map of fields, then answers typed questions about it. parse copies
 * each top-level value out of the simdjson document into a variant, so the result does not depend
 * on the parser that made it. The accessors look a key up in that map and report a mismatch as an
 * Error that names the key and the kind of value found.
 */
#include "resources/speech/common/json_request.h"

#include <simdjson.h>

namespace speech {

using platform::Error;

// Parser messages may end with a stop of their own; parse adds one, so existing ones are removed
// to avoid a double stop.
static std::string withoutFinalStop(std::string text) {
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return text;
}

platform::Result<JsonRequestObject> JsonRequestObject::parse(std::string_view line) {
  // One reader serves every line of a thread; a very long line gets one of
  // its own so that its buffers don't stay allocated afterwards.
  constexpr std::size_t kLongLine = 1 << 20;
  thread_local simdjson::dom::parser sharedParser;
  simdjson::dom::parser longLineParser;  // allocates only when it parses
  simdjson::dom::parser& parser = line.size() > kLongLine ? longLineParser : sharedParser;
  simdjson::dom::element root;
  // The last argument lets simdjson copy the line into a padded buffer when needed, because it may
  // read past the end of its input.
  if (auto error = parser.parse(line.data(), line.size(), true).get(root)) {
    std::string reason = withoutFinalStop(simdjson::error_message(error));
    // The reason follows a colon within a sentence, so its first letter is lowered; the unsigned
    // char cast keeps tolower defined for negative chars.
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return Error::withDescription("The request line is not valid JSON: " + reason + ".");
  }
  simdjson::dom::object object;
  if (root.get_object().get(object)) {
    return Error::withDescription("The request line does not hold a JSON object.");
  }
  JsonRequestObject request;
  for (auto field : object) {
    Value value = Null{};
    switch (field.value.type()) {
      case simdjson::dom::element_type::NULL_VALUE: value = Null{}; break;
      // The string view points into memory owned by the parser, which the next parse reuses, so
      // the text is copied.
      case simdjson::dom::element_type::STRING: value = std::string(std::string_view(field.value.get_string())); break;
      // Integers share the double slot, so beyond 2^53 they may be rounded: 9007199254740993 is
      // stored as 9007199254740992.
      case simdjson::dom::element_type::INT64: value = static_cast<double>(int64_t(field.value.get_int64())); break;
      case simdjson::dom::element_type::UINT64: value = static_cast<double>(uint64_t(field.value.get_uint64())); break;
      case simdjson::dom::element_type::DOUBLE: value = double(field.value.get_double()); break;
      case simdjson::dom::element_type::BOOL: value = Other{"a boolean"}; break;
      case simdjson::dom::element_type::ARRAY: value = Other{"an array"}; break;
      case simdjson::dom::element_type::OBJECT: value = Other{"an object"}; break;
      default: value = Other{"a value of another type"}; break;
    }
    // A repeated key keeps its last value: {"a":1,"a":2} yields 2.
    request.fields_.insert_or_assign(std::string(field.key), std::move(value));
  }
  return request;
}

platform::Result<std::string> JsonRequestObject::requiredString(const std::string& key) const {
  auto found = fields_.find(key);
  if (found == fields_.end()) {
    return Error::withDescription("The request has no value for the key \"" + key + "\".");
  }
  if (auto* text = std::get_if<std::string>(&found->second)) return *text;
  if (std::holds_alternative<Null>(found->second)) {
    return Error::withDescription("The request's key \"" + key + "\" is null, but a string is required.");
  }
  // Strings and null have returned above, so a value that is not a number must be Other and
  // std::get finds what it asks for.
  std::string kind = std::holds_alternative<double>(found->second) ? "a number" : std::get<Other>(found->second).typeName;
  return Error::withDescription("The request's key \"" + key + "\" holds " + kind + ", but a string is required.");
}

platform::Result<std::optional<std::string>> JsonRequestObject::optionalString(const std::string& key) const {
  auto found = fields_.find(key);
  if (found == fields_.end() || std::holds_alternative<Null>(found->second)) return std::optional<std::string>();
  if (auto* text = std::get_if<std::string>(&found->second)) return std::optional<std::string>(*text);
  std::string kind = std::holds_alternative<double>(found->second) ? "a number" : std::get<Other>(found->second).typeName;
  return Error::withDescription("The request's key \"" + key + "\" holds " + kind + ", but a string or null is expected.");
}

platform::Result<std::optional<double>> JsonRequestObject::optionalNumber(const std::string& key) const {
  auto found = fields_.find(key);
  if (found == fields_.end() || std::holds_alternative<Null>(found->second)) return std::optional<double>();
  if (auto* number = std::get_if<double>(&found->second)) return std::optional<double>(*number);
  std::string kind = std::holds_alternative<std::string>(found->second) ? "a string" : std::get<Other>(found->second).typeName;
  return Error::withDescription("The request's key \"" + key + "\" holds " + kind + ", but a number or null is expected.");
}

}  // namespace speech
