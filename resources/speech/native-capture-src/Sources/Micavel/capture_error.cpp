/*
 * Builds the capture worker's errors from an enum, whose number becomes the error code, and
 * renders errors of any domain as one text.
 */
#include "resources/speech/native-capture-src/Sources/Micavel/capture_error.h"

namespace micavel {

platform::Error captureError(CaptureErrorCode code) {
  const char* text = "";
  // Without a default case, compilers that check enum switches can warn about a new code that has
  // no text.
  switch (code) {
    case CaptureErrorCode::noUsableInputFormat: text = "The selected microphone has no usable input format."; break;
    case CaptureErrorCode::converterUnavailable: text = "Unable to create the microphone format converter."; break;
    case CaptureErrorCode::missingOutputPath: text = "Missing recording output path."; break;
    case CaptureErrorCode::unsupportedOperation: text = "Unsupported capture operation."; break;
  }
  return platform::Error{kCaptureErrorDomain, static_cast<long>(code), text};
}

std::string describe(const platform::Error& error) {
  return error.description + " [" + error.domain + " " + std::to_string(error.code) + "]";
}

}  // namespace micavel
