/*
 * Turns a signal into tasks on a serial queue. The constructor blocks the signal and opens two
 * descriptors; activate() starts a thread that polls both, queueing the handler for each signal
 * read and ending once the destructor writes to the stop descriptor.
 */
#include "platform/dispatch/signal_source.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>

namespace dispatch {

SignalSource::SignalSource(int signalNumber, SerialQueue& queue) : signalNumber_(signalNumber), queue_(queue) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signalNumber);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC);
  stopFd_ = eventfd(0, EFD_CLOEXEC);
}

SignalSource::~SignalSource() {
  if (watcher_.joinable()) {
    std::uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    watcher_.join();
  }
  if (signalFd_ >= 0) close(signalFd_);
  if (stopFd_ >= 0) close(stopFd_);
}

void SignalSource::setEventHandler(Task handler) { handler_ = std::move(handler); }

void SignalSource::activate() {
  // A second call, or a descriptor that failed to open, makes this do nothing.
  if (watcher_.joinable() || signalFd_ < 0 || stopFd_ < 0) return;
  watcher_ = startThreadWithSignalsBlocked([this] { watch(); });
}

void SignalSource::watch() {
  pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) continue;  // EINTR
    // Checked first, so stopping wins over a signal that is still waiting.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    signalfd_siginfo info;
    if (::read(signalFd_, &info, sizeof info) != sizeof info) continue;
    // The handler runs later on the queue, possibly after this source is gone.
    if (handler_) queue_.async(handler_);
  }
}

}  // namespace dispatch
