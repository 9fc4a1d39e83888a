// A stop signal that long loops anywhere in a diff (view building, alignment, the assignment
// solver, pool workers included) can poll cheaply: it trips when its time limit has passed or
// when its owner stops the work early, and stays tripped. Polling is safe from any thread; a loop
// polls every few thousand steps so that reading the clock stays negligible.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace quorvane {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;
  // Where readings come from: the monotonic clock, or a test's own clock that it moves by hand.
  using Now = Clock::time_point (*)();
  static Clock::time_point monotonic_now() { return Clock::now(); }

  // Never trips unless stopped.
  Deadline() = default;
  explicit Deadline(std::optional<Clock::time_point> at, Now now = &monotonic_now) : at_(at), now_(now) {}
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // True once the time limit has passed or stop() was called; reads the clock while neither
  // has been seen yet.
  bool passed() const {
    if (stopped_.load(std::memory_order_relaxed)) return true;
    if (!at_ || now_() < *at_) return false;
    stopped_.store(true, std::memory_order_relaxed);
    return true;
  }
  void stop() { stopped_.store(true, std::memory_order_relaxed); }
  // Whether some poll (or stop()) has already seen the deadline pass; never reads the clock. Lets
  // the steps between two polls of a deadline shared by several threads skip their work cheaply.
  bool seen_passed() const { return stopped_.load(std::memory_order_relaxed); }

 private:
  std::optional<Clock::time_point> at_;
  Now now_ = &monotonic_now;
  mutable std::atomic<bool> stopped_{false};
};

// Whether a deadline, if any, has passed.
inline bool passed(const Deadline* deadline) { return deadline != nullptr && deadline->passed(); }

// Steps between two readings of a deadline's clock: stored cells walked one by one, and rows
// walked cell by cell (a row may hold thousands of cells, or ask a sparse sheet's map for each).
inline constexpr std::uint32_t kCellsPerPoll = 4096;
inline constexpr std::uint32_t kRowsPerPoll = 256;

// Polls a deadline at the first call of tick() and then every `stride` calls, so that a loop begun
// past the deadline stops at once; a null deadline never trips. One per loop, on the loop's own
// thread.
class DeadlinePoll {
 public:
  explicit DeadlinePoll(const Deadline* deadline, std::uint32_t stride = kCellsPerPoll)
      : deadline_(deadline), stride_(stride == 0 ? 1 : stride), steps_(stride_ - 1) {}
  bool tick() {
    if (deadline_ == nullptr) return false;
    if (++steps_ < stride_) return false;
    steps_ = 0;
    return deadline_->passed();
  }

 private:
  const Deadline* deadline_;
  std::uint32_t stride_;
  std::uint32_t steps_;
};

}  // namespace quorvane
