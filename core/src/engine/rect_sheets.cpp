/*
 * Builds, on first use, what the rectangle search reads from both sheets. This covers a flat index
 * for each old cell, a bit table of old content hashes, each column's single-value hash, line
 * ends, sampled value counts and counting costs. Each Sheets accessor fills its optional or vector
 * once and returns the stored result afterwards, so calls may come in any order. The exception is
 * old_ends, which reads again when given a different skipped set. Every walk polls the deadline
 * and keeps whatever it reached when stopped.
 */
#include "core/src/engine/rect_sheets.hpp"

#include <algorithm>
#include <bit>
#include <span>

#include "core/src/cell_hash.hpp"
#include "core/src/engine/line_match.hpp"
#include "core/src/engine/rect_cells.hpp"
#include "core/src/support/polled_sort.hpp"
#include "core/src/support/sampling.hpp"

namespace quorvane::engine::rect_sheets {

namespace {

// Rows are walked in order, so each later filled row overwrites its column's end: filled cells at
// rows 0 and 4 of column 2 give of_col[2] = 5. A row's end comes from the last filled, unskipped
// cell it stores. Rows not reached before the deadline keep 0.
LineEnds line_ends(const GridView& v, const std::vector<char>& skipped, const Deadline* deadline) {
  LineEnds e{std::vector<std::uint32_t>(v.col_meta.size(), 0), std::vector<std::uint32_t>(v.rows.size(), 0)};
  DeadlinePoll poll(deadline, kRowsPerPoll);
  for (std::uint32_t r = 0; r < v.rows.size() && !poll.tick(); ++r)
    for (const RowCell& c : v.rows[r])
      if (rect_cells::filled(c.cell) && c.col < e.of_col.size() && !skipped[c.col])
        e.of_col[c.col] = r + 1, e.of_row[r] = c.col + 1;
  return e;
}

// Per column, the content hash of the one value its filled cells hold, or `mixed`. A column of a
// few cells is mixed too: cells pasted alone into a column are what a move is made of.
std::vector<std::uint64_t> one_value_per_column(const GridView& v, std::uint64_t mixed, const Deadline* deadline) {
  constexpr std::uint32_t kFewestCells = 16;
  std::vector<std::uint64_t> value(v.col_meta.size(), mixed);
  std::vector<std::uint32_t> cells(v.col_meta.size(), 0);
  std::vector<char> two(v.col_meta.size(), 0);
  // A column found holding two values is hashed no further: most are after their first two cells.
  DeadlinePoll poll(deadline, kRowsPerPoll);
  for (const RowView& row : v.rows) {
    if (poll.tick()) break;
    for (const RowCell& c : row) {
      if (c.col >= value.size() || two[c.col] || !rect_cells::filled(c.cell)) continue;
      const std::uint64_t h = line_match::content_hash(*c.cell);
      // The first filled cell sets the column's value, and any later one with another hash marks
      // the column as holding two.
      if (cells[c.col]++ == 0)
        value[c.col] = h;
      else if (value[c.col] != h)
        two[c.col] = 1;
    }
  }
  // Twenty filled cells of one currency keep its hash, while the same value in only ten cells, or
  // a second value anywhere, gives mixed.
  for (std::size_t c = 0; c < value.size(); ++c)
    if (two[c] || cells[c] < kFewestCells) value[c] = mixed;
  return value;
}

}  // namespace

SampleCounts::SampleCounts(const GridView& view, const Deadline* deadline) : column_cells_(view.col_meta.size(), 0) {
  std::vector<value_counts::Key> keys;
  // A sample of a wide sheet holds millions of cells: read, and sorted, polling the deadline.
  DeadlinePoll poll(deadline, 16);
  sampling::for_each_sampled(view.rows.size(), value_counts::kEvidenceSampleRows, [&](std::size_t r) {
    if (poll.tick()) return false;
    // Every stored cell of a sampled row counts, filled or not, adding one key for its column and
    // content.
    for (const RowCell& c : view.rows[r]) {
      if (c.col >= column_cells_.size()) continue;
      ++column_cells_[c.col];
      ++cells_;
      keys.push_back(value_counts::key_of(c.col, *c.cell));
    }
    return true;
  });
  // If the sort gives up at the deadline, the keys are dropped: every count then reads 0, though
  // the cell totals stand.
  if (!polled_sort::sort(keys, deadline)) keys.clear();
  // Sorted by hash first: the keys of one content stand together. The distinct ones counted
  // first, so that the two lists are made once at their size (a wide sheet's sample holds
  // millions of distinct keys, which growing lists copied and paged in several times over).
  std::size_t distinct_keys = 0, distinct_hashes = 0;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    distinct_keys += i == 0 || keys[i] != keys[i - 1];
    distinct_hashes += i == 0 || keys[i].hash != keys[i - 1].hash;
  }
  keys_.reserve(distinct_keys);
  hashes_.reserve(distinct_hashes);
  DeadlinePoll fill(deadline);
  for (const value_counts::Key& k : keys) {
    if (fill.tick()) break;
    // Sorting puts equal keys side by side and each hash's keys in one run, so comparing with the
    // last entry merges duplicates.
    if (keys_.empty() || keys_.back().first != k) keys_.push_back({k, 0});
    ++keys_.back().second;
    if (hashes_.empty() || hashes_.back().first != k.hash) hashes_.push_back({k.hash, 0});
    ++hashes_.back().second;
  }
  key_directory_ = value_counts::HashDirectory(std::span<const std::pair<value_counts::Key, std::uint32_t>>(keys_),
                                               [](const auto& e) { return e.first.hash; });
  hash_directory_ = value_counts::HashDirectory(std::span<const std::pair<std::uint64_t, std::uint32_t>>(hashes_),
                                                [](const auto& e) { return e.first; });
}

