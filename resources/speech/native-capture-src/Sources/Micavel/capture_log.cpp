/*
 * Builds each log line whole before handing it to descriptor 2, and renders sample rates as text.
 */
#include "resources/speech/native-capture-src/Sources/Micavel/capture_log.h"

#include <charconv>

#include "resources/speech/common/answer_writer.h"

namespace micavel {

void log(std::string_view message) {
  std::string line = "[speech-capture] ";
  line.append(message);
  line.push_back('\n');
  speech::writeAll(2, line);
}

std::string formatSampleRate(double rate) {
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, rate);
  std::string printed(text, result.ptr);
  // 48000 comes out as "48000" and gains ".0"; a point, an exponent, "inf" or "nan" stays as
  // printed.
  if (printed.find_first_of(".eEn") == std::string::npos) printed += ".0";
  return printed;
}

}  // namespace micavel
