// The speech-worker line protocol's records: the request decoded from one
// line, the answer encoded as one line, and the worker's own errors.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace kestrune {

struct WorkerRequest {
  std::string id;
  std::string operation;
  std::string model;
  std::optional<std::string> audio;
  std::optional<std::string> language;
  std::optional<std::string> transcript;
  std::optional<std::string> text;
  std::optional<std::string> voice;
  std::optional<std::string> output;
};

struct WorkerResponse {
  std::string id;
  bool ok = false;
  std::optional<std::string> text;
  std::optional<std::string> error;
};

// Kestrune's own failures; each carries one text.
struct WorkerError {
  static platform::Error missing(const std::string& field) {
    return platform::Error{"Kestrune.WorkerError", 0, "Missing required field: " + field + "."};
  }
  static platform::Error unsupported(const std::string& operation) {
    return platform::Error{"Kestrune.WorkerError", 1, "Unsupported operation: " + operation + "."};
  }
};

// Decodes one line's data: exactly one JSON object; `id`, `operation` and
// `model` required strings; the other six strings or null or missing. Fields
// are read in declaration order and decoding stops at the first that fails.
platform::Result<WorkerRequest> decodeWorkerRequest(std::string_view line);

// Encodes an answer as one compact line (no line feed); absent fields are
// left out.
std::string encodeWorkerResponse(const WorkerResponse& response);

// The failure answer: `ok` false and the failure's description in `error`.
WorkerResponse failureResponse(const std::string& id, const platform::Error& error);

}  // namespace kestrune
