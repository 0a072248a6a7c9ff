// The preroll: a take begins with the audio captured from the press on, and
// joins it to the live audio without a gap or a repeat; 8 s at most.
#include <cmath>
#include <regex>
#include <thread>

#include "tests/micavel/micavel_fixture.h"
#include "tests/micavel/ramp_writer.h"

namespace micavel_test {
namespace {

using PrerollTest = MicavelTest;
using Clock = std::chrono::system_clock;

TEST_F(PrerollTest, TheTakeBeginsAtThePressAndJoinsLiveAudioSeamlessly) {
  ASSERT_EQ(server->run("pactl set-default-source fifo16"), 0);
  // One steady reader keeps the pipe source draining its FIFO in real time.
  ASSERT_EQ(server->run("parec --device=fifo16 >/dev/null 2>&1 &"), 0);
  std::this_thread::sleep_for(300ms);
  RampWriter ramp(server->folder() + "/fifo16");
  ASSERT_TRUE(ramp.opened());

  EXPECT_EQ(request(R"({"id":"a","operation":"arm"})"), R"({"id":"a","ok":true})");
  std::this_thread::sleep_for(1500ms);
  double since = nowMilliseconds() - 1000;
  EXPECT_EQ(request(startRequest("go", folder + "/take.wav", since)), R"({"id":"go","ok":true})");
  std::this_thread::sleep_for(1000ms);
  std::string stopped = request(R"({"id":"s","operation":"stop"})");

  std::vector<float> take = readTake(folder + "/take.wav");
  ASSERT_GT(take.size(), 16000u);
  EXPECT_EQ(integerField(stopped, "framesWritten").value_or(-1), static_cast<std::int64_t>(take.size()));
  EXPECT_EQ(rampBreaks(take), 0) << "frames lost or repeated";

  Clock::time_point press{std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(since))};
  auto firstSampleAt = ramp.timeOfRampValue(rampValue(take[0]), press);
  auto offset = std::chrono::duration_cast<std::chrono::milliseconds>(firstSampleAt - press);
  // Chunks are kept by the time they were buffered, up to one 128 ms tap buffer after their audio.
  EXPECT_LT(std::abs(offset.count()), 300) << "the take begins " << offset.count() << " ms after the press";
  ASSERT_TRUE(micavel->waitForErrorText("ms buffered before the press"));
  std::smatch recovered;
  std::string log = micavel->errorOutput();
  ASSERT_TRUE(std::regex_search(log, recovered, std::regex("recovered ([0-9]+) ms buffered before the press")));
  EXPECT_NEAR(std::stoi(recovered[1].str()), 1000, 300);
}

TEST_F(PrerollTest, ThePrerollKeepsTheLatestEightSeconds) {
  EXPECT_EQ(request(R"({"id":"a","operation":"arm"})"), R"({"id":"a","ok":true})");
  std::this_thread::sleep_for(9500ms);
  EXPECT_EQ(request(startRequest("go", folder + "/take.wav")), R"({"id":"go","ok":true})");
  std::string stopped = request(R"({"id":"s","operation":"stop"})");
  ASSERT_TRUE(micavel->waitForErrorText("ms buffered before the press"));
  std::smatch recovered;
  std::string log = micavel->errorOutput();
  ASSERT_TRUE(std::regex_search(log, recovered, std::regex("recovered ([0-9]+) ms buffered before the press")));
  int milliseconds = std::stoi(recovered[1].str());
  EXPECT_LE(milliseconds, 8000);
  EXPECT_GE(milliseconds, 8000 - 2048 * 1000 / 16000);  // whole chunks are dropped from the front
  EXPECT_GE(integerField(stopped, "framesWritten").value_or(0), milliseconds * 16);
}

}  // namespace
}  // namespace micavel_test
