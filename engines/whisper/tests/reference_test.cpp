// The engine against the PyTorch reference of tools/whisper/reference.py on
// the generated models: log-mel features, encoder output and first logits
// within tolerances, greedy token ids, the chosen language and the
// transcript exactly.
//
// The greedy ids can be compared exactly because the reference records the
// smallest gap between the two best logits met while decoding each case;
// the test checks that gap stays above 5e-3, far above the float rounding
// differences of the two computations (the logit tolerance below, 5e-4;
// the differences measured are near 3e-6).
#include <gtest/gtest.h>
#include <simdjson.h>

#include <cmath>
#include <map>

#include "engines/tensor/threading.h"
#include "engines/whisper/recognizer.h"
#include "engines/whisper/tests/test_models.h"
#include "tests/support/child_process.h"

namespace engines::whisper {
namespace {

namespace fs = std::filesystem;

// Each tolerance bounds the largest absolute difference at a sampled value, not an average, so one
// outlier is enough to fail a comparison.
constexpr double kFeatureTolerance = 1e-4;
constexpr double kEncoderTolerance = 2e-4;
constexpr double kLogitTolerance = 5e-4;
// Should the logit tolerance be used up in opposite directions by the two best tokens, their gap
// would shrink by 2 * 5e-4 = 1e-3. A gap above 5e-3 survives that, so both sides still pick the
// same token. Loosening kLogitTolerance towards half of this value would end that guarantee.
constexpr double kSmallestMargin = 5e-3;

// Generating a model starts a Python process, so the models are built and loaded once for the
// suite and shared by its tests. The reference JSON is small work by comparison and is parsed
// again for each test.
class ReferenceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A few threads: CTest may run other tests beside this one.
    engines::tensor::setThreadCount(4);
    folder_ = new fs::path(testsupport::makeTemporaryFolder());
    recognizers_ = new std::map<std::string, std::unique_ptr<WhisperRecognizer>>;
    // The hub address is a loopback port and its folder is new, so loading cannot lean on a public
    // download or on files cached by an earlier run.
    platform::hub::HubClient offline("http://127.0.0.1:9", *folder_ / "hub");
    for (const char* name : {"multi", "english", "v3"}) {
      // A fatal assertion leaves this function at once, so the models after the failing one are
      // neither generated nor loaded.
      ASSERT_TRUE(testing::generateModel(name, *folder_ / name));
      auto recognizer = WhisperRecognizer::load(*folder_ / name, offline);
      ASSERT_TRUE(recognizer.ok()) << recognizer.error().description;
      (*recognizers_)[name] = std::move(recognizer.value());
    }
  }
  // The recognizers go before the folder they were loaded from, and the path object goes last
  // because remove_all still reads it.
  static void TearDownTestSuite() {
    delete recognizers_;
    fs::remove_all(*folder_);
    delete folder_;
  }
  void SetUp() override {
    // reference_ is only a view into the document held by parser_, so the parser has to be a
    // member that lives as long, and loading another file with it would invalidate the view.
    ASSERT_EQ(parser_.load(testing::fixture("reference.json").string()).get(reference_), simdjson::SUCCESS);
  }

  // Compares every value of a strided sample of `actual` with the reference list.
  static void expectSampled(const float* actual, int64_t count, int64_t stride, simdjson::dom::array expected, double tolerance,
                            const std::string& what) {
    // Expected value k belongs to actual[k * stride]: with a stride of 4, the third expected value
    // is compared with actual[8].
    int64_t index = 0;
    double worst = 0;
    for (auto value : expected) {
      // Stops before reading past the end when the reference list is too long for the output. The
      // assertion leaves this helper only; the calling test carries on with its next check.
      ASSERT_LT(index, count) << what;
      worst = std::max(worst, std::abs(actual[index] - value.get_double().value()));
      index += stride;
    }
    EXPECT_LE(worst, tolerance) << what;
  }

  // Adds up in double, since the rounding of a long float sum could exceed the relative 1e-6 that
  // the callers allow.
  static double sum(const Tensor& t) {
    double total = 0;
    for (int64_t i = 0; i < t.size(); ++i) total += t[i];
    return total;
  }

  // Plain pointers let the suite's set-up and tear-down decide when these objects live, instead of
  // static construction and destruction.
  static fs::path* folder_;
  static std::map<std::string, std::unique_ptr<WhisperRecognizer>>* recognizers_;
  simdjson::dom::parser parser_;
  simdjson::dom::element reference_;
};

fs::path* ReferenceTest::folder_ = nullptr;
std::map<std::string, std::unique_ptr<WhisperRecognizer>>* ReferenceTest::recognizers_ = nullptr;

// A language that is missing or null in the case fails the string conversion and becomes nullopt,
// which leaves the choice to detection.
std::optional<std::string> languageSetting(simdjson::dom::element c) {
  std::string_view language;
  if (c["language"].get(language) != simdjson::SUCCESS) return std::nullopt;
  return std::string(language);
}

