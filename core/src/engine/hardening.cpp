/*
 * Enforces one diff's limits through a controller that grid operations and hot loops consult. The
 * constructor reads the clock once and converts the configured megabytes and seconds into a byte
 * budget and a deadline. check_timeout samples the clock only on some calls, while
 * check_timeout_now and deadline_passed read it at once. The time-out and the operation limit both
 * call abort, which sets the sticky flag and stops the shared deadline, so emit_op drops every
 * later operation. Each limit has its own flag that lets its warning be added only once.
 */
#include "core/src/engine/hardening.hpp"

#include <cmath>

namespace quorvane {

namespace {

constexpr std::uint64_t kMiB = 1048576;

std::uint64_t ceil_mib(std::uint64_t bytes) {
  // Adds kMiB - 1 before dividing so a partial mebibyte rounds up; for example, 1048577 bytes
  // gives 2. The padding saturates at UINT64_MAX instead of wrapping.
  const std::uint64_t padded = bytes > UINT64_MAX - (kMiB - 1) ? UINT64_MAX : bytes + (kMiB - 1);
  return padded / kMiB;
}

std::optional<std::chrono::seconds> timeout_of(const DiffConfig& config) {
  if (!config.timeout_secs) return std::nullopt;
  return std::chrono::seconds(*config.timeout_secs);
}

}  // namespace

// The megabyte limit is multiplied in 64 bits. deadline_ is declared after start_ and timeout_, so
// both are already set when it is built from them.
HardeningController::HardeningController(const DiffConfig& config, ProgressCallback* progress, Deadline::Now now)
    : max_memory_bytes_(config.max_memory_mb ? std::optional<std::uint64_t>(std::uint64_t{*config.max_memory_mb} * kMiB)
                                             : std::nullopt),
      max_ops_(config.max_ops),
      now_(now),
      start_(now()),
      timeout_(timeout_of(config)),
      timeout_secs_(config.timeout_secs),
      progress_callback_(progress),
      deadline_(timeout_ ? std::optional(start_ + *timeout_) : std::nullopt, now) {}

void HardeningController::abort() {
  aborted_ = true;
  // Stopping the deadline also ends loops that poll only the Deadline, not the controller.
  deadline_.stop();
}

void HardeningController::abort_for_timeout(std::vector<std::string>& warnings) {
  abort();
  // Every expiry aborts, but only the first one adds the warning.
  if (timeout_warned_) return;
  timeout_warned_ = true;
  warnings.push_back("timeout after " + std::to_string(*timeout_secs_) +
                     " seconds; diff aborted early; results may be incomplete");
}

bool HardeningController::check_timeout(std::vector<std::string>& warnings) {
  if (aborted_) return true;
  if (!timeout_) return false;
  if (calls_ != UINT64_MAX) ++calls_;
  // Reads the clock on call 1 and then on calls 256, 512 and so on; calls 2 to 255 return false
  // without reading it.
  if (calls_ != 1 && calls_ % 256 != 0) return false;
  return check_timeout_now(warnings);
}

bool HardeningController::check_timeout_now(std::vector<std::string>& warnings) {
  if (aborted_) return true;
  if (!timeout_) return false;
  const auto now = now_();
  // A reading earlier than start_ counts as zero elapsed instead of a negative duration.
  const auto elapsed = now < start_ ? std::chrono::steady_clock::duration::zero() : now - start_;
  if (elapsed < *timeout_) return false;
  abort_for_timeout(warnings);
  return true;
}

bool HardeningController::deadline_passed(std::vector<std::string>& warnings) {
  if (!deadline_.passed()) return false;
  // Adds the time-out warning when expiry tripped the deadline; the result is true even when only
  // an abort tripped it.
  check_timeout_now(warnings);
  return true;
}

bool HardeningController::check_op_limit(std::uint64_t delivered, std::vector<std::string>& warnings) {
  if (aborted_) return true;
  if (!max_ops_) return false;
  // delivered counts operations already sent. With max_ops 10, ten go through and the eleventh
  // call stops the diff.
  if (delivered < *max_ops_) return false;
  abort();
  if (!op_limit_warned_) {
    op_limit_warned_ = true;
    warnings.push_back("op limit reached (" + std::to_string(*max_ops_) +
                       " ops); diff stopped early; results may be incomplete");
  }
  return true;
}

void HardeningController::progress(std::string_view phase, float fraction) {
  if (progress_callback_ == nullptr) return;
  // NaN, infinities and negative values become 0.
  if (!std::isfinite(fraction) || fraction < 0.0f) fraction = 0.0f;
  if (fraction > 1.0f) fraction = 1.0f;
  // The step is measured in f32 on purpose: 0.31 after 0.30 is a step of 0.0099999905.
  const bool throttled = last_phase_ && last_fraction_ && *last_phase_ == phase && fraction != 0.0f &&
                         fraction != 1.0f && !(fraction < *last_fraction_) && fraction - *last_fraction_ < 0.01f;
  // Progress at 0 or 1, a backward step and a change of phase are always reported. After 0.30, a
  // value of 0.305 is dropped and 0.30 stays the base, so small steps add up.
  if (throttled) return;
  last_phase_.emplace(phase);
  last_fraction_ = fraction;
  progress_callback_->on_progress(phase, fraction);
}

bool HardeningController::exceeds_memory_budget(std::uint64_t estimate_bytes, std::string_view sheet_label,
                                                std::vector<std::string>& warnings) {
  // An estimate equal to the budget still fits, and with no budget nothing is ever exceeded.
  if (!max_memory_bytes_ || estimate_bytes <= *max_memory_bytes_) return false;
  if (!memory_warned_) {
    memory_warned_ = true;
    warnings.push_back("memory budget exceeded in " + std::string(sheet_label) + " (estimated ~" +
                       std::to_string(ceil_mib(estimate_bytes)) + " MB > limit " +
                       std::to_string(ceil_mib(*max_memory_bytes_)) +
                       " MB); falling back to positional diff; results may be incomplete");
  }
  return true;
}

}  // namespace quorvane

namespace quorvane::engine::hardening {

std::expected<void, DiffError> emit_op(EmitContext& ctx, DiffOp op) {
  if (ctx.controller.aborted()) return {};
  if (ctx.controller.check_op_limit(ctx.op_count, ctx.warnings)) return {};
  // A sheet may be told in millions of operations, from loops that poll nothing else.
  if (ctx.controller.check_timeout(ctx.warnings)) return {};
  // A sink error returns before the count grows, so op_count counts only delivered operations.
  if (auto e = ctx.sink.emit(std::move(op)); !e) return e;
  if (ctx.op_count != UINT64_MAX) ++ctx.op_count;
  return {};
}

}  // namespace quorvane::engine::hardening
