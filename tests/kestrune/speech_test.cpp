// Kestrune through the real engines: "transcribe" on a generated Whisper
// model against the reference transcripts, and "synthesize" on the small
// generated Kokoro model, from its folder and served as a hub repository.
#include <gtest/gtest.h>
#include <simdjson.h>
#include <sndfile.h>

#include <filesystem>

#include "engines/whisper/tests/test_models.h"
#include "platform/hub/tests/hub_test_server.h"
#include "resources/speech/common/json_writer.h"
#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using namespace std::chrono_literals;

fs::path smallKokoro() { return fs::path(std::getenv("QH_SOURCE")) / "engines/kokoro/tests/fixtures/small-model"; }

// "Hello there. How are you?" with af_heart gives exactly this many samples on the small model.
constexpr sf_count_t kReferenceSamples = 82200;

struct WaveFile {
  SF_INFO info{};
  std::vector<float> samples;
};

// A file that cannot be opened gives zeroed info and no samples, so a check of the frame count
// fails in the calling test.
WaveFile readWave(const fs::path& path) {
  WaveFile wave;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &wave.info);
  if (!file) return wave;
  // Room for one float per frame, which is enough for mono only: sf_readf_float stores frames
  // times channels values.
  wave.samples.resize(static_cast<std::size_t>(wave.info.frames));
  sf_readf_float(file, wave.samples.data(), wave.info.frames);
  sf_close(file);
  return wave;
}

// Joins the parts without JSON escaping, so id, model and output must contain no quote or
// backslash. The spoken text is fixed because kReferenceSamples holds for this sentence alone.
std::string synthesize(const std::string& id, const std::string& model, const fs::path& output) {
  return R"({"id":")" + id + R"(","operation":"synthesize","model":")" + model +
         R"(","text":"Hello there. How are you?","output":")" + output.string() + R"("})";
}

class KestruneSpeechTest : public ::testing::Test {
 protected:
  fs::path folder_ = testsupport::makeTemporaryFolder();
  void TearDown() override { fs::remove_all(folder_); }

  // Sends all lines and closes the input before reading an answer; the worker then ends after the
  // last request, which ends the reading loop. The environment and working directory come in
  // through options.
  std::vector<std::string> run(const std::vector<std::string>& lines, ChildProcess::Options options = {}) {
    auto worker = ChildProcess::start(testsupport::programPath("Kestrune"), options);
    for (const auto& line : lines) worker->writeLine(line);
    worker->closeInput();
    std::vector<std::string> answers;
    while (auto answer = worker->readLine(120s)) answers.push_back(*answer);
    EXPECT_EQ(worker->waitForExit(30s), std::optional<int>(0));
    EXPECT_EQ(worker->errorOutput(), "");
    return answers;
  }
};

