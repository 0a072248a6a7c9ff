// The synthesiser as Kestrune uses it, on the small generated model folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "engines/kokoro/kokoro_engine.h"
#include "engines/kokoro/kokoro_synthesizer.h"
#include "engines/kokoro/tests/kokoro_test_support.h"
#include "engines/tensor/threading.h"
#include "engines/tensor/safetensors.h"
#include "tests/support/child_process.h"

namespace engines::kokoro {
namespace {

namespace fs = std::filesystem;
using testing::smallModel;

// Leaves the four optional arguments of generate unset, so the tests below differ only in text and
// voice.
platform::Result<std::vector<float>> speak(Synthesizer& synthesizer, const std::string& text, const std::string& voice) {
  return synthesizer.generate(text, voice, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

// The model is loaded once and the tests share one synthesizer, so a test that changes its state,
// such as the source noise, has to put it back before it ends.
class KokoroEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tensor::setThreadCount(2);
    auto loaded = loadSynthesizer(smallModel().string(), "kokoro");
    ASSERT_TRUE(loaded.ok()) << loaded.error().description;
    // The static member takes the pointer over from the owning result and keeps the synthesizer
    // for the rest of the process.
    synthesizer_ = loaded.value().release();
  }
  static Synthesizer* synthesizer_;
};

Synthesizer* KokoroEngineTest::synthesizer_ = nullptr;

TEST_F(KokoroEngineTest, SpeaksTextWithTheReferenceDurations) {
  EXPECT_EQ(synthesizer_->sampleRate(), 24000);
  const std::string text = "Hello there. How are you?";
  auto samples = speak(*synthesizer_, text, "af_heart");
  ASSERT_TRUE(samples.ok()) << samples.error().description;
  // The reference ran on this text's phonemes with the source noise off.
  auto reference = tensor::readSafetensorsFile(testing::fixtures() / "reference.safetensors");
  ASSERT_TRUE(reference.ok());
  const tensor::Tensor& audio = reference.value().at("case0.audio");
  EXPECT_EQ(samples.value().size(), static_cast<size_t>(audio.size()));

  auto again = speak(*synthesizer_, text, "af_heart");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), samples.value());  // the same request, the same samples

  // The noise switch belongs to the concrete class. The static_cast checks nothing at run time and
  // relies on the engine name "kokoro" having produced this type.
  auto& kokoro = static_cast<KokoroSynthesizer&>(*synthesizer_);
  kokoro.setSourceNoise(false);
  auto quiet = speak(*synthesizer_, text, "af_heart");
  // Switched back on before the assertions, because ASSERT_TRUE returns from the test at once and
  // would leave the shared synthesizer quiet for later tests.
  kokoro.setSourceNoise(true);
  ASSERT_TRUE(quiet.ok());
  // The correlation reads audio.size() values from both buffers, so a different length has to end
  // the test first.
  ASSERT_EQ(quiet.value().size(), static_cast<size_t>(audio.size()));
  EXPECT_GT(testing::correlation(quiet.value().data(), audio.data(), audio.size()), 0.99);
}

TEST_F(KokoroEngineTest, SpeaksLongTextInChunksInOrder) {
  std::string text;
  // Each repetition is 41 characters with its trailing space, so the text has 574 characters. The
  // assertion on the chunk count below confirms that its phonemes really exceed one chunk.
  for (int i = 0; i < 14; ++i) text += "This sentence is spoken again and again. ";
  auto& kokoro = static_cast<KokoroSynthesizer&>(*synthesizer_);
  auto chunks = kokoro.phonemeChunks(text, "af_heart");
  ASSERT_TRUE(chunks.ok());
  ASSERT_GE(chunks.value().size(), 2u);
  for (const auto& chunk : chunks.value()) {
    EXPECT_LE(chunk.size(), 510u);
    EXPECT_EQ(chunk.back(), U'.');  // cut at sentence ends
  }
  auto whole = speak(*synthesizer_, text, "af_heart");
  ASSERT_TRUE(whole.ok()) << whole.error().description;
  // The first chunk's audio comes first.
  std::string firstText;
  // Each repetition ends in one full stop, so the stops in the first chunk tell how many sentences
  // it holds. Speaking that many sentences alone gives the audio expected at the start of the
  // whole.
  const auto sentences = std::count(chunks.value()[0].begin(), chunks.value()[0].end(), U'.');
  for (auto i = sentences; i > 0; --i)
    firstText += "This sentence is spoken again and again. ";
  auto first = speak(*synthesizer_, firstText, "af_heart");
  ASSERT_TRUE(first.ok());
  // Strictly longer means that audio follows the first chunk, and it keeps the comparison below,
  // which covers only the first part of the whole, inside its buffer.
  ASSERT_GT(whole.value().size(), first.value().size());
  EXPECT_GT(testing::correlation(whole.value().data(), first.value().data(), first.value().size()), 0.9);
}

