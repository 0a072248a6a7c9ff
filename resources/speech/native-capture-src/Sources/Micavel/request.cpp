/*
 * Turns one line of JSON into a Request, or rejects the whole line if one field does not fit.
 */
#include "resources/speech/native-capture-src/Sources/Micavel/request.h"

#include "resources/speech/common/json_request.h"

namespace micavel {

std::optional<Request> decodeRequest(std::string_view line) {
  auto object = speech::JsonRequestObject::parse(line);
  if (!object) return std::nullopt;
  auto id = object.value().requiredString("id");
  auto operation = object.value().requiredString("operation");
  auto outputPath = object.value().optionalString("outputPath");
  auto since = object.value().optionalNumber("since");
  // For outputPath and since this tests the type, not the presence: an absent key passes as an
  // empty optional.
  if (!id || !operation || !outputPath || !since) return std::nullopt;
  return Request{std::move(id).value(), std::move(operation).value(), std::move(outputPath).value(), since.value()};
}

}  // namespace micavel
