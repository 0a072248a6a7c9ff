// A known 16 kHz signal for the pipe source fifo16 of scripts/test-services:
// a ramp through every 16-bit value, written in real time, so that a take
// shows where it begins and whether any frame was lost or repeated.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace micavel_test {

using namespace std::chrono_literals;

constexpr int kRampPeriod = 65536;  // the ramp counts through every 16-bit value

// Feeds the FIFO with the ramp (sample k holds k modulo 65536 as a signed
// 16-bit value), paced in real time: 20 ms every 20 ms.
class RampWriter {
 public:
  using Clock = std::chrono::system_clock;

  explicit RampWriter(const std::string& fifo) {
    fd_ = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    startedAt_ = Clock::now();
    thread_ = std::thread([this] { run(); });
  }
  ~RampWriter() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool opened() const { return fd_ >= 0; }
  // When the sample holding `value` went out; the value tells the sample
  // only modulo the period, so the time closest to `near` is taken.
  Clock::time_point timeOfRampValue(int value, Clock::time_point near) const {
    auto at = [&](long k) {
      return startedAt_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(k / 16000.0));
    };
    long k = value;
    while (at(k + kRampPeriod / 2) < near) k += kRampPeriod;
    return at(k);
  }

 private:
  void run() {
    std::int16_t piece[320];
    long k = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop_ && fd_ >= 0) {
      for (std::int16_t& sample : piece) sample = static_cast<std::int16_t>((k++ % kRampPeriod) - 32768);
      if (::write(fd_, piece, sizeof piece) != static_cast<ssize_t>(sizeof piece)) return;
      next += 20ms;
      std::this_thread::sleep_until(next);
    }
  }

  int fd_ = -1;
  Clock::time_point startedAt_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The ramp value of a sample read back from a float take.
inline int rampValue(float sample) { return static_cast<int>(std::lround(sample * 32768.0f)) + 32768; }

// Places where consecutive samples of `take` are not consecutive ramp values.
inline int rampBreaks(const std::vector<float>& take) {
  int breaks = 0;
  for (std::size_t i = 1; i < take.size(); ++i) {
    if ((rampValue(take[i]) - rampValue(take[i - 1]) + kRampPeriod) % kRampPeriod != 1) ++breaks;
  }
  return breaks;
}

}  // namespace micavel_test
