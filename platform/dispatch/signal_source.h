// Signal sources: a signal taken through signalfd, its handler run on a
// serial queue. For the source to see its signal, every thread of the
// process must block it: the constructor blocks it in the calling thread,
// and the threads of this library block all signals. Create signal sources
// on the main thread before starting threads of your own.
#pragma once

#include <memory>

#include "platform/dispatch/serial_queue.h"

namespace dispatch {

class SignalSource {
 public:
  // Blocks `signalNumber` in the calling thread and opens its signalfd.
  // `queue` must outlive the source.
  SignalSource(int signalNumber, SerialQueue& queue);
  // Stops watching; the signal stays blocked.
  ~SignalSource();
  SignalSource(const SignalSource&) = delete;
  SignalSource& operator=(const SignalSource&) = delete;

  // The work to run on the queue, once per delivered signal. Call before
  // activate().
  void setEventHandler(Task handler);
  // Starts delivering.
  void activate();

  int signalNumber() const { return signalNumber_; }

 private:
  void watch();

  int signalNumber_;
  SerialQueue& queue_;
  Task handler_;
  int signalFd_ = -1;
  int stopFd_ = -1;  // eventfd that ends the watching thread
  std::thread watcher_;
};

}  // namespace dispatch
