/*
 * Runs queued tasks on one thread, in order. async() appends under the mutex and wakes run(),
 * which takes one task at a time from the front; sync() is an async() whose caller waits for a
 * flag. Destruction sets ending_, but run() leaves only once the queue is empty.
 */
#include "platform/dispatch/serial_queue.h"

#include <pthread.h>
#include <signal.h>

namespace dispatch {

std::thread startThreadWithSignalsBlocked(std::function<void()> body) {
  sigset_t all, previous;
  sigfillset(&all);
  // A new thread inherits its creator's mask, so blocking before creation leaves no moment in
  // which it could take a signal.
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread thread(std::move(body));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
  thread_ = startThreadWithSignalsBlocked([this] { run(); });
  // Keeps the end of a long label: one of 18 characters loses its first 3.
  pthread_setname_np(thread_.native_handle(), label_.substr(label_.size() > 15 ? label_.size() - 15 : 0).c_str());
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void SerialQueue::async(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void SerialQueue::sync(const Task& task) {
  std::mutex doneMutex;
  std::condition_variable doneSignal;
  bool done = false;
  async([&] {
    task();
    std::lock_guard<std::mutex> lock(doneMutex);
    done = true;
    // Notified under the lock, so the caller cannot return and destroy these locals too early.
    doneSignal.notify_one();
  });
  std::unique_lock<std::mutex> lock(doneMutex);
  doneSignal.wait(lock, [&] { return done; });
}

void SerialQueue::run() {
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return ending_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // ending, and nothing left to run
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs without the mutex, so a task may itself call async().
    task();
  }
}

}  // namespace dispatch
