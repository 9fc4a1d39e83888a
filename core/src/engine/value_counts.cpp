/*
 * Counts how many cells of a view hold each of a fixed set of (content hash, column) keys, and how
 * many cells each key column holds, and turns the two into evidence bits. Keys are sorted and made
 * distinct on construction, then indexed by a HashDirectory, with every count set to zero. count()
 * then fills the counts from every row or a sample, charging the budget per row. Lookups read one
 * hash bucket, then binary-search inside it.
 */
#include "core/src/engine/value_counts.hpp"

#include <cmath>

#include "core/src/engine/axis_pairing.hpp"
#include "core/src/engine/line_match.hpp"
#include "core/src/support/sampling.hpp"

namespace quorvane::engine::value_counts {

Key key_of(std::uint32_t col, const Cell& cell) { return {line_match::content_hash(cell), col}; }

ValueCounts::ValueCounts(std::vector<Key> keys) : keys_(std::move(keys)) {
  std::sort(keys_.begin(), keys_.end());
  keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
  index_keys();
}

// places[i] is the slot of keys[i] among the distinct keys, so repeats share a slot: keys [b, a,
// b] give keys_ [a, b] and places [1, 0, 1].
ValueCounts::ValueCounts(std::vector<Key> keys, std::vector<std::uint32_t>& places) {
  std::vector<std::pair<Key, std::uint32_t>> given(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) given[i] = {keys[i], static_cast<std::uint32_t>(i)};
  std::sort(given.begin(), given.end());
  places.assign(keys.size(), 0);
  // The keys already sit in `given`, so keys_ takes the vector, empties it and refills it from the
  // sorted pairs.
  keys_ = std::move(keys);
  keys_.clear();
  for (const auto& [k, i] : given) {
    if (keys_.empty() || keys_.back() != k) keys_.push_back(k);
    places[i] = static_cast<std::uint32_t>(keys_.size() - 1);
  }
  index_keys();
}

ValueCounts ValueCounts::in_one_column(std::vector<std::uint32_t>& places) const {
  // Sorted by hash first, the keys give their hashes in order.
  ValueCounts one;
  places.assign(keys_.size(), 0);
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    // Key orders by hash and then by column, so equal hashes lie side by side and fold into one
    // column-0 key: (h,2),(h,5),(g,1) sorted give two keys.
    if (one.keys_.empty() || one.keys_.back().hash != keys_[i].hash) one.keys_.push_back({keys_[i].hash, 0});
    places[i] = static_cast<std::uint32_t>(one.keys_.size() - 1);
  }
  one.index_keys();
  return one;
}

void ValueCounts::index_keys() {
  directory_ = HashDirectory(std::span<const Key>(keys_), [](const Key& k) { return k.hash; });
  counts_.assign(keys_.size(), 0);
  std::uint32_t columns = 0;
  // The table spans the highest key column, and count() skips any cell mapped beyond it.
  for (const Key& k : keys_) columns = std::max(columns, k.col + 1);
  column_cells_.assign(columns, 0);
}

std::size_t ValueCounts::index_of(const Key& k) const {
  const auto [first, last] = directory_.bucket(k.hash);
  const auto it = std::lower_bound(keys_.begin() + static_cast<std::ptrdiff_t>(first),
                                   keys_.begin() + static_cast<std::ptrdiff_t>(last), k);
  if (it == keys_.begin() + static_cast<std::ptrdiff_t>(last) || *it != k) return keys_.size();
  return static_cast<std::size_t>(it - keys_.begin());
}

std::uint64_t counting_cost(const GridView& view, std::uint64_t sample_rows) {
  std::uint64_t cost = 0;
  sampling::for_each_sampled(view.rows.size(), sample_rows, [&](std::size_t r) {
    cost += view.rows[r].size() + 1;
    return true;
  });
  return cost;
}

bool ValueCounts::count(const GridView& view, std::span<const std::uint32_t> to_col, WorkBudget& budget,
                        std::uint64_t sample_rows) {
  // With no keys nothing is charged and column_cells_ stays empty, so bits() gives 0 for every
  // key.
  if (keys_.empty()) return true;
  bool within = true;
  // A row's keys, looked up once the row's buckets are all asked for: over a whole tall sheet the
  // directory lies far outside the cache.
  std::vector<Key> row_keys;
  sampling::for_each_sampled(view.rows.size(), sample_rows, [&](std::size_t r) {
    const RowView row = view.rows[r];
    // A row is paid for before it is read. When the budget refuses it, `within` records the
    // shortfall and that row adds nothing.
    if (!budget.spend(row.size() + 1)) return within = false;
    row_keys.clear();
    for (const RowCell& c : row) {
      const std::uint32_t col = c.col < to_col.size() ? to_col[c.col] : axis_pairing::kUnpaired;
      // kUnpaired and columns past every key column add neither to column cells nor to counts.
      if (col >= column_cells_.size()) continue;
      ++column_cells_[col];
      row_keys.push_back(key_of(col, *c.cell));
      directory_.prefetch(row_keys.back().hash);
    }
    // All of the row's prefetches are issued before its first lookup, so their memory waits
    // overlap.
    for (const Key& k : row_keys)
      if (const std::size_t at = index_of(k); at < keys_.size()) ++counts_[at];
    return true;
  });
  return within;
}

std::uint32_t ValueCounts::count_of(const Key& k) const {
  const std::size_t at = index_of(k);
  return at < keys_.size() ? counts_[at] : 0;
}

double ValueCounts::bits(const Key& k) const {
  if (k.col >= column_cells_.size() || column_cells_[k.col] == 0) return 0.0;
  // A key held by 16 of a column's 4096 counted cells gives log2(256) = 8 bits.
  return std::log2(static_cast<double>(column_cells_[k.col]) / std::max<std::uint32_t>(count_of(k), 1));
}

}  // namespace quorvane::engine::value_counts
