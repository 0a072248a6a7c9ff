// The audio engine: the default input of the sound server (PulseAudio, or
// PipeWire through its PulseAudio service) as an input node with one tap.
//
// - The input format is the default source's sample spec (rate, channels),
//   read afresh by each inputFormat() call; 0 channels when the server cannot
//   be reached or has no default source.
// - The tap is a record stream at the tap's format (float samples) on the
//   default source, never moved by the server; its handler gets buffers of
//   the tap's buffer size, regrouped from the server's smaller reads.
// - A configuration change is announced to the observers when the default
//   source changes, when its sample spec changes, when a running stream
//   fails or its source goes away, and when the server connection is lost.
//
// Every method but the destructor is for one controlling thread at a time.
// Tap handlers and observers run on the engine's own thread (the server
// connection's event loop): they must not call back into the engine and
// should only copy and hand work on.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/audio/audio_format.h"
#include "platform/audio/pcm_buffer.h"
#include "platform/error/error.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace platform::audio {

// Domain of the errors of start().
inline constexpr const char* kAudioEngineErrorDomain = "com.apple.coreaudio.avfaudio";

class AudioEngine {
 public:
  using TapHandler = std::function<void(const PcmBuffer& buffer)>;
  using ConfigurationChangeHandler = std::function<void()>;
  using ObserverToken = std::uint64_t;

  // Starts the engine's event thread; connects to nothing yet.
  AudioEngine();
  // Stops the engine and disconnects from the server.
  ~AudioEngine();
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  // The default source's current format; reconnects to the server when the
  // connection was lost.
  AudioFormat inputFormat();

  // Installs the one tap: `handler` gets buffers of about `bufferSize`
  // frames in `format`. Replaces an installed tap.
  void installTap(std::uint32_t bufferSize, AudioFormat format, TapHandler handler);
  // After this returns the tap handler is not called again.
  void removeTap();

  // Connects the record stream to the default source read by the latest
  // inputFormat(). Fails with kAudioEngineErrorDomain and the server's error
  // text when the server is gone, the stream cannot be made or connected,
  // or the stream ended up on another device. Succeeds at once when running.
  Result<void> start();
  // Disconnects the stream; no tap buffer is delivered after it returns.
  void stop();
  bool isRunning();

  // Observers of configuration changes. After removal returns, the observer
  // is not called again.
  ObserverToken addConfigurationChangeObserver(ConfigurationChangeHandler handler);
  void removeConfigurationChangeObserver(ObserverToken token);

 private:
  struct Callbacks;
  friend struct Callbacks;

  bool ensureConnectedLocked();
  void disconnectContextLocked();
  void disconnectStreamLocked();
  void deliverLocked(const float* samples, std::size_t frames);
  void notifyLocked();
  Error startErrorLocked(const std::string& fallback);

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool running_ = false;
  bool contextReady_ = false;  // the current context got as far as ready
  int lastError_ = 0;          // the server error of the latest failure

  // The default source as last read.
  std::string defaultSourceName_;
  std::uint32_t defaultSourceIndex_ = UINT32_MAX;
  AudioFormat defaultSourceFormat_;

  TapHandler tap_;
  std::uint32_t tapBufferSize_ = 0;
  AudioFormat tapFormat_;
  PcmBuffer block_{AudioFormat{}, 0};  // the tap buffer being filled

  std::map<ObserverToken, ConfigurationChangeHandler> observers_;
  ObserverToken nextToken_ = 1;
};

}  // namespace platform::audio
