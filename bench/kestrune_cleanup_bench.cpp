// "cleanup" through the Kestrune process: requests per second when the host
// streams lines, and the round trip of one request at a time (the loop's
// overhead per request). Prints medians over several runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

using Clock = std::chrono::steady_clock;
using testsupport::ChildProcess;

static double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

static const std::string kRequest =
    R"({"id":"b","operation":"cleanup","model":"","transcript":"  so this is   a typical dictated sentence with some words in it "})";

// Streams `count` requests and reads every answer; returns requests per second.
static double streamed(int count) {
  auto worker = ChildProcess::start(testsupport::programPath("Kestrune"));
  std::string input;
  for (int i = 0; i < count; ++i) input += kRequest + "\n";
  auto start = Clock::now();
  std::thread writer([&] { worker->write(input); worker->closeInput(); });
  int answers = 0;
  while (worker->readLine(std::chrono::seconds(30))) ++answers;
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  return answers == count ? count / seconds : 0;
}

// One request at a time; returns the median round trip in microseconds.
static double roundTrip(int count) {
  auto worker = ChildProcess::start(testsupport::programPath("Kestrune"));
  std::vector<double> trips;
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    worker->writeLine(kRequest);
    if (!worker->readLine(std::chrono::seconds(30))) return 0;
    trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return median(trips);
}

int main() {
  std::vector<double> rates, trips;
  for (int run = 0; run < 5; ++run) {
    rates.push_back(streamed(20000));
    trips.push_back(roundTrip(2000));
  }
  std::printf("kestrune cleanup: %.0f requests/s streamed (median of 5 runs of 20000)\n", median(rates));
  std::printf("kestrune cleanup: %.1f us per request one at a time (median of 5 medians of 2000)\n", median(trips));
  return 0;
}
