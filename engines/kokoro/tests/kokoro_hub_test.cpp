// A model named by a repository id: config.json, the weights and each voice
// downloaded on first use from the hub at HF_ENDPOINT (a stand-in on
// 127.0.0.1) into the hub cache.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engines/kokoro/kokoro_engine.h"
#include "engines/kokoro/tests/kokoro_test_support.h"
#include "engines/tensor/threading.h"
#include "platform/hub/tests/hub_test_server.h"
#include "tests/support/child_process.h"

namespace engines::kokoro {
namespace {

namespace fs = std::filesystem;

// The text is fixed so that the samples of two synthesizers can be compared directly.
platform::Result<std::vector<float>> speak(Synthesizer& synthesizer, const std::string& voice) {
  return synthesizer.generate("Hello there.", voice, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

// One test walks through the whole sequence, because each step depends on what is already in the
// cache: load, first use of a voice, a missing voice, a missing repository.
TEST(KokoroHubTest, DownloadsTheModelAndEachVoiceOnFirstUse) {
  tensor::setThreadCount(2);
  const fs::path root = testsupport::makeTemporaryFolder();
  // The folders below "served" spell out the repository id that is loaded later,
  // test/kokoro-small.
  const fs::path served = root / "served" / "test" / "kokoro-small";
  fs::create_directories(served);
  fs::copy(testing::smallModel(), served, fs::copy_options::recursive);
  platform::hub::testing::HubTestServer server(root / "served", root / "requests.log");
  ASSERT_FALSE(server.endpoint().empty());
  // The first use of the hub cache in this process fixes its folder.
  setenv("HF_HUB_CACHE", (root / "cache").c_str(), 1);
  // Both variables have to be set before the first load. The last argument replaces values
  // inherited from the environment, so the requests go to the local server.
  setenv("HF_ENDPOINT", server.endpoint().c_str(), 1);

  auto fromHub = loadSynthesizer("test/kokoro-small", "kokoro");
  ASSERT_TRUE(fromHub.ok()) << fromHub.error().description;
  // In the hub cache the slash of the repository id becomes "--", and a snapshot folder carries
  // the name of its commit.
  const fs::path snapshot = root / "cache" / "models--test--kokoro-small" / "snapshots" / platform::hub::testing::HubTestServer::kCommit;
  EXPECT_TRUE(fs::exists(snapshot / "config.json"));
  EXPECT_TRUE(fs::exists(snapshot / "kokoro-v1_0.safetensors"));
  // Loading must not fetch voices. Without this check the one after speaking would not show that
  // the first use caused the download.
  EXPECT_FALSE(fs::exists(snapshot / "voices" / "af_heart.safetensors"));

  auto samples = speak(*fromHub.value(), "af_heart");
  ASSERT_TRUE(samples.ok()) << samples.error().description;
  EXPECT_TRUE(fs::exists(snapshot / "voices" / "af_heart.safetensors"));
  auto local = loadSynthesizer(testing::smallModel().string(), "kokoro");
  ASSERT_TRUE(local.ok());
  auto localSamples = speak(*local.value(), "af_heart");
  ASSERT_TRUE(localSamples.ok());
  // Exact equality is fair here: both models have the same files, and the same request gives the
  // same samples.
  EXPECT_EQ(samples.value(), localSamples.value());

  // A missing voice shows only when it is spoken, since loading does not ask for it. The error has
  // to name the voice and the repository and keep the server's status.
  auto missingVoice = speak(*fromHub.value(), "af_nobody");
  ASSERT_FALSE(missingVoice.ok());
  EXPECT_NE(missingVoice.error().description.find("The Kokoro voice \"af_nobody\" does not exist in test/kokoro-small"),
            std::string::npos)
      << missingVoice.error().description;
  EXPECT_NE(missingVoice.error().description.find("404"), std::string::npos) << missingVoice.error().description;

  // A repository that is not served already fails at loading.
  auto missingRepository = loadSynthesizer("test/absent", "kokoro");
  ASSERT_FALSE(missingRepository.ok());
  EXPECT_NE(missingRepository.error().description.find("\"test/absent\" is no Kokoro model folder"), std::string::npos)
      << missingRepository.error().description;
  EXPECT_NE(missingRepository.error().description.find("404"), std::string::npos) << missingRepository.error().description;
  fs::remove_all(root);
}

}  // namespace
}  // namespace engines::kokoro
