// Fixture of Micavel's process tests: a private PulseAudio daemon (started
// through scripts/test-services in a fresh folder of the test's own), and
// a Micavel process connected to it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace micavel_test {

using namespace std::chrono_literals;

class SoundServer {
 public:
  // Starts a daemon whose runtime folder is `folder`; fails the test if it
  // cannot.
  explicit SoundServer(std::string folder);
  ~SoundServer();  // stops it

  const std::vector<std::string>& environment() const { return environment_; }
  // Runs `command` through the shell with the server's environment; its exit status.
  int run(const std::string& command) const;
  // Kills the daemon at once (a lost server).
  void kill();
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::vector<std::string> environment_;
};

class MicavelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts Micavel with the server's environment plus `extraEnvironment`
  // ("NAME=value"); SetUp calls it, tests that need another start reset
  // `micavel` and call it again.
  void startMicavel(const std::vector<std::string>& extraEnvironment = {});

  // Sends one request line and returns its answer (fails the test on timeout).
  std::string request(const std::string& line);
  // The "start" request for `path` with an optional press time.
  std::string startRequest(const std::string& id, const std::string& path, std::optional<double> since = std::nullopt);
  // How often `text` occurs in stderr so far.
  int countInLog(const std::string& text) const;
  // Wall-clock time in ms since 1970, as the host sends it in "since".
  static double nowMilliseconds();

  std::string folder;  // the test's own folder
  std::unique_ptr<SoundServer> server;
  std::unique_ptr<testsupport::ChildProcess> micavel;
};

// An integer field of an answer line; absent when the answer lacks it.
std::optional<std::int64_t> integerField(const std::string& answer, const std::string& key);
// Frames of a mono take file at 16000 Hz.
std::vector<float> readTake(const std::string& path);

}  // namespace micavel_test
