/*
 * Drives the operations with decoded requests and checks the answers, the fakes' record and, for
 * synthesis, the file on disk. The engines are fakes, but the wave file is really written and read
 * back. Worker makes its cache on demand and counts the requests for it, which shows whether an
 * operation got past its field checks.
 */
#include "resources/speech/kestrune-src/Sources/Kestrune/operations.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include "resources/speech/kestrune-src/Sources/Kestrune/tests/fakes.h"

namespace kestrune {
namespace {

using testing::Calls;

// The record is declared before the cache, so it is destroyed after the fakes that refer to it.
// The lambda holds this Worker's address, so a Worker must stay where it was created.
struct Worker {
  Calls calls;
  std::unique_ptr<ModelCache> cache;
  int cacheUses = 0;
  WorkerOperations operations{[this]() -> ModelCache& {
    // Counts every request for the cache, not just the one that creates it.
    ++cacheUses;
    if (!cache) cache = std::make_unique<ModelCache>(testing::fakeLoaders(calls));
    return *cache;
  }};

  platform::Result<WorkerResponse> run(WorkerRequest request) { return operations.handle(request); }
};

// Fills only the three required fields; the optional ones start absent, and each test sets those
// it needs.
WorkerRequest request(std::string operation) { return WorkerRequest{"r1", std::move(operation), "model"}; }

TEST(Operations, ChecksFieldsInOrderBeforeTouchingAnyModel) {
  struct Case { WorkerRequest request; std::string error; };
  // Has its text but no output, so it passes the first check of "synthesize" and stops at the
  // second.
  auto synthNoOutput = request("synthesize");
  synthNoOutput.text = "hi";
  const Case cases[] = {
      {request("ping"), "Unsupported operation: ping."},
      {request("Warmup"), "Unsupported operation: Warmup."},
      {request(" cleanup"), "Unsupported operation:  cleanup."},
      {request("transcribe"), "Missing required field: audio."},
      {request("cleanup"), "Missing required field: transcript."},
      {request("synthesize"), "Missing required field: text."},
      {synthNoOutput, "Missing required field: output."},
  };
  for (const auto& c : cases) {
    // A new worker for each case, so the count starts at zero.
    Worker worker;
    auto answer = worker.run(c.request);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().description, c.error);
    EXPECT_EQ(worker.cacheUses, 0) << c.request.operation;
  }
}

TEST(Operations, CleanupNeedsNoModelNorCache) {
  Worker worker;
  auto cleanup = request("cleanup");
  // Cleanup never reads the model name, so an empty one does no harm.
  cleanup.model = "";
  cleanup.transcript = "  hello   world ";
  auto answer = worker.run(cleanup);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value().text, std::optional<std::string>("Hello world."));
  EXPECT_TRUE(answer.value().ok);
  EXPECT_EQ(worker.cacheUses, 0);
}

TEST(Operations, WarmupLoadsOnceAndAnswersWithoutText) {
  Worker worker;
  // The first round loads the model and the second finds it in the cache, hence one load for two
  // answers.
  for (int i = 0; i < 2; ++i) {
    auto answer = worker.run(request("warmup"));
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value().id, "r1");
    EXPECT_FALSE(answer.value().text.has_value());
  }
  EXPECT_EQ(worker.calls.whisperLoads.size(), 1u);
  EXPECT_TRUE(worker.calls.kokoroLoads.empty());
}

TEST(Operations, TranscribePassesTheLanguageAndAnswersTheTextUnchanged) {
  // Pairs of the language sent and the one the engine should get: only the exact "auto" turns into
  // an absent value.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt}, {"auto", std::nullopt}, {"Auto", "Auto"}, {" auto", " auto"}, {"", ""}, {"de", "de"}};
  Worker worker;
  for (const auto& [sent, passed] : cases) {
    auto transcribe = request("transcribe");
    transcribe.audio = "take.wav";
    transcribe.language = sent;
    auto answer = worker.run(transcribe);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer.value().text, std::optional<std::string>(" raw text "));
    EXPECT_EQ(worker.calls.transcriptions.back().language, passed);
  }
}

TEST(Operations, SynthesizeWritesAFloatWaveOfExactlyTheSamples) {
  Worker worker;
  std::string folder = ::testing::TempDir();
  // The process id keeps test runs at the same time from sharing a file.
  std::string path = folder + "/speech-" + std::to_string(::getpid()) + ".wav";
  auto synth = request("synthesize");
  synth.text = "hello";
  synth.output = path;
  ASSERT_TRUE(worker.run(synth).ok());
  // Empty is not absent, so the default voice must not step in.
  synth.voice = "";
  ASSERT_TRUE(worker.run(synth).ok());
  EXPECT_EQ(worker.calls.voices, (std::vector<std::string>{"af_heart", ""}));

  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  // Float samples matter here: the speech contains -2.0, which an integer format could not hold
  // unclipped.
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.samplerate, 24000);
  std::vector<float> samples(static_cast<std::size_t>(info.frames));
  sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  EXPECT_EQ(samples, worker.calls.speech);
  std::filesystem::remove(path);

  synth.output = folder + "/no-such-folder/out.wav";  // the writer's failure, the model stays cached
  auto failed = worker.run(synth);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().description.find("no-such-folder"), std::string::npos);
  // Three synthesis requests but one load: the write fails only after the model has been found in
  // the cache.
  EXPECT_EQ(worker.calls.kokoroLoads.size(), 1u);
}

}  // namespace
}  // namespace kestrune
