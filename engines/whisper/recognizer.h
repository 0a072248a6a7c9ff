// The Whisper recogniser: a loaded model folder and the transcription
// procedure over it. Besides the Recognizer interface it exposes its steps
// (features, encoder, language choice, greedy decoding of one window), which
// the tests compare against reference outputs and the benchmark times.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/whisper/log_mel.h"
#include "engines/whisper/model.h"
#include "engines/whisper/special_tokens.h"
#include "engines/whisper/tokenizer.h"
#include "engines/whisper/whisper_engine.h"
#include "platform/hub/hub_client.h"

namespace engines::whisper {

class WhisperRecognizer : public Recognizer {
 public:
  // Loads a folder; a missing tokenizer.json is fetched through `hub`.
  static platform::Result<std::unique_ptr<WhisperRecognizer>> load(const std::filesystem::path& folder, platform::hub::HubClient& hub);

  platform::Result<std::string> transcribe(const std::vector<float>& samples, const DecodingSettings& settings) override;

  struct Window {
    std::vector<int> tokens;  // decoded after the prompt, end-of-text excluded
    std::string text;         // untrimmed
  };
  struct Transcription {
    std::optional<int> languageToken;  // the one used in every prompt; absent for English-only models
    std::vector<Window> windows;
  };
  // The 30 s windows of the samples, transcribed in order.
  Transcription transcribeWindows(const std::vector<float>& samples, const DecodingSettings& settings) const;

  // Log-mel features [melBins, 3000] of up to 480000 samples.
  Tensor features(const float* samples, size_t count) const { return logMel_.compute(samples, count); }

  const Model& model() const { return *model_; }

  // The language token a setting names, when the model has it; absent for
  // detection (no setting, an empty one, or a language unknown to the model).
  std::optional<int> requestedLanguageToken(const std::optional<std::string>& language) const;

  // The most likely language token after <|startoftranscript|> alone.
  int detectLanguage(const Tensor& encoderOutput) const;

  // <|startoftranscript|>, the language, <|transcribe|>, <|notimestamps|>;
  // English-only models: <|startoftranscript|>, <|notimestamps|>.
  std::vector<int> prompt(std::optional<int> languageToken) const;

  // Greedy decoding of one window: stops at end-of-text, after maxTokens
  // tokens, or when the text context is full. firstLogits, when given,
  // receives the logits after the prompt, before suppression.
  std::vector<int> decodeWindow(const Tensor& encoderOutput, const std::vector<int>& prompt, int maxTokens,
                                std::vector<float>* firstLogits = nullptr) const;

 private:
  WhisperRecognizer(std::unique_ptr<Model> model, Tokenizer tokenizer, SpecialTokens special, TokenSuppression suppression);

  std::unique_ptr<Model> model_;
  Tokenizer tokenizer_;
  SpecialTokens special_;
  TokenSuppression suppression_;
  LogMelExtractor logMel_;
};

}  // namespace engines::whisper
