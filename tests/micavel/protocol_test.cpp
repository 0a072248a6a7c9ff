// The line protocol and the process shell: decoding, answers, end of input,
// a host that goes away, and the three handled signals.
#include <signal.h>

#include <filesystem>
#include <thread>

#include "tests/micavel/micavel_fixture.h"

namespace micavel_test {
namespace {

using ProtocolTest = MicavelTest;

// A dropped line must not be answered. The test sees this from the order: the first line read
// after the bad ones has to be the answer to the valid ping, and a stray answer would show up in
// its place.
TEST_F(ProtocolTest, UndecodableLinesAreDroppedWithoutATrace) {
  for (const char* line : {"not json", "", "[1,2]", R"({"operation":"ping"})", R"({"id":5,"operation":"ping"})",
                           R"({"id":null,"operation":"ping"})", R"({"id":"a"})",
                           R"({"id":"a","operation":"ping","since":"5"})",
                           R"({"id":"a","operation":"ping","outputPath":7})", R"({"id":"a","operation":"ping"} x)"}) {
    ASSERT_TRUE(micavel->writeLine(line));
  }
  // Unknown fields are ignored, and null in an optional field counts as absent, whereas a value of
  // the wrong type in the same field made the line undecodable above.
  EXPECT_EQ(request(R"({"id":"a","operation":"ping","extra":[1],"since":null,"outputPath":null})"),
            R"({"id":"a","ok":true})");
  EXPECT_TRUE(micavel->write("{\"id\":\"crlf\",\"operation\":\"ping\"}\r\n"));
  EXPECT_EQ(micavel->readLine(), R"({"id":"crlf","ok":true})");
  micavel->closeInput();
  EXPECT_EQ(micavel->waitForExit(), 0);
  // The log is compared after the exit, so it covers the whole run: dropped lines leave nothing on
  // stderr either.
  EXPECT_EQ(micavel->errorOutput(), "");
}

// Operations are matched exactly, so a capital or a stray blank makes them unsupported. For start,
// an absent, null or empty path is the same failure, and a valid since does not change that.
TEST_F(ProtocolTest, UnknownOperationsAndMissingPathsGetFailureAnswersAndALogLine) {
  struct Case { std::string line; std::string answer; };
  // Both endings begin right after the id, so each expected answer is the opening with its id plus
  // one of them.
  const std::string unsupported =
      R"(,"ok":false,"error":"Unsupported capture operation. [Micavel 4]","errorDomain":"Micavel","errorCode":4})";
  const std::string missing =
      R"(,"ok":false,"error":"Missing recording output path. [Micavel 3]","errorDomain":"Micavel","errorCode":3})";
  const std::vector<Case> cases = {
      {R"({"id":"1","operation":"Ping"})", R"({"id":"1")" + unsupported},
      {R"({"id":"2","operation":" ping"})", R"({"id":"2")" + unsupported},
      {R"({"id":"3","operation":"stop "})", R"({"id":"3")" + unsupported},
      {R"({"id":"4","operation":"start"})", R"({"id":"4")" + missing},
      {R"({"id":"5","operation":"start","outputPath":null,"since":1700000000000})", R"({"id":"5")" + missing},
      {R"({"id":"6","operation":"start","outputPath":""})", R"({"id":"6")" + missing},
  };
  for (const Case& c : cases) EXPECT_EQ(request(c.line), c.answer);
  micavel->closeInput();
  EXPECT_EQ(micavel->waitForExit(), 0);
  // Counted after the exit, when the log is complete: three of the cases fail for each reason, and
  // each failure is logged once.
  EXPECT_EQ(countInLog("[speech-capture] operation failed: Unsupported capture operation. [Micavel 4]\n"), 3);
  EXPECT_EQ(countInLog("[speech-capture] operation failed: Missing recording output path. [Micavel 3]\n"), 3);
}

// Stopping without a take is a success with zero counters, and doing it twice shows that the first
// stop leaves nothing behind that changes the second.
TEST_F(ProtocolTest, StopFirstAnswersZeroCountersWithoutWarning) {
  EXPECT_EQ(request(R"({"id":"s","operation":"stop"})"), R"({"id":"s","ok":true,"framesWritten":0,"engineRestarts":0})");
  EXPECT_EQ(request(R"({"id":"t","operation":"stop"})"), R"({"id":"t","ok":true,"framesWritten":0,"engineRestarts":0})");
}

// No stop is sent, so closing the take is left to the end of input. Nothing may be printed for it,
// since no request asked.
TEST_F(ProtocolTest, EndOfInputDuringATakeClosesTheFileAndExitsCleanly) {
  std::string path = folder + "/take.wav";
  EXPECT_EQ(request(startRequest("go", path)), R"({"id":"go","ok":true})");
  std::this_thread::sleep_for(700ms);
  micavel->closeInput();
  EXPECT_EQ(micavel->readAllOutput(), "");
  EXPECT_EQ(micavel->waitForExit(), 0);
  // 4000 frames are 250 ms at 16000 Hz, far less than the 700 ms of waiting, which leaves room for
  // a slow start of the audio.
  EXPECT_GT(readTake(path).size(), 4000u);
}

// The input stays open here, so the worker can learn that the host is gone only when it tries to
// answer the ping. It must still finish the file and exit with 0.
TEST_F(ProtocolTest, AHostThatClosedStandardOutputDoesNotLeaveTheTakeOpen) {
  std::string path = folder + "/take.wav";
  EXPECT_EQ(request(startRequest("go", path)), R"({"id":"go","ok":true})");
  std::this_thread::sleep_for(500ms);
  micavel->closeOutput();
  EXPECT_TRUE(micavel->writeLine(R"({"id":"p","operation":"ping"})"));
  EXPECT_EQ(micavel->waitForExit(), 0);
  EXPECT_GT(readTake(path).size(), 4000u);
}

// Takes one worker through three states, because the same kind of signal is ignored while armed or
// recording and obeyed once the take is over.
TEST_F(ProtocolTest, SignalsEndAnIdleWorkerButNotALiveOne) {
  // Armed: SIGINT is logged and ignored.
  EXPECT_EQ(request(R"({"id":"a","operation":"arm"})"), R"({"id":"a","ok":true})");
  micavel->sendSignal(SIGINT);
  // Waiting for the log line makes sure the signal has been handled before the ping checks that
  // the worker still answers.
  EXPECT_TRUE(micavel->waitForErrorText("[speech-capture] ignored signal 2 while a take is live\n"));
  EXPECT_EQ(request(R"({"id":"p","operation":"ping"})"), R"({"id":"p","ok":true})");
  // Recording: SIGHUP is logged and ignored, the take goes on.
  std::string path = folder + "/take.wav";
  EXPECT_EQ(request(startRequest("go", path)), R"({"id":"go","ok":true})");
  micavel->sendSignal(SIGHUP);
  EXPECT_TRUE(micavel->waitForErrorText("[speech-capture] ignored signal 1 while a take is live\n"));
  std::this_thread::sleep_for(500ms);
  std::string stopped = request(R"({"id":"s","operation":"stop"})");
  // The 500 ms of waiting would give 8000 frames; half of that is enough to show that the take
  // went on after the signal.
  EXPECT_GT(integerField(stopped, "framesWritten").value_or(0), 4000);
  // Primed after the take: SIGTERM ends the process with status 0.
  micavel->sendSignal(SIGTERM);
  EXPECT_EQ(micavel->waitForExit(), 0);
  EXPECT_EQ(countInLog("[speech-capture] exiting on signal 15\n"), 1);
}

TEST_F(ProtocolTest, SigtermOnAFreshWorkerExitsAtOnce) {
  // The answer proves that the worker is up and reading requests before the signal is sent.
  EXPECT_EQ(request(R"({"id":"p","operation":"ping"})"), R"({"id":"p","ok":true})");
  micavel->sendSignal(SIGTERM);
  EXPECT_EQ(micavel->waitForExit(), 0);
  // Compares the whole log, so neither starting up nor the ping may have written anything.
  EXPECT_EQ(micavel->errorOutput(), "[speech-capture] exiting on signal 15\n");
}

}  // namespace
}  // namespace micavel_test
