// Blocks of rows (or columns) that moved between the old and the new sequence, found two ways:
// select_block_moves proposes blocks from the items the anchor chain left unpaired, scores them,
// assigns sources to destinations at minimum cost and keeps a non-overlapping set;
// moves_from_matched_pairs turns runs of matched pairs that advance together at a non-zero
// offset into moves. Both are deterministic: the pair cap visits signatures in order of their
// first old index.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/src/alignment/anchor_discovery.hpp"
#include "core/src/alignment/records.hpp"
#include "core/src/config.hpp"
#include "core/src/support/deadline.hpp"

namespace quorvane::alignment::move_extraction {

struct MoveCandidate {
  std::uint32_t old_start = 0;
  std::uint32_t new_start = 0;
  std::uint32_t len = 0;
  friend bool operator==(const MoveCandidate&, const MoveCandidate&) = default;
};

struct ScoredCandidate {
  double score = 0;
  std::uint32_t old_start = 0;
  std::uint32_t new_start = 0;
  std::uint32_t len = 0;
};

// Signature -> ascending indices of one side's eligible items, plus the signatures in order of
// their first index (the order in which the move search visits them).
struct SignatureIndex {
  std::unordered_map<u128, std::vector<std::uint32_t>, SignatureHash> positions;
  std::vector<u128> order;
};

using CandidateSet = std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>;

// Items that are Unique or Rare, informative and not anchored; empty when k is 0. anchored must
// be sorted ascending.
SignatureIndex signature_index_for_moves(std::span<const Item> items, std::span<const std::uint32_t> anchored,
                                         std::uint32_t k);

// Appends (old_start, new_start, old_end - old_start + 1) unless old_end < old_start, the length
// lies outside [min_len, max_len] or the triple was proposed before.
void push_move_candidate(std::uint32_t old_start, std::uint32_t new_start, std::uint32_t old_end, std::uint32_t min_len,
                         std::uint32_t max_len, std::vector<MoveCandidate>& candidates, CandidateSet& seen);

// (matched + 1) / (len + 1) over the block's offsets, matched counting positions where both items
// are informative with equal signatures; 0 for an empty block or one past either end. Items are
// addressed by index, which equals position in the aligner's sequences.
double block_match_score(std::span<const Item> old_items, std::span<const Item> new_items, const MoveCandidate& c);

// Sizes of one move search, for benchmarks and diagnostics.
struct MoveSearchStats {
  std::size_t pairs = 0;
  std::size_t candidates = 0;
  std::size_t accepted = 0;
  std::size_t components = 0;   // connected groups of blocks solved apart
  std::size_t matrix_side = 0;  // side of the largest assignment matrix, 0 when no solve was needed
};

// The move search of the anchor-based aligner; result sorted by src_start, dst_start, len.
// Candidate scoring runs on the data-parallel pool. Sources are assigned to destinations at
// minimum total cost; blocks that share no candidate cannot affect each other's choice, so each
// connected group of sources and destinations is solved as its own assignment (among equal-cost
// choices that may pick another than one solve over all blocks would). Returns nothing once the
// deadline (if any) has passed.
std::vector<BlockMove> select_block_moves(std::span<const Item> old_items, std::span<const Item> new_items,
                                          std::span<const Anchor> chain, const DiffConfig& config,
                                          MoveSearchStats* stats = nullptr, const Deadline* deadline = nullptr);

// Runs of at least two pairs stepping (+1, +1) with a non-zero offset; any order in, ascending
// src_start out.
std::vector<BlockMove> moves_from_matched_pairs(std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs);

}  // namespace quorvane::alignment::move_extraction
