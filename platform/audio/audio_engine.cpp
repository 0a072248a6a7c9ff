/*
 * Records from the PulseAudio server's default source on a threaded event loop, whose lock guards
 * the engine's state. Public methods take that lock through LoopLock, while the callbacks and the
 * methods ending in Locked rely on it being held. inputFormat() connects when needed and stores
 * the default source; start() opens a record stream on that stored source, so it fails until
 * inputFormat() has succeeded once. Incoming samples go from streamRead to deliverLocked, which
 * fills block_ and calls the tap.
 */
#include "platform/audio/audio_engine.h"

#include <pulse/pulseaudio.h>

#include <cstring>

namespace platform::audio {

namespace {

// Holds the event loop's lock for a scope.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// Lives on the stack of inputFormat(), which waits for the operation to finish before leaving;
// onServerInfo writes the answer here. An empty name means no default source.
struct ServerQuery {
  pa_threaded_mainloop* loop;
  std::string defaultSource;
};

struct SourceQuery {
  pa_threaded_mainloop* loop;
  bool found = false;
  std::uint32_t index = PA_INVALID_INDEX;
  AudioFormat format;
};

// Needs the loop lock held: the wait releases it while sleeping, which lets the callbacks run and
// signal. The state is checked again after each wake-up because a signal may concern something
// else. A null operation returns at once and leaves the query at its defaults.
void waitForOperation(pa_threaded_mainloop* loop, pa_operation* operation) {
  if (!operation) return;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
  pa_operation_unref(operation);
}

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
  auto* query = static_cast<ServerQuery*>(userdata);
  if (info && info->default_source_name) query->defaultSource = info->default_source_name;
  pa_threaded_mainloop_signal(query->loop, 0);
}

// PulseAudio calls this once per source and then once more with a non-zero endOfList, also on
// failure. Only that last call signals; `found` tells whether a source came before it.
void onSourceInfo(pa_context*, const pa_source_info* info, int endOfList, void* userdata) {
  auto* query = static_cast<SourceQuery*>(userdata);
  if (!endOfList && info) {
    query->found = true;
    query->index = info->index;
    query->format = AudioFormat{static_cast<double>(info->sample_spec.rate), info->sample_spec.channels};
  }
  if (endOfList) pa_threaded_mainloop_signal(query->loop, 0);
}

}  // namespace

// The event loop's callbacks; each runs on the loop's thread with its lock held.
struct AudioEngine::Callbacks {
  static void contextState(pa_context* context, void* userdata) {
    auto* engine = static_cast<AudioEngine*>(userdata);
    // contextReady_ is still false while ensureConnectedLocked() waits for the connection, so a
    // failed attempt is returned to the caller rather than announced to observers.
    if (context == engine->context_ && pa_context_get_state(context) == PA_CONTEXT_FAILED) {
      engine->lastError_ = pa_context_errno(context);
      // A running stream fails right after its context and announces it.
      if (engine->contextReady_ && !engine->running_) engine->notifyLocked();
    }
    // Wakes whoever waits in ensureConnectedLocked(), which then reads the new state itself.
    pa_threaded_mainloop_signal(engine->mainloop_, 0);
  }

  static void streamState(pa_stream* stream, void* userdata) {
    auto* engine = static_cast<AudioEngine*>(userdata);
    pa_stream_state_t state = pa_stream_get_state(stream);
    // running_ becomes true only at the end of a successful start(), so failures while connecting
    // are left to start(). Clearing it here makes one stream failure announce itself once.
    if (stream == engine->stream_ && engine->running_ && !PA_STREAM_IS_GOOD(state)) {
      engine->running_ = false;
      engine->notifyLocked();
    }
    pa_threaded_mainloop_signal(engine->mainloop_, 0);
  }

  static void streamRead(pa_stream* stream, std::size_t, void* userdata) {
    auto* engine = static_cast<AudioEngine*>(userdata);
    std::size_t frameBytes = sizeof(float) * engine->tapFormat_.channelCount;
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      // Zero bytes mean there is nothing to read and nothing to drop. Null data with a non-zero
      // size is a hole in the recording: it is not delivered but must still be dropped to move on.
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      if (data && frameBytes) engine->deliverLocked(static_cast<const float*>(data), bytes / frameBytes);
      pa_stream_drop(stream);
    }
  }

  // Change events carry no details, so the server or the stored source is queried again and the
  // follow-up callback decides whether anything relevant changed. Events of other sources are
  // ignored.
  static void subscription(pa_context* context, pa_subscription_event_type_t event, std::uint32_t index,
                           void* userdata) {
    auto* engine = static_cast<AudioEngine*>(userdata);
    unsigned facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    unsigned type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (type != PA_SUBSCRIPTION_EVENT_CHANGE) return;
    pa_operation* operation = nullptr;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      operation = pa_context_get_server_info(context, serverChanged, engine);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && index == engine->defaultSourceIndex_) {
      operation = pa_context_get_source_info_by_index(context, index, sourceChanged, engine);
    }
    // Gives up only this reference; the request continues and its callback still runs.
    if (operation) pa_operation_unref(operation);
  }

  static void serverChanged(pa_context*, const pa_server_info* info, void* userdata) {
    auto* engine = static_cast<AudioEngine*>(userdata);
    if (!info) return;
    std::string name = info->default_source_name ? info->default_source_name : "";
    // Server events also arrive for other changes, such as a new default sink, and these must not
    // reach the observers.
    if (name == engine->defaultSourceName_) return;
    engine->defaultSourceName_ = name;
    // The stored index belongs to the old source. Until inputFormat() reads the new one, the
    // invalid index keeps source events from matching.
    engine->defaultSourceIndex_ = PA_INVALID_INDEX;
    engine->notifyLocked();
  }

  static void sourceChanged(pa_context*, const pa_source_info* info, int endOfList, void* userdata) {
    auto* engine = static_cast<AudioEngine*>(userdata);
    if (endOfList || !info || info->index != engine->defaultSourceIndex_) return;
    AudioFormat format{static_cast<double>(info->sample_spec.rate), info->sample_spec.channels};
    if (format == engine->defaultSourceFormat_) return;
    // Stored before notifying, so a repeated event with the same format is not announced again.
    engine->defaultSourceFormat_ = format;
    engine->notifyLocked();
  }
};

