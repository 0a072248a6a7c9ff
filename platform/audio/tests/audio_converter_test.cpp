/*
 * Checks the audio converter from outside: the output capacity it asks for, the samples it
 * produces and the formats it refuses. The conversion tests share one helper that feeds a long
 * signal in tap-sized pieces through a single converter and joins the outputs, so state lost
 * between two calls would show up as wrong samples or a wrong total length.
 */
#include "platform/audio/audio_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using platform::audio::AudioConverter;
using platform::audio::AudioFormat;
using platform::audio::ConverterInputStatus;
using platform::audio::ConverterOutputStatus;
using platform::audio::PcmBuffer;

const AudioFormat kTarget{16000, 1};

TEST(OutputFrameCapacity, LeavesThirtyTwoFramesAboveTheResampledLength) {
  struct Case { double inputRate; std::uint32_t frames; std::uint32_t capacity; };
  // The expected values are the resampled length rounded up, plus 32: 2048 frames at 48000 Hz
  // become 682.67, so 683 + 32 = 715. Zero frames still leave the 32.
  for (Case c : {Case{48000, 2048, 715}, Case{44100, 2048, 776}, Case{16000, 2048, 2080}, Case{48000, 0, 32}}) {
    EXPECT_EQ(platform::audio::outputFrameCapacity(16000, c.inputRate, c.frames), c.capacity) << c.inputRate;
  }
}

// Feeds `input` in pieces of `piece` frames, handing each piece over once
// per convert() as a tap write path does, then ends the stream.
std::vector<float> convertInPieces(AudioConverter& converter, const std::vector<float>& input, std::uint32_t piece) {
  AudioFormat format = converter.inputFormat();
  std::vector<float> output;
  std::size_t frames = input.size() / format.channelCount;
  // frameLength() serves as the sample count here, which holds because kTarget is mono.
  auto collect = [&](const PcmBuffer& out) { output.insert(output.end(), out.samples(), out.samples() + out.frameLength()); };
  for (std::size_t start = 0; start < frames; start += piece) {
    // The last piece may be shorter: 10000 frames in pieces of 2048 end with one of 1808.
    std::uint32_t length = static_cast<std::uint32_t>(std::min<std::size_t>(piece, frames - start));
    PcmBuffer buffer(format, length);
    std::copy(input.begin() + start * format.channelCount, input.begin() + (start + length) * format.channelCount,
              buffer.samples());
    buffer.setFrameLength(length);
    PcmBuffer out(kTarget, platform::audio::outputFrameCapacity(16000, format.sampleRate, length));
    bool handed = false;
    auto outcome = converter.convert(out, [&](ConverterInputStatus& status) -> const PcmBuffer* {
      // noDataNow, unlike endOfStream, leaves the stream open, so the next piece continues it.
      // Handing over the same buffer again would duplicate audio.
      if (handed) { status = ConverterInputStatus::noDataNow; return nullptr; }
      handed = true;
      status = ConverterInputStatus::haveData;
      return &buffer;
    });
    EXPECT_FALSE(outcome.error);
    EXPECT_NE(outcome.status, ConverterOutputStatus::error);
    collect(out);
  }
  // Ending the stream releases what the converter still holds back. One call may not empty it, so
  // this repeats until a buffer comes back with no frames.
  for (;;) {
    PcmBuffer out(kTarget, 4096);
    converter.convert(out, [](ConverterInputStatus& status) -> const PcmBuffer* {
      status = ConverterInputStatus::endOfStream;
      return nullptr;
    });
    if (out.frameLength() == 0) break;
    collect(out);
  }
  return output;
}

TEST(AudioConverter, SameRateMonoPassesSamplesUnchanged) {
  auto converter = AudioConverter::create(AudioFormat{16000, 1}, kTarget);
  ASSERT_TRUE(converter);
  std::vector<float> ramp(10000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 32768.0f - 0.1f;
  // Exact equality is intended: at equal rates and one channel even rounding errors would fail.
  EXPECT_EQ(convertInPieces(*converter, ramp, 2048), ramp);
}

TEST(AudioConverter, StereoAt48kTakesChannelZeroAndKeepsLengthAcrossBuffers) {
  auto converter = AudioConverter::create(AudioFormat{48000, 2}, kTarget);
  ASSERT_TRUE(converter);
  converter->setChannelMap({0});
  const double pi = std::acos(-1.0);
  std::vector<float> input(96000 * 2);
  for (std::size_t i = 0; i < 96000; ++i) {
    input[2 * i] = static_cast<float>(0.5 * std::sin(2 * pi * 1000.0 * i / 48000.0));
    input[2 * i + 1] = (i % 2) ? 0.9f : -0.9f;  // 24 kHz in channel 1: must not leak in
  }
  std::vector<float> output = convertInPieces(*converter, input, 2048);
  // Two seconds of input, 96000 frames at 48000 Hz, must give two seconds at 16000 Hz, with no
  // frame lost or added at the piece boundaries.
  ASSERT_EQ(output.size(), 32000u);
  double peak = 0;
  // Leaves out 1000 samples at each end, where the filter meets the edges of the signal.
  for (std::size_t i = 1000; i < 31000; ++i) peak = std::max(peak, std::abs(static_cast<double>(output[i])));
  EXPECT_NEAR(peak, 0.5, 0.01);
}

TEST(AudioConverter, RefusesFormatsItCannotProduce) {
  EXPECT_FALSE(AudioConverter::create(AudioFormat{48000, 0}, kTarget));
  EXPECT_FALSE(AudioConverter::create(AudioFormat{0, 1}, kTarget));
  // One output channel is accepted elsewhere in these tests; two are refused even when the input
  // has two.
  EXPECT_FALSE(AudioConverter::create(AudioFormat{48000, 2}, AudioFormat{16000, 2}));
}

}  // namespace
