/*
 * Sends this process real signals and checks that each one runs the handler on the queue's thread.
 */
#include "platform/dispatch/signal_source.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace {

using namespace std::chrono_literals;

TEST(SignalSource, DeliversEachSignalToItsQueueInsteadOfTheDefaultAction) {
  dispatch::SerialQueue queue("test.signal");
  std::thread::id queueThread;
  queue.sync([&] { queueThread = std::this_thread::get_id(); });
  std::atomic<int> delivered{0};
  std::atomic<bool> onQueue{false};
  // SIGUSR1 ends a process by default. Linux still queues an ignored signal while it is blocked,
  // so signalfd sees it.
  signal(SIGUSR1, SIG_IGN);
  dispatch::SignalSource source(SIGUSR1, queue);
  source.setEventHandler([&] {
    onQueue = std::this_thread::get_id() == queueThread;
    ++delivered;
  });
  source.activate();

  kill(getpid(), SIGUSR1);
  // Waits up to about a second before the second signal, because pending signals of the same
  // number merge into one.
  for (int i = 0; i < 200 && delivered.load() < 1; ++i) std::this_thread::sleep_for(5ms);
  kill(getpid(), SIGUSR1);
  for (int i = 0; i < 200 && delivered.load() < 2; ++i) std::this_thread::sleep_for(5ms);
  queue.drain();
  EXPECT_EQ(delivered.load(), 2);
  EXPECT_TRUE(onQueue.load());
}

}  // namespace
