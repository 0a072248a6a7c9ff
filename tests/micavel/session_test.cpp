// Session states and takes: prepare, arm, disarm, the idle release, fresh
// and stale starts, a start during a take, failed starts, stop while armed.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/micavel/micavel_fixture.h"

namespace micavel_test {
namespace {

using SessionTest = MicavelTest;

// Ends at the open parenthesis, so what follows in the log line is not compared. Counting this
// text counts the set-ups on the 48000 Hz source.
const std::string kLive48k = "[speech-capture] microphone live at 48000.0 Hz, 2 ch (";
// Begins with the quote that closes the id, so a caller writes the answer only up to the id's last
// character: {"id":"p plus this gives {"id":"p","ok":true}.
const std::string kOk = R"(","ok":true})";

// Source outputs (record streams) the server has open.
int recordStreams(const SoundServer& server) {
  // The list passes through a file in the server's folder, one line for each stream. An empty or
  // absent list counts as 0.
  std::string list = server.folder() + "/outputs";
  server.run("pactl list short source-outputs > " + list);
  std::ifstream in(list);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

TEST_F(SessionTest, PrepareArmAndDisarmOutsideAndDuringATake) {
  EXPECT_EQ(request(R"({"id":"p","operation":"prepare"})"), R"({"id":"p)" + kOk);
  EXPECT_TRUE(micavel->waitForErrorText("[speech-capture] microphone primed; a press only has to start the engine\n"));
  // Priming must not open a record stream; only the arm below does, and the disarm closes it
  // again.
  EXPECT_EQ(recordStreams(*server), 0);
  EXPECT_EQ(request(R"({"id":"a","operation":"arm"})"), R"({"id":"a)" + kOk);
  EXPECT_EQ(recordStreams(*server), 1);
  EXPECT_EQ(request(R"({"id":"a2","operation":"arm"})"), R"({"id":"a2)" + kOk);
  EXPECT_EQ(request(R"({"id":"d","operation":"disarm"})"), R"({"id":"d)" + kOk);
  EXPECT_EQ(recordStreams(*server), 0);
  std::string path = folder + "/take.wav";
  EXPECT_EQ(request(startRequest("go", path)), R"({"id":"go)" + kOk);
  // During a take these three requests are answered with ok but must leave the recording alone.
  // The zero restarts and the set-up count below show that they did.
  for (const char* op : {"prepare", "arm", "disarm"}) {
    EXPECT_EQ(request(std::string(R"({"id":"x","operation":")") + op + "\"}"), R"({"id":"x)" + kOk);
  }
  std::this_thread::sleep_for(500ms);
  std::string stopped = request(R"({"id":"s","operation":"stop"})");
  EXPECT_EQ(integerField(stopped, "engineRestarts"), 0);
  EXPECT_EQ(integerField(stopped, "framesWritten").value_or(-1), static_cast<std::int64_t>(readTake(path).size()));
  EXPECT_EQ(recordStreams(*server), 0);
  // The program ends when its input closes, and waitForExit lets the collector read the rest of
  // stderr. The counts below are therefore final, which matters for lines that must not appear
  // more often.
  micavel->closeInput();
  EXPECT_EQ(micavel->waitForExit(), 0);
  // prepare, arm, start: three set-ups; the repeated arm and the requests
  // during the take did nothing.
  EXPECT_EQ(countInLog(kLive48k), 3);
  EXPECT_EQ(countInLog("primed"), 1);
}

// Timeline from the first arm: the second arm comes at 10 s, no release may show until 18 s, and
// it must show by 23 s. Had the second arm restarted the 20 seconds, the release would come at 30
// s and the last wait would fail.
TEST_F(SessionTest, AnArmThatIsNeverPressedIsReleasedAfterTwentySeconds) {
  EXPECT_EQ(request(R"({"id":"a","operation":"arm"})"), R"({"id":"a)" + kOk);
  std::this_thread::sleep_for(10s);
  EXPECT_EQ(request(R"({"id":"a2","operation":"arm"})"), R"({"id":"a2)" + kOk);  // keeps the first deadline
  EXPECT_FALSE(micavel->waitForErrorText("released", 8s));
  EXPECT_TRUE(micavel->waitForErrorText(
      "[speech-capture] microphone released after an arm that was never pressed\n", 5s));
  EXPECT_EQ(recordStreams(*server), 0);
  // A later start is a cold start and still records.
  std::string path = folder + "/take.wav";
  EXPECT_EQ(request(startRequest("go", path)), R"({"id":"go)" + kOk);
  std::this_thread::sleep_for(500ms);
  // Half a second gives about 8000 frames, so 4000 shows that audio flowed while leaving room for
  // the cold start.
  EXPECT_GT(integerField(request(R"({"id":"s","operation":"stop"})"), "framesWritten").value_or(0), 4000);
  EXPECT_EQ(countInLog("released"), 1);
  // The first arm and the cold start each set up the microphone once; the repeated arm adds
  // nothing.
  EXPECT_EQ(countInLog(kLive48k), 2);
}

TEST_F(SessionTest, AFreshArmStartsWithoutEngineWorkAStaleOneSetsUpAgain) {
  EXPECT_EQ(request(R"({"id":"a","operation":"arm"})"), R"({"id":"a)" + kOk);
  // The press time lies a minute ahead, so no buffered audio can be later than it and this start
  // takes no preroll.
  EXPECT_EQ(request(startRequest("fresh", folder + "/fresh.wav", nowMilliseconds() + 60000)),
            R"({"id":"fresh)" + kOk);
  std::this_thread::sleep_for(300ms);
  request(R"({"id":"s","operation":"stop"})");
  EXPECT_EQ(request(R"({"id":"a","operation":"arm"})"), R"({"id":"a)" + kOk);
  // Long enough for the arm to go stale, yet far below the 20 seconds after which it would be
  // released. The next start thus meets an arm that is still held but too old to use.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(request(startRequest("stale", folder + "/stale.wav")), R"({"id":"stale)" + kOk);
  std::this_thread::sleep_for(300ms);
  request(R"({"id":"s","operation":"stop"})");
  micavel->closeInput();
  EXPECT_EQ(micavel->waitForExit(), 0);
  // Two arms, plus the stale start's set-up; the fresh start did none.
  EXPECT_EQ(countInLog(kLive48k), 3);
  // A press time later than all buffered audio recovers nothing; the stale
  // start recovers its whole preroll.
  EXPECT_EQ(countInLog("ms buffered before the press"), 1);
}

TEST_F(SessionTest, AStartDuringATakeClosesTheFirstFileAndReportsTheSecond) {
  std::string first = folder + "/first.wav", second = folder + "/second.caf";
  EXPECT_EQ(request(startRequest("one", first)), R"({"id":"one)" + kOk);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(request(startRequest("two", second)), R"({"id":"two)" + kOk);
  // Read before any stop is sent, so the second start alone must have finished this file.
  std::size_t firstFrames = readTake(first).size();  // closed and complete already
  // 600 ms give about 9600 frames, and 6000 allows for start-up time.
  EXPECT_GT(firstFrames, 6000u);
  std::this_thread::sleep_for(300ms);
  std::string stopped = request(R"({"id":"s","operation":"stop"})");
  std::size_t secondFrames = readTake(second).size();
  EXPECT_EQ(integerField(stopped, "framesWritten").value_or(-1), static_cast<std::int64_t>(secondFrames));
  // The second take ran for half as long, about 4800 frames. A count that carried on from the
  // first take would be larger than firstFrames and fail here.
  EXPECT_LT(secondFrames, firstFrames);
}

TEST_F(SessionTest, AStartToAPathThatCannotBeCreatedFailsAndReleasesTheArm) {
  // Arming first opens a record stream, so the zero streams after the failed start show a real
  // release.
  EXPECT_EQ(request(R"({"id":"a","operation":"arm"})"), R"({"id":"a)" + kOk);
  std::string answer = request(startRequest("bad", folder + "/no/such/folder/take.wav"));
  EXPECT_NE(answer.find(R"("ok":false,"error":")"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"("errorDomain":)"), std::string::npos) << answer;
  EXPECT_TRUE(micavel->waitForErrorText("[speech-capture] operation failed: "));
  EXPECT_EQ(recordStreams(*server), 0);
  // The whole answer is compared: after the failed start there is no take to report, so both
  // counts are 0 and no captureWarning appears.
  EXPECT_EQ(request(R"({"id":"s","operation":"stop"})"), R"({"id":"s","ok":true,"framesWritten":0,"engineRestarts":0})");
}

TEST_F(SessionTest, StopWhileArmedReleasesTheMicrophoneAndKeepsTheLatestTake) {
  std::string path = folder + "/take.wav";
  EXPECT_EQ(request(startRequest("go", path)), R"({"id":"go)" + kOk);
  std::this_thread::sleep_for(400ms);
  std::string take = request(R"({"id":"s","operation":"stop"})");
  EXPECT_EQ(request(R"({"id":"a","operation":"arm"})"), R"({"id":"a)" + kOk);
  EXPECT_EQ(recordStreams(*server), 1);
  std::string again = request(R"({"id":"s","operation":"stop"})");
  EXPECT_EQ(recordStreams(*server), 0);
  // The second stop had no take of its own to end, so it must repeat the frame count of the
  // earlier one.
  EXPECT_EQ(integerField(again, "framesWritten"), integerField(take, "framesWritten"));
}

TEST_F(SessionTest, NoUsableInputFailsTheStartOnceAndLeavesAnEmptyFile) {
  server->kill();
  std::string path = folder + "/take.wav";
  EXPECT_EQ(request(startRequest("go", path)),
            R"({"id":"go","ok":false,"error":"The selected microphone has no usable input format. [Micavel 1]",)"
            R"("errorDomain":"Micavel","errorCode":1})");
  // The log must be complete before the absence of a second attempt can be checked, so the program
  // is ended first.
  micavel->closeInput();
  EXPECT_EQ(micavel->waitForExit(), 0);
  EXPECT_EQ(countInLog("[speech-capture] start attempt 1 failed: The selected microphone has no usable input "
                       "format. [Micavel 1]\n"),
            1);
  EXPECT_EQ(countInLog("start attempt 2"), 0);
  // The file is there although the start failed. Its existence is checked apart from its length,
  // so that an absent file cannot pass as an empty one.
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(readTake(path).size(), 0u);
}

TEST_F(SessionTest, PulseSourceInTheEnvironmentDoesNotRedirectTheDefaultInput) {
  // The environment is fixed when a process starts, so the running program is dropped and a new
  // one started with the variable set.
  micavel.reset();
  startMicavel({"PULSE_SOURCE=mic16"});
  EXPECT_EQ(request(R"({"id":"a","operation":"arm"})"), R"({"id":"a)" + kOk);
  EXPECT_TRUE(micavel->waitForErrorText(kLive48k));
  std::string list = folder + "/outputs";
  // The second column of the short list is the index of the source that the stream records from.
  server->run("pactl list short source-outputs | cut -f2 > " + list);
  std::ifstream in(list);
  std::string sourceIndex;
  std::getline(in, sourceIndex);
  EXPECT_EQ(sourceIndex, "0");  // mic48, the default, loaded first
}

TEST_F(SessionTest, RefusedFileWritesAreCountedAndReportedAndTheTakeGoesOn) {
  // A file-size limit of 64 KB (about one second of take audio) makes the
  // take file refuse every later write.
  micavel.reset();
  // Resource limits pass to a child through fork and exec. The test lowers its own limit, starts
  // the program and then restores it, so only the program keeps the small one.
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Only the soft limit changes; the hard limit stays, which lets the test raise the soft one
  // again afterwards.
  small.rlim_cur = 64 * 1024;
  // SIGXFSZ would by default end a program that writes past the limit. An ignored signal stays
  // ignored across exec, so the write fails with an error instead.
  signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  startMicavel();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_DFL);

  EXPECT_EQ(request(startRequest("go", folder + "/take.wav")), R"({"id":"go)" + kOk);
  EXPECT_TRUE(micavel->waitForErrorText("[speech-capture] the recording file refused a write: "));
  EXPECT_TRUE(micavel->waitForErrorText(" (failure 1)\n"));
  // Writes that keep failing do not count as audio reaching the file.
  EXPECT_TRUE(micavel->waitForErrorText("the microphone stopped delivering audio (rebuild 1)", 6s));
  // The program must still answer requests while its writes are being refused.
  EXPECT_EQ(request(R"({"id":"p","operation":"ping"})"), R"({"id":"p)" + kOk);
  std::string stopped = request(R"({"id":"s","operation":"stop"})");
  EXPECT_NE(stopped.find(R"("captureWarning":"the microphone recording lost audio: the recording file refused a write: )"),
            std::string::npos)
      << stopped;
  // 64 * 1024 / 4 is 16384 frames at 4 bytes each, the most the limit lets through. A missing
  // field becomes 1 << 30 and fails the check.
  EXPECT_LE(integerField(stopped, "framesWritten").value_or(1 << 30), 64 * 1024 / 4);
  EXPECT_GT(integerField(stopped, "framesWritten").value_or(0), 8000);
}

}  // namespace
}  // namespace micavel_test
