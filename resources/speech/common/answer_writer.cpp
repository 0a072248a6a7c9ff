/*
 * Pushes bytes through POSIX write in a loop that both functions share.
 */
#include "resources/speech/common/answer_writer.h"

#include <unistd.h>

#include <cerrno>

namespace speech {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since retrying without progress could spin forever.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool writeAnswerLine(int fd, std::string_view encoded) {
  // A failed first write skips the line feed.
  return writeAll(fd, encoded) && writeAll(fd, "\n");
}

}  // namespace speech
