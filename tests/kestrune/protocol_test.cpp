// Kestrune as the host sees it: request lines in, answer lines out.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/child_process.h"

namespace {

using testsupport::ChildProcess;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Holds one worker for one exchange: answers closes the worker's input, so a session can be used
// for a single call only.
struct Session {
  std::unique_ptr<ChildProcess> worker = ChildProcess::start(testsupport::programPath("Kestrune"));

  // Writes everything, closes stdin, and returns the answer lines.
  std::vector<std::string> answers(const std::string& input) {
    EXPECT_TRUE(worker->write(input));
    worker->closeInput();
    std::vector<std::string> lines;
    while (auto line = worker->readLine(60s)) lines.push_back(*line);
    // Status 0 is expected even if each request failed, because a bad request is answered and does
    // not end the process with an error.
    EXPECT_EQ(worker->waitForExit(30s), std::optional<int>(0));
    EXPECT_EQ(worker->errorOutput(), "");  // nothing ever reaches stderr
    return lines;
  }
};

// rfind with position 0 matches only at the start, so this is a prefix test that leaves the error
// wording open. back() is reached only after the prefix matched, so an empty answer gives false.
bool isUnknownFailure(const std::string& answer) {
  return answer.rfind(R"({"id":"unknown","ok":false,"error":")", 0) == 0 && answer.back() == '}';
}

TEST(KestruneProtocol, EndOfInputBeforeAnyLineWritesNothing) {
  Session session;
  EXPECT_TRUE(session.answers("").empty());
}

// One undecodable line must cost exactly one answer, the empty line included. The id is "unknown"
// even where the line holds a readable one such as "a".
TEST(KestruneProtocol, LinesThatDoNotDecodeAreAnsweredAsUnknown) {
  // The elements are std::string and not C strings because one line contains a NUL byte: its s
  // suffix keeps the full length, where a plain literal would be cut at the NUL. The last line
  // opens 100000 arrays and must still be answered like the others.
  const std::string lines[] = {
      "",
      "   ",
      "not json",
      "[1,2]",
      R"({"id":"a","operation":"cleanup","transcript":"x"})",                 // no model
      R"({"id":7,"operation":"cleanup","model":"","transcript":"x"})",        // numeric id
      R"({"id":"a","operation":"transcribe","model":"m","audio":5})",         // audio of the wrong type
      R"({"id":"a","operation":"cleanup","model":"","transcript":true})",
      R"({"ID":"a","operation":"cleanup","model":"","transcript":"x"})",      // id only in other capitals
      R"({"id":"a","operation":"cleanup","model":"","transcript":"x"} {})",
      R"({"id":"a\ud800","operation":"cleanup","model":"","transcript":"x"})",  // lone surrogate
      "{\"id\":\"a\0\",\"operation\":\"cleanup\",\"model\":\"\"}"s,  // a NUL byte inside a string
      std::string(100000, '['),
  };
  std::string input;
  for (const auto& line : lines) input += line + "\n";
  Session session;
  auto answers = session.answers(input);
  // Stops on a wrong count, since with an answer missing or extra the index would no longer point
  // to the line that caused it.
  ASSERT_EQ(answers.size(), std::size(lines));
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_TRUE(isUnknownFailure(answers[i])) << i << ": " << answers[i];
}

// All cases go to one worker, so a refused request must not disturb the next one. They show that
// field names and operations are matched by exact case ("Transcript":5 is ignored, "Warmup" is
// refused), that null counts as missing, and that an empty transcript is valid and gives an empty
// text.
TEST(KestruneProtocol, AnswersEachRequestInOrderWithItsOwnId) {
  struct Case { std::string line, answer; };
  // The expected lines are compared byte for byte. A slash comes back as \/, a carriage return
  // before the line feed is accepted, the invalid byte FF in an id turns into the replacement
  // character EF BF BD, and a leading C3 A9 is capitalised to C3 89.
  const Case cases[] = {
      {R"({"id":"c1","operation":"cleanup","model":"","transcript":"  hello   world "})",
       R"({"id":"c1","ok":true,"text":"Hello world."})"},
      {R"({"id":"c2","operation":"cleanup","model":"","transcript":"fine","Transcript":5,"extra":[{}]})",
       R"({"id":"c2","ok":true,"text":"Fine."})"},
      {R"({"id":"p","operation":"ping","model":""})", R"({"id":"p","ok":false,"error":"Unsupported operation: ping."})"},
      {R"({"id":"w","operation":"Warmup","model":""})", R"({"id":"w","ok":false,"error":"Unsupported operation: Warmup."})"},
      {R"({"id":"t1","operation":"transcribe","model":"m"})",
       R"({"id":"t1","ok":false,"error":"Missing required field: audio."})"},
      {R"({"id":"t2","operation":"transcribe","model":"m","audio":null})",
       R"({"id":"t2","ok":false,"error":"Missing required field: audio."})"},
      {R"({"id":"s1","operation":"synthesize","model":"m"})",
       R"({"id":"s1","ok":false,"error":"Missing required field: text."})"},
      {R"({"id":"s2","operation":"synthesize","model":"m","text":"hi"})",
       R"({"id":"s2","ok":false,"error":"Missing required field: output."})"},
      {R"({"id":"u1","operation":"cleanup","model":"","transcript":""})", R"({"id":"u1","ok":true,"text":""})"},
      {"{\"id\":\"crlf\",\"operation\":\"cleanup\",\"model\":\"\",\"transcript\":\"a\"}\r",
       R"({"id":"crlf","ok":true,"text":"A."})"},
      {R"({"id":"x/\ny","operation":"cleanup","model":"","transcript":"a/b"})",
       R"({"id":"x\/\ny","ok":true,"text":"A\/b."})"},
      {"{\"id\":\"bad\xFF\",\"operation\":\"cleanup\",\"model\":\"\",\"transcript\":\"\xC3\xA9t\xC3\xA9\"}",
       "{\"id\":\"bad\xEF\xBF\xBD\",\"ok\":true,\"text\":\"\xC3\x89t\xC3\xA9.\"}"},
  };
  std::string input;
  for (const auto& c : cases) input += c.line + "\n";
  input += R"({"id":"last","operation":"cleanup","model":"","transcript":"end"})";  // no line feed
  Session session;
  auto answers = session.answers(input);
  // The extra one is the last request, which must be answered although the input ends without a
  // line feed.
  ASSERT_EQ(answers.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(answers[i], cases[i].answer);
  EXPECT_EQ(answers.back(), R"({"id":"last","ok":true,"text":"End."})");
}

// The second request runs in the same process after the failed load, which shows that the failure
// stays with its own request.
TEST(KestruneProtocol, AFailedModelLoadIsAnsweredAndTheWorkerGoesOn) {
  Session session;
  auto answers = session.answers(
      R"({"id":"w1","operation":"warmup","model":"/no/such/model"})" "\n"
      R"({"id":"c","operation":"cleanup","model":"","transcript":"still here"})" "\n");
  ASSERT_EQ(answers.size(), 2u);
  // Only the beginning is compared, so the wording of the load error may change without breaking
  // the test.
  EXPECT_EQ(answers[0].rfind(R"({"id":"w1","ok":false,"error":")", 0), 0u) << answers[0];
  EXPECT_EQ(answers[1], R"({"id":"c","ok":true,"text":"Still here."})");
}

// The padding is 100 * 2^20 = 104857600 bytes in a field the worker does not know. The short
// request behind it shows that reading resumes exactly after the long line.
TEST(KestruneProtocol, AHundredMegabyteLineIsAnswered) {
  std::string line = R"({"id":"big","operation":"ping","model":"","pad":")" + std::string(100u << 20, 'x') + "\"}\n";
  Session session;
  auto answers = session.answers(line + R"({"id":"after","operation":"ping","model":""})" "\n");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], R"({"id":"big","ok":false,"error":"Unsupported operation: ping."})");
  EXPECT_EQ(answers[1], R"({"id":"after","ok":false,"error":"Unsupported operation: ping."})");
}

// The two rounds cover both ways a write to a closed pipe can end: with the default action the
// signal kills the worker, and with SIGPIPE ignored the write merely fails and the worker has to
// stop by itself.
TEST(KestruneProtocol, AHostThatClosedItsEndEndsTheWorkerQuietly) {
  for (bool ignorePipeSignal : {false, true}) {
    // A host that ignores SIGPIPE passes that on: the worker must end on the failed write itself.
    signal(SIGPIPE, ignorePipeSignal ? SIG_IGN : SIG_DFL);
    ChildProcess::Options options;
    auto worker = ChildProcess::start(testsupport::programPath("Kestrune"), options);
    // Has to follow the start, because the child inherits the setting in force at that moment.
    // From here on the test ignores SIGPIPE for itself, since its own writeLine may meet a pipe
    // the worker has already left.
    signal(SIGPIPE, SIG_IGN);
    // Closed before the request is sent, so the answer is sure to find no reader.
    worker->closeOutput();
    worker->writeLine(R"({"id":"a","operation":"ping","model":""})");
    auto status = worker->waitForExit(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(*status == 0 || *status == -SIGPIPE) << *status;
    EXPECT_EQ(worker->errorOutput(), "");
  }
}

}  // namespace
