/*
 * Loads speech models on first use and hands out plain pointers to them, while the maps keep
 * ownership. The request's model string is the map key as it stands; it is turned into an absolute
 * path only for the Whisper loader and the hub cache variable. Transcription uses the same lookup
 * before it reads any audio, and the first failure is passed on unchanged.
 */
#include "resources/speech/kestrune-src/Sources/Kestrune/model_cache.h"

#include <cstdlib>

#include "platform/audio/audio_file.h"

namespace kestrune {

// The final 1 lets setenv replace a value inherited from the parent process.
ModelLoaders::ModelLoaders()
    : readAudio(platform::audio::readFirstChannel),
      setEnvironment([](const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }) {}

std::filesystem::path fileURL(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::error_code ignored;
  std::filesystem::path folder = std::filesystem::current_path(ignored);
  return path.empty() ? folder : folder / path;
}

// "<model as a path>/mlx-cache": absolute, formed from the string as sent.
static std::string mlxCachePath(const std::string& model) {
  // "/models/kokoro/" loses its trailing slash here. The loop stops at one character, so the root
  // stays "/" and is handled apart, which avoids "//mlx-cache".
  std::string base = fileURL(model).string();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base == "/" ? "/mlx-cache" : base + "/mlx-cache";
}

engines::whisper::DecodingSettings decodingSettings(const std::optional<std::string>& language) {
  engines::whisper::DecodingSettings settings;
  settings.language = language;
  return settings;
}

ModelCache::ModelCache(ModelLoaders loaders) : loaders_(std::move(loaders)) {}

platform::Result<engines::whisper::Recognizer*> ModelCache::whisperModel(const std::string& model) {
  if (auto found = whisper_.find(model); found != whisper_.end()) return found->second.get();
  auto loaded = loaders_.loadWhisper(fileURL(model));
  if (!loaded) return loaded.error();
  // Taken before the move: the map takes over the unique_ptr, but the object keeps its address.
  auto* recognizer = loaded.value().get();
  whisper_.emplace(model, std::move(loaded).value());
  return recognizer;
}

platform::Result<engines::kokoro::Synthesizer*> ModelCache::kokoroModel(const std::string& model) {
  if (auto found = kokoro_.find(model); found != kokoro_.end()) return found->second.get();
  // Must come before the load, which may read the variable. A failed load does not restore the old
  // value.
  loaders_.setEnvironment("HF_HUB_CACHE", mlxCachePath(model));
  auto loaded = loaders_.loadKokoro(model, "kokoro");
  if (!loaded) return loaded.error();
  auto* synthesizer = loaded.value().get();
  kokoro_.emplace(model, std::move(loaded).value());
  return synthesizer;
}

platform::Result<std::string> ModelCache::transcribe(const std::string& modelPath, const std::string& audioPath,
                                                     const std::optional<std::string>& language) {
  auto recognizer = whisperModel(modelPath);
  if (!recognizer) return recognizer.error();
  auto samples = loaders_.readAudio(fileURL(audioPath), 16000);
  if (!samples) return samples.error();
  return recognizer.value()->transcribe(samples.value(), decodingSettings(language));
}

ModelCache& cache() {
  static ModelCache* processCache = new ModelCache;  // lives until the process ends
  return *processCache;
}

}  // namespace kestrune
