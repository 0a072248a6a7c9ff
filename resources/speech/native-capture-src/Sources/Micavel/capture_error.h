// The capture worker's own errors (domain "Micavel") and how every error is
// rendered for the host and the log.
#pragma once

#include <string>

#include "platform/error/error.h"

namespace micavel {

inline constexpr const char* kCaptureErrorDomain = "Micavel";

enum class CaptureErrorCode : long {
  noUsableInputFormat = 1,   // "The selected microphone has no usable input format."
  converterUnavailable = 2,  // "Unable to create the microphone format converter."
  missingOutputPath = 3,     // "Missing recording output path."
  unsupportedOperation = 4,  // "Unsupported capture operation."
};

// The error of `code` in the domain "Micavel" with its fixed text.
platform::Error captureError(CaptureErrorCode code);

// The description, then " [", the domain, a blank, the code and "]":
// "Missing recording output path. [Micavel 3]".
std::string describe(const platform::Error& error);

}  // namespace micavel
