// Writes one answer line: the encoded bytes in one write, then a single line
// feed in a second write, straight to the descriptor with no buffering. Each
// write completes even when the reader's pipe is full.
#pragma once

#include <string_view>

namespace speech {

// Returns false when the descriptor failed (EPIPE or another error); the
// caller decides whether that ends the process.
bool writeAnswerLine(int fd, std::string_view encoded);

// Writes every byte of `bytes`, retrying partial writes and EINTR.
bool writeAll(int fd, std::string_view bytes);

}  // namespace speech