std::uint32_t SampleCounts::in_column(const value_counts::Key& k) const {
  // The directory narrows the search to entries of k's hash, and lower_bound finds k within them;
  // an absent key counts 0.
  const auto [first, last] = key_directory_.bucket(k.hash);
  const auto end = keys_.begin() + static_cast<std::ptrdiff_t>(last);
  const auto it = std::lower_bound(keys_.begin() + static_cast<std::ptrdiff_t>(first), end, k,
                                   [](const auto& e, const value_counts::Key& x) { return e.first < x; });
  return it != end && it->first == k ? it->second : 0;
}

std::uint32_t SampleCounts::in_sheet(std::uint64_t hash) const {
  const auto [first, last] = hash_directory_.bucket(hash);
  const auto end = hashes_.begin() + static_cast<std::ptrdiff_t>(last);
  const auto it = std::lower_bound(hashes_.begin() + static_cast<std::ptrdiff_t>(first), end, hash,
                                   [](const auto& e, std::uint64_t x) { return e.first < x; });
  return it != end && it->first == hash ? it->second : 0;
}

Sheets::Sheets(const GridView& old_view, const GridView& new_view, const Deadline* deadline)
    : old_(old_view), new_(new_view), deadline_(deadline) {}

void Sheets::index_old_cells() {
  // Once built, row_start_ has at least one entry, so this runs once. Rows of 3, 0 and 2 cells
  // give {0, 3, 3, 5}, making old_cell_index(2, 1) equal 4 and old_cells() equal 5.
  if (!row_start_.empty()) return;
  row_start_.assign(old_.rows.size() + 1, 0);
  for (std::size_t i = 0; i < old_.rows.size(); ++i) row_start_[i + 1] = row_start_[i] + old_.rows[i].size();
}

std::size_t Sheets::old_cell_index(std::uint32_t r, std::size_t k) {
  index_old_cells();
  return row_start_[r] + k;
}

std::size_t Sheets::old_cells() {
  index_old_cells();
  return row_start_.back();
}

std::uint64_t Sheets::old_hash(std::uint32_t r, std::size_t k) const {
  return line_match::content_hash(*old_.rows[r][k].cell);
}

const SampleCounts& Sheets::sample_counts() {
  if (!sample_counts_) sample_counts_.emplace(old_, deadline_);
  return *sample_counts_;
}

bool Sheets::one_value_in_both(std::uint32_t o, std::uint32_t n) {
  if (!old_one_value_) old_one_value_ = one_value_per_column(old_, kMixed, deadline_);
  if (!new_one_value_) new_one_value_ = one_value_per_column(new_, kMixed, deadline_);
  // A mixed old column fails at once, so two mixed columns never count as sharing a value.
  return o < old_one_value_->size() && n < new_one_value_->size() && (*old_one_value_)[o] != kMixed &&
         (*old_one_value_)[o] == (*new_one_value_)[n];
}

bool Sheets::old_may_hold(std::uint64_t hash) {
  if (old_held_.empty()) {
    // About eight bits per stored old cell, rounded to a power of two. For example, 1000 cells
    // give bit_width 10, then 13 bits: 8192 bits in 128 words and a shift of 51. The clamp keeps
    // between one word and 2^30 bits.
    const int bits = std::clamp(static_cast<int>(std::bit_width(old_cells())) + 3, 6, 30);
    old_held_.assign((std::size_t{1} << bits) / 64, 0);
    old_held_shift_ = 64 - bits;
    DeadlinePoll poll(deadline_, kRowsPerPoll);
    for (std::uint32_t r = 0; r < old_.rows.size() && !poll.tick(); ++r)
      for (const RowCell& c : old_.rows[r]) {
        if (!rect_cells::filled(c.cell)) continue;
        // The table is filled from cell_hash::content_hash, so the hash asked about must come from
        // that same function.
        const std::uint64_t b = cell_hash::content_hash(*c.cell) >> old_held_shift_;
        old_held_[b / 64] |= std::uint64_t{1} << (b % 64);
      }
  }
  // The hash's top bits pick one bit, which is set only when some filled old cell's hash shares
  // them.
  const std::uint64_t b = hash >> old_held_shift_;
  return (old_held_[b / 64] >> (b % 64)) & 1;
}

const LineEnds& Sheets::new_ends() {
  if (!new_ends_) new_ends_ = line_ends(new_, std::vector<char>(new_.col_meta.size(), 0), deadline_);
  return *new_ends_;
}

const LineEnds& Sheets::old_ends(const std::vector<char>& skipped) {
  // The readings of one pair mostly share their columns: the ends of the last asked serve again.
  if (!old_ends_ || old_ends_skipped_ != skipped) {
    old_ends_ = line_ends(old_, skipped, deadline_);
    old_ends_skipped_ = skipped;
  }
  return *old_ends_;
}

const Sheets::Costs& Sheets::costs() {
  // All three costs are worked out together on the first call and kept from then on.
  if (!costs_)
    costs_ = Costs{value_counts::counting_cost(old_, value_counts::kEvidenceSampleRows),
                   value_counts::counting_cost(old_, UINT64_MAX), value_counts::counting_cost(new_, UINT64_MAX)};
  return *costs_;
}

}  // namespace quorvane::engine::rect_sheets