AudioEngine::AudioEngine() {
  mainloop_ = pa_threaded_mainloop_new();
  pa_threaded_mainloop_set_name(mainloop_, "audio-input");
  pa_threaded_mainloop_start(mainloop_);
}

AudioEngine::~AudioEngine() {
  {
    LoopLock lock(mainloop_);
    disconnectStreamLocked();
    disconnectContextLocked();
  }
  // Stopping joins the loop's thread, which needs the lock to finish; the inner scope has released
  // it by now.
  pa_threaded_mainloop_stop(mainloop_);
  pa_threaded_mainloop_free(mainloop_);
}

// Reuses a ready context; otherwise it discards the stream and context and connects anew, blocking
// until the context is ready or has failed. On failure context_ is null and lastError_ keeps the
// server's code where there was one.
bool AudioEngine::ensureConnectedLocked() {
  if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return true;
  disconnectStreamLocked();
  disconnectContextLocked();
  context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "speech-capture");
  if (!context_) return false;
  pa_context_set_state_callback(context_, Callbacks::contextState, this);
  // NOAUTOSPAWN makes the attempt fail when no server is running instead of launching one.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    lastError_ = pa_context_errno(context_);
    disconnectContextLocked();
    return false;
  }
  for (;;) {
    pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      lastError_ = pa_context_errno(context_);
      disconnectContextLocked();
      return false;
    }
    pa_threaded_mainloop_wait(mainloop_);
  }
  contextReady_ = true;
  pa_context_set_subscribe_callback(context_, Callbacks::subscription, this);
  pa_operation* operation = pa_context_subscribe(
      context_, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE),
      nullptr, nullptr);
  if (operation) pa_operation_unref(operation);
  return true;
}

// The callbacks are cleared first because disconnecting changes the context's state and would
// otherwise call back into the engine. The stream belongs to the context, so callers disconnect it
// beforehand.
void AudioEngine::disconnectContextLocked() {
  if (!context_) return;
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
  contextReady_ = false;
}

void AudioEngine::disconnectStreamLocked() {
  running_ = false;
  // Frames short of a full tap buffer are discarded, so the next stream does not start with old
  // audio.
  block_.setFrameLength(0);
  if (!stream_) return;
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
}

AudioFormat AudioEngine::inputFormat() {
  LoopLock lock(mainloop_);
  if (!ensureConnectedLocked()) return AudioFormat{};
  ServerQuery server{mainloop_, {}};
  waitForOperation(mainloop_, pa_context_get_server_info(context_, onServerInfo, &server));
  if (server.defaultSource.empty()) return AudioFormat{};
  SourceQuery source{mainloop_, false, PA_INVALID_INDEX, AudioFormat{}};
  waitForOperation(mainloop_,
                   pa_context_get_source_info_by_name(context_, server.defaultSource.c_str(), onSourceInfo, &source));
  if (!source.found) return AudioFormat{};
  // Written only after both queries succeeded: a failed read keeps the previously stored source,
  // which start() would still use.
  defaultSourceName_ = server.defaultSource;
  defaultSourceIndex_ = source.index;
  defaultSourceFormat_ = source.format;
  return source.format;
}

void AudioEngine::installTap(std::uint32_t bufferSize, AudioFormat format, TapHandler handler) {
  LoopLock lock(mainloop_);
  tap_ = std::move(handler);
  tapBufferSize_ = bufferSize;
  tapFormat_ = format;
  block_ = PcmBuffer(format, bufferSize);
}

void AudioEngine::removeTap() {
  // Handlers run with this lock held, so a call in progress finishes before the tap is cleared.
  LoopLock lock(mainloop_);
  tap_ = nullptr;
}

