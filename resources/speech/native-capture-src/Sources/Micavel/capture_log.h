// The capture worker's log on standard error.
#pragma once

#include <string>
#include <string_view>

namespace micavel {

// Writes "[speech-capture] ", `message` and a line feed to standard error as
// one write. Callable from any thread; takes no lock.
void log(std::string_view message);

// A sample rate as the log lines print it: the shortest decimal text that
// reads back as the same double, with ".0" when it is whole (48000.0).
std::string formatSampleRate(double rate);

}  // namespace micavel
