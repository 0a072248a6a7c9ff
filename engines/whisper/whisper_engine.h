// The Whisper speech-recognition engine as Kestrune sees it: load a recogniser
// from a model folder, then transcribe 16000 Hz mono samples with a fixed
// record of decoding settings.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error/error.h"

namespace engines::whisper {

// The decoding settings, in the order the engine takes them. The engine uses
// the temperature (0: greedy), the token limit, and the language; the others
// are carried for completeness and have no effect on greedy decoding.
struct DecodingSettings {
  int maxTokens = 8192;
  float temperature = 0.0f;
  float topP = 0.95f;
  int topK = 0;
  bool verbose = false;
  std::optional<std::string> language;  // code ("de") or name ("german"); absent: detect
  float chunkLength = 1200.0f;
  float minChunkLength = 1.0f;
  float repetitionPenalty = 1.0f;
  int repetitionContextSize = 32;
  std::optional<int> kvBits;
  int kvGroupSize = 64;
  int quantizedKvStart = 0;
};

class Recognizer {
 public:
  virtual ~Recognizer() = default;

  // Transcribes mono samples at 16000 Hz: consecutive 30 s windows, each
  // window's text trimmed, empty windows dropped, the rest joined by blanks.
  // Writes nothing to stdout or stderr.
  virtual platform::Result<std::string> transcribe(const std::vector<float>& samples,
                                                   const DecodingSettings& settings) = 0;
};

// Loads a recogniser from a Hugging Face-format Whisper folder. Tokenizer
// files the folder lacks are fetched into the model-hub cache.
platform::Result<std::unique_ptr<Recognizer>> loadRecognizer(const std::filesystem::path& folder);

}  // namespace engines::whisper
