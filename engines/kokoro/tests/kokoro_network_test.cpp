// The network against the PyTorch reference of the small generated model
// (tools/kokoro/make_kokoro_model.py), with the source noise off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "engines/kokoro/kokoro_config.h"
#include "engines/kokoro/kokoro_network.h"
#include "engines/kokoro/kokoro_weights.h"
#include "engines/kokoro/tests/kokoro_test_support.h"
#include "engines/tensor/conv1d_taps.h"
#include "engines/tensor/threading.h"
#include "engines/tensor/safetensors.h"

namespace engines::kokoro {
namespace {

using testing::fixtures;

double correlation(const Tensor& a, const Tensor& b) { return testing::correlation(a.data(), b.data(), a.size()); }

// The largest absolute difference of two elements at the same position. It goes by the size of a
// and does not compare shapes, so b must hold at least as many values. Two empty tensors give 0.
double maxDifference(const Tensor& a, const Tensor& b) {
  double worst = 0;
  for (int64_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(static_cast<double>(a[i]) - b[i]));
  return worst;
}

// The network and the reference tensors are loaded once for the suite, and the tests share them
// through static pointers.
class KokoroNetworkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tensor::setThreadCount(2);  // the small model gains nothing from more
    const auto folder = fixtures() / "small-model";
    auto config = readKokoroConfig(folder / "config.json");
    ASSERT_TRUE(config.ok()) << config.error().description;
    auto weights = KokoroWeights::readFolder(folder);
    ASSERT_TRUE(weights.ok()) << weights.error().description;
    auto network = KokoroNetwork::build(weights.value(), config.value());
    ASSERT_TRUE(network.ok()) << network.error().description;
    // Calling value() on the moved result lets the owning pointer be taken out of it; release()
    // then leaves the network to the static member.
    network_ = std::move(network).value().release();
    auto reference = tensor::readSafetensorsFile(fixtures() / "reference.safetensors");
    ASSERT_TRUE(reference.ok()) << reference.error().description;
    reference_ = new tensor::NamedTensors(std::move(reference).value());
  }

  // Keys have the form case.stage, such as "case0.f0".
  static const Tensor& ref(const std::string& name) { return reference_->at(name); }

  static KokoroNetwork* network_;
  static tensor::NamedTensors* reference_;
};

KokoroNetwork* KokoroNetworkTest::network_ = nullptr;
tensor::NamedTensors* KokoroNetworkTest::reference_ = nullptr;

// The name is the prefix of the case's keys in the reference, and the voice names the pack file.
// The speed divides the predicted durations, so it has to fit the expected frame counts.
struct Case {
  std::string name, voice;
  float speed;
};

// The stages are checked in the order in which they depend on each other, so the first failure
// shows where the network leaves the reference: ALBERT output, durations, curves, audio from the
// reference curves, then audio from the whole chain.
TEST_F(KokoroNetworkTest, MatchesTheReferenceStageByStage) {
  for (const Case& c : {Case{"case0", "af_heart", 1.0f}, Case{"case1", "bf_emma", 1.25f}}) {
    SCOPED_TRACE(c.name);
    const Tensor& idValues = ref(c.name + ".ids");
    std::vector<int> ids;
    // The reference stores the ids as floats, while the network takes integers.
    for (int64_t i = 0; i < idValues.size(); ++i) ids.push_back(static_cast<int>(idValues[i]));
    auto voice = tensor::readSafetensorsFile(fixtures() / "small-model/voices" / (c.voice + ".safetensors"));
    ASSERT_TRUE(voice.ok());
    const Tensor& pack = voice.value().at("voice");
    // The ids hold two entries more than there are phonemes, and rows count from 0: 12 ids mean 10
    // phonemes and row 9.
    const int64_t row = static_cast<int64_t>(ids.size()) - 3;  // phoneme count - 1
    // The last dimension is the width of a style, so this skips whole rows. The pointer leads into
    // the tensor of the loaded voice, which has to stay alive while the style is in use.
    const float* style = pack.data() + row * pack.dim(-1);

    const Prosody prosody = network_->predict(ids, style, c.speed);
    EXPECT_LT(maxDifference(prosody.albert, ref(c.name + ".bert")), 1e-3);
    const Tensor& frames = ref(c.name + ".frames");
    // Durations are whole frames and must match exactly: one frame more or less would shift all
    // that follows and change the length of the curves and the audio, leaving nothing to compare
    // position by position.
    ASSERT_EQ(prosody.durations.size(), static_cast<size_t>(frames.size()));
    for (int64_t t = 0; t < frames.size(); ++t) EXPECT_EQ(prosody.durations[t], static_cast<int>(frames[t])) << "token " << t;
    EXPECT_LT(maxDifference(prosody.f0, ref(c.name + ".f0")), 0.05);  // Hz
    EXPECT_LT(maxDifference(prosody.n, ref(c.name + ".n")), 1e-3);

    // The audio from the reference curves: the running phase of the source
    // turns the curves' float rounding into phase drift, so the decoder is
    // held to the reference on its own inputs, and the whole chain to a
    // looser bound.
    const Tensor& audio = ref(c.name + ".audio");
    // The null last argument keeps the source noise off, as in the reference. The durations are
    // the predicted ones, already found equal to the reference above.
    const Tensor rendered = network_->render(ids, prosody.durations, ref(c.name + ".f0"), ref(c.name + ".n"), style, nullptr);
    ASSERT_EQ(rendered.size(), audio.size());
    EXPECT_GT(correlation(rendered, audio), 0.999);
    // Here the predicted curves go into the decoder, so their small errors count as well.
    const Tensor synthesized = network_->synthesize(ids, style, c.speed, nullptr);
    ASSERT_EQ(synthesized.size(), audio.size());
    EXPECT_GT(correlation(synthesized, audio), 0.99);
  }
}

}  // namespace
}  // namespace engines::kokoro

