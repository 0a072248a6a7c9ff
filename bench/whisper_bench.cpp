// Whisper engine benchmark: encoder time per window, decoder time per token
// and the real-time factor, at 1, 4 and 8 threads, for random-weight models
// of real shapes, with the whisper.cpp figures (AVX2 build, F16 weights, the
// same machine type) as the yardstick.
//
// Usage: whisper_bench MODELS_FOLDER [size ...]   (sizes: tiny base small)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engines/tensor/threading.h"
#include "engines/whisper/recognizer.h"
#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using engines::whisper::DecoderSession;
using engines::whisper::WhisperRecognizer;
using Clock = std::chrono::steady_clock;

// The name serves both as the command-line word and as the model's subfolder. A thread count with
// no yardstick entry is still measured, but its ratios print as "-".
struct Shape {
  std::string name;
  int dModel, layers, heads;
  // whisper.cpp: encoder ms and decoder ms per token at 4 and 8 threads.
  std::map<int, std::pair<double, double>> yardstick;
};

const std::vector<Shape> kShapes = {
    {"tiny", 384, 4, 6, {{4, {534, 1.17}}, {8, {292, 0.82}}}},
    {"base", 512, 6, 8, {{4, {1125, 1.84}}, {8, {612, 1.42}}}},
    {"small", 768, 12, 12, {{4, {3846, 5.35}}, {8, {2105, 3.50}}}},
};
// The single-thread run has no yardstick entry in any shape, so it shows times without ratios.
constexpr int kThreadCounts[] = {1, 4, 8};
constexpr int kDecodedTokens = 200;
constexpr int kTokensPerWindow = 100;  // assumed speech density for the real-time factor

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's order is kept. The list must not be empty, and an even count
// gives the upper middle value.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Makes the model only when its weights file is absent, so later runs reuse it. After a change to
// a shape or to these arguments, the old folder must be deleted or the old model is measured.
// Returns false when the tool does not exit with 0.
bool generate(const Shape& shape, const fs::path& folder) {
  if (fs::exists(folder / "model.safetensors")) return true;
  testsupport::ChildProcess::Options options;
  options.arguments = {WHISPER_MAKE_MODEL, "--out", folder.string(), "--vocab", "51865", "--dtype", "F16",
                       "--d-model", std::to_string(shape.dModel), "--layers", std::to_string(shape.layers),
                       "--heads", std::to_string(shape.heads)};
  auto tool = testsupport::ChildProcess::start("/usr/bin/python3", options);
  tool->closeInput();
  return tool->waitForExit(std::chrono::minutes(10)) == 0;
}

// A 220 Hz tone whose loudness swells three times a second, plus a weaker 1800 Hz tone, sampled at
// 16 kHz. The peak stays within 0.3 * 1.8 + 0.1 = 0.64, inside the usual range of -1 to 1, and the
// signal is the same on each run.
std::vector<float> speechLikeSignal(size_t count) {
  std::vector<float> samples(count);
  for (size_t n = 0; n < count; ++n) {
    const double t = n / 16000.0;
    samples[n] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) * (1 + 0.8 * std::sin(2 * M_PI * 3 * t)) +
                                    0.1 * std::sin(2 * M_PI * 1800 * t + 0.5));
  }
  return samples;
}

// Milliseconds per token of single-token steps after the prompt.
double decodeMillisecondsPerToken(const WhisperRecognizer& recognizer, const engines::tensor::Tensor& audio) {
  DecoderSession session(recognizer.model(), audio);
  // The prompt is fed before the clock starts, so its cost is not spread over the tokens. The
  // logits are held by pointer because each later step points to the session's newest result.
  auto* logits = &session.feed(recognizer.prompt(50259));
  const auto start = Clock::now();
  for (int i = 0; i < kDecodedTokens; ++i) {
    // Greedy choice among ids 0 to 50256; higher ids are left out of the search. The loop has no
    // other stop condition, so exactly kDecodedTokens steps are timed whatever the random weights
    // prefer.
    const int next = static_cast<int>(std::max_element(logits->begin(), logits->begin() + 50257) - logits->begin());
    logits = &session.feed({next});
  }
  return millisecondsSince(start) / kDecodedTokens;
}

// One 30 s window as a transcription runs it: features, encoder, prompt and
// kTokensPerWindow greedy steps.
double windowMilliseconds(const WhisperRecognizer& recognizer, const std::vector<float>& samples, size_t start) {
  const auto begin = Clock::now();
  // The last window may be shorter than the rest. The start must not lie past the end of the
  // samples, because the unsigned subtraction would wrap to a huge count.
  const size_t count = std::min(engines::whisper::kWindowSamples, samples.size() - start);
  const auto audio = recognizer.model().encode(recognizer.features(samples.data() + start, count));
  recognizer.decodeWindow(audio, recognizer.prompt(50259), kTokensPerWindow);
  return millisecondsSince(begin);
}

