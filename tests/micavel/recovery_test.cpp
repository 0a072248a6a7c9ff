// Recovery: a change of the default source, a source that stops delivering,
// and a sound server that goes away.
#include <fstream>
#include <thread>

#include "tests/micavel/micavel_fixture.h"

namespace micavel_test {
namespace {

using RecoveryTest = MicavelTest;

// The take must hold audio from before and after the switch, and the log must show the notice, the
// rebuild and the new 16000 Hz format.
TEST_F(RecoveryTest, ADefaultSourceChangeDuringATakeRebuildsOnTheNewSource) {
  std::string path = folder + "/take.wav";
  EXPECT_EQ(request(startRequest("go", path)), R"({"id":"go","ok":true})");
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(server->run("pactl set-default-source mic16"), 0);
  // Each wait searches all the stderr text collected so far, so a line that arrived before the
  // wait began still matches. The waits do not prove the order of the lines.
  EXPECT_TRUE(micavel->waitForErrorText("[speech-capture] audio engine configuration changed\n"));
  EXPECT_TRUE(micavel->waitForErrorText(
      "[speech-capture] rebuilding the capture engine: the audio device configuration changed (rebuild 1)\n"));
  EXPECT_TRUE(micavel->waitForErrorText("[speech-capture] microphone live at 16000.0 Hz, 1 ch ("));
  std::this_thread::sleep_for(500ms);
  std::string stopped = request(R"({"id":"s","operation":"stop"})");
  EXPECT_EQ(integerField(stopped, "engineRestarts"), 1);
  EXPECT_EQ(stopped.find("captureWarning"), std::string::npos) << stopped;
  // The stop has been answered, so the file's length can be checked against the reported count. A
  // missing field becomes -1, which no file length equals.
  std::size_t frames = readTake(path).size();
  EXPECT_EQ(integerField(stopped, "framesWritten").value_or(-1), static_cast<std::int64_t>(frames));
  // Take audio runs at about 16000 frames a second, so each 500 ms pause gives about 8000 frames.
  // Passing 12000 needs audio from both sides of the rebuild.
  EXPECT_GT(frames, 12000u);
}

TEST_F(RecoveryTest, AnUnpluggedSourceDuringATakeRebuildsOnTheFallback) {
  std::string moduleFile = folder + "/module";
  // pactl load-module prints the index of the new module. It goes to a file because run's result
  // serves as the exit status, and the unload below needs that index.
  ASSERT_EQ(server->run("pactl load-module module-null-source source_name=usb rate=44100 channels=1 "
                        "max_latency_msec=100 > " + moduleFile + " && pactl set-default-source usb"),
            0);
  std::string module;
  std::ifstream(moduleFile) >> module;
  std::string path = folder + "/take.wav";
  EXPECT_EQ(request(startRequest("go", path)), R"({"id":"go","ok":true})");
  EXPECT_TRUE(micavel->waitForErrorText("[speech-capture] microphone live at 44100.0 Hz, 1 ch ("));
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(server->run("pactl unload-module " + module), 0);
  EXPECT_TRUE(micavel->waitForErrorText(
      "[speech-capture] rebuilding the capture engine: the audio device configuration changed (rebuild 1)\n"));
  // waitForErrorText cannot tell a second live line from the first, so this polls a count instead,
  // for at most 100 times 50 ms, or 5 s.
  for (int wait = 0; wait < 100 && countInLog("microphone live at ") < 2; ++wait) std::this_thread::sleep_for(50ms);
  EXPECT_GE(countInLog("microphone live at "), 2) << "no set-up on the fallback source";
  std::this_thread::sleep_for(500ms);
  std::string stopped = request(R"({"id":"s","operation":"stop"})");
  EXPECT_GE(integerField(stopped, "engineRestarts").value_or(0), 1);
  EXPECT_EQ(stopped.find("captureWarning"), std::string::npos) << stopped;
  EXPECT_EQ(integerField(stopped, "framesWritten").value_or(-1), static_cast<std::int64_t>(readTake(path).size()));
  // One live line belongs to the first set-up and one to each restart, so 2 restarts must give 3
  // lines. The check holds for whatever number of restarts the fallback took.
  EXPECT_EQ(countInLog("microphone live at "), 1 + integerField(stopped, "engineRestarts").value_or(0));
}

TEST_F(RecoveryTest, AChangeWhilePrimedIsOnlyLoggedAndTheNextSetUpRebuilds) {
  EXPECT_EQ(request(R"({"id":"p","operation":"prepare"})"), R"({"id":"p","ok":true})");
  ASSERT_EQ(server->run("pactl set-default-source mic16"), 0);
  // Waiting for this notice before arming makes sure that the change was noticed while primed and
  // not during the arm.
  EXPECT_TRUE(micavel->waitForErrorText("[speech-capture] audio engine configuration changed\n"));
  EXPECT_EQ(request(R"({"id":"a","operation":"arm"})"), R"({"id":"a","ok":true})");
  EXPECT_TRUE(micavel->waitForErrorText(
      "[speech-capture] the input device changed from 48000.0 Hz to 16000.0 Hz; rebuilding the microphone\n"));
  EXPECT_TRUE(micavel->waitForErrorText("[speech-capture] microphone live at 16000.0 Hz, 1 ch ("));
  EXPECT_EQ(countInLog("rebuilding the capture engine"), 0);
}

TEST_F(RecoveryTest, ASuspendedSourceIsRebuiltAboutThreeSecondsAfterItsLastAudio) {
  EXPECT_EQ(request(startRequest("go", folder + "/take.wav")), R"({"id":"go","ok":true})");
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(server->run("pactl suspend-source mic48 1"), 0);
  const std::string rebuild =
      "[speech-capture] rebuilding the capture engine: the microphone stopped delivering audio (rebuild 1)\n";
  // The two waits run one after the other and bracket the moment: no rebuild in the first 2 s
  // after the suspend, then one within the next 5 s.
  EXPECT_FALSE(micavel->waitForErrorText(rebuild, 2s));
  EXPECT_TRUE(micavel->waitForErrorText(rebuild, 5s));
  ASSERT_EQ(server->run("pactl suspend-source mic48 0"), 0);
  std::this_thread::sleep_for(500ms);
  std::string stopped = request(R"({"id":"s","operation":"stop"})");
  EXPECT_GE(integerField(stopped, "engineRestarts").value_or(0), 1);
  EXPECT_EQ(stopped.find("captureWarning"), std::string::npos) << stopped;
}

TEST_F(RecoveryTest, ALostServerDuringATakeIsReportedAtStop) {
  std::string path = folder + "/take.wav";
  EXPECT_EQ(request(startRequest("go", path)), R"({"id":"go","ok":true})");
  std::this_thread::sleep_for(500ms);
  server->kill();
  EXPECT_TRUE(micavel->waitForErrorText(
      "[speech-capture] the microphone could not be reopened; this take no longer receives audio\n"));
  std::string stopped = request(R"({"id":"s","operation":"stop"})");
  EXPECT_NE(stopped.find(R"("captureWarning":"the microphone recording lost audio: the microphone could not be )"
                         R"(reopened after the audio device configuration changed")"),
            std::string::npos)
      << stopped;
  // Both failed attempts belong to one recovery, so the count is 1 and not 2.
  EXPECT_EQ(integerField(stopped, "engineRestarts"), 1);
  std::size_t frames = readTake(path).size();
  EXPECT_EQ(integerField(stopped, "framesWritten").value_or(-1), static_cast<std::int64_t>(frames));
  // The 500 ms before the kill give about 8000 frames; asking for half of that leaves room for a
  // slow start.
  EXPECT_GT(frames, 4000u);
  EXPECT_EQ(countInLog("rebuild attempt 1 failed: "), 1);
  EXPECT_EQ(countInLog("rebuild attempt 2 failed: "), 1);
}

}  // namespace
}  // namespace micavel_test
