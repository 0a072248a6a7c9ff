/*
 * Turns text and a voice name into samples. Loading reads the configuration, then the weights,
 * then builds the network, and keeps the file source because voice packs are fetched through it
 * later. A request goes from text to phoneme chunks, from each chunk to token ids, and from ids,
 * style and speed to audio, which is appended in order. Voice packs stay in a map between
 * requests, so a request may change the object.
 */
#include "engines/kokoro/kokoro_synthesizer.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "engines/kokoro/gaussian_noise.h"
#include "engines/kokoro/phoneme_chunks.h"
#include "engines/kokoro/text_front_end.h"
#include "engines/tensor/threading.h"

namespace engines::kokoro {
namespace {

// The noise seed of every request: the same request gives the same samples.
constexpr uint64_t kNoiseSeed = 0x6B6F6B6F726F;

// Threads for one request: more than 8 gain little on this network.
int requestThreads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)); }

// Letters, digits, '_' and '-' only, so the name stays one path component under "voices/". An
// empty name passes here; generate() has refused it before.
bool isPlainName(const std::string& voice) {
  // The cast matters: isalnum is undefined for a negative char, which a UTF-8 byte can be.
  return std::all_of(voice.begin(), voice.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; });
}

}  // namespace

KokoroSynthesizer::KokoroSynthesizer(std::unique_ptr<ModelFiles> files, KokoroConfig config, std::unique_ptr<KokoroNetwork> network)
    : files_(std::move(files)), config_(std::move(config)), network_(std::move(network)) {}

platform::Result<std::unique_ptr<KokoroSynthesizer>> KokoroSynthesizer::load(std::unique_ptr<ModelFiles> files) {
  auto configFile = files->file("config.json");
  if (!configFile.ok()) return configFile.error();
  auto config = readKokoroConfig(configFile.value());
  if (!config.ok()) return config.error();

  auto folder = files->weightsFolder();
  if (!folder.ok()) return folder.error();
  auto weights = KokoroWeights::readFolder(folder.value());
  if (!weights.ok()) return weights.error();
  auto network = KokoroNetwork::build(weights.value(), config.value());
  if (!network.ok()) return network.error();
  // `files` moves in only now, after its last use above.
  return std::unique_ptr<KokoroSynthesizer>(
      new KokoroSynthesizer(std::move(files), std::move(config).value(), std::move(network).value()));
}

// The pointer leads into voices_. Map nodes do not move, so it stays valid when other voices are
// added.
platform::Result<const VoicePack*> KokoroSynthesizer::voicePack(const std::string& voice) {
  if (auto found = voices_.find(voice); found != voices_.end()) return &found->second;
  if (!isPlainName(voice)) return platform::Error::withDescription("The voice name \"" + voice + "\" is not a plain name.");
  const std::string name = "voices/" + voice + ".safetensors";
  auto file = files_->file(name);
  if (!file.ok())
    return platform::Error::withDescription("The Kokoro voice \"" + voice + "\" does not exist in " + files_->description() + " (" +
                                            file.error().description + ")");
  // The network takes two style halves of styleDim() values each: a dimension of 128 asks for 256.
  auto pack = VoicePack::read(file.value(), 2 * network_->styleDim());
  if (!pack.ok()) return pack.error();
  // Stored only after a successful read, so a failed load leaves no entry and the next call tries
  // again.
  return &(voices_[voice] = std::move(pack).value());
}

platform::Result<std::vector<std::u32string>> KokoroSynthesizer::phonemeChunks(const std::string& text, const std::string& voice) const {
  auto language = voiceLanguage(voice);
  if (!language.ok()) return language.error();
  auto phonemes = textToPhonemes(text, language.value());
  if (!phonemes.ok()) return phonemes.error();
  // Two places are kept for the boundary zeros: 512 tokens leave 510 phonemes. The vocabulary
  // filter runs before the split, so chunk lengths count what becomes ids.
  return splitPhonemes(keepVocabulary(phonemes.value(), config_.vocab), static_cast<size_t>(network_->maxTokens() - 2));
}

platform::Result<std::vector<float>> KokoroSynthesizer::generate(const std::string& text, const std::string& voice,
                                                                 const std::optional<std::vector<float>>&,
                                                                 const std::optional<std::string>&, const std::optional<std::string>&,
                                                                 const std::optional<GenerationSettings>& settings) {
  const float speed = settings ? settings->speed : 1.0f;
  // Written as !(speed > 0) so that NaN, which fails every comparison, is refused too.
  if (!(speed > 0.0f) || !std::isfinite(speed)) return platform::Error::withDescription("The speaking speed must be a positive number.");
  auto language = voiceLanguage(voice);  // refuses an empty name and languages without a front end
  if (!language.ok()) return language.error();
  auto pack = voicePack(voice);
  if (!pack.ok()) return pack.error();
  auto chunks = phonemeChunks(text, voice);
  if (!chunks.ok()) return chunks.error();

  tensor::setThreadCount(requestThreads());
  // Seeded once per call and shared by its chunks, not restarted for each.
  GaussianNoise noise(kNoiseSeed);
  GaussianFill fill;
  // The lambda holds `noise` by reference, so `noise` has to outlive `fill`. With the source noise
  // off, `fill` is passed on unset.
  if (sourceNoise_) fill = [&noise](float* values, int64_t count) { noise.fill(values, count); };
  std::vector<float> samples;
  for (const std::u32string& chunk : chunks.value()) {
    std::vector<int> ids = {0};
    for (char32_t c : chunk) ids.push_back(config_.vocab.at(c));
    ids.push_back(0);
    // The style is picked by the phoneme count without the boundaries: 10 phonemes make 12 ids but
    // ask for styleFor(10).
    const float* style = pack.value()->styleFor(static_cast<int64_t>(chunk.size()));
    const Tensor audio = network_->synthesize(ids, style, speed, fill);
    samples.insert(samples.end(), audio.data(), audio.data() + audio.size());
  }
  return samples;
}

}  // namespace engines::kokoro
