// The Kokoro synthesiser: text through the espeak-ng front end, in chunks
// the network takes at once, spoken with a voice pack loaded on first use.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engines/kokoro/kokoro_config.h"
#include "engines/kokoro/kokoro_engine.h"
#include "engines/kokoro/kokoro_network.h"
#include "engines/kokoro/model_files.h"
#include "engines/kokoro/voice_pack.h"

namespace engines::kokoro {

class KokoroSynthesizer : public Synthesizer {
 public:
  // Reads config.json and the weights through `files`.
  static platform::Result<std::unique_ptr<KokoroSynthesizer>> load(std::unique_ptr<ModelFiles> files);

  // 24000: the vocoder's rate, which config.json does not carry.
  int sampleRate() const override { return 24000; }

  // The reference audio, reference text and language are not used: the
  // voice's first letter picks the language. Only settings->speed is read.
  // The source noise comes from a generator seeded afresh for each call, so
  // the same call gives the same samples.
  platform::Result<std::vector<float>> generate(const std::string& text, const std::string& voice,
                                                const std::optional<std::vector<float>>& referenceAudio,
                                                const std::optional<std::string>& referenceText,
                                                const std::optional<std::string>& language,
                                                const std::optional<GenerationSettings>& settings) override;

  // Turns the source noise off (or on again), for comparisons with a
  // reference computed without it.
  void setSourceNoise(bool on) { sourceNoise_ = on; }

  // The phonemes the network gets for `text` and `voice`, chunk by chunk.
  platform::Result<std::vector<std::u32string>> phonemeChunks(const std::string& text, const std::string& voice) const;

 private:
  KokoroSynthesizer(std::unique_ptr<ModelFiles> files, KokoroConfig config, std::unique_ptr<KokoroNetwork> network);

  // The pack of a voice, loaded on its first use.
  platform::Result<const VoicePack*> voicePack(const std::string& voice);

  std::unique_ptr<ModelFiles> files_;
  KokoroConfig config_;
  std::unique_ptr<KokoroNetwork> network_;
  std::map<std::string, VoicePack> voices_;
  bool sourceNoise_ = true;
};

}  // namespace engines::kokoro
