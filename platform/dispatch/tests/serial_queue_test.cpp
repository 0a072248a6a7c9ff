/*
 * Checks the queue's promises about order, waiting and shutdown. Short sleeps hold the queue's
 * thread busy, so that a missing wait would show up as a wrong value.
 */
#include "platform/dispatch/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace {

TEST(SerialQueue, RunsTasksInSubmissionOrderOnOneOtherThread) {
  dispatch::SerialQueue queue("test.order");
  std::vector<int> order;  // touched by queue tasks only, read after the drain
  std::thread::id queueThread;
  for (int i = 0; i < 100; ++i) {
    queue.async([&, i] {
      // The first task records the thread; the later ones compare against it.
      if (i == 0) queueThread = std::this_thread::get_id();
      EXPECT_EQ(std::this_thread::get_id(), queueThread);
      order.push_back(i);
    });
  }
  queue.drain();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_NE(queueThread, std::this_thread::get_id());
}

TEST(SerialQueue, SyncWaitsForTheTaskAndForEverythingQueuedBefore) {
  dispatch::SerialQueue queue("test.sync");
  std::atomic<int> done{0};
  queue.async([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    done = 1;
  });
  int seenBySync = -1;
  // Without the wait for the earlier task this would read 0, or leave -1 if sync() returned early.
  queue.sync([&] { seenBySync = done.load(); });
  EXPECT_EQ(seenBySync, 1);
}

TEST(SerialQueue, DestructionRunsTheTasksStillQueued) {
  std::atomic<int> ran{0};
  {
    dispatch::SerialQueue queue("test.end");
    // Holds up the ten counting tasks, so they are normally still queued when the destructor
    // starts.
    queue.async([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 10);
}

}  // namespace
