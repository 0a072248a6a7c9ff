// Test harness for whole-process tests: starts a program with pipes on its
// stdin, stdout and stderr, writes request lines, and reads answer lines with
// timeouts so that a hung program fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> arguments;
    // "NAME=value" entries added to (or replacing in) the inherited environment.
    std::vector<std::string> environment;
    std::string workingDirectory;  // empty: the test's own
  };

  // Starts `program`; aborts the test process if it cannot.
  static std::unique_ptr<ChildProcess> start(const std::string& program, const Options& options);
  static std::unique_ptr<ChildProcess> start(const std::string& program) { return start(program, Options{}); }
  ~ChildProcess();  // kills the program if it still runs

  // Writes bytes to its stdin; false when the pipe is closed.
  bool write(std::string_view bytes);
  bool writeLine(std::string_view line) { return write(std::string(line) + "\n"); }
  void closeInput();
  void closeOutput();  // closes our end of its stdout (a host that went away)

  // The next stdout line without its line feed; absent on timeout or end.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = 10s);
  // Everything on stdout until it closes (or the timeout passes).
  std::string readAllOutput(std::chrono::milliseconds timeout = 10s);
  // Stderr collected so far (a thread drains it continuously).
  std::string errorOutput() const;
  // Waits until stderr holds `text`; false on timeout.
  bool waitForErrorText(std::string_view text, std::chrono::milliseconds timeout = 10s) const;

  void sendSignal(int signal);
  // The exit status, or -signal when killed by one; absent on timeout. Once
  // it is known, errorOutput() holds all the program wrote to stderr.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = 10s);
  int pid() const { return pid_; }

 private:
  ChildProcess() = default;
  struct ErrorCollector;
  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pendingOutput_;
  std::shared_ptr<ErrorCollector> errors_;
  std::optional<int> exitStatus_;
};

// Path of a program in build/bin (from QH_BIN).
std::string programPath(const std::string& name);
// A fresh empty temporary folder, removed by the caller when wanted.
std::string makeTemporaryFolder();

}  // namespace testsupport
