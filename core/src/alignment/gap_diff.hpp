// The two plain sequence diffs that gap filling uses, part of alignment::assembly: an exact
// longest-common-subsequence diff by signature (a full table up to max_lcs_cells, Myers' O(ND)
// beyond) and a linear hash fallback for gaps longer than max_lcs_gap. Both pair two
// equal-length gaps with nothing in common position by position, so that a block of edited rows
// reads as changed rows rather than deletions plus insertions. Results hold item indices, sorted.
// The two exact searches are also offered on plain lists of digests.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/src/alignment/records.hpp"
#include "core/src/support/deadline.hpp"

namespace quorvane::alignment::assembly {

// Positions (i, j) of paired items, ascending on both sides.
using IndexPairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// An exact longest common subsequence of a and b from the full table (|a| x |b| time and
// memory); among equally long ones the earliest items of a pair first.
IndexPairs lcs_pairs_by_table(std::span<const u128> a, std::span<const u128> b);

// The same by Myers' greedy shortest edit script, in O((|a| + |b|) D) for D edits; none when
// more than max_edits edits are needed, or once the deadline (polled) has passed.
std::optional<IndexPairs> lcs_pairs_by_edit_script(std::span<const u128> a, std::span<const u128> b,
                                                   std::uint64_t max_edits, const Deadline* deadline = nullptr);

// Myers' walk polls the deadline, if one is given, and gives up once it has passed, leaving an
// unspecified result for the caller to drop.
AmrAlignment diff_gap_sequences(std::span<const Item> old_items, std::span<const Item> new_items,
                                std::uint64_t max_lcs_cells, std::uint32_t max_lcs_gap,
                                const Deadline* deadline = nullptr);

AmrAlignment align_gap_by_hash(std::span<const Item> old_items, std::span<const Item> new_items);

}  // namespace quorvane::alignment::assembly
