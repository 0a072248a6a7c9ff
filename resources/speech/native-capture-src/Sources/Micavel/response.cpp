/*
 * Writes an answer as one JSON object, in which presence and not value decides whether an optional
 * field appears.
 */
#include "resources/speech/native-capture-src/Sources/Micavel/response.h"

#include "resources/speech/common/json_writer.h"

namespace micavel {

std::string encodeResponse(const Response& response) {
  speech::JsonObjectWriter writer;
  // A "stop" without audio still carries framesWritten 0, because the field is set.
  writer.string("id", response.id)
      .boolean("ok", response.ok)
      .optionalString("error", response.error)
      .optionalString("errorDomain", response.errorDomain)
      .optionalInteger("errorCode", response.errorCode)
      .optionalInteger("framesWritten", response.framesWritten)
      .optionalInteger("engineRestarts", response.engineRestarts)
      .optionalString("captureWarning", response.captureWarning);
  return writer.finish();
}

}  // namespace micavel