// Empty text counts as a success with no samples, not as an error.
TEST_F(KokoroEngineTest, EmptyTextGivesNoSamples) {
  auto samples = speak(*synthesizer_, "", "af_heart");
  ASSERT_TRUE(samples.ok());
  EXPECT_TRUE(samples.value().empty());
}

TEST_F(KokoroEngineTest, VoiceFailuresNameTheVoice) {
  // Each row pairs a voice with a fragment that its error must contain. The last voice begins with
  // "a", a letter with a supported language, and still has to be refused for the path parts in it.
  const std::pair<const char*, const char*> table[] = {
      {"af_nobody", "The Kokoro voice \"af_nobody\" does not exist"},
      {"", "The voice name is empty."},
      {"jf_alpha", "Japanese"},
      {"zf_xiaobei", "Mandarin"},
      {"a/../../config", "is not a plain name"},
  };
  for (const auto& [voice, text] : table) {
    auto samples = speak(*synthesizer_, "Hello.", voice);
    ASSERT_FALSE(samples.ok()) << voice;
    EXPECT_NE(samples.error().description.find(text), std::string::npos) << samples.error().description;
  }
}

// Writes a safetensors file with a single tensor: an 8-byte header length, the JSON header, then
// the raw floats. The length and the floats go out in host byte order, which fits the format on a
// little-endian machine. For 32 values the header gives the shape [32] and the data offsets
// [0,128].
void writeSafetensors(const fs::path& file, const std::string& name, const std::vector<float>& values) {
  const std::string header = "{\"" + name + "\":{\"dtype\":\"F32\",\"shape\":[" + std::to_string(values.size()) +
                             "],\"data_offsets\":[0," + std::to_string(4 * values.size()) + "]}}";
  std::ofstream out(file, std::ios::binary);
  const uint64_t length = header.size();
  out.write(reinterpret_cast<const char*>(&length), 8);
  out << header;
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(4 * values.size()));
}

// Both folders get a valid config.json, so the failure has to come from the weights: one folder
// holds only a .pth file, the other a readable safetensors file with one of the needed tensors.
TEST(KokoroLoadTest, FolderFailuresNameWhatIsWrong) {
  const fs::path root = testsupport::makeTemporaryFolder();
  fs::create_directories(root / "pickles");
  fs::copy_file(smallModel() / "config.json", root / "pickles" / "config.json");
  std::ofstream(root / "pickles" / "kokoro-v1_0.pth") << "not read";
  fs::create_directories(root / "partial");
  fs::copy_file(smallModel() / "config.json", root / "partial" / "config.json");
  writeSafetensors(root / "partial" / "kokoro-v1_0.safetensors", "bert_encoder.bias", std::vector<float>(32, 0.0f));

  const std::pair<fs::path, const char*> table[] = {
      {root / "pickles", "holds only PyTorch pickle weights (.pth/.pt), which are never unpickled"},
      {root / "partial", "The Kokoro weights lack the tensor \"bert.embeddings.word_embeddings.weight\"."},
  };
  for (const auto& [folder, text] : table) {
    auto loaded = loadSynthesizer(folder.string(), "kokoro");
    ASSERT_FALSE(loaded.ok()) << folder;
    EXPECT_NE(loaded.error().description.find(text), std::string::npos) << loaded.error().description;
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace engines::kokoro
