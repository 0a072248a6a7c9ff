/*
 * Cuts a byte stream into lines with one growing buffer: next searches for a line feed and calls
 * fill when none is there.
 */
#include "resources/speech/common/line_reader.h"

#include "platform/text/unicode.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace speech {

bool LineReader::fill() {
  if (ended_) return false;
  // Drop what was already returned before growing the buffer.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    // Waiting until half the buffer is used up keeps the moving of bytes cheap over many short
    // lines.
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
  constexpr std::size_t kChunk = 1 << 16;
  std::size_t old = buffer_.size();
  buffer_.resize(old + kChunk);
  ssize_t n;
  do {
    n = ::read(fd_, buffer_.data() + old, kChunk);
  } while (n < 0 && errno == EINTR);
  buffer_.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
  if (n <= 0) ended_ = true;
  return n > 0;
}

std::optional<std::string> LineReader::next() {
  while (true) {
    // The search resumes at scanned_, so a long line arriving in many chunks is not searched again
    // from its start.
    const void* found = buffer_.size() > scanned_
                            ? std::memchr(buffer_.data() + scanned_, '\n', buffer_.size() - scanned_)
                            : nullptr;
    if (found) {
      std::size_t end = static_cast<const char*>(found) - buffer_.data();
      std::size_t length = end - start_;
      // For an empty line, end - 1 would lie before start_, so the length is tested first.
      if (length > 0 && buffer_[end - 1] == '\r') --length;
      std::string line = platform::text::replacingInvalidUtf8(std::string_view(buffer_).substr(start_, length));
      start_ = scanned_ = end + 1;
      return line;
    }
    scanned_ = buffer_.size();
    if (!fill()) {
      if (start_ >= buffer_.size()) return std::nullopt;
      std::string line = platform::text::replacingInvalidUtf8(std::string_view(buffer_).substr(start_));
      start_ = scanned_ = buffer_.size();
      return line;
    }
  }
}

}  // namespace speech