namespace engines::kokoro {
namespace {

// Drives the harmonic source alone with an F0 curve from the reference. No prediction error
// enters, so the excitation can be held to a bound on each sample instead of a correlation.
TEST(KokoroSourceTest, ExcitationMatchesTheReferenceThroughUnvoicedFrames) {
  auto weights = KokoroWeights::readFolder(fixtures() / "small-model");
  ASSERT_TRUE(weights.ok());
  const HarmonicSource source = HarmonicSource::load(weights.value(), 300);
  auto reference = tensor::readSafetensorsFile(fixtures() / "reference.safetensors");
  ASSERT_TRUE(reference.ok());
  const Tensor excitation = source.excitation(reference.value().at("source.f0"), nullptr);
  const Tensor& expected = reference.value().at("source.excitation");
  ASSERT_EQ(excitation.size(), expected.size());
  EXPECT_LT(maxDifference(excitation, expected), 1e-3);
}

}  // namespace
}  // namespace engines::kokoro

namespace engines::kokoro {
namespace {

// "x.weight_ih_l0_reverse" -> "x.Wx_backward" and so on; "cnn.i.1.gamma" -> "cnn.i.1.weight".
std::string mlxName(const std::string& name) {
  // The entries match only at the end of a name, and none of them is the end of another, so their
  // order does not matter: a name ending in "_l0_reverse" does not end in "_l0".
  const std::pair<const char*, const char*> renames[] = {
      {".weight_ih_l0_reverse", ".Wx_backward"}, {".weight_hh_l0_reverse", ".Wh_backward"}, {".bias_ih_l0_reverse", ".bias_ih_backward"},
      {".bias_hh_l0_reverse", ".bias_hh_backward"}, {".weight_ih_l0", ".Wx_forward"},     {".weight_hh_l0", ".Wh_forward"},
      {".bias_ih_l0", ".bias_ih_forward"},         {".bias_hh_l0", ".bias_hh_forward"},   {".1.gamma", ".1.weight"},
      {".1.beta", ".1.bias"}};
  for (const auto& [from, to] : renames)
    if (name.ends_with(from)) return name.substr(0, name.size() - std::string(from).size()) + to;
  // A name that matches no entry stays as it is.
  return name;
}

// Renames the tensors of the small model in memory, builds the network from them and expects the
// results of the original names. TextEncoder::load, for example, finds no
// "text_encoder.cnn.0.1.gamma" and takes "text_encoder.cnn.0.1.weight" instead.
TEST(KokoroWeightNamesTest, AcceptsTheNamesOfMlxConversions) {
  tensor::setThreadCount(2);
  auto config = readKokoroConfig(fixtures() / "small-model/config.json");
  auto tensors = tensor::readSafetensorsFile(fixtures() / "small-model/kokoro-v1_0.safetensors");
  auto reference = tensor::readSafetensorsFile(fixtures() / "reference.safetensors");
  ASSERT_TRUE(config.ok() && tensors.ok() && reference.ok());
  tensor::NamedTensors renamed;
  // The values are moved, not copied, so the original map must not be read after this loop.
  for (auto& [name, value] : tensors.value()) renamed[mlxName(name)] = std::move(value);
  // Shows that the renaming took place. If no name had matched, the network would be built from
  // the original names and the test would prove nothing.
  ASSERT_EQ(renamed.count("predictor.shared.Wx_backward"), 1u);
  KokoroWeights weights(std::move(renamed));
  auto network = KokoroNetwork::build(weights, config.value());
  ASSERT_TRUE(network.ok()) << network.error().description;

  const Tensor& idValues = reference.value().at("case0.ids");
  std::vector<int> ids;
  for (int64_t i = 0; i < idValues.size(); ++i) ids.push_back(static_cast<int>(idValues[i]));
  auto voice = tensor::readSafetensorsFile(fixtures() / "small-model/voices/af_heart.safetensors");
  ASSERT_TRUE(voice.ok());
  const Tensor& pack = voice.value().at("voice");
  // The same row as in the stage test, phoneme count - 1. The subtraction is unsigned here, so it
  // needs at least three ids.
  const Prosody prosody = network.value()->predict(ids, pack.data() + (ids.size() - 3) * pack.dim(-1), 1.0f);
  const Tensor& frames = reference.value().at("case0.frames");
  ASSERT_EQ(prosody.durations.size(), static_cast<size_t>(frames.size()));
  // The durations pass through the predictor's LSTMs, whose weights were renamed, so a swapped
  // direction or matrix would show here.
  for (int64_t t = 0; t < frames.size(); ++t) EXPECT_EQ(prosody.durations[t], static_cast<int>(frames[t]));
  const Tensor audio = network.value()->render(ids, prosody.durations, reference.value().at("case0.f0"), reference.value().at("case0.n"),
                                               pack.data() + (ids.size() - 3) * pack.dim(-1), nullptr);
  EXPECT_GT(correlation(audio, reference.value().at("case0.audio")), 0.999);  // the text encoder's renamed norms
}

}  // namespace
}  // namespace engines::kokoro

