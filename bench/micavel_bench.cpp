// Micavel on a private sound server (bench/micavel.sh starts it): the "start"
// answer latency on an armed session, the CPU share while armed, and the
// breaks at the preroll/live seam over 100 takes of a known ramp.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio_file.h"
#include "tests/micavel/ramp_writer.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;

// Returns the user and system CPU time of a process since it began, in seconds. Only the
// difference between two calls is of use for a share of a time span.
double cpuSeconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The second field is the program name in parentheses, which may itself contain spaces or
  // parentheses. Starting after the last ')' avoids miscounting, and the first field read is then
  // number 3.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14 || index == 15) ticks += std::stol(field);  // utime, stime
    if (index == 15) break;
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Wall-clock time since the epoch, because the value is sent to another process in "since". A
// steady clock has no agreed starting point, so it serves only for the latencies.
double nowMilliseconds() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// Sends one request and blocks until one line comes back, which keeps requests and answers in
// step. Silence for 15 s ends the whole benchmark with the child's error output.
std::string answer(testsupport::ChildProcess& micavel, const std::string& line) {
  micavel.writeLine(line);
  auto reply = micavel.readLine(15s);
  if (!reply) {
    std::fprintf(stderr, "no answer to %s\n%s", line.c_str(), micavel.errorOutput().c_str());
    std::exit(1);
  }
  return *reply;
}

}  // namespace

int main() {
  const char* runtime = std::getenv("PULSE_RUNTIME_PATH");
  if (!runtime) {
    std::fprintf(stderr, "run through bench/micavel.sh (it starts the sound server)\n");
    return 1;
  }
  std::string folder = testsupport::makeTemporaryFolder();
  if (std::system("pactl set-default-source fifo16 && (parec --device=fifo16 >/dev/null 2>&1 &)") != 0) return 1;
  std::this_thread::sleep_for(300ms);
  micavel_test::RampWriter ramp(std::string(runtime) + "/fifo16");
  auto micavel = testsupport::ChildProcess::start(testsupport::programPath("Micavel"));
  answer(*micavel, R"({"id":"p","operation":"prepare"})");

  answer(*micavel, R"({"id":"a","operation":"arm"})");
  // The pause keeps the cost of arming itself out of the CPU measurement.
  std::this_thread::sleep_for(1s);
  double before = cpuSeconds(micavel->pid());
  std::this_thread::sleep_for(5s);
  // For example, 0.05 s of CPU time over the 5 s sleep is 1 %.
  double cpuShare = (cpuSeconds(micavel->pid()) - before) / 5.0 * 100.0;
  answer(*micavel, R"({"id":"d","operation":"disarm"})");

  const int takes = 100;
  std::vector<double> latencies;
  int breaks = 0;
  for (int take = 0; take < takes; ++take) {
    answer(*micavel, R"({"id":"a","operation":"arm"})");
    // The session is armed for 300 ms before "start" asks for sound from 200 ms ago, so the
    // requested beginning lies inside the armed time. Shortening this pause below 200 ms would
    // break that.
    std::this_thread::sleep_for(300ms);
    std::string path = folder + "/take" + std::to_string(take) + ".wav";
    char line[512];
    std::snprintf(line, sizeof line, R"({"id":"go","operation":"start","outputPath":"%s","since":%.3f})",
                  path.c_str(), nowMilliseconds() - 200);
    auto sent = std::chrono::steady_clock::now();
    answer(*micavel, line);
    latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
    std::this_thread::sleep_for(200ms);
    answer(*micavel, R"({"id":"s","operation":"stop"})");
    auto samples = platform::audio::readFirstChannel(path, 16000);
    if (samples.ok()) breaks += micavel_test::rampBreaks(samples.value());
    // Each take is deleted at once, since rmdir at the end removes only an empty folder.
    std::remove(path.c_str());
  }
  // With 100 sorted takes, index 50 is the upper of the two middle values.
  std::sort(latencies.begin(), latencies.end());
  std::printf("start answer latency when armed, median of %d: %.2f ms (goal < 5 ms)\n", takes, latencies[takes / 2]);
  std::printf("CPU while armed: %.2f %% of one core (goal < 2 %%)\n", cpuShare);
  std::printf("breaks at the preroll/live seam (a frame lost or repeated) over %d takes: %d (must be 0)\n", takes, breaks);
  micavel->closeInput();
  micavel->waitForExit(10s);
  rmdir(folder.c_str());
  // Only breaks decide the exit status; the latency and CPU goals are just printed.
  return breaks == 0 ? 0 : 1;
}
