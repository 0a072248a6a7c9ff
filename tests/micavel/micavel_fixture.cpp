/*
 * Gives each test a sound server and a Micavel process of its own, with helpers to send requests,
 * count log lines and read takes. The server script prints shell exports, which the constructor
 * turns into NAME=value entries; these reach both the shell commands of run and Micavel's
 * environment. Hence the order in SetUp: folder, server, Micavel; TearDown goes the other way.
 * Requests and answers are paired only by order, so an answer left unread would be taken for that
 * of the next request.
 */
#include "tests/micavel/micavel_fixture.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/audio/audio_file.h"

namespace micavel_test {

namespace {

// The environment wins over the path built in; a variable that is set but empty counts as unset.
std::string sourceRoot() {
  const char* root = std::getenv("QH_SOURCE");
  return root && *root ? root : MICAVEL_SOURCE_ROOT;
}

// Adds quotes but escapes nothing, so the text must not contain a single quote.
std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

SoundServer::SoundServer(std::string folder) : folder_(std::move(folder)) {
  std::string command = sourceRoot() + "/scripts/test-services start " + shellQuoted(folder_);
  FILE* output = popen(command.c_str(), "r");
  EXPECT_TRUE(output) << command;
  if (!output) return;
  char line[1024];
  // A line such as export A_B='c' becomes A_B=c; lines of another shape are skipped. The optional
  // line feed is there because fgets keeps it.
  std::regex exportLine("^export ([A-Z_]+)='(.*)'\n?$");
  while (std::fgets(line, sizeof line, output)) {
    std::cmatch match;
    if (std::regex_match(line, match, exportLine)) environment_.push_back(match[1].str() + "=" + match[2].str());
  }
  int status = pclose(output);
  EXPECT_EQ(status, 0) << "the sound server did not start in " << folder_;
  EXPECT_EQ(environment_.size(), 3u);
}

SoundServer::~SoundServer() {
  std::string command = sourceRoot() + "/scripts/test-services stop " + shellQuoted(folder_);
  (void)!std::system(command.c_str());
}

int SoundServer::run(const std::string& command) const {
  std::string line = "env";
  for (const std::string& entry : environment_) line += " " + shellQuoted(entry);
  line += " sh -c " + shellQuoted(command) + " >/dev/null 2>&1";
  int status = std::system(line.c_str());
  // A command that exits with 3 gives 3; one whose shell was ended by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void SoundServer::kill() {
  std::ifstream pidFile(folder_ + "/pid");
  int pid = 0;
  pidFile >> pid;
  // A missing or unreadable pid file leaves 0 here, and kill with 0 would signal the test's own
  // process group.
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGKILL);
}

void MicavelTest::SetUp() {
  folder = testsupport::makeTemporaryFolder();
  server = std::make_unique<SoundServer>(folder + "/pulse");
  startMicavel();
}

void MicavelTest::startMicavel(const std::vector<std::string>& extraEnvironment) {
  testsupport::ChildProcess::Options options;
  options.environment = server->environment();
  options.environment.insert(options.environment.end(), extraEnvironment.begin(), extraEnvironment.end());
  // libpulse's own synchronisation is invisible to ThreadSanitizer builds.
  if (!std::getenv("TSAN_OPTIONS")) {
    options.environment.push_back("TSAN_OPTIONS=suppressions=" + sourceRoot() + "/tests/micavel/tsan.supp");
  }
  options.workingDirectory = folder;
  micavel = testsupport::ChildProcess::start(testsupport::programPath("Micavel"), options);
}

void MicavelTest::TearDown() {
  if (micavel) {
    // End of input is what asks Micavel to finish; its log is searched only after the wait, so
    // that reports written on exit are included.
    micavel->closeInput();
    micavel->waitForExit(10s);
    EXPECT_EQ(micavel->errorOutput().find("ThreadSanitizer"), std::string::npos) << micavel->errorOutput();
  }
  micavel.reset();
  server.reset();
  // With an error code, remove_all reports a failed removal there and does not throw out of the
  // teardown.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

std::string MicavelTest::request(const std::string& line) {
  EXPECT_TRUE(micavel->writeLine(line));
  auto answer = micavel->readLine(15s);
  EXPECT_TRUE(answer) << "no answer to " << line << "\nlog:\n" << micavel->errorOutput();
  return answer.value_or("");
}

std::string MicavelTest::startRequest(const std::string& id, const std::string& path, std::optional<double> since) {
  std::ostringstream line;
  // 17 digits carry a double through text unchanged. The default of 6 would write 1700000000123 as
  // 1.7e+12 and lose the press time.
  line.precision(17);
  line << R"({"id":")" << id << R"(","operation":"start","outputPath":")" << path << '"';
  if (since) line << R"(,"since":)" << *since;
  line << '}';
  return line.str();
}

int MicavelTest::countInLog(const std::string& text) const {
  std::string log = micavel->errorOutput();
  int count = 0;
  // Continues behind each match, so overlapping ones count once: "aa" occurs once in "aaa".
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
  return count;
}

double MicavelTest::nowMilliseconds() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// Looks for the quoted key directly followed by a colon and digits, so a quoted number or null
// counts as absent. The key goes into the pattern as it is and should hold no regex characters.
std::optional<std::int64_t> integerField(const std::string& answer, const std::string& key) {
  std::smatch match;
  if (!std::regex_search(answer, match, std::regex("\"" + key + "\":(-?[0-9]+)"))) return std::nullopt;
  return std::stoll(match[1].str());
}

std::vector<float> readTake(const std::string& path) {
  auto samples = platform::audio::readFirstChannel(path, 16000);
  EXPECT_TRUE(samples.ok()) << path << ": " << (samples.ok() ? "" : samples.error().description);
  return samples.ok() ? samples.value() : std::vector<float>{};
}

}  // namespace micavel_test