TEST_F(ReferenceTest, FeaturesEncoderOutputAndFirstLogitsOfTheFirstWindow) {
  const int64_t stride = reference_["sample_stride"].get_int64().value();
  for (auto [name, c] : reference_["cases"].get_object()) {
    // One test loops over all cases, so the trace is what tells in a failure message which case it
    // came from.
    SCOPED_TRACE(std::string(name));
    const auto& recognizer = *recognizers_->at(std::string(c["model"].get_string().value()));
    const auto samples = testing::synthesize(std::string(c["signal"].get_string().value()));
    auto window = c["windows"].at(0);

    // Only the first window is compared here, so longer signals are cut to kWindowSamples, while
    // shorter ones are passed at their own length.
    const Tensor features = recognizer.features(samples.data(), std::min(samples.size(), kWindowSamples));
    // Sums are stored with seven significant digits.
    const double featuresSum = window["features_sum"].get_double().value();
    EXPECT_NEAR(sum(features), featuresSum, 1e-6 * std::abs(featuresSum));
    expectSampled(features.data(), features.size(), stride, window["features"].get_array(), kFeatureTolerance, "features");

    const Tensor audio = recognizer.model().encode(features);
    const double encoderSum = window["encoder_sum"].get_double().value();
    // The relative part vanishes for a sum near zero, and the fixed 1e-2 keeps the check
    // meaningful there: a sum of 100 is allowed 1e-4 + 1e-2 = 0.0101.
    EXPECT_NEAR(sum(audio), encoderSum, 1e-6 * std::abs(encoderSum) + 1e-2);
    // Encoder output and logits are sampled four times as densely as the features. The step must
    // match the one used for the stored lists, or unrelated positions would be compared.
    expectSampled(audio.data(), audio.size(), stride / 4, window["encoder"].get_array(), kEncoderTolerance, "encoder output");

    std::vector<int> prompt;
    for (auto id : c["prompt"].get_array()) prompt.push_back(static_cast<int>(id.get_int64().value()));
    std::vector<float> logits;
    // The returned value is ignored; the logits written through the pointer are what this test
    // needs.
    recognizer.decodeWindow(audio, prompt, 1, &logits);
    expectSampled(logits.data(), static_cast<int64_t>(logits.size()), stride / 4, window["first_logits"].get_array(), kLogitTolerance,
                  "first logits");
  }
}

TEST_F(ReferenceTest, GreedyTokensLanguageAndTranscriptOfEveryWindow) {
  for (auto [name, c] : reference_["cases"].get_object()) {
    SCOPED_TRACE(std::string(name));
    // A narrow margin is reported without ending the loop, so the token comparison below still
    // runs for the case.
    EXPECT_GT(c["smallest_margin"].get_double().value(), kSmallestMargin) << "the reference case is too close to call";
    auto& recognizer = *recognizers_->at(std::string(c["model"].get_string().value()));
    const auto samples = testing::synthesize(std::string(c["signal"].get_string().value()));
    DecodingSettings settings;
    settings.language = languageSetting(c);

    const auto transcription = recognizer.transcribeWindows(samples, settings);
    int64_t language;
    if (c["language_token"].get(language) == simdjson::SUCCESS) {
      EXPECT_EQ(transcription.languageToken, static_cast<int>(language));
    } else {
      // A case without a language token in the reference must leave the engine's token unset too.
      EXPECT_FALSE(transcription.languageToken.has_value());
    }
    std::vector<int> prompt;
    for (auto id : c["prompt"].get_array()) prompt.push_back(static_cast<int>(id.get_int64().value()));
    // The prompt is rebuilt from the token the engine reported, so a wrong language shows up here
    // as well as above.
    EXPECT_EQ(recognizer.prompt(transcription.languageToken), prompt);

    auto windows = c["windows"].get_array();
    // Has to be fatal, because the loop below indexes transcription.windows by the reference's
    // window count.
    ASSERT_EQ(transcription.windows.size(), windows.size());
    size_t index = 0;
    for (auto window : windows) {
      std::vector<int> expected;
      for (auto id : window["tokens"].get_array()) expected.push_back(static_cast<int>(id.get_int64().value()));
      EXPECT_EQ(transcription.windows[index].tokens, expected) << "window " << index;
      ++index;
    }
    // Runs the same samples through the call that returns text, which covers the step from tokens
    // to the joined transcript.
    auto transcript = recognizer.transcribe(samples, settings);
    ASSERT_TRUE(transcript.ok());
    EXPECT_EQ(transcript.value(), std::string(c["transcript"].get_string().value()));
  }
}

TEST_F(ReferenceTest, EmptyLanguageMeansDetection) {
  auto& recognizer = *recognizers_->at("multi");
  const auto samples = testing::synthesize("tones");
  DecodingSettings detect, empty;
  empty.language = "";
  auto detected = recognizer.transcribe(samples, detect);
  auto withEmpty = recognizer.transcribe(samples, empty);
  ASSERT_TRUE(detected.ok() && withEmpty.ok());
  EXPECT_EQ(detected.value(), withEmpty.value());
  // Equal transcripts alone could also come from both calls falling back to one fixed language;
  // the reference's detected token rules that out.
  EXPECT_EQ(recognizer.transcribeWindows(samples, empty).languageToken,
            static_cast<int>(reference_["cases"]["multi-tones-detect"]["language_token"].get_int64().value()));
}

// Empty input counts as success with empty text, not as an error.
TEST_F(ReferenceTest, NoSamplesGiveAnEmptyTranscript) {
  auto transcript = recognizers_->at("multi")->transcribe({}, DecodingSettings{});
  ASSERT_TRUE(transcript.ok());
  EXPECT_EQ(transcript.value(), "");
}

}  // namespace
}  // namespace engines::whisper
