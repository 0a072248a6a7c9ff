// One answer to the host, and its encoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace micavel {

// Fields in the order in which they are encoded; absent ones are left out.
struct Response {
  std::string id;
  bool ok = true;
  std::optional<std::string> error;        // failures: describe() of the error
  std::optional<std::string> errorDomain;  // failures
  std::optional<std::int64_t> errorCode;   // failures
  std::optional<std::int64_t> framesWritten;   // "stop"
  std::optional<std::int64_t> engineRestarts;  // "stop"
  std::optional<std::string> captureWarning;   // "stop", when audio was lost
};

// The compact JSON object, without a line end.
std::string encodeResponse(const Response& response);

}  // namespace micavel
