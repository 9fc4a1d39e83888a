// Runs of consecutive items found whole at another place, also where the items themselves repeat
// (a log of a few kinds of row, where no single row says where it came from). Windows of w
// consecutive items that occur once on each side stand for their place; the longest chain of
// them running forward on both sides is the order that was kept, and windows off that chain that
// continue one another on both sides, at least kMinWindows of them, are a run that moved; it grows
// over equal items at both ends (windows inside it may repeat) up to items the chain keeps. The
// window is kWindow items long, longer (up to kMaxWindow) where too few windows of that length
// occur once: the fewer the kinds of item and the longer the list, the longer a window it takes
// to say where it stands. Runs shorter than w + kMinWindows - 1 items are left to the caller, and
// so are sequences whose items hardly repeat (a sample of them tells), where the common
// subsequence finds the runs. Charges about w units per item, for each window length tried, to
// the budget; out of budget it finds nothing. Deterministic.
#pragma once
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/src/alignment/records.hpp"
#include "core/src/support/u128.hpp"
#include "core/src/support/work_budget.hpp"

namespace quorvane::alignment::moved_runs {

inline constexpr std::uint32_t kWindow = 6;
inline constexpr std::uint32_t kMaxWindow = 32;
// A window length serves when at least this share of the old side's windows occur once there.
inline constexpr double kMinOnceShare = 0.5;
inline constexpr std::uint32_t kMinWindows = 2;

struct Found {
  // The moved runs of a into b, none overlapping another on either side, ascending by source.
  std::vector<BlockMove> runs;
  // The items of the chain's windows, paired in order (ascending on both sides): the order kept,
  // between whose pairs the rest pairs by a common subsequence of its own.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> kept;
};

Found find(std::span<const u128> a, std::span<const u128> b, WorkBudget& budget);

}  // namespace quorvane::alignment::moved_runs
