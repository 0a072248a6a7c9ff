// One request line of the host, and its decoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace micavel {

struct Request {
  std::string id;                          // echoed in the answer, never checked
  std::string operation;                   // "ping", "prepare", "arm", "disarm", "start", "stop"
  std::optional<std::string> outputPath;   // "start": the take file to create
  std::optional<double> since;             // "start": press time, ms since 1970 (UTC)
};

// Absent when the line is not one JSON object, `id` or `operation` is not
// a string, `outputPath` is there and not a string, or `since` is there and
// not a number (null counts as absent). Other keys are ignored.
std::optional<Request> decodeRequest(std::string_view line);

}  // namespace micavel
