/*
 * Waits for deadlines on a private thread and hands the handler to the serial queue, where it
 * runs. The clock thread, the queued tasks and cancel() meet in one mutex-guarded block. A queued
 * task looks at the cancelled flag again before it runs, so a cancel made on the queue also stops
 * a task submitted earlier.
 */
#include "platform/dispatch/timer_source.h"

#include <condition_variable>
#include <mutex>

namespace dispatch {

// Held by shared_ptr, since a queued task can outlive the TimerSource.
struct TimerSource::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  bool cancelled = false;
  bool handlerQueued = false;
  Task handler;
};

TimerSource::TimerSource(SerialQueue& queue) : queue_(queue), shared_(std::make_shared<Shared>()) {}

TimerSource::~TimerSource() {
  cancel();
  if (clock_.joinable()) clock_.join();
}

void TimerSource::schedule(Clock::duration delay, std::optional<Clock::duration> interval, Clock::duration) {
  delay_ = delay;
  interval_ = interval;
}

void TimerSource::setEventHandler(Task handler) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->handler = std::move(handler);
}

void TimerSource::resume() {
  if (clock_.joinable()) return;
  clock_ = startThreadWithSignalsBlocked([this] { runClock(); });
}

void TimerSource::cancel() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->cancelled = true;
  }
  shared_->wake.notify_all();
}

void TimerSource::runClock() {
  std::shared_ptr<Shared> shared = shared_;
  Clock::time_point deadline = Clock::now() + delay_;
  std::unique_lock<std::mutex> lock(shared->mutex);
  for (;;) {
    if (shared->wake.wait_until(lock, deadline, [&] { return shared->cancelled; })) return;
    if (!shared->handlerQueued) {
      shared->handlerQueued = true;
      queue_.async([shared] {
        Task handler;
        {
          std::lock_guard<std::mutex> taskLock(shared->mutex);
          // Cleared before the handler runs, so a deadline that passes during a slow run can queue
          // one more.
          shared->handlerQueued = false;
          if (shared->cancelled) return;
          handler = shared->handler;
        }
        // Called without the mutex, so the handler can call cancel() itself without a deadlock.
        if (handler) handler();
      });
    }
    if (!interval_) return;
    // Missed deadlines are skipped but the phase is kept: with the deadline at 100 ms, an interval
    // of 10 ms and now at 125 ms, the next one is 130 ms.
    Clock::time_point now = Clock::now();
    while (deadline <= now) deadline += *interval_;
  }
}

}  // namespace dispatch
