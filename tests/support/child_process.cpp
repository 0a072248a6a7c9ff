/*
 * Starts a program under test and keeps the parent's ends of its three pipes. Stderr is drained by
 * a thread into text shared under a mutex, while stdout is read only when a caller asks, through a
 * buffer that keeps unread bytes between calls. Waits carry time limits. The exit status is
 * collected once and then remembered, and the destructor relies on it to decide whether the
 * program must still be killed.
 */
#include "tests/support/child_process.h"

#include "resources/speech/common/answer_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

extern char** environ;

namespace testsupport {

// Drains the child's stderr on a thread so that it never blocks on a full pipe.
struct ChildProcess::ErrorCollector {
  // Guards text and ended; changed is signalled after each change to either.
  std::mutex mutex;
  std::condition_variable changed;
  std::string text;
  bool ended = false;  // the program's stderr reached its end
  std::thread reader;

  // Takes over fd, which the thread closes at the end. The thread starts in the body, when all the
  // members it uses have been constructed.
  explicit ErrorCollector(int fd) {
    reader = std::thread([this, fd] {
      char chunk[4096];
      while (true) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Taken only after read returns, so a quiet program never keeps errorOutput or
        // waitForErrorText waiting for the lock.
        std::lock_guard lock(mutex);
        text.append(chunk, static_cast<std::size_t>(n));
        changed.notify_all();
      }
      ::close(fd);
      std::lock_guard lock(mutex);
      ended = true;
      changed.notify_all();
    });
  }
  // The join returns only once every holder of the pipe's write end has closed it, so the program
  // must have ended or been killed first.
  ~ErrorCollector() { if (reader.joinable()) reader.join(); }
};

static void failHard(const char* what) {
  std::fprintf(stderr, "child_process: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& program, const Options& options) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps these ends out of other children. A stray copy of a stdin write end would
  // stop a program from ever seeing the end of its input. The copies made by dup2 below do not
  // carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) failHard("pipe");

  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    std::string item(*entry);
    std::string name = item.substr(0, item.find('='));
    bool replaced = false;
    // Names are compared up to the equals sign, so an option PULSE_SOURCE=mic16 drops any
    // inherited PULSE_SOURCE entry and is itself appended below.
    for (const auto& extra : options.environment) replaced |= extra.substr(0, extra.find('=')) == name;
    if (!replaced) environment.push_back(item);
  }
  for (const auto& extra : options.environment) environment.push_back(extra);

  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : options.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Both pointer arrays are built before the fork, because a child forked from a process with
  // threads should not allocate memory before exec. They point into strings that must stay
  // unchanged until then.
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) failHard("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // An earlier start left SIGPIPE ignored in this process, and that would survive exec, so the
    // program gets the default back.
    signal(SIGPIPE, SIG_DFL);
    // A failed chdir shows up as exit status 126 and a failed exec as 127. _exit avoids flushing
    // the test's copied stdio buffers a second time.
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  signal(SIGPIPE, SIG_IGN);  // a child that went away must not kill the test

  std::unique_ptr<ChildProcess> child(new ChildProcess);
  child->pid_ = pid;
  child->input_ = in[1];
  child->output_ = out[0];
  child->errors_ = std::make_shared<ErrorCollector>(err[0]);
  return child;
}

ChildProcess::~ChildProcess() {
  closeInput();
  // Once the status has been collected the pid may belong to another process, so the kill is sent
  // only while it is unknown.
  if (!exitStatus_) {
    ::kill(pid_, SIGKILL);
    waitForExit(10s);
  }
  closeOutput();
  // Releases the collector, whose destructor joins the thread; this comes after the kill so that
  // stderr can end.
  errors_.reset();
}

bool ChildProcess::write(std::string_view bytes) { return input_ >= 0 && speech::writeAll(input_, bytes); }

void ChildProcess::closeInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

void ChildProcess::closeOutput() {
  if (output_ >= 0) ::close(output_);
  output_ = -1;
}

// Reads what is available within `timeout` into `pending`; false at end or timeout.
static bool readSome(int fd, std::string& pending, std::chrono::steady_clock::time_point deadline) {
  if (fd < 0) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // With exactly 0 ms left, poll still checks once, so data that is already there is not missed.
  if (left.count() < 0) return false;
  pollfd p{fd, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(left.count()));
  if (ready <= 0) return false;
  char chunk[65536];
  ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n <= 0) return false;
  pending.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto end = pendingOutput_.find('\n');
    // One read may bring several lines: from "a\nb" this returns "a" and keeps "b" for the next
    // call. An unfinished line stays in the buffer on timeout.
    if (end != std::string::npos) {
      std::string line = pendingOutput_.substr(0, end);
      pendingOutput_.erase(0, end + 1);
      return line;
    }
    if (!readSome(output_, pendingOutput_, deadline)) return std::nullopt;
  }
}

std::string ChildProcess::readAllOutput(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (readSome(output_, pendingOutput_, deadline)) {
  }
  return std::exchange(pendingOutput_, {});
}

std::string ChildProcess::errorOutput() const {
  std::lock_guard lock(errors_->mutex);
  return errors_->text;
}

bool ChildProcess::waitForErrorText(std::string_view text, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(errors_->mutex);
  // The condition is tested before waiting, so text that is already there returns at once.
  return errors_->changed.wait_for(lock, timeout, [&] { return errors_->text.find(text) != std::string::npos; });
}

void ChildProcess::sendSignal(int signal) { ::kill(pid_, signal); }

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (exitStatus_) return exitStatus_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // An exit with 3 gives 3; a death by SIGKILL, signal 9, gives -9.
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      // Let the collector read what the program wrote before it ended.
      std::unique_lock lock(errors_->mutex);
      // The wait has a limit because a process started by the program may still hold stderr open.
      errors_->changed.wait_for(lock, 5s, [this] { return errors_->ended; });
      return exitStatus_;
    }
    // Checked after waitpid, so even a zero timeout looks at the program once.
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

std::string programPath(const std::string& name) {
  const char* bin = std::getenv("QH_BIN");
  return std::string(bin ? bin : "build/bin") + "/" + name;
}

std::string makeTemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qh-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the pattern must be a writable string and then
  // holds the real path.
  if (!mkdtemp(pattern.data())) failHard("mkdtemp");
  return pattern;
}

}  // namespace testsupport