// The two requests differ only in id and output path and share one worker, so comparing the
// samples also shows whether the first synthesis leaves anything behind that changes the second.
TEST_F(KestruneSpeechTest, SynthesizeWritesTheCompleteFloatWaveBeforeAnswering) {
  auto answers = run({synthesize("s1", smallKokoro().string(), folder_ / "one.wav"),
                      synthesize("s2", smallKokoro().string(), folder_ / "two.wav")});
  // The parentheses around the vector are needed: without them the macro would split its arguments
  // at the commas between the braces.
  ASSERT_EQ(answers, (std::vector<std::string>{R"({"id":"s1","ok":true})", R"({"id":"s2","ok":true})"}));
  WaveFile one = readWave(folder_ / "one.wav"), two = readWave(folder_ / "two.wav");
  EXPECT_EQ(one.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  EXPECT_EQ(one.info.channels, 1);
  EXPECT_EQ(one.info.samplerate, 24000);
  // 82200 frames at 24000 Hz are 3.425 s of speech.
  EXPECT_EQ(one.info.frames, kReferenceSamples);
  EXPECT_EQ(one.samples, two.samples);  // the same request speaks the same samples
}

TEST_F(KestruneSpeechTest, ARepositoryIdIsDownloadedIntoItsMlxCacheFolder) {
  // The path below the served root repeats the repository id, test/kokoro-small, which is how the
  // request can name it.
  const fs::path served = folder_ / "served" / "test" / "kokoro-small";
  fs::create_directories(served);
  fs::copy(smallKokoro(), served, fs::copy_options::recursive);
  platform::hub::testing::HubTestServer server(folder_ / "served", folder_ / "requests.log");
  ASSERT_FALSE(server.endpoint().empty());
  const fs::path work = folder_ / "work";
  fs::create_directories(work);

  ChildProcess::Options options;
  options.workingDirectory = work.string();
  // HF_HUB_CACHE names a folder that does not exist yet. If the worker used the inherited setting,
  // the folder would appear and the last check would fail.
  options.environment = {"HF_ENDPOINT=" + server.endpoint(), "HF_HUB_CACHE=" + (folder_ / "inherited").string()};
  // The output path is relative, so it lands in the worker's working directory, not in that of the
  // test.
  auto answers = run({synthesize("r1", "test/kokoro-small", "out.wav")}, options);
  ASSERT_EQ(answers, (std::vector<std::string>{R"({"id":"r1","ok":true})"}));
  EXPECT_EQ(readWave(work / "out.wav").info.frames, kReferenceSamples);
  // The first load was a Kokoro load: the hub cache is the model's own "mlx-cache" folder.
  EXPECT_TRUE(fs::is_directory(work / "test" / "kokoro-small" / "mlx-cache" / "models--test--kokoro-small"));
  EXPECT_FALSE(fs::exists(folder_ / "inherited"));
}

// Warmup and three transcriptions run in one worker on the same model and audio; only the language
// field varies between the transcriptions.
TEST_F(KestruneSpeechTest, TranscribeAnswersTheReferenceTranscript) {
  const fs::path model = folder_ / "whisper-multi";
  ASSERT_TRUE(engines::whisper::testing::generateModel("multi", model));
  const std::vector<float> tones = engines::whisper::testing::synthesize("tones");
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open((folder_ / "tones.wav").c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  sf_writef_float(file, tones.data(), static_cast<sf_count_t>(tones.size()));
  // Closing completes the WAV header, so it must happen before the worker opens the file.
  sf_close(file);

  // The parser owns the document that reference points into, so it must stay alive as long as
  // transcript is called.
  simdjson::dom::parser parser;
  simdjson::dom::element reference = parser.load(engines::whisper::testing::fixture("reference.json").string());
  auto transcript = [&](const char* name) { return std::string(reference["cases"][name]["transcript"].get_string().value()); };
  // Builds the expected line with the JSON writer, so that characters in a transcript that need
  // escaping are escaped and not pasted in raw.
  auto answer = [](const std::string& id, const std::string& text) {
    return speech::JsonObjectWriter().string("id", id).boolean("ok", true).string("text", text).finish();
  };
  // language is a ready piece of JSON with its leading comma, or empty to leave the field out
  // altogether.
  auto transcribe = [&](const std::string& id, const std::string& language) {
    return R"({"id":")" + id + R"(","operation":"transcribe","model":")" + model.string() + R"(","audio":")" +
           (folder_ / "tones.wav").string() + "\"" + language + "}";
  };
  auto answers = run({R"({"id":"w","operation":"warmup","model":")" + model.string() + R"("})",
                      transcribe("de", R"(,"language":"de")"), transcribe("auto", R"(,"language":"auto")"),
                      transcribe("absent", "")});
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], R"({"id":"w","ok":true})");
  EXPECT_EQ(answers[1], answer("de", transcript("multi-tones-de")));
  EXPECT_EQ(answers[2], answer("auto", transcript("multi-tones-detect")));
  // Compared with the same reference as "auto": a request without a language must behave like one
  // that asks for detection.
  EXPECT_EQ(answers[3], answer("absent", transcript("multi-tones-detect")));
}

}  // namespace
