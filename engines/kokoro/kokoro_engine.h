// The Kokoro speech-synthesis engine as Kestrune sees it: load a synthesiser
// for a model string (a local folder or a model-hub repository id), read its
// sample rate, and generate the samples for a text and a voice.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error/error.h"

namespace engines::kokoro {

// Generation settings a caller may pass; Kestrune passes none, and the
// synthesiser then uses its own defaults.
struct GenerationSettings {
  float speed = 1.0f;
};

class Synthesizer {
 public:
  virtual ~Synthesizer() = default;

  // Samples per second of what generate() returns.
  virtual int sampleRate() const = 0;

  // Speaks `text` with the named voice. The reference audio, reference text,
  // language and settings may each be absent.
  virtual platform::Result<std::vector<float>> generate(
      const std::string& text, const std::string& voice,
      const std::optional<std::vector<float>>& referenceAudio,
      const std::optional<std::string>& referenceText,
      const std::optional<std::string>& language,
      const std::optional<GenerationSettings>& settings) = 0;
};

// Loads a synthesiser. `model` is taken as a local folder when, after a
// leading "~" is expanded, it names a folder holding "config.json"; any other
// string is a model-hub repository id. `modelType` is "kokoro".
platform::Result<std::unique_ptr<Synthesizer>> loadSynthesizer(const std::string& model,
                                                               const std::string& modelType);

}  // namespace engines::kokoro
