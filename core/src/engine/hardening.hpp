// The HardeningController keeps one diff within its limits: the time-out, the operation limit,
// the soft memory budget and the throttling of progress reports. One controller lives exactly as
// long as one workbook or database-mode diff and is used only on the thread that runs it. The
// time-out and the operation limit set the sticky aborted flag, after which every grid operation
// is dropped; each limit adds its warning to the diff's list at most once.
//
// EmitContext bundles what every grid emitter of one sheet borrows; engine::hardening::emit_op
// is the one road of a grid operation to the sink.
#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/config.hpp"
#include "core/src/diff.hpp"
#include "core/src/formula.hpp"
#include "core/src/formula_carry.hpp"
#include "core/src/sink.hpp"
#include "core/src/string_pool.hpp"
#include "core/src/support/deadline.hpp"

namespace quorvane {

class HardeningController {
 public:
  // Reads the clock once; takes the limits from the configuration. The callback is borrowed for
  // the controller's life. The clock is the monotonic one except in tests, which move their own
  // instead of waiting for a time-out; the deadline() reads the same clock.
  explicit HardeningController(const DiffConfig& config, ProgressCallback* progress = nullptr,
                               Deadline::Now now = &Deadline::monotonic_now);
  HardeningController(const HardeningController&) = delete;
  HardeningController& operator=(const HardeningController&) = delete;

  // True when the diff must stop. Reads the clock only on the first check and on every 256th,
  // so hot loops may call it per row or per chunk. On expiry adds the time-out warning once.
  bool check_timeout(std::vector<std::string>& warnings);
  // The same test with a fresh clock reading whatever the count: for a caller whose polled loop
  // (see deadline()) stopped on expiry and must now end the diff with the time-out warning.
  bool check_timeout_now(std::vector<std::string>& warnings);
  // True when delivered has reached max_ops (the diff must stop); adds the warning once.
  bool check_op_limit(std::uint64_t delivered, std::vector<std::string>& warnings);
  // Reports to the callback unless throttled: within one phase, forward steps of less than 0.01
  // are dropped until they add up.
  void progress(std::string_view phase, float fraction);
  // When the estimate is over the memory budget: true, and the budget warning (naming the sheet
  // label) is added once per diff. The controller is not aborted by it.
  bool exceeds_memory_budget(std::uint64_t estimate_bytes, std::string_view sheet_label,
                             std::vector<std::string>& warnings);

  bool aborted() const { return aborted_; }
  // True once the time-out, the operation limit or the memory budget has given its warning.
  bool limit_reached() const { return timeout_warned_ || op_limit_warned_ || memory_warned_; }
  // A stop signal for loops that cannot reach the controller (grid views, alignment, solver,
  // pool workers): it trips when the time-out passes or once the diff is aborted. Polling it
  // changes nothing here; the diff's thread still calls check_timeout_now to record the stop.
  const Deadline& deadline() const { return deadline_; }
  // True when that deadline has passed (or the diff was aborted): work that polled it may have
  // stopped early and must be dropped. A passed time-out is recorded as check_timeout_now does.
  bool deadline_passed(std::vector<std::string>& warnings);

  std::uint64_t timeout_checks() const { return calls_; }

 private:
  void abort_for_timeout(std::vector<std::string>& warnings);
  void abort();

  std::optional<std::uint64_t> max_memory_bytes_;
  std::optional<std::uint64_t> max_ops_;
  std::optional<float> last_fraction_;
  Deadline::Now now_;
  std::chrono::steady_clock::time_point start_;
  std::optional<std::chrono::seconds> timeout_;
  std::optional<std::uint32_t> timeout_secs_;
  ProgressCallback* progress_callback_;
  std::optional<std::string> last_phase_;
  std::uint64_t calls_ = 0;
  Deadline deadline_;
  bool aborted_ = false;
  bool timeout_warned_ = false;
  bool memory_warned_ = false;
  bool op_limit_warned_ = false;
};

// What every grid emitter of one sheet borrows; owns nothing. op_count is shared by all sheets of
// a diff and by its sheet-level operations.
struct EmitContext {
  const StringPool& pool;
  const DiffConfig& config;
  FormulaCache& formula_cache;
  DiffSink& sink;
  std::uint64_t& op_count;
  std::vector<std::string>& warnings;
  HardeningController& controller;
  StringId sheet = 0;
  // The sheet pair's names, for carrying its formulas (formula_carry), and the carrier of the
  // pairing the emitter at work compares by: a formula it carries to the new one is no edit.
  formula_carry::SheetNames names{};
  const formula_carry::Carrier* carry = nullptr;
  // References into the sheet from outside it, old text and new, that its structure is weighed by
  // (formula_carry::Texts::external).
  std::span<const std::pair<std::string_view, std::string_view>> external{};
  // The grids compared, for what judging a cell needs of its neighbours (none outside a sheet).
  const Grid* old_grid = nullptr;
  const Grid* new_grid = nullptr;
};

namespace engine::hardening {

// Drops the operation once the controller is aborted, the operation limit is reached or the
// time-out has passed (each check adds its warning; the time-out is read as check_timeout reads
// it); otherwise hands it to the sink and counts it. A sink error is returned unchanged and leaves
// the count alone.
std::expected<void, DiffError> emit_op(EmitContext& ctx, DiffOp op);

}  // namespace engine::hardening
}  // namespace quorvane
