// How often cell contents occur in their columns, and so how much a match of them says: a value
// that few cells of its column hold is evidence that two cells holding it are one cell; a value
// of a column of two or three values (a flag, a category) says little, and rows or rectangles
// made of such values match elsewhere by chance. Keys are a cell's content digest
// (line_match::content_hash) with its column; only the keys asked about are counted, over a whole
// side, in a sorted table looked up through a directory of the hashes' top bits (a file can
// steer no key into a crowded slot: a crowded bucket costs a binary search within it, no more).
// Counting costs one pass over the side's stored cells and lines, charged to the budget given.
#pragma once
#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "core/src/grid_view.hpp"
#include "core/src/support/deadline.hpp"
#include "core/src/support/memory.hpp"
#include "core/src/support/work_budget.hpp"

namespace quorvane::engine::value_counts {

// Rows sampled to weigh the evidence of a match: enough to tell a value held by a few rows from
// one held by a share of them.
inline constexpr std::uint64_t kEvidenceSampleRows = 4096;

struct Key {
  std::uint64_t hash;
  std::uint32_t col;
  friend auto operator<=>(const Key&, const Key&) = default;
};
Key key_of(std::uint32_t col, const Cell& cell);

// Where each bucket of 64-bit hashes (by their top bits, about one bucket an entry) begins in a
// list sorted by hash: a lookup reads one bucket instead of searching the whole list.
class HashDirectory {
 public:
  HashDirectory() = default;
  template <class T, class HashOf>
  HashDirectory(std::span<const T> sorted, HashOf hash_of) {
    // About four entries a bucket: a look-up searches a few, and the table stays small.
    const int bits = std::clamp(static_cast<int>(std::bit_width(sorted.size())) - 2, 1, 22);
    shift_ = 64 - bits;
    starts_.assign((std::size_t{1} << bits) + 1, 0);
    for (const T& x : sorted) ++starts_[(hash_of(x) >> shift_) + 1];
    for (std::size_t b = 1; b < starts_.size(); ++b) starts_[b] += starts_[b - 1];
  }
  // The range [first, last) of the list where `hash` would lie.
  std::pair<std::size_t, std::size_t> bucket(std::uint64_t hash) const {
    const std::size_t b = hash >> shift_;
    return {starts_[b], starts_[b + 1]};
  }
  // Asks for the bucket's bounds ahead of bucket(): a directory of a tall sheet's cells lies far
  // outside the cache, and lookups asked together wait for memory together.
  void prefetch(std::uint64_t hash) const { __builtin_prefetch(&starts_[hash >> shift_]); }

 private:
  int shift_ = 63;
  std::vector<std::uint32_t> starts_ = {0, 0, 0};
};

// Sorts a list whose order begins with a 64-bit content hash (`less` orders by the hash first):
// the entries go to buckets by the hash's top bits, about eight entries a bucket, and each bucket
// is sorted alone. The order std::sort gives, in about two passes over a list of digests (a sheet's
// cells, sorted so per reading); a bucket of one repeated value is sorted as std::sort would.
// Polls the deadline, if given, every few thousand entries: false once it has passed, the list
// then left in no order and part moved out (for the caller to drop).
template <class T, class HashOf, class Less = std::less<>>
bool sort_by_hash(std::vector<T>& list, HashOf hash_of, Less less = {}, const Deadline* deadline = nullptr) {
  constexpr std::size_t kSmall = 1024;
  if (list.size() < kSmall || list.size() > UINT32_MAX) {
    std::sort(list.begin(), list.end(), less);
    return true;
  }
  // About eight entries a bucket: the bucket table stays a small part of the list.
  const int bits = std::clamp(static_cast<int>(std::bit_width(list.size())) - 3, 1, 22);
  const int shift = 64 - bits;
  // Where each bucket begins, then, as entries are placed, where the next one goes: once all are,
  // bucket b ends at ends[b] and begins where bucket b - 1 ends.
  std::vector<std::uint32_t> ends(std::size_t{1} << bits, 0);
  DeadlinePoll poll(deadline);
  for (const T& x : list) {
    if (poll.tick()) return false;
    ++ends[hash_of(x) >> shift];
  }
  std::uint32_t begin = 0;
  for (std::uint32_t& e : ends) begin += std::exchange(e, begin);
  std::vector<T> sorted;
  memory::resize_fresh(sorted, list.size());
  for (T& x : list) {
    if (poll.tick()) return false;
    sorted[ends[hash_of(x) >> shift]++] = std::move(x);
  }
  list = std::vector<T>();
  for (std::size_t b = 0, first = 0; b < ends.size(); first = ends[b++]) {
    if (ends[b] - first > 1)
      std::sort(sorted.begin() + static_cast<std::ptrdiff_t>(first), sorted.begin() + static_cast<std::ptrdiff_t>(ends[b]),
                less);
    if (poll.tick()) return false;
  }
  list.swap(sorted);
  return true;
}

// What counting over a view costs, with the sample of `sample_rows` rows count() takes.
std::uint64_t counting_cost(const GridView& view, std::uint64_t sample_rows);

class ValueCounts {
 public:
  // The keys to count (any order, repeats allowed).
  explicit ValueCounts(std::vector<Key> keys);
  // The same, with where each key given is kept (places[i] for keys[i], read by count_at): a
  // caller asking after every key it gave needs no look-up.
  ValueCounts(std::vector<Key> keys, std::vector<std::uint32_t>& places);

  // Counts the keys over the cells of a view whose columns map to key columns through to_col
  // (kUnpaired: left out), and the cells of each key column: over every row, or over a sample of
  // `sample_rows` rows spread with no period when the view has more (a share is all it takes to
  // tell a rare value from a common one). False, counting nothing more, once the budget runs out:
  // then no count may be taken as whole.
  bool count(const GridView& view, std::span<const std::uint32_t> to_col, WorkBudget& budget,
             std::uint64_t sample_rows = UINT64_MAX);

  // Cells holding the key among those counted (0 for a key not asked about).
  std::uint32_t count_of(const Key& k) const;
  std::uint32_t count_at(std::uint32_t place) const { return counts_[place]; }
  // The keys to count as if every one were in column 0, uncounted, with where each of these keys
  // is kept there (by its place here): taken from these, as sorted, with no second sort.
  ValueCounts in_one_column(std::vector<std::uint32_t>& places) const;
  // Cells counted in a key column.
  std::uint32_t cells_of(std::uint32_t col) const { return col < column_cells_.size() ? column_cells_[col] : 0; }
  // The evidence a match of the key gives, in bits: log2 of the cells counted in its column over
  // those holding it (a key the sample missed is taken as held once).
  double bits(const Key& k) const;

 private:
  ValueCounts() = default;
  std::size_t index_of(const Key& k) const;  // keys_.size() when absent
  void index_keys();                         // over keys_ sorted and distinct

  std::vector<Key> keys_;  // sorted, distinct
  HashDirectory directory_;
  std::vector<std::uint32_t> counts_;
  std::vector<std::uint32_t> column_cells_;  // by key column
};

}  // namespace quorvane::engine::value_counts
