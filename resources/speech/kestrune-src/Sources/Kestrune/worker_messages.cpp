/*
 * Translates between JSON lines and the worker's records, leaving the syntax to the shared reader
 * and writer. Decoding walks two tables that pair a key with the address of the field it fills, so
 * a new field needs an entry here as well as in the struct.
 */
#include "resources/speech/kestrune-src/Sources/Kestrune/worker_messages.h"

#include "resources/speech/common/json_request.h"
#include "resources/speech/common/json_writer.h"

namespace kestrune {

platform::Result<WorkerRequest> decodeWorkerRequest(std::string_view line) {
  auto parsed = speech::JsonRequestObject::parse(line);
  if (!parsed) return parsed.error();
  const speech::JsonRequestObject& object = parsed.value();

  WorkerRequest request;
  for (auto [key, field] : {std::pair{"id", &request.id}, {"operation", &request.operation}, {"model", &request.model}}) {
    auto value = object.requiredString(key);
    if (!value) return value.error();
    *field = std::move(value).value();
  }
  // An absent field is no error here: a "transcribe" request without audio decodes, and the
  // operation rejects it later.
  for (auto [key, field] : {std::pair{"audio", &request.audio}, {"language", &request.language},
                            {"transcript", &request.transcript}, {"text", &request.text},
                            {"voice", &request.voice}, {"output", &request.output}}) {
    auto value = object.optionalString(key);
    if (!value) return value.error();
    *field = std::move(value).value();
  }
  return request;
}

std::string encodeWorkerResponse(const WorkerResponse& response) {
  return speech::JsonObjectWriter()
      .string("id", response.id)
      .boolean("ok", response.ok)
      .optionalString("text", response.text)
      .optionalString("error", response.error)
      .finish();
}

// Only the description is passed on; the error's domain and code are dropped.
WorkerResponse failureResponse(const std::string& id, const platform::Error& error) {
  return WorkerResponse{id, false, std::nullopt, error.description};
}

}  // namespace kestrune
