// Timer sources: a one-shot or repeating timer whose handler runs on a serial
// queue. Each source has its own clock thread that only waits and submits.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "platform/dispatch/serial_queue.h"

namespace dispatch {

class TimerSource {
 public:
  using Clock = std::chrono::steady_clock;

  // A suspended timer for `queue`, which must outlive it.
  explicit TimerSource(SerialQueue& queue);
  // Cancels the timer and waits for its clock thread to end.
  ~TimerSource();
  TimerSource(const TimerSource&) = delete;
  TimerSource& operator=(const TimerSource&) = delete;

  // First deadline `delay` from now; then every `interval`, or never again
  // when `interval` is absent. The clock always aims at the deadline itself,
  // which is what a leeway of 0 asks for; a larger leeway is allowed and
  // changes nothing. Call before resume().
  void schedule(Clock::duration delay, std::optional<Clock::duration> interval, Clock::duration leeway);
  // The work to run on the queue at each deadline. Call before resume().
  void setEventHandler(Task handler);
  // Starts the clock.
  void resume();
  // Stops the timer. A handler that is running finishes; no handler starts
  // after cancel() returns when cancel() is called on the timer's queue.
  // A repeating timer whose handler is still queued when the next deadline
  // passes submits it only once.
  void cancel();

 private:
  struct Shared;
  void runClock();

  SerialQueue& queue_;
  std::shared_ptr<Shared> shared_;
  Clock::duration delay_{};
  std::optional<Clock::duration> interval_;
  std::thread clock_;
};

}  // namespace dispatch
