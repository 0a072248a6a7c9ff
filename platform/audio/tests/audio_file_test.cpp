/*
 * Tests the audio file writer and reader against real files in a temporary folder. Each direction
 * is checked with libsndfile itself on the other side, so an error shared by the writer and the
 * reader cannot cancel itself out. Failure cases look for the useful words in the error
 * description, not for its exact text.
 */
#include "platform/audio/audio_file.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <numeric>

namespace {

namespace audio = platform::audio;

class AudioFileTest : public ::testing::Test {
 protected:
  // The process id keeps test processes running at the same time out of each other's folder, which
  // TearDown() deletes with all its content.
  std::filesystem::path folder_ = std::filesystem::path(::testing::TempDir()) /
                                  ("audio-file-" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(folder_); }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Writes interleaved float frames with libsndfile directly.
  void writeFile(const std::filesystem::path& path, int rate, int channels, const std::vector<float>& interleaved) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A fatal assertion in a helper leaves only the helper; the calling test goes on.
    ASSERT_NE(file, nullptr);
    // libsndfile counts frames here, not samples: 88200 stereo samples are 44100 frames.
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(file);
  }
};

TEST_F(AudioFileTest, WritesEachContainerByExtension) {
  // 1.5 and -1.5 lie beyond full scale and would show clipping. All four values are exact in
  // binary, so they can be compared for equality.
  const std::vector<float> samples = {0.0f, 1.5f, -1.5f, 0.25f};
  const std::pair<const char*, int> cases[] = {
      {"a.wav", SF_FORMAT_WAV}, {"b.caf", SF_FORMAT_CAF}, {"c.aif", SF_FORMAT_AIFF},
      {"d.AIFF", SF_FORMAT_AIFF}, {"e.w64", SF_FORMAT_W64}};
  for (const auto& [name, container] : cases) {
    auto path = folder_ / name;
    ASSERT_TRUE(audio::writeMonoFile(samples, 22050, path).ok()) << name;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << name;
    // The format field packs container and sample encoding together; the masks separate them.
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, container) << name;
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT) << name;
    EXPECT_EQ(info.frames, 4) << name;
    EXPECT_EQ(info.samplerate, 22050);
    std::vector<float> back(4);
    sf_readf_float(file, back.data(), 4);
    sf_close(file);
    EXPECT_EQ(back, samples) << name;  // no clipping, no level change
  }
}

TEST_F(AudioFileTest, RefusesWithReadableDescriptions) {
  // The folder "absent" is never created, so the open fails with ENOENT and the message must name
  // the folder.
  auto missing = audio::writeMonoFile({0.1f}, 16000, folder_ / "absent" / "x.wav");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().description.find((folder_ / "absent").string()), std::string::npos);
  EXPECT_NE(missing.error().description.find("No such file or directory"), std::string::npos);

  auto unknown = audio::writeMonoFile({0.1f}, 16000, folder_ / "x.mp3");
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().description.find(".mp3"), std::string::npos);

  auto unreadable = audio::readFirstChannel(folder_ / "nothing.wav", 16000);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_NE(unreadable.error().description.find("nothing.wav"), std::string::npos);

  // The extension looks right but the content is plain text, so the refusal has to come from
  // libsndfile's look at the data.
  std::filesystem::path text = folder_ / "text.wav";
  FILE* f = std::fopen(text.c_str(), "w");
  std::fputs("not audio at all", f);
  std::fclose(f);
  EXPECT_FALSE(audio::readFirstChannel(text, 16000).ok());
}

TEST_F(AudioFileTest, ReadsTheFirstChannelAtTheRequestedRate) {
  // Stereo at 44.1 kHz: a 440 Hz tone on the left, loud noise-like steps on the right.
  const int rate = 44100, frames = 44100;
  std::vector<float> stereo(frames * 2);
  for (int i = 0; i < frames; ++i) {
    stereo[2 * i] = 0.5f * std::sin(2 * M_PI * 440 * i / rate);
    stereo[2 * i + 1] = (i % 7) < 3 ? 0.9f : -0.9f;
  }
  writeFile(folder_ / "stereo.wav", rate, 2, stereo);
  auto samples = audio::readFirstChannel(folder_ / "stereo.wav", 16000);
  ASSERT_TRUE(samples.ok());
  // Rounding in the resampler may shift the length by one sample.
  ASSERT_NEAR(static_cast<double>(samples.value().size()), 16000, 1);
  double error = 0;
  // Skips 200 samples at each end, where the resampling filter has signal on one side only.
  for (std::size_t i = 200; i + 200 < samples.value().size(); ++i) {
    // The ideal tone is computed afresh at 16000 Hz, so a wrong channel, level, pitch or delay
    // would all raise the error.
    error = std::max(error, std::abs(samples.value()[i] - 0.5 * std::sin(2 * M_PI * 440 * i / 16000.0)));
  }
  EXPECT_LT(error, 0.01);  // the left channel alone, resampled

  std::vector<float> mono(1000);
  // Gives -500 to 499, which the division brings to about -0.83 to 0.83, inside full scale.
  std::iota(mono.begin(), mono.end(), -500.0f);
  for (auto& s : mono) s /= 600.0f;
  writeFile(folder_ / "mono16k.wav", 16000, 1, mono);
  auto same = audio::readFirstChannel(folder_ / "mono16k.wav", 16000);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same.value(), mono);  // already at the rate: unchanged
}

}  // namespace
