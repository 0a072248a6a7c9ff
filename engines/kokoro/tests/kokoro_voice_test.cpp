// Voice packs on the real Kokoro v1.0 voice data that the npm package
// kokoro-js@1.2.1 ships, converted at test time (never committed).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "engines/kokoro/voice_pack.h"
#include "tests/support/child_process.h"

namespace engines::kokoro {
namespace {

namespace fs = std::filesystem;

// Needs node and the package's voice data. The checks run on real packs, so the expected numbers
// belong to that data and not to the small generated model.
TEST(KokoroVoiceTest, ReadsThePublishedVoicePacks) {
  const fs::path folder = testsupport::makeTemporaryFolder();
  const std::string tool = std::string(std::getenv("QH_SOURCE")) + "/tools/kokoro/kokoro_js_voices.mjs";
  const std::string command = "node '" + tool + "' '" + folder.string() + "' af_heart bf_emma ff_siwis 2>" + (folder / "log").string();
  // The folder is removed first because GTEST_SKIP returns from the test. A failed command skips
  // the test instead of failing it.
  if (std::system(command.c_str()) != 0) {
    fs::remove_all(folder);
    GTEST_SKIP() << "The voice data could not be fetched (npm registry unreachable?): the kokoro-js@1.2.1 package is needed.";
  }

  auto heart = VoicePack::read(folder / "voices" / "af_heart.safetensors", 256);
  ASSERT_TRUE(heart.ok()) << heart.error().description;
  EXPECT_EQ(heart.value().rows(), 510);
  // af_heart's published statistics.
  const tensor::Tensor& styles = heart.value().styles();
  double sum = 0, squares = 0, low = styles[0], high = styles[0];
  for (int64_t i = 0; i < styles.size(); ++i) {
    sum += styles[i];
    squares += static_cast<double>(styles[i]) * styles[i];
    low = std::min<double>(low, styles[i]);
    high = std::max<double>(high, styles[i]);
  }
  const double mean = sum / styles.size();
  EXPECT_NEAR(low, -1.509776, 1e-6);
  EXPECT_NEAR(high, 1.756575, 1e-6);
  EXPECT_NEAR(mean, -0.004483, 1e-6);
  // The standard deviation as the root of the mean square minus the squared mean, which needs only
  // one pass over the 510 * 256 = 130560 values.
  EXPECT_NEAR(std::sqrt(squares / styles.size() - mean * mean), 0.152997, 1e-5);

  // Row n - 1 for n phonemes, held at both ends.
  EXPECT_EQ(heart.value().styleFor(1), styles.data());
  // Comparing addresses shows that styleFor returns a pointer into the pack's own tensor, so it is
  // valid only while that tensor lives. For 10000 phonemes the row would be 9999 and is held at
  // 509, the last of 510.
  EXPECT_EQ(heart.value().styleFor(0), styles.data());
  EXPECT_EQ(heart.value().styleFor(100), styles.data() + 99 * 256);
  EXPECT_EQ(heart.value().styleFor(10000), styles.data() + 509 * 256);

  for (const char* voice : {"bf_emma", "ff_siwis"}) {
    auto pack = VoicePack::read(folder / "voices" / (std::string(voice) + ".safetensors"), 256);
    ASSERT_TRUE(pack.ok()) << pack.error().description;
    EXPECT_EQ(pack.value().rows(), 510);
  }
  // The same file was read with a width of 256 above. Its 130560 values would also divide evenly
  // into 4080 rows of 32, so the row width itself has to be checked, not just the total.
  auto narrow = VoicePack::read(folder / "voices" / "af_heart.safetensors", 32);
  ASSERT_FALSE(narrow.ok());
  EXPECT_NE(narrow.error().description.find("holds no tensor \"voice\" of rows of 32 values"), std::string::npos);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace engines::kokoro
