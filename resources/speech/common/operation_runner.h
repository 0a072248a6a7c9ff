// Runs one operation at a time on a worker thread while the calling thread
// waits for its result: the speech workers' loops stay on the main thread and
// hand each request's work to this runner.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace speech {

class OperationRunner {
 public:
  // The runner of this process; its thread lives until the process ends.
  static OperationRunner& shared();

  // Runs `operation` on the worker thread and returns its result. Calls must
  // not overlap (the loops never make two at once).
  template <class Operation>
  auto run(Operation&& operation) -> decltype(operation()) {
    std::optional<decltype(operation())> result;
    runTask([&] { result.emplace(operation()); });
    return std::move(*result);
  }

 private:
  OperationRunner();
  void runTask(std::function<void()> task);
  void serve();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> task_;
  bool done_ = false;
};

}  // namespace speech
