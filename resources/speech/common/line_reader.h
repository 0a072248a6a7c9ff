// Reads request lines from a descriptor: any length, line end (LF or CR LF)
// removed, invalid UTF-8 replaced by U+FFFD.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace speech {

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line, blocking until a whole line or the end of input is there.
  // A last line without a line feed is returned before the end. Absent at the
  // end of input or when the descriptor can no longer be read.
  std::optional<std::string> next();

 private:
  bool fill();  // reads more bytes into buffer_; false at end or error
  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;    // first byte of buffer_ not yet returned
  std::size_t scanned_ = 0;  // bytes before this hold no line feed
  bool ended_ = false;
};

}  // namespace speech
