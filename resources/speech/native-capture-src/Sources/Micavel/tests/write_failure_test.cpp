/*
 * Checks how repeated write failures are logged and reported, without opening an audio device.
 * Standard error is redirected to a temporary file, a hundred failures are recorded on an idle
 * session, and the log text and the result of stop() are compared.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "resources/speech/native-capture-src/Sources/Micavel/capture_session.h"

namespace {

// Sends standard error to a file for the lifetime of the object.
class CapturedStandardError {
 public:
  CapturedStandardError() {
    char name[] = "/tmp/micavel-stderr-XXXXXX";
    int fd = mkstemp(name);
    path_ = name;
    saved_ = dup(2);
    // Replaces descriptor 2 itself, because the log writes to that descriptor and not through a
    // stream. The file stays open through it after fd is closed.
    dup2(fd, 2);
    close(fd);
  }
  ~CapturedStandardError() {
    restore();
    unlink(path_.c_str());
  }
  std::string text() {
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  void restore() {
    // Lets the destructor call this again after an explicit restore.
    if (saved_ < 0) return;
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }

 private:
  std::string path_;
  int saved_ = -1;
};

TEST(RecordWriteFailure, LogsTheFirstFailureAndEveryFiftiethAndKeepsTheLatestText) {
  auto session = micavel::CaptureSession::create();
  CapturedStandardError captured;
  for (int i = 1; i <= 100; ++i) session->recordWriteFailure("failure text " + std::to_string(i));
  std::string log = captured.text();
  captured.restore();
  EXPECT_EQ(log,
            "[speech-capture] failure text 1 (failure 1)\n"
            "[speech-capture] failure text 50 (failure 50)\n"
            "[speech-capture] failure text 100 (failure 100)\n");
  // No take was ever started, so the counters stand and the latest text is the warning.
  auto stopped = session->stop();
  EXPECT_EQ(stopped.frames, 0);
  EXPECT_EQ(stopped.restarts, 0);
  // An absent warning would fail this comparison too.
  EXPECT_EQ(stopped.warning, "the microphone recording lost audio: failure text 100");
}

}  // namespace
