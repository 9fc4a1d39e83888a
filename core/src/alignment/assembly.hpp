// The anchor-based aligner: decides which old items correspond to which new items, and which
// were inserted, deleted or moved as blocks, from signatures alone. The pipeline is an identity
// short cut, run compression and run-level pairing, then unique anchors and their longest chain,
// the move search, and gap assembly: every gap between consecutive anchors is aligned by a
// strategy chosen from its sizes (exact diff, linear hash fallback, anchoring again inside the
// gap up to max_recursion_depth, or around the moves that lie inside it). No call fails, and the
// result never depends on hash seeds or on the number of pool threads.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/alignment/anchor_discovery.hpp"
#include "core/src/alignment/gap_diff.hpp"
#include "core/src/alignment/records.hpp"
#include "core/src/alignment/runs.hpp"
#include "core/src/config.hpp"
#include "core/src/grid_view.hpp"

namespace quorvane::alignment {

enum class GapStrategy : std::uint8_t {
  Empty = 0,
  InsertAll = 1,
  DeleteAll = 2,
  Lcs = 3,
  MoveAware = 5,
  Recursive = 6,
  HashFallback = 7,
};

}  // namespace quorvane::alignment

namespace quorvane::alignment::assembly {

// Item at position p must have index p on both sides. Returns an alignment unless the deadline
// (if one is given) passed: the move search, the gap diffs and the walk over the anchors poll it
// and stop, and the partial work is dropped.
std::optional<AmrAlignment> align_sequences_amr(std::span<const Item> old_items, std::span<const Item> new_items,
                                                const DiffConfig& config, const Deadline* deadline = nullptr);

// The core on the views' row metas, with copies of both sides' row signatures.
std::optional<AmrRowAlignment> align_rows_amr_with_signatures_from_views(const GridView& old_view,
                                                                         const GridView& new_view,
                                                                         const DiffConfig& config,
                                                                         const Deadline* deadline = nullptr);

// Pairs run i with run i while their signatures agree; absent when some pair of runs differs.
std::optional<AmrAlignment> align_runs(std::span<const SignatureRun> old_runs, std::span<const SignatureRun> new_runs);

// Aligns the gaps around a chain and joins them with the anchor pairs; sorted lists. Sequences
// must be ascending by index; a gap holds the items whose indices lie in its ranges. Here and
// below, moves must be sorted by src_start, dst_start, len, as the move search returns them.
// A passed deadline (if one is given) cuts the work short; the result is then to be dropped.
AmrAlignment assemble_from_anchors(std::span<const Item> old_items, std::span<const Item> new_items,
                                   std::vector<Anchor> chain, const DiffConfig& config, std::uint32_t depth,
                                   std::span<const BlockMove> moves, const Deadline* deadline = nullptr);

// Old range [old_lo, old_hi) against new range [new_lo, new_hi). Honours only moves that lie
// entirely inside the gap.
AmrAlignment align_gap(std::uint32_t old_lo, std::uint32_t old_hi, std::uint32_t new_lo, std::uint32_t new_hi,
                       std::span<const Item> old_items, std::span<const Item> new_items, const DiffConfig& config,
                       std::uint32_t depth, std::span<const BlockMove> moves, const Deadline* deadline = nullptr);

AmrAlignment align_gap_without_moves(std::span<const Item> old_items, std::span<const Item> new_items,
                                     const DiffConfig& config, std::uint32_t depth, const Deadline* deadline = nullptr);

AmrAlignment align_gap_recursive(std::span<const Item> old_items, std::span<const Item> new_items,
                                 const DiffConfig& config, std::uint32_t depth, std::span<const BlockMove> moves,
                                 const Deadline* deadline = nullptr);

GapStrategy choose_gap_strategy(std::span<const Item> old_items, std::span<const Item> new_items,
                                const DiffConfig& config, bool at_depth_limit, bool has_moves);

}  // namespace quorvane::alignment::assembly
