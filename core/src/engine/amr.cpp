/*
 * Reworks a row alignment of two grids, made of matched pairs, deleted old rows, inserted new rows
 * and block moves. One policy strips every move back into deletions and insertions, and also
 * unpairs matched rows whose signatures differ when both grids hold the same multiset of row
 * signature hashes. Another step pairs deleted and inserted rows whose signature hash occurs once
 * on each side, turns those pairs into block moves, and drops the covered rows from both lists. A
 * third joins moves across gaps of rows that are deleted on the old side and inserted on the new
 * side. Each step keeps deleted and inserted sorted, because lookups binary-search them.
 */
#include "core/src/engine/amr.hpp"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "core/src/alignment/move_extraction.hpp"
#include "core/src/engine/axis_pairing.hpp"

namespace quorvane::engine::amr {

namespace {

using Pair = std::pair<std::uint32_t, std::uint32_t>;

// Row signatures of one grid: the caller's list, the grid's cache, or computed.
class RowSignatures {
 public:
  // The grid is held by reference, so it must outlive this object; list_ may be shorter than the
  // grid.
  RowSignatures(const Grid& grid, std::span<const RowSignature> list) : grid_(grid), list_(list) {}
  // Lookup order is the caller's list, then the grid's cache when it is present and long enough,
  // then a fresh computation.
  RowSignature operator()(std::uint32_t row) const {
    if (row < list_.size()) return list_[row];
    if (grid_.row_signatures && row < grid_.row_signatures->size()) return (*grid_.row_signatures)[row];
    return grid_.compute_row_signature(row);
  }

 private:
  const Grid& grid_;
  std::span<const RowSignature> list_;
};

std::uint32_t range_end(std::uint32_t start, std::uint32_t len) { return alignment::add_sat(start, len); }

// Sorting and then deduplicating lets contains_sorted binary-search the vector: {5, 2, 5} becomes
// {2, 5}.
void sort_unique(std::vector<std::uint32_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

bool contains_sorted(const std::vector<std::uint32_t>& sorted, std::uint32_t x) {
  return std::binary_search(sorted.begin(), sorted.end(), x);
}

// (signature, row) for each row, grouped by signature in a fixed order.
std::vector<std::pair<u128, std::uint32_t>> by_signature(std::span<const std::uint32_t> rows,
                                                         const RowSignatures& sig) {
  std::vector<std::pair<u128, std::uint32_t>> out;
  out.reserve(rows.size());
  // Pairs sort by hash and then by row, so rows with equal hashes come out in a fixed row order.
  for (const std::uint32_t r : rows) out.emplace_back(sig(r).hash, r);
  std::sort(out.begin(), out.end());
  return out;
}

// The rows of each signature that occurs exactly once in the sorted list.
std::vector<std::pair<u128, std::uint32_t>> singletons(const std::vector<std::pair<u128, std::uint32_t>>& sorted) {
  std::vector<std::pair<u128, std::uint32_t>> out;
  // Walks each run of equal hashes, with j ending one past the run, and keeps only runs of length
  // one: hashes A, A, B keep just the B row.
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i + 1;
    while (j < sorted.size() && sorted[j].first == sorted[i].first) ++j;
    if (j == i + 1) out.push_back(sorted[i]);
    i = j;
  }
  return out;
}

// The rows one side of a set of moves covers, as ranges [start, end) sorted by start. The moves
// of one injection never overlap on either side: each row is in at most one pair.
class RowRanges {
 public:
  RowRanges(std::span<const alignment::BlockMove> moves, bool old_side) {
    for (const alignment::BlockMove& m : moves) {
      const std::uint32_t start = old_side ? m.src_start : m.dst_start;
      ranges_.emplace_back(start, range_end(start, m.len));
    }
    std::sort(ranges_.begin(), ranges_.end());
  }
  bool contains(std::uint32_t row) const {
    // The key {row, UINT32_MAX} places every range starting at or before row ahead of it. With
    // ranges [2,5) and [8,10), row 4 finds [2,5) and is contained; row 6 also finds [2,5), but 6
    // >= 5, so it is not.
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), Pair{row, UINT32_MAX});
    return it != ranges_.begin() && row < std::prev(it)->second;
  }

 private:
  std::vector<Pair> ranges_;
};

}  // namespace

