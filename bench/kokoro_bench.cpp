// Kokoro engine speed on a model folder (random weights of the published
// shapes): the real-time factor of the network for utterances of a few
// lengths at several thread counts, with every token held for 3 frames
// (25 ms each) so that runs of the same length cost the same.
//
//   kokoro_bench MODEL_FOLDER [THREADS,...] [PHONEMES,...]
//
// Prints one line per thread count and length, and the peak memory against
// the size of the weights.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engines/kokoro/kokoro_config.h"
#include "engines/kokoro/kokoro_network.h"
#include "engines/kokoro/kokoro_weights.h"
#include "engines/kokoro/voice_pack.h"
#include "engines/tensor/threading.h"

namespace {

using engines::kokoro::Tensor;

// Splits the list at commas, so "1,2,4" gives {1, 2, 4}. An empty string gives an empty list and a
// trailing comma adds nothing, but an item that does not begin with a number makes std::stoi
// throw, and nothing here catches that.
std::vector<int> numbers(const std::string& list) {
  std::vector<int> out;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::stoi(item));
  return out;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kokoro_bench MODEL_FOLDER [THREADS,...] [PHONEMES,...]\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::vector<int> threads = numbers(argc > 2 ? argv[2] : "1,2,4,8");
  const std::vector<int> lengths = numbers(argc > 3 ? argv[3] : "30,100,300");

  auto config = engines::kokoro::readKokoroConfig(folder / "config.json");
  if (!config.ok()) return std::fprintf(stderr, "%s\n", config.error().description.c_str()), 1;
  auto weights = engines::kokoro::KokoroWeights::readFolder(folder);
  if (!weights.ok()) return std::fprintf(stderr, "%s\n", weights.error().description.c_str()), 1;
  auto network = engines::kokoro::KokoroNetwork::build(weights.value(), config.value());
  if (!network.ok()) return std::fprintf(stderr, "%s\n", network.error().description.c_str()), 1;
  // A style row holds two halves of styleDim values each, hence the doubled width.
  auto voice = engines::kokoro::VoicePack::read(folder / "voices" / "af_heart.safetensors", 2 * config.value().styleDim);
  if (!voice.ok()) return std::fprintf(stderr, "%s\n", voice.error().description.c_str()), 1;

  // Token ids come from the model's own vocabulary, so each one is an id the network knows.
  std::vector<int> alphabet;
  for (const auto& [character, id] : config.value().vocab) alphabet.push_back(id);
  for (int threadCount : threads) {
    engines::tensor::setThreadCount(threadCount);
    for (int length : lengths) {
      std::vector<int> ids = {0};
      // The step of 37 mixes the symbols without a random generator, so each run gets the same
      // input. With 100 entries it visits positions 0, 37, 74, 11 and so on. The vocabulary must
      // have at least one entry for the modulo.
      for (int i = 0; i < length; ++i) ids.push_back(alphabet[(i * 37) % alphabet.size()]);
      ids.push_back(0);
      const std::vector<int> durations(ids.size(), 3);
      // The count includes the two boundary zeros: 30 phonemes make 32 ids and 96 frames. The
      // curves have two values per frame, so 192 here.
      const int64_t frames = 3 * static_cast<int64_t>(ids.size());
      Tensor f0({2 * frames}), n({2 * frames});
      // The pitch curve swings between 110 and 190 instead of staying flat.
      for (int64_t i = 0; i < f0.size(); ++i) f0[i] = 150.0f + 40.0f * std::sin(0.05f * static_cast<float>(i));
      const float* style = voice.value().styleFor(length);
      double best = 1e30, bestPredict = 0;
      for (int run = 0; run < 4; ++run) {  // a warm-up, then the best of 3
        const auto start = std::chrono::steady_clock::now();
        // The prediction is timed but its result is dropped. Rendering uses the fixed durations
        // and curves, so the length of the audio does not depend on what random weights predict.
        network.value()->predict(ids, style, 1.0f);
        const auto predicted = std::chrono::steady_clock::now();
        const Tensor audio = network.value()->render(ids, durations, f0, n, style, nullptr);
        const auto end = std::chrono::steady_clock::now();
        // Run 0 is never recorded. The prediction time is taken from the same run as the best
        // total, so the two printed figures belong together; it need not be the shortest
        // prediction seen.
        if (run > 0 && seconds(end - start) < best) {
          best = seconds(end - start);
          bestPredict = seconds(predicted - start);
        }
      }
      // At 600 samples per frame, 96 frames are 57600 samples, or 2.4 s at 24 kHz.
      const double audioSeconds = static_cast<double>(frames) * network.value()->samplesPerFrame() / 24000.0;
      std::printf("threads %2d  phonemes %4d  audio %6.2f s  compute %7.3f s  (text and prosody %5.3f s)  real-time factor %.3f\n",
                  threadCount, length, audioSeconds, best, bestPredict, best / audioSeconds);
    }
  }
  // The iterator does not descend into subfolders, so the files under voices are not counted.
  std::uintmax_t weightBytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".safetensors") weightBytes += entry.file_size();
  // The peak covers the whole process up to this point, over all thread counts and lengths, and
  // Linux reports it in kilobytes.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory %.0f MB; weights file %.0f MB\n", usage.ru_maxrss / 1024.0, weightBytes / 1e6);
  return 0;
}