// This is a high-water mark of the process, in kilobytes on Linux before the division. It never
// falls, so a later model's figure includes the peaks of the earlier ones.
long peakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: whisper_bench MODELS_FOLDER [tiny|base|small ...]\n");
    return 2;
  }
  const fs::path models = argv[1];
  // With no sizes given the list is empty and every shape runs. A name that matches no shape
  // selects nothing.
  std::vector<std::string> wanted(argv + 2, argv + argc);
  std::printf("Whisper engine, random weights from F16 files, held as half (the encoder widens each matrix for its GEMM);\n"
              "ratio = ours / whisper.cpp on the same shapes (below 1: faster)\n");
  std::printf("%-6s %7s %12s %10s %14s %10s %8s\n", "model", "threads", "encoder ms", "ratio", "decode ms/tok", "ratio", "RTF 60s");
  // 960000 samples, which is two full windows of 30 s.
  const auto sixtySeconds = speechLikeSignal(60 * 16000);
  for (const auto& shape : kShapes) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), shape.name) == wanted.end()) continue;
    const fs::path folder = models / shape.name;
    if (!generate(shape, folder)) {
      std::fprintf(stderr, "could not generate the %s model\n", shape.name.c_str());
      return 1;
    }
    platform::hub::HubClient offline("http://127.0.0.1:9", models / "hub");
    const auto loadStart = Clock::now();
    auto loaded = WhisperRecognizer::load(folder, offline);
    if (!loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().description.c_str());
      return 1;
    }
    const double loadMs = millisecondsSince(loadStart);
    // Refers into the loaded result, which must therefore outlive all the measurements of this
    // shape.
    const auto& recognizer = *loaded.value();
    // Features are computed once, outside the timed part, so the encoder column is the encoder
    // alone. The real-time factor computes them again for each window, as a transcription would.
    const auto features = recognizer.features(sixtySeconds.data(), engines::whisper::kWindowSamples);
    for (int threads : kThreadCounts) {
      engines::tensor::setThreadCount(threads);
      // One untimed pass after each change of thread count keeps first-use costs out of the three
      // timed runs.
      auto audio = recognizer.model().encode(features);  // warm-up
      std::vector<double> encodeRuns;
      for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        // The last result is kept, because the decoder timing below needs an encoded window.
        audio = recognizer.model().encode(features);
        encodeRuns.push_back(millisecondsSince(start));
      }
      const double encodeMs = median(encodeRuns);
      const double tokenMs = decodeMillisecondsPerToken(recognizer, audio);
      // NAN marks a factor that was not measured. It stays so for the tiny shape, and the column
      // then prints "-".
      double rtf = NAN;
      if (shape.name != "tiny") {
        double total = 0;
        for (size_t start = 0; start < sixtySeconds.size(); start += engines::whisper::kWindowSamples)
          total += windowMilliseconds(recognizer, sixtySeconds, start);
        // Both sides are in milliseconds: 6000 ms spent on 60000 ms of audio gives 0.1.
        rtf = total / 60000.0;
      }
      const auto yardstick = shape.yardstick.find(threads);
      char encodeRatio[16] = "-", tokenRatio[16] = "-", rtfText[16] = "-";
      if (yardstick != shape.yardstick.end()) {
        // For the base shape at 4 threads, 900 ms against 1125 ms prints 0.80.
        std::snprintf(encodeRatio, sizeof encodeRatio, "%.2f", encodeMs / yardstick->second.first);
        std::snprintf(tokenRatio, sizeof tokenRatio, "%.2f", tokenMs / yardstick->second.second);
      }
      if (!std::isnan(rtf)) std::snprintf(rtfText, sizeof rtfText, "%.3f", rtf);
      std::printf("%-6s %7d %12.1f %10s %14.2f %10s %8s\n", shape.name.c_str(), threads, encodeMs, encodeRatio, tokenMs, tokenRatio, rtfText);
      // Each row takes long to measure, so it is flushed at once and shows even when the output
      // goes to a file or pipe.
      std::fflush(stdout);
    }
    std::printf("%-6s load %.0f ms, weights file %ld MB, peak resident memory so far %ld MB\n", shape.name.c_str(), loadMs,
                static_cast<long>(fs::file_size(folder / "model.safetensors") >> 20), peakResidentMegabytes());
  }
  std::printf("RTF: processing time / audio time for a 60 s signal, %d decoded tokens per 30 s window.\n", kTokensPerWindow);
  return 0;
}
