// Turns each decoded request into its answer by calling the capture session.
#pragma once

#include <string>

#include "platform/error/error.h"
#include "resources/speech/native-capture-src/Sources/Micavel/capture_session.h"
#include "resources/speech/native-capture-src/Sources/Micavel/request.h"
#include "resources/speech/native-capture-src/Sources/Micavel/response.h"

namespace micavel {

// Matches `operation` exactly; runs on the main thread.
Response handle(const Request& request, CaptureSession& capture);

// Logs "operation failed: " and the rendered error; returns the failure answer.
Response failure(const std::string& id, const platform::Error& error);

}  // namespace micavel
