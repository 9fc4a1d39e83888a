// The two plain sequence diffs that gap filling uses, part of alignment::assembly: an exact
// longest-common-subsequence diff by signature (a full table up to max_lcs_cells, Myers' O(ND)
// beyond) and a linear hash fallback for gaps longer than max_lcs_gap. Both pair two
// equal-length gaps with nothing in common position by position, so that a block of edited rows
// reads as changed rows rather than deletions plus insertions. Results hold item indices, sorted.
#pragma once
#include <cstdint>
#include <span>

#include "core/src/alignment/records.hpp"
#include "core/src/support/deadline.hpp"

namespace quorvane::alignment::assembly {

// Myers' walk polls the deadline, if one is given, and gives up once it has passed, leaving an
// unspecified result for the caller to drop.
AmrAlignment diff_gap_sequences(std::span<const Item> old_items, std::span<const Item> new_items,
                                std::uint64_t max_lcs_cells, std::uint32_t max_lcs_gap,
                                const Deadline* deadline = nullptr);

AmrAlignment align_gap_by_hash(std::span<const Item> old_items, std::span<const Item> new_items);

}  // namespace quorvane::alignment::assembly
