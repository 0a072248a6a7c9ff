/*
 * Runs a TimerSource against a real SerialQueue and the steady clock, so the checks rest on sleeps
 * with wide margins. Handlers run on the queue's thread, so they count in atomics, and the test
 * thread goes through sync() or drain() before it reads the final counts.
 */
#include "platform/dispatch/timer_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(TimerSource, OneShotFiresOnceOnItsQueueNotBeforeTheDeadline) {
  dispatch::SerialQueue queue("test.timer");
  std::thread::id queueThread;
  queue.sync([&] { queueThread = std::this_thread::get_id(); });
  std::atomic<int> fired{0};
  std::atomic<bool> onQueue{false};
  Clock::time_point firedAt;
  dispatch::TimerSource timer(queue);
  timer.schedule(100ms, std::nullopt, 0ns);
  timer.setEventHandler([&] {
    firedAt = Clock::now();
    onQueue = std::this_thread::get_id() == queueThread;
    ++fired;
  });
  // Taken before resume(), because the clock thread adds the delay to a later now(); the measured
  // gap therefore cannot fall below 100 ms.
  Clock::time_point resumedAt = Clock::now();
  timer.resume();
  std::this_thread::sleep_for(400ms);
  queue.drain();
  EXPECT_EQ(fired.load(), 1);
  EXPECT_TRUE(onQueue.load());
  EXPECT_GE(firedAt - resumedAt, 100ms);
}

TEST(TimerSource, RepeatsAtItsIntervalUntilCancelled) {
  dispatch::SerialQueue queue("test.repeat");
  std::atomic<int> fired{0};
  dispatch::TimerSource timer(queue);
  timer.schedule(50ms, 50ms, 0ns);
  timer.setEventHandler([&] { ++fired; });
  timer.resume();
  std::this_thread::sleep_for(290ms);
  queue.sync([&] { timer.cancel(); });
  int atCancel = fired.load();
  // Deadlines at 50, 100, 150, 200 and 250 ms give 5 runs in 290 ms; one more or less is allowed
  // for scheduling.
  EXPECT_GE(atCancel, 4);
  EXPECT_LE(atCancel, 6);
  std::this_thread::sleep_for(150ms);
  queue.drain();
  EXPECT_EQ(fired.load(), atCancel);
}

TEST(TimerSource, CancelOnTheQueueStopsAHandlerAlreadySubmitted) {
  dispatch::SerialQueue queue("test.cancel");
  std::atomic<int> fired{0};
  dispatch::TimerSource timer(queue);
  timer.schedule(20ms, std::nullopt, 0ns);
  timer.setEventHandler([&] { ++fired; });
  // Hold the queue past the deadline, so that the handler is submitted behind
  // this task, then cancel from the queue before it can run.
  queue.async([&] {
    timer.resume();
    std::this_thread::sleep_for(100ms);
    timer.cancel();
  });
  std::this_thread::sleep_for(200ms);
  queue.drain();
  EXPECT_EQ(fired.load(), 0);
}

TEST(TimerSource, SlowHandlerIsNotQueuedTwice) {
  dispatch::SerialQueue queue("test.slow");
  std::atomic<int> fired{0};
  dispatch::TimerSource timer(queue);
  timer.schedule(10ms, 10ms, 0ns);
  timer.setEventHandler([&] {
    ++fired;
    std::this_thread::sleep_for(100ms);
  });
  timer.resume();
  std::this_thread::sleep_for(350ms);
  queue.sync([&] { timer.cancel(); });
  // One run takes 100 ms and one more may wait behind it, so starts near 10, 110, 210, 310 and 410
  // ms make 5. Submitting at every 10 ms deadline would give far more.
  EXPECT_LE(fired.load(), 5);
}

}  // namespace
