/*
 * Tests the limits that guard a diff: `HardeningController` (time-out, operation limit, memory
 * budget, progress throttling), `emit_op`, which routes each operation through the controller to
 * the sink, and `DeadlinePoll`, which reads a `Deadline` only every few steps. Time-out tests pass
 * `manual_now` as the clock and move `g_manual_now` forward by hand, so expiry is exact and
 * nothing sleeps. The tests only add offsets to `g_manual_now` after building a controller or
 * `Deadline`, so their outcomes do not depend on its starting value.
 */
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "core/src/engine/grid_diff.hpp"
#include "core/src/engine/hardening.hpp"

#include "core/tests/support/engine_fixture.hpp"

namespace quorvane {
namespace {

using testing::EngineFixture;
using testing::ProgressLog;

// A clock the time-out tests move by hand instead of sleeping.
Deadline::Clock::time_point g_manual_now{};
Deadline::Clock::time_point manual_now() { return g_manual_now; }

const char* const kTimeout0 = "timeout after 0 seconds; diff aborted early; results may be incomplete";

// Starts from the balanced preset, which sets no limits (see `NoLimitsNeverStops`), and overrides
// all three; `std::nullopt` leaves that limit off.
DiffConfig with_limits(std::optional<std::uint64_t> max_ops, std::optional<std::uint32_t> timeout,
                       std::optional<std::uint32_t> memory_mb = std::nullopt) {
  DiffConfig c = DiffConfig::balanced();
  c.max_ops = max_ops;
  c.timeout_secs = timeout;
  c.max_memory_mb = memory_mb;
  return c;
}

TEST(HardeningController, NoLimitsNeverStops) {
  HardeningController c(DiffConfig::balanced());
  std::vector<std::string> warnings;
  // Without a time-out, no number of checks ever aborts, and none is counted.
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(c.check_timeout(warnings));
  EXPECT_FALSE(c.check_op_limit(UINT64_MAX, warnings));
  EXPECT_FALSE(c.exceeds_memory_budget(UINT64_MAX, "sheet 'A'", warnings));
  EXPECT_EQ(c.timeout_checks(), 0u);  // not counted without a time-out
  EXPECT_FALSE(c.aborted());
  EXPECT_FALSE(c.deadline().passed());
  EXPECT_TRUE(warnings.empty());
}

// A zero time-out has already passed when the controller is built. Every later check reports the
// abort, but the warning is added only once.
TEST(HardeningController, ZeroTimeoutAbortsAtFirstCheckAndWarnsOnce) {
  HardeningController c(with_limits(std::nullopt, 0));
  std::vector<std::string> warnings;
  EXPECT_TRUE(c.deadline().passed());
  EXPECT_TRUE(c.check_timeout(warnings));
  EXPECT_TRUE(c.aborted());
  EXPECT_TRUE(c.check_timeout(warnings));
  EXPECT_TRUE(c.check_timeout_now(warnings));
  EXPECT_EQ(warnings, std::vector<std::string>{kTimeout0});
}

// The clock is read at check 1 and then only at check 256, so an expiry after check 1 goes
// unnoticed through check 255.
TEST(HardeningController, ClockIsReadAtChecksOneAnd256Only) {
  HardeningController c(with_limits(std::nullopt, 1), nullptr, &manual_now);
  std::vector<std::string> warnings;
  EXPECT_FALSE(c.check_timeout(warnings));  // check 1 reads the clock: not yet
  g_manual_now += std::chrono::milliseconds(1050);
  for (int check = 2; check <= 255; ++check) ASSERT_FALSE(c.check_timeout(warnings)) << check;
  EXPECT_TRUE(c.check_timeout(warnings));  // check 256
  EXPECT_EQ(warnings,
            std::vector<std::string>{"timeout after 1 seconds; diff aborted early; results may be incomplete"});
}

// `check_timeout_now` and `deadline().passed()` read the clock whatever the stride. Expiry here
// comes at 1000 ms; the clock stands at 999 ms, then 1050 ms.
TEST(HardeningController, FreshReadNoticesExpiryBetweenStrides) {
  HardeningController c(with_limits(std::nullopt, 1), nullptr, &manual_now);
  std::vector<std::string> warnings;
  EXPECT_FALSE(c.check_timeout(warnings));
  EXPECT_FALSE(c.check_timeout_now(warnings));
  EXPECT_FALSE(c.deadline().passed());
  g_manual_now += std::chrono::milliseconds(999);
  EXPECT_FALSE(c.check_timeout_now(warnings));  // a second less a millisecond: not yet
  g_manual_now += std::chrono::milliseconds(51);
  EXPECT_FALSE(c.check_timeout(warnings));     // check 2: no clock read
  EXPECT_TRUE(c.deadline().passed());          // a polled loop sees the expiry...
  EXPECT_TRUE(c.check_timeout_now(warnings));  // ...and the diff's thread records it
  EXPECT_EQ(warnings.size(), 1u);
}

// The limit trips once the count reaches it (0 >= 0, 3 >= 3, but not 2 < 3).
TEST(HardeningController, OperationLimit) {
  HardeningController c(with_limits(0, std::nullopt));
  std::vector<std::string> warnings;
  EXPECT_TRUE(c.check_op_limit(0, warnings));
  EXPECT_TRUE(c.check_op_limit(0, warnings));
  EXPECT_TRUE(c.deadline().passed());  // an abort stops polled loops too
  EXPECT_EQ(warnings,
            std::vector<std::string>{"op limit reached (0 ops); diff stopped early; results may be incomplete"});

  HardeningController d(with_limits(3, std::nullopt));
  EXPECT_FALSE(d.check_op_limit(2, warnings));
  EXPECT_TRUE(d.check_op_limit(3, warnings));
}

// After the op-limit abort, the time-out check still returns true but adds no second warning.
TEST(HardeningController, AnAbortedDiffAddsNoFurtherLimitWarning) {
  HardeningController c(with_limits(0, 0));
  std::vector<std::string> warnings;
  EXPECT_TRUE(c.check_op_limit(0, warnings));
  EXPECT_TRUE(c.check_timeout(warnings));
  EXPECT_EQ(warnings.size(), 1u);
}

// A limit of 1 MB is 1048576 bytes. One byte more rounds up to ~2 MB. A second sheet adds no
// warning, and the diff is not aborted.
TEST(HardeningController, MemoryBudgetWarnsOnceAndRoundsUp) {
  HardeningController c(with_limits(std::nullopt, std::nullopt, 1));
  std::vector<std::string> warnings;
  EXPECT_FALSE(c.exceeds_memory_budget(1048576, "sheet 'A'", warnings));
  EXPECT_TRUE(c.exceeds_memory_budget(1048577, "sheet 'A'", warnings));
  EXPECT_TRUE(c.exceeds_memory_budget(UINT64_MAX, "sheet 'B'", warnings));
  EXPECT_FALSE(c.aborted());
  EXPECT_EQ(warnings, std::vector<std::string>{"memory budget exceeded in sheet 'A' (estimated ~2 MB > limit 1 MB); "
                                               "falling back to positional diff; results may be incomplete"});

  HardeningController d(with_limits(std::nullopt, std::nullopt, 1));
  std::vector<std::string> more;
  // Rounding up saturates at UINT64_MAX before dividing by 1048576, giving 2^44 - 1, not 2^44.
  EXPECT_TRUE(d.exceeds_memory_budget(UINT64_MAX, "sheet 'B'", more));  // the rounding saturates
  EXPECT_NE(more.at(0).find("~17592186044415 MB"), std::string::npos) << more[0];
}

TEST(HardeningController, ProgressNormalisesAndThrottles) {
  ProgressLog log;
  HardeningController c(DiffConfig::balanced(), &log);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Step {
    const char* phase;
    float fraction;
    std::optional<float> delivered;  // none: throttled
  };
  // The table shows the rules. NaN and infinity become 0, and other values are clamped to [0, 1].
  // A report is delivered if it is at least 0.01 above the last one delivered in its phase, goes
  // backwards, starts a new phase, or reaches 1.0, even twice. Infinity's 0 is still delivered
  // right after a delivered 0.
  const Step steps[] = {
      {"cell_diff", nan, 0.0f},        {"cell_diff", 1.5f, 1.0f},   {"cell_diff", -0.2f, 0.0f},
      {"cell_diff", inf, 0.0f},        {"cell_diff", 0.30f, 0.30f}, {"cell_diff", 0.305f, {}},
      {"cell_diff", 0.309f, {}},       {"cell_diff", 0.31f, {}},   // 0.31f - 0.30f is 0.0099999905 in f32
      {"cell_diff", 0.311f, 0.311f},   {"cell_diff", 0.2f, 0.2f},  // backwards
      {"alignment", 0.2001f, 0.2001f},                             // a new phase
      {"alignment", 0.2002f, {}},      {"alignment", 1.0f, 1.0f},   {"alignment", 1.0f, 1.0f},
  };
  std::size_t expected_reports = 0;
  for (const Step& s : steps) {
    c.progress(s.phase, s.fraction);
    if (s.delivered) {
      ++expected_reports;
      ASSERT_EQ(log.reports.size(), expected_reports) << s.phase << " " << s.fraction;
      EXPECT_EQ(log.reports.back().first, s.phase);
      EXPECT_EQ(log.reports.back().second, *s.delivered);
    } else {
      EXPECT_EQ(log.reports.size(), expected_reports) << s.phase << " " << s.fraction << " should be throttled";
    }
  }
}

TEST(HardeningController, SmallStepsAddUpToADeliveredReport) {
  ProgressLog log;
  HardeningController c(DiffConfig::balanced(), &log);
  // Steps of 0.004: 0.008 is under 0.01 above 0, so 0.012 is the next report, and so on every
  // third step. That gives 34 reports, from step 0 to step 99; step 100 at 0.4 is only 0.004 above
  // 0.396.
  for (int i = 0; i <= 100; ++i) c.progress("cell_diff", static_cast<float>(i) * 0.004f);
  // Each delivered report is at least 0.01 above the one before.
  for (std::size_t k = 1; k + 1 < log.reports.size(); ++k)
    EXPECT_GE(log.reports[k].second - log.reports[k - 1].second, 0.01f);
  EXPECT_EQ(log.reports.size(), 34u);  // 0, 0.012, 0.024, ... every third step up to 0.396
}

// `emit_op` returns success even for the two operations it drops after the limit aborts the diff.
TEST(EmitOp, CountsDeliveredOpsAndEnforcesTheLimit) {
  EngineFixture f(with_limits(2, std::nullopt));
  EmitContext ctx = f.ctx();
  for (std::uint32_t r = 0; r < 4; ++r)
    ASSERT_TRUE(engine::hardening::emit_op(ctx, DiffOp::RowAdded{f.sheet, r, std::nullopt}));
  EXPECT_EQ(testing::ops_text(f.sink.ops), (std::vector<std::string>{"RowAdded 0", "RowAdded 1"}));
  EXPECT_EQ(f.op_count, 2u);
  EXPECT_TRUE(f.controller.aborted());
  EXPECT_EQ(f.warnings.size(), 1u);
}

TEST(EmitOp, LimitCountsOpsDeliveredAroundIt) {
  // Sheet-level operations reach the sink directly but count toward the limit.
  EngineFixture f(with_limits(1, std::nullopt));
  // An operation count of 1 on entry already meets the limit, so the first operation emitted here
  // is dropped.
  f.op_count = 1;
  EmitContext ctx = f.ctx();
  ASSERT_TRUE(engine::hardening::emit_op(ctx, DiffOp::RowAdded{f.sheet, 0, std::nullopt}));
  EXPECT_TRUE(f.sink.ops.empty());
}

TEST(EmitOp, SinkErrorIsReturnedAndNotCounted) {
  EngineFixture f;
  // From this setting, the sink's second operation fails; the error comes back as `SinkError`, and
  // the failed operation is not counted.
  f.sink.fail_from = 2;
  EmitContext ctx = f.ctx();
  ASSERT_TRUE(engine::hardening::emit_op(ctx, DiffOp::RowAdded{f.sheet, 0, std::nullopt}));
  const auto r = engine::hardening::emit_op(ctx, DiffOp::RowAdded{f.sheet, 1, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().get_if<DiffError::SinkError>(), nullptr);
  EXPECT_EQ(f.op_count, 1u);
}

// An abort by time-out also makes `emit_op` drop operations without counting them, while still
// reporting success.
TEST(EmitOp, DropsEverythingAfterAnAbort) {
  EngineFixture f(with_limits(std::nullopt, 0));
  EmitContext ctx = f.ctx();
  EXPECT_TRUE(f.controller.check_timeout(f.warnings));
  ASSERT_TRUE(engine::hardening::emit_op(ctx, DiffOp::RowAdded{f.sheet, 0, std::nullopt}));
  EXPECT_TRUE(f.sink.ops.empty());
  EXPECT_EQ(f.op_count, 0u);
}

TEST(DeadlinePoll, ReadsTheDeadlineAtTheFirstStepThenEveryStrideSteps) {
  const Deadline in_a_second(g_manual_now + std::chrono::seconds(1), &manual_now);
  // With a stride of 3, the first tick reads the deadline, then every third tick after it; ticks 2
  // and 3 miss an expiry that tick 4 sees.
  DeadlinePoll poll(&in_a_second, 3);
  EXPECT_FALSE(poll.tick());  // read: not yet
  g_manual_now += std::chrono::seconds(2);
  EXPECT_FALSE(poll.tick());
  EXPECT_FALSE(poll.tick());
  EXPECT_TRUE(poll.tick());  // the third step after the first
  Deadline passed(Deadline::Clock::now());
  EXPECT_TRUE(DeadlinePoll(&passed, 3).tick());
  // With no deadline, a poll never fires, and a default `Deadline` passes only once `stop()` is
  // called.
  DeadlinePoll none(nullptr, 1);
  EXPECT_FALSE(none.tick());
  Deadline never;
  EXPECT_FALSE(never.passed());
  never.stop();
  EXPECT_TRUE(never.passed());
}

}  // namespace
}  // namespace quorvane
