// SIGTERM, SIGINT and SIGHUP, handled on the control queue.
#include <signal.h>

#include <cstdlib>

#include "resources/speech/native-capture-src/Sources/Micavel/capture_log.h"
#include "resources/speech/native-capture-src/Sources/Micavel/capture_session.h"

namespace micavel {

void CaptureSession::installSignalHandling() {
  for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    // The default action of these signals would end the process before the handler could decide.
    signal(signalNumber, SIG_IGN);
    auto source = std::make_unique<dispatch::SignalSource>(signalNumber, controlQueue_);
    // Weak, because the session owns the sources that hold this handler.
    std::weak_ptr<CaptureSession> weak = weak_from_this();
    source->setEventHandler([weak, signalNumber] {
      if (auto session = weak.lock()) session->handleSignalLocked(signalNumber);
    });
    source->activate();
    signalSources_.push_back(std::move(source));
  }
}

void CaptureSession::handleSignalLocked(int signalNumber) {
  // Arm and start run on this same queue, so neither can slip in between the test and the exit.
  if (recording_ || armed_) {
    log("ignored signal " + std::to_string(signalNumber) + " while a take is live");
    return;
  }
  log("exiting on signal " + std::to_string(signalNumber));
  std::exit(0);
}

}  // namespace micavel