bool row_signature_multisets_equal(const Grid& old_grid, const Grid& new_grid,
                                   std::span<const RowSignature> old_signatures,
                                   std::span<const RowSignature> new_signatures) {
  // Grids with different row counts cannot be permutations of each other; checking this first also
  // lets one loop fill both arrays.
  if (old_grid.nrows != new_grid.nrows) return false;
  const RowSignatures old_sig(old_grid, old_signatures), new_sig(new_grid, new_signatures);
  std::vector<u128> a(old_grid.nrows), b(new_grid.nrows);
  for (std::uint32_t r = 0; r < old_grid.nrows; ++r) {
    a[r] = old_sig(r).hash;
    b[r] = new_sig(r).hash;
  }
  // Sorted vectors are equal exactly when the multisets of hashes are, so only .hash is compared
  // here, not the whole signature.
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

void amr_strip_moves_policy(const Grid& old_grid, const Grid& new_grid, alignment::AmrAlignment& alignment,
                            std::span<const RowSignature> old_signatures,
                            std::span<const RowSignature> new_signatures) {
  std::vector<std::uint32_t> dropped_old, dropped_new;
  for (const alignment::BlockMove& m : alignment.moves) {
    // Every source row of a move is recorded as deleted and every destination row as inserted.
    for (std::uint32_t r = m.src_start; r < range_end(m.src_start, m.len); ++r) dropped_old.push_back(r);
    for (std::uint32_t r = m.dst_start; r < range_end(m.dst_start, m.len); ++r) dropped_new.push_back(r);
  }
  // When the sheets are permutations of each other, a matched pair of different rows is as much
  // a move as the blocks are.
  if (row_signature_multisets_equal(old_grid, new_grid, old_signatures, new_signatures)) {
    const RowSignatures old_sig(old_grid, old_signatures), new_sig(new_grid, new_signatures);
    for (const auto& [o, n] : alignment.matched) {
      // Here the whole RowSignature is compared, and pairs with equal signatures stay matched.
      if (old_sig(o) == new_sig(n)) continue;
      dropped_old.push_back(o);
      dropped_new.push_back(n);
    }
  }
  if (!dropped_old.empty() || !dropped_new.empty()) {
    sort_unique(dropped_old);
    sort_unique(dropped_new);
    // Removes any matched pair that touches a dropped row on either side, so no row ends up both
    // matched and deleted or inserted.
    std::erase_if(alignment.matched, [&](const Pair& p) {
      return contains_sorted(dropped_old, p.first) || contains_sorted(dropped_new, p.second);
    });
    alignment.deleted.insert(alignment.deleted.end(), dropped_old.begin(), dropped_old.end());
    alignment.inserted.insert(alignment.inserted.end(), dropped_new.begin(), dropped_new.end());
    // Rows appended above may repeat rows already listed; sort_unique restores the sorted,
    // duplicate-free order that contains_sorted needs later.
    sort_unique(alignment.deleted);
    sort_unique(alignment.inserted);
  }
  // Moves are cleared even when none existed.
  alignment.moves.clear();
}

void inject_moves_from_insert_delete(const Grid& old_grid, const Grid& new_grid, alignment::AmrAlignment& alignment,
                                     std::span<const RowSignature> old_signatures,
                                     std::span<const RowSignature> new_signatures) {
  if (alignment.inserted.empty() || alignment.deleted.empty()) return;
  // A hash repeated among one side's rows is ambiguous, so only singletons can pair.
  const auto deleted = singletons(by_signature(alignment.deleted, RowSignatures(old_grid, old_signatures)));
  const auto inserted = singletons(by_signature(alignment.inserted, RowSignatures(new_grid, new_signatures)));
  std::vector<Pair> pairs;
  // Merges two hash-sorted lists and pairs the old row with the new row wherever hashes match.
  // Deleted {A:3, C:7} and inserted {B:1, C:9} give only the pair (7, 9).
  for (std::size_t i = 0, j = 0; i < deleted.size() && j < inserted.size();) {
    if (deleted[i].first < inserted[j].first) {
      ++i;
    } else if (inserted[j].first < deleted[i].first) {
      ++j;
    } else {
      pairs.emplace_back(deleted[i++].second, inserted[j++].second);
    }
  }
  const std::vector<alignment::BlockMove> moves = alignment::move_extraction::moves_from_matched_pairs(pairs);
  // With no moves, the alignment is left exactly as it was.
  if (moves.empty()) return;
  const RowRanges old_covered(moves, true), new_covered(moves, false);
  std::erase_if(alignment.deleted, [&](std::uint32_t r) { return old_covered.contains(r); });
  std::erase_if(alignment.inserted, [&](std::uint32_t r) { return new_covered.contains(r); });
  alignment.moves.insert(alignment.moves.end(), moves.begin(), moves.end());
  // Keeps moves ordered after the append; a stable sort keeps equal moves in their prior order.
  std::stable_sort(alignment.moves.begin(), alignment.moves.end());
}

void join_moves_across_gaps(alignment::AmrAlignment& alignment) {
  if (alignment.moves.size() < 2) return;
  std::vector<alignment::BlockMove> joined = axis_pairing::join_blocks_across_gaps(
      alignment.moves, [&](std::uint32_t o, std::uint32_t n) {
        // A gap pair (o, n) may be absorbed only when o is deleted and n is inserted; this relies
        // on both lists being sorted.
        return contains_sorted(alignment.deleted, o) && contains_sorted(alignment.inserted, n);
      });
  // An unchanged count is taken to mean nothing was joined, so the lists are left alone.
  if (joined.size() == alignment.moves.size()) return;
  alignment.moves = std::move(joined);
  // The gap rows now lie inside a move.
  const RowRanges old_covered(alignment.moves, true), new_covered(alignment.moves, false);
  std::erase_if(alignment.deleted, [&](std::uint32_t r) { return old_covered.contains(r); });
  std::erase_if(alignment.inserted, [&](std::uint32_t r) { return new_covered.contains(r); });
}

}  // namespace quorvane::engine::amr
