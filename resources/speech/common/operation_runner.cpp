/*
 * Passes one task at a time between two threads: runTask stores it and sleeps, serve takes it,
 * runs it and sets done_. Both directions share one mutex and one condition variable.
 */
#include "resources/speech/common/operation_runner.h"

namespace speech {

OperationRunner& OperationRunner::shared() {
  // Never destroyed: the worker thread may still wait on it while the
  // process exits.
  static OperationRunner* runner = new OperationRunner;
  return *runner;
}

OperationRunner::OperationRunner() { std::thread([this] { serve(); }).detach(); }

void OperationRunner::runTask(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  task_ = std::move(task);
  done_ = false;
  changed_.notify_all();
  changed_.wait(lock, [this] { return done_; });
}

void OperationRunner::serve() {
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return static_cast<bool>(task_); });
      task = std::move(task_);
      // Moving from a std::function may leave it non-empty; clearing it keeps the wait above from
      // passing twice for one task.
      task_ = nullptr;
    }
    task();
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }
}

}  // namespace speech
