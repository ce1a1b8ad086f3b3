#pragma once
// An injectable clock: wall time in milliseconds since the Unix epoch and a
// monotonic reading. Code takes a Clock& so tests can move time by hand.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vumo::base {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t now_ms() const = 0;  // wall clock
  virtual std::chrono::steady_clock::time_point monotonic() const = 0;
};

class SystemClock final : public Clock {
 public:
  int64_t now_ms() const override;
  std::chrono::steady_clock::time_point monotonic() const override;
};

// The process-wide system clock.
const Clock& system_clock();

// Milliseconds since 1970 by the system clock; 0 before 1970 (a clock set
// back that far), so that stamps and file suffixes never go negative.
uint64_t unix_now_ms();

// A clock that only moves when told to; thread-safe.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t start_ms = 1'700'000'000'000) : wall_ms_(start_ms) {}
  int64_t now_ms() const override { return wall_ms_.load(); }
  std::chrono::steady_clock::time_point monotonic() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(mono_ms_.load()));
  }
  void advance_ms(int64_t ms) {
    wall_ms_ += ms;
    mono_ms_ += ms;
  }
  void set_wall_ms(int64_t ms) { wall_ms_ = ms; }

 private:
  std::atomic<int64_t> wall_ms_;
  std::atomic<int64_t> mono_ms_{0};
};

}  // namespace vumo::base
