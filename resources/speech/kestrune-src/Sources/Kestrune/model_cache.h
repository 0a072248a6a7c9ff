// The model cache: every Whisper recogniser and Kokoro synthesiser loaded in
// this process, keyed by the request's `model` string exactly as sent, kept
// until the process ends. Entries are added only after a successful load.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/kokoro/kokoro_engine.h"
#include "engines/whisper/whisper_engine.h"
#include "platform/error/error.h"

namespace kestrune {

// What the cache calls on the platform. The defaults are the real engines,
// the audio file reader and setenv; tests substitute their own.
struct ModelLoaders {
  std::function<platform::Result<std::unique_ptr<engines::whisper::Recognizer>>(const std::filesystem::path&)>
      loadWhisper = engines::whisper::loadRecognizer;
  std::function<platform::Result<std::unique_ptr<engines::kokoro::Synthesizer>>(const std::string& model,
                                                                                  const std::string& modelType)>
      loadKokoro = engines::kokoro::loadSynthesizer;
  std::function<platform::Result<std::vector<float>>(const std::filesystem::path&, double sampleRate)> readAudio;
  std::function<void(const std::string& name, const std::string& value)> setEnvironment;

  ModelLoaders();
};

// A file-system path made absolute against the working directory; nothing
// else is expanded (a leading "~" stays a folder name).
std::filesystem::path fileURL(const std::string& path);

// The decoding settings of every transcription: greedy, at most 8192 tokens,
// with the given language (absent: detect).
engines::whisper::DecodingSettings decodingSettings(const std::optional<std::string>& language);

class ModelCache {
 public:
  explicit ModelCache(ModelLoaders loaders = ModelLoaders());

  // The recogniser for `model`, loaded from its folder on first use.
  platform::Result<engines::whisper::Recognizer*> whisperModel(const std::string& model);

  // The synthesiser for `model` (a folder or a repository id). Before every
  // load that misses, HF_HUB_CACHE is set to "<model as a path>/mlx-cache".
  platform::Result<engines::kokoro::Synthesizer*> kokoroModel(const std::string& model);

  // Reads the audio file at 16000 Hz (first channel) and transcribes it with
  // the fixed decoding settings; the text comes back unchanged.
  platform::Result<std::string> transcribe(const std::string& modelPath, const std::string& audioPath,
                                           const std::optional<std::string>& language);

 private:
  ModelLoaders loaders_;
  std::map<std::string, std::unique_ptr<engines::whisper::Recognizer>> whisper_;
  std::map<std::string, std::unique_ptr<engines::kokoro::Synthesizer>> kokoro_;
};

// The process-wide cache, created at its first use.
ModelCache& cache();

}  // namespace kestrune
