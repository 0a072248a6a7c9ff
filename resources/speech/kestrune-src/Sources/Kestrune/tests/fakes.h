// Test doubles for the speech engines and the audio reader, recording what
// the cache hands them.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "resources/speech/kestrune-src/Sources/Kestrune/model_cache.h"

namespace kestrune::testing {

// Both the log and the script of the fakes: most vectors record what arrived, in call order, while
// the flags, the transcript and the speech samples steer the answers. The fakes and loaders keep
// references to it, so it must outlive any cache built from them, and a test may change it between
// calls.
struct Calls {
  std::vector<std::filesystem::path> whisperLoads;
  std::vector<std::string> kokoroLoads;
  std::vector<std::string> environmentAtKokoroLoad;  // HF_HUB_CACHE when each Kokoro load ran
  std::vector<std::filesystem::path> audioReads;
  std::vector<engines::whisper::DecodingSettings> transcriptions;
  std::vector<std::vector<float>> samplesTranscribed;
  std::vector<std::string> voices;
  // Read at each load, so a test can make one attempt fail and the next succeed.
  bool failWhisper = false;
  bool failKokoro = false;
  std::string transcript = " raw text ";
  std::vector<float> speech = {0.5f, -2.0f, 0.25f};  // out of range on purpose: no clipping
  // Receives what the cache would otherwise put into the process environment. Tests also overwrite
  // it to find out whether a later call writes it again.
  std::string hubCacheVariable;
};

// Logs its input, then answers with the transcript as it stands at that moment.
class FakeRecognizer : public engines::whisper::Recognizer {
 public:
  explicit FakeRecognizer(Calls& calls) : calls_(calls) {}
  platform::Result<std::string> transcribe(const std::vector<float>& samples,
                                           const engines::whisper::DecodingSettings& settings) override {
    calls_.samplesTranscribed.push_back(samples);
    calls_.transcriptions.push_back(settings);
    return calls_.transcript;
  }
 private:
  Calls& calls_;
};

// Records only the voice; the text and the remaining arguments are ignored.
class FakeSynthesizer : public engines::kokoro::Synthesizer {
 public:
  explicit FakeSynthesizer(Calls& calls) : calls_(calls) {}
  int sampleRate() const override { return 24000; }
  platform::Result<std::vector<float>> generate(const std::string&, const std::string& voice,
                                                const std::optional<std::vector<float>>&,
                                                const std::optional<std::string>&, const std::optional<std::string>&,
                                                const std::optional<engines::kokoro::GenerationSettings>&) override {
    calls_.voices.push_back(voice);
    return calls_.speech;
  }
 private:
  Calls& calls_;
};

// Replaces all four hooks, so a cache built from the result touches no engine, audio file or real
// environment variable.
inline ModelLoaders fakeLoaders(Calls& calls) {
  ModelLoaders loaders;
  loaders.loadWhisper = [&calls](const std::filesystem::path& folder)
      -> platform::Result<std::unique_ptr<engines::whisper::Recognizer>> {
    // Logged before the failure check, so failed attempts count as loads too.
    calls.whisperLoads.push_back(folder);
    if (calls.failWhisper) return platform::Error::withDescription("No .safetensors files found in " + folder.string());
    return std::unique_ptr<engines::whisper::Recognizer>(new FakeRecognizer(calls));
  };
  loaders.loadKokoro = [&calls](const std::string& model, const std::string& type)
      -> platform::Result<std::unique_ptr<engines::kokoro::Synthesizer>> {
    EXPECT_EQ(type, "kokoro");
    calls.kokoroLoads.push_back(model);
    // A copy made during the load, which shows that the variable was set before the loader ran and
    // not after.
    calls.environmentAtKokoroLoad.push_back(calls.hubCacheVariable);
    if (calls.failKokoro) return platform::Error::withDescription("No such model: " + model + ".");
    return std::unique_ptr<engines::kokoro::Synthesizer>(new FakeSynthesizer(calls));
  };
  loaders.readAudio = [&calls](const std::filesystem::path& path, double rate) -> platform::Result<std::vector<float>> {
    EXPECT_EQ(rate, 16000);
    calls.audioReads.push_back(path);
    // Fixed samples whatever the path, so the audio file need not exist.
    return std::vector<float>{1, 2, 3};
  };
  loaders.setEnvironment = [&calls](const std::string& name, const std::string& value) {
    EXPECT_EQ(name, "HF_HUB_CACHE");
    calls.hubCacheVariable = value;
  };
  return loaders;
}

}  // namespace kestrune::testing
