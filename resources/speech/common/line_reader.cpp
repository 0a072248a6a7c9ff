#include "resources/speech/common/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace speech {

bool LineReader::fill() {
  if (ended_) return false;
  // Drop what was already returned before growing the buffer.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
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
    const void* found = buffer_.size() > scanned_
                            ? std::memchr(buffer_.data() + scanned_, '\n', buffer_.size() - scanned_)
                            : nullptr;
    if (found) {
      std::size_t end = static_cast<const char*>(found) - buffer_.data();
      std::size_t length = end - start_;
      if (length > 0 && buffer_[end - 1] == '\r') --length;
      std::string line = replaceInvalidUtf8(std::string_view(buffer_).substr(start_, length));
      start_ = scanned_ = end + 1;
      return line;
    }
    scanned_ = buffer_.size();
    if (!fill()) {
      if (start_ >= buffer_.size()) return std::nullopt;
      std::string line = replaceInvalidUtf8(std::string_view(buffer_).substr(start_));
      start_ = scanned_ = buffer_.size();
      return line;
    }
  }
}

// The length of the valid UTF-8 sequence at the start of `s`, or the length
// of its maximal invalid subpart negated (at least -1).
static long validSequenceLength(const unsigned char* s, std::size_t left) {
  unsigned char b = s[0];
  if (b < 0x80) return 1;
  int need;
  unsigned char low = 0x80, high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    if (static_cast<std::size_t>(i) >= left) return -i;
    unsigned char c = s[i];
    if (c < low || c > high) return -i;
    low = 0x80;
    high = 0xBF;
  }
  return need + 1;
}

std::string replaceInvalidUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0, n = bytes.size();
  // Fast path: most lines are plain ASCII or valid UTF-8.
  std::string out;
  while (i < n) {
    long length = validSequenceLength(s + i, n - i);
    if (length < 0) break;
    i += static_cast<std::size_t>(length);
  }
  if (i == n) return std::string(bytes);
  out.reserve(n + 16);
  out.append(bytes.substr(0, i));
  while (i < n) {
    long length = validSequenceLength(s + i, n - i);
    if (length > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(length)));
      i += static_cast<std::size_t>(length);
    } else {
      out.append("\xEF\xBF\xBD");
      i += static_cast<std::size_t>(-length);
    }
  }
  return out;
}

}  // namespace speech