// Regroups reads of varying size into full blocks. With a capacity of 1024 and three reads of 480
// frames, the third adds 64, the tap gets the block, and the remaining 416 start the next one. A
// capacity of 0, as before the first installTap(), discards the samples; without that check the
// loop would never end.
void AudioEngine::deliverLocked(const float* samples, std::size_t frames) {
  std::uint32_t channels = tapFormat_.channelCount;
  while (frames > 0 && block_.frameCapacity() > 0) {
    std::size_t room = block_.frameCapacity() - block_.frameLength();
    std::size_t taken = frames < room ? frames : room;
    std::memcpy(block_.samples() + static_cast<std::size_t>(block_.frameLength()) * channels, samples,
                taken * channels * sizeof(float));
    block_.setFrameLength(block_.frameLength() + static_cast<std::uint32_t>(taken));
    samples += taken * channels;
    frames -= taken;
    if (block_.frameLength() == block_.frameCapacity()) {
      if (tap_) tap_(block_);
      block_.setFrameLength(0);
    }
  }
}

void AudioEngine::notifyLocked() {
  // The copy keeps the iteration independent of changes to observers_ while the handlers run.
  auto observers = observers_;
  for (auto& [token, handler] : observers) handler();
}

// Takes the live context's error code, then the one saved in lastError_, which matters after a
// failed connection has already cleared context_. The fallback text is used only when both are 0.
Error AudioEngine::startErrorLocked(const std::string& fallback) {
  int code = context_ ? pa_context_errno(context_) : lastError_;
  if (code == 0) code = lastError_;
  std::string text = code ? pa_strerror(code) : fallback;
  return Error{kAudioEngineErrorDomain, code, text};
}

Result<void> AudioEngine::start() {
  LoopLock lock(mainloop_);
  if (running_ && stream_) return {};
  disconnectStreamLocked();
  if (!ensureConnectedLocked()) return startErrorLocked("The sound server cannot be reached");
  // Without a tap the stream opens in the source's own format.
  AudioFormat format = tap_ ? tapFormat_ : defaultSourceFormat_;
  if (defaultSourceName_.empty() || format.channelCount == 0 || format.channelCount > PA_CHANNELS_MAX) {
    return Error{kAudioEngineErrorDomain, PA_ERR_NOENTITY, "No usable default input"};
  }
  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(format.sampleRate),
                      static_cast<std::uint8_t>(format.channelCount)};
  pa_channel_map map;
  pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  stream_ = pa_stream_new(context_, "microphone", &spec, &map);
  if (!stream_) return startErrorLocked("The record stream cannot be made");
  pa_stream_set_state_callback(stream_, Callbacks::streamState, this);
  pa_stream_set_read_callback(stream_, Callbacks::streamRead, this);
  std::uint32_t tapFrames = tap_ ? tapBufferSize_ : 2048;
  // For the fields other than fragsize, -1 leaves the choice to the server. fragsize is in bytes:
  // 2048 stereo float frames make 2048 * 8 = 16384. ADJUST_LATENCY lets the server tune the
  // source's latency towards it.
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = static_cast<std::uint32_t>(-1);
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.minreq = static_cast<std::uint32_t>(-1);
  attributes.fragsize = tapFrames * static_cast<std::uint32_t>(pa_frame_size(&spec));
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(stream_, defaultSourceName_.c_str(), &attributes, flags) < 0) {
    // Built before the teardown, whose calls use the same context and may replace its error code.
    Error failure = startErrorLocked("The record stream cannot be connected");
    disconnectStreamLocked();
    return failure;
  }
  while (pa_stream_get_state(stream_) == PA_STREAM_CREATING) pa_threaded_mainloop_wait(mainloop_);
  if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
    Error failure = startErrorLocked("The record stream failed");
    disconnectStreamLocked();
    return failure;
  }
  const char* device = pa_stream_get_device_name(stream_);
  // A ready stream can still sit on a different source than the one asked for, so the device name
  // is compared before success is reported.
  if (!device || defaultSourceName_ != device) {
    std::string text = std::string("The record stream was connected to ") + (device ? device : "no device") +
                       " instead of the default input " + defaultSourceName_;
    disconnectStreamLocked();
    return Error{kAudioEngineErrorDomain, PA_ERR_INVALID, text};
  }
  // Set last: from here on streamState treats a bad state as a configuration change.
  running_ = true;
  return {};
}

void AudioEngine::stop() {
  LoopLock lock(mainloop_);
  disconnectStreamLocked();
}

bool AudioEngine::isRunning() {
  LoopLock lock(mainloop_);
  return running_ && stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
}

AudioEngine::ObserverToken AudioEngine::addConfigurationChangeObserver(ConfigurationChangeHandler handler) {
  LoopLock lock(mainloop_);
  // Tokens count upwards and are not reused, so removing an old token again erases nothing and
  // cannot hit a later observer.
  ObserverToken token = nextToken_++;
  observers_.emplace(token, std::move(handler));
  return token;
}

void AudioEngine::removeConfigurationChangeObserver(ObserverToken token) {
  LoopLock lock(mainloop_);
  observers_.erase(token);
}

}  // namespace platform::audio
