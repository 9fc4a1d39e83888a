// A common subsequence of two lists of strong digests, for pairing the rows (or columns) of two
// sheets that kept their order: equal items pair in order, and an item repeated many times pairs
// by its order among its equals. Trimmed equal ends first; then, per region, the exact table when
// the region is small, else anchors (items unique to both sides, failing those items occurring
// equally often on both sides up to kMaxAnchorRepeat times) and their longest rising chain, the
// regions between anchors solved the same way; a region without anchors by the shortest edit
// script, whose cost grows with the edit (a few rows inserted into a long sheet of repeated rows
// cost a few passes over it), up to as many edits as the budget affords. Every piece of work is
// charged to the budget; a region it cannot afford stays unpaired.
//
// Among pairings of equal length the one that keeps items in place is taken: an item left
// unpaired on one side slides through a run of equal items to meet one left unpaired on the other
// side, so that the two stand between the same pairs (an edited item among repeated ones then
// reads as one edited item, not one removed here and one added there), and two stretches
// unpaired on the same side join when they can (a block that moved reads whole).
// Deterministic: no result depends on hash seeds.
#pragma once
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/src/support/u128.hpp"
#include "core/src/support/work_budget.hpp"

namespace quorvane::alignment::common_subsequence {

// Regions up to this many item pairs get the exact table.
inline constexpr std::uint64_t kTableCells = std::uint64_t{1} << 20;
// Items occurring equally often on both sides anchor a region without unique items up to this
// many times each.
inline constexpr std::uint32_t kMaxAnchorRepeat = 8;
// Edit distance up to which the shortest edit script runs on one region (its memory grows with the
// square of the distance); below that, as far as the budget affords.
inline constexpr std::uint64_t kMaxEditDistance = 2048;

// Pairs (i, j) with a[i] == b[j], ascending on both sides.
std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs(std::span<const u128> a, std::span<const u128> b,
                                                           WorkBudget& budget);

}  // namespace quorvane::alignment::common_subsequence
