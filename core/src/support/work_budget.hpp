// A count of work units that a bounded step may spend, and the deadline it answers to. A step
// asks before each piece of work and does less, never something wrong, when the answer is no.
// Spending polls the deadline at the first request and then once per kPollUnits units spent, so
// a loop that charges its work here needs no poll of its own, and a step begun past the deadline
// does nothing; once the deadline has been seen passing every later request is refused. One
// account belongs to one thread.
#pragma once
#include <cstdint>

#include "core/src/support/deadline.hpp"

namespace quorvane {

class WorkBudget {
 public:
  // Units spent between two readings of the clock: a few microseconds of the cheapest work.
  static constexpr std::uint64_t kPollUnits = std::uint64_t{1} << 14;
  static constexpr std::uint64_t kPollCalls = 64;

  WorkBudget() = default;
  WorkBudget(std::uint64_t units, const Deadline* deadline) : left_(units), deadline_(deadline) {}

  // Takes `units` when that many are left and the deadline has not passed; otherwise takes
  // nothing and answers false.
  bool spend(std::uint64_t units) {
    if (stopped_ || units > left_) return false;
    left_ -= units;
    since_poll_ += units;
    if (since_poll_ >= kPollUnits) {
      since_poll_ = 0;
      stopped_ = deadline_ != nullptr && deadline_->passed();
    }
    return true;
  }
  // An account of `units` taken out of this one, answering to the same deadline; empty when this
  // one cannot afford them. For work a step must be able to do after it has spent the rest.
  WorkBudget take(std::uint64_t units) { return WorkBudget(spend(units) ? units : 0, deadline_); }
  // Whether `units` could be spent now (reads no clock).
  bool affords(std::uint64_t units) const { return !stopped_ && units <= left_; }
  std::uint64_t left() const { return stopped_ ? 0 : left_; }
  // Nothing more can be spent: no unit left, or the deadline has passed (polled here once every
  // kPollCalls calls, so that a loop asking this on each try reads the clock seldom).
  bool exhausted() {
    if (!stopped_ && deadline_ != nullptr && calls_++ % kPollCalls == 0 && deadline_->passed()) stopped_ = true;
    return stopped_ || left_ == 0;
  }
  const Deadline* deadline() const { return deadline_; }

 private:
  std::uint64_t left_ = 0;
  std::uint64_t since_poll_ = kPollUnits;  // the first request polls
  std::uint64_t calls_ = 0;  // of exhausted()
  const Deadline* deadline_ = nullptr;
  bool stopped_ = false;
};

}  // namespace quorvane