namespace engines::kokoro {
namespace {

// The generator's convolutions run on signals of tens of thousands of
// frames, split into tiles that read the input in place and edge tiles that
// pad it: every form against the plain sum, on one thread and on several.
TEST(KokoroTapConvolutionTest, ShortAndTiledSignalsMatchTheDirectSum) {
  // The channel counts, the kernel width and the signal length in frames of one convolution, with
  // its dilation and whether a bias is added.
  struct Shape {
    int64_t in, out, kernel, length;
    int dilation;
    bool bias;
  };
  // The kernels are odd, so a padding of dilation * (kernel - 1) / 2 on each side keeps the
  // length: kernel 11 with dilation 5 needs 25, kernel 7 with dilation 3 needs 9, and kernel 1
  // needs none.
  const Shape shapes[] = {{5, 4, 3, 300, 1, true}, {6, 5, 11, 5000, 5, true}, {4, 3, 7, 2100, 3, false}, {3, 2, 1, 2600, 1, true}};
  // A fixed seed gives the same signals in each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (const Shape& s : shapes) {
    Tensor input({s.in, s.length}), weight({s.out, s.in, s.kernel}), bias({s.out});
    for (Tensor* t : {&input, &weight, &bias})
      for (int64_t i = 0; i < t->size(); ++i) (*t)[i] = uniform(random);
    const int padding = s.dilation * static_cast<int>(s.kernel - 1) / 2;
    // The convolution is prepared once and used with both thread counts. Without a bias it gets a
    // null pointer, and the direct sum below starts from 0.
    const tensor::TapConv1d conv = tensor::makeTapConv1d(weight, s.bias ? &bias : nullptr, s.dilation, padding);
    for (int threads : {1, 3}) {
      tensor::setThreadCount(threads);
      const Tensor result = tensor::conv1dTaps(input, conv);
      ASSERT_EQ(result.dim(0), s.out);
      ASSERT_EQ(result.dim(1), s.length);
      double worst = 0;
      for (int64_t o = 0; o < s.out; ++o)
        for (int64_t t = 0; t < s.length; ++t) {
          // Summed in double, so the rounding of the expected value is tiny beside the bound of
          // 1e-5.
          double sum = s.bias ? bias[o] : 0.0;
          for (int64_t c = 0; c < s.in; ++c)
            for (int64_t j = 0; j < s.kernel; ++j) {
              // The input frame under tap j. With kernel 11, dilation 5 and padding 25, output
              // frame 0 spans the frames -25 to 25: taps 0 to 4 fall before the signal and tap 5
              // reads frame 0.
              const int64_t at = t + j * s.dilation - padding;
              // Frames outside the signal are skipped, which equals padding with zeros. The weight
              // is laid out as [out, in, kernel] and the input as [in, length].
              if (at >= 0 && at < s.length) sum += static_cast<double>(weight[(o * s.in + c) * s.kernel + j]) * input[c * s.length + at];
            }
          worst = std::max(worst, std::abs(sum - result[o * s.length + t]));
        }
      EXPECT_LT(worst, 1e-5) << "kernel " << s.kernel << ", length " << s.length << ", threads " << threads;
    }
  }
}

}  // namespace
}  // namespace engines::kokoro
