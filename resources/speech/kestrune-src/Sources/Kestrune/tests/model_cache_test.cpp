/*
 * Exercises the model cache with fake loaders, so the checks are about its bookkeeping: which
 * strings count as the same key, which paths the loaders receive, when the hub variable is set and
 * what a failure leaves behind. The tests read the shared Calls record after each step. It is
 * declared before the cache because the fakes refer to it for as long as the cache lives.
 */
#include "resources/speech/kestrune-src/Sources/Kestrune/model_cache.h"

#include <gtest/gtest.h>

#include "platform/hub/cache_location.h"
#include "resources/speech/kestrune-src/Sources/Kestrune/tests/fakes.h"

namespace kestrune {
namespace {

using testing::Calls;

// Expected paths are built from the current folder, so the tests do not depend on where they are
// started.
std::string cwd() { return std::filesystem::current_path().string(); }

TEST(ModelCache, LoadsEachExactStringOnce) {
  Calls calls;
  ModelCache cache(testing::fakeLoaders(calls));
  auto first = cache.whisperModel("models/tiny");
  auto second = cache.whisperModel("models/tiny");
  // The trailing slash names the same folder but makes a different key, so this is a second load
  // with an object of its own: three calls, two loads.
  auto slashed = cache.whisperModel("models/tiny/");
  ASSERT_TRUE(first.ok() && second.ok() && slashed.ok());
  EXPECT_EQ(first.value(), second.value());
  EXPECT_NE(first.value(), slashed.value());
  ASSERT_EQ(calls.whisperLoads.size(), 2u);
  EXPECT_EQ(calls.whisperLoads[0], cwd() + "/models/tiny");  // relative paths against the working folder
  EXPECT_EQ(cache.whisperModel("/abs").ok(), true);
  EXPECT_EQ(calls.whisperLoads[2], "/abs");
  EXPECT_TRUE(cache.kokoroModel("models/tiny").ok());  // the two maps are independent
  EXPECT_EQ(calls.kokoroLoads.size(), 1u);
}

TEST(ModelCache, AFailedLoadIsNotStoredAndIsRetried) {
  Calls calls;
  calls.failWhisper = true;
  calls.failKokoro = true;
  ModelCache cache(testing::fakeLoaders(calls));
  auto failed = cache.whisperModel("m");
  ASSERT_FALSE(failed.ok());
  // The text is the fake's own, so this shows both that the error passes through unchanged and
  // that "m" reached the loader as an absolute path.
  EXPECT_EQ(failed.error().description, "No .safetensors files found in " + cwd() + "/m");
  EXPECT_FALSE(cache.kokoroModel("k").ok());
  calls.failWhisper = calls.failKokoro = false;  // the folder was repaired
  EXPECT_TRUE(cache.whisperModel("m").ok());
  EXPECT_TRUE(cache.kokoroModel("k").ok());
  // One failed and one successful attempt; a stored failure would have left the count at one.
  EXPECT_EQ(calls.whisperLoads.size(), 2u);
  EXPECT_EQ(calls.kokoroLoads.size(), 2u);
}

TEST(ModelCache, PointsTheHubCacheAtTheModelBeforeEveryKokoroMiss) {
  struct Case { std::string model, variable; };
  const Case cases[] = {
      {"/models/kokoro", "/models/kokoro/mlx-cache"},
      {"/models/kokoro/", "/models/kokoro/mlx-cache"},
      {"hexgrad/Kokoro-82M", cwd() + "/hexgrad/Kokoro-82M/mlx-cache"},  // a repository id, taken as a path
      {"~/voices", cwd() + "/~/voices/mlx-cache"},                      // no "~" expansion
  };
  for (const auto& c : cases) {
    Calls calls;
    ModelCache cache(testing::fakeLoaders(calls));
    ASSERT_TRUE(cache.kokoroModel(c.model).ok());
    EXPECT_EQ(calls.environmentAtKokoroLoad.at(0), c.variable);  // set before the load ran
    // A marker that no load writes. If the hit below set the variable again, the marker would be
    // replaced by the model's path.
    calls.hubCacheVariable = "changed";
    ASSERT_TRUE(cache.kokoroModel(c.model).ok());  // a hit sets nothing
    EXPECT_EQ(calls.hubCacheVariable, "changed");
  }
}

// The hub location is fixed by whichever load touches it first.
TEST(ModelCache, TheFirstLoadFixesTheHubCacheLocation) {
  // Both orders are run because the outcome depends on which load asks for the location first.
  for (bool kokoroFirst : {true, false}) {
    Calls calls;
    calls.hubCacheVariable = "/inherited";
    // Looks the variable up in the record, so the location sees what the cache has set by the time
    // it is first asked.
    platform::hub::CacheLocation location([&calls](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "HF_HUB_CACHE") return calls.hubCacheVariable;
      return std::nullopt;
    });
    ModelLoaders loaders = testing::fakeLoaders(calls);
    // The plain fakes are copied out first, since the wrappers take their places in the loaders; a
    // wrapper that called the loader's own member would call itself.
    auto whisper = loaders.loadWhisper;
    auto kokoro = loaders.loadKokoro;
    loaders.loadWhisper = [&, whisper](const std::filesystem::path& p) { location.folder(); return whisper(p); };
    loaders.loadKokoro = [&, kokoro](const std::string& m, const std::string& t) { location.folder(); return kokoro(m, t); };
    ModelCache cache(loaders);
    if (kokoroFirst) {
      ASSERT_TRUE(cache.kokoroModel("/k").ok());
      ASSERT_TRUE(cache.whisperModel("/w").ok());
      EXPECT_EQ(location.folder(), "/k/mlx-cache");
    } else {
      ASSERT_TRUE(cache.whisperModel("/w").ok());
      ASSERT_TRUE(cache.kokoroModel("/k").ok());
      // The cache still sets the variable for the later Kokoro load, but the location was settled
      // during the Whisper load and keeps the inherited folder.
      EXPECT_EQ(calls.hubCacheVariable, "/k/mlx-cache");
      EXPECT_EQ(location.folder(), "/inherited");
    }
  }
}

TEST(ModelCache, TranscribesWithTheFixedSettings) {
  Calls calls;
  ModelCache cache(testing::fakeLoaders(calls));
  auto text = cache.transcribe("m", "take.wav", std::string("de"));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), " raw text ");  // unchanged
  EXPECT_EQ(calls.audioReads.at(0), cwd() + "/take.wav");
  ASSERT_EQ(calls.transcriptions.size(), 1u);
  // decodingSettings fills in only the language, so the other values checked here are the engine's
  // defaults; a changed default shows up in this test.
  const auto& s = calls.transcriptions[0];
  EXPECT_EQ(s.language, std::optional<std::string>("de"));
  EXPECT_EQ(s.maxTokens, 8192);
  EXPECT_EQ(s.temperature, 0.0f);
  EXPECT_EQ(s.topP, 0.95f);
  EXPECT_EQ(s.topK, 0);
  EXPECT_FALSE(s.verbose);
  EXPECT_EQ(s.chunkLength, 1200.0f);
  EXPECT_EQ(s.minChunkLength, 1.0f);
  EXPECT_EQ(s.repetitionPenalty, 1.0f);
  EXPECT_EQ(s.repetitionContextSize, 32);
  EXPECT_FALSE(s.kvBits.has_value());
  EXPECT_EQ(s.kvGroupSize, 64);
  EXPECT_EQ(s.quantizedKvStart, 0);
  EXPECT_EQ(calls.samplesTranscribed.at(0), (std::vector<float>{1, 2, 3}));

  calls.failWhisper = true;  // a load failure ends it before the audio is read
  // Needs a new model name: "m" is already cached and would be found without reaching the failing
  // loader.
  EXPECT_FALSE(cache.transcribe("other", "take.wav", std::nullopt).ok());
  EXPECT_EQ(calls.audioReads.size(), 1u);
}

}  // namespace
}  // namespace kestrune
