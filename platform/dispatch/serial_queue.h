// A serial task queue: one thread runs the submitted tasks one at a time, in
// the order in which they were submitted.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace dispatch {

using Task = std::function<void()>;

class SerialQueue {
 public:
  // Starts the queue's thread. `label` names the queue (and its thread, cut
  // to the 15 characters the kernel keeps).
  explicit SerialQueue(std::string label);
  // Runs every task already submitted, then ends the thread.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Queues `task` and returns at once.
  void async(Task task);
  // Queues `task` and returns once it has run. Must not be called from a task
  // of this same queue (that would wait for itself).
  void sync(const Task& task);
  // An empty sync: returns once every task submitted before it has finished.
  void drain() { sync([] {}); }

  const std::string& label() const { return label_; }

 private:
  void run();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool ending_ = false;
  std::thread thread_;
};

// Starts a thread with every blockable signal blocked, so that signals are
// only ever taken by signal sources or by the program's own threads.
std::thread startThreadWithSignalsBlocked(std::function<void()> body);

}  // namespace dispatch
