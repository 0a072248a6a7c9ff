/*
 * Checks writeAnswerLine against real pipes, one with a slow reader and one whose reading end is
 * closed.
 */
#include "resources/speech/common/answer_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

namespace {

TEST(AnswerWriter, WritesEveryByteThroughAFullPipeThenOneLineFeed) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string answer(4u << 20, 'a');  // far more than a pipe holds
  std::string received;
  std::thread reader([&] {
    char chunk[1000];  // a slow, small reader
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0) received.append(chunk, static_cast<std::size_t>(n));
  });
  EXPECT_TRUE(speech::writeAnswerLine(fds[1], answer));
  // Closing the writing end lets the reader's loop see the end of input; join would otherwise wait
  // forever.
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(received, answer + "\n");
}

TEST(AnswerWriter, ReportsAClosedReader) {
  // Without this, writing to the closed pipe would kill the test process.
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  EXPECT_FALSE(speech::writeAnswerLine(fds[1], "{}"));
  close(fds[1]);
}

}  // namespace
