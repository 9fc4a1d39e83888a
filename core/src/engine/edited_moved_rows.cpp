#include "core/src/engine/edited_moved_rows.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/src/engine/line_match.hpp"
#include "core/src/engine/value_counts.hpp"

namespace quorvane::engine::edited_moved_rows {

namespace {

using axis_pairing::kUnpaired;
using axis_pairing::link;
using axis_pairing::Pair;
using line_match::Likeness;
using value_counts::HashDirectory;
using value_counts::Key;
using value_counts::key_of;

// A cell value held by more unpaired rows than this says nothing about which row is which.
constexpr std::size_t kMaxRowsPerCell = 16;
// A row that moved keeps something hardly any other row has (an id, an amount; a duplicated row
// shares it with its twin): a value held by at most this many rows of each sheet, as many on
// both sides.
constexpr std::uint32_t kMaxKeyRepeat = 2;

// A cell of a new row, as pair_edited_moved_rows looks cells up.
struct CellAt {
  std::uint64_t hash;
  std::uint32_t col, row;
  Key key() const { return {hash, col}; }
};

}  // namespace

// Rows pair as moves when they share a value at most kMaxKeyRepeat rows of each sheet hold.
// Candidates are found through the rows' cells: a new row is weighed against an old one only when
// the two share at least two cells that at most kMaxRowsPerCell unpaired rows hold, or both are the
// same one cell (an id alone on its row, the row moved whole).
// Cells are looked up in sorted flat tables, 16 bytes a cell: on a sheet whose rows all changed
// (a formula every row repeats, rewritten) every cell of both sheets passes through here.
void pair_edited_moved_rows(AxisPairing& rows, const GridView& old_view, const GridView& new_view,
                            const AxisPairing& cols, std::span<const std::uint32_t> new_kept,
                            std::span<const u128> old_digests, std::span<const u128> new_digests,
                            SheetBudget& budget) {
  std::vector<RowCell> weighed_old, weighed_new;
  // How old row o and new row n compare over the paired columns, charged to the weighing budget;
  // none out of budget.
  const auto weigh = [&](std::uint32_t o, std::uint32_t n) -> std::optional<Likeness> {
    if (!budget.weigh.spend(old_view.rows[o].size() + new_view.rows[n].size() + 1)) return std::nullopt;
    line_match::paired_cells(old_view.rows[o], cols.old_to_new, weighed_old);
    line_match::paired_cells(new_view.rows[n], new_kept, weighed_new);
    return line_match::compare_rows(weighed_old, weighed_new);
  };
  std::vector<CellAt> new_cells_at;  // the cells of unpaired new rows
  std::vector<RowCell> cells;
  // Sized once: on a sheet whose rows all changed the list holds every new cell, which growing
  // copied and paged in over and over.
  std::size_t unpaired_cells = 0;
  for (std::uint32_t j = 0; j < rows.new_to_old.size(); ++j)
    if (rows.new_to_old[j] == kUnpaired) unpaired_cells += new_view.rows[j].size();
  new_cells_at.reserve(unpaired_cells);
  for (std::uint32_t j = 0; j < rows.new_to_old.size(); ++j) {
    if (rows.new_to_old[j] != kUnpaired) continue;
    if (!budget.weigh.spend(new_view.rows[j].size() + 1)) return;
    line_match::paired_cells(new_view.rows[j], new_kept, cells);
    for (const RowCell& c : cells) new_cells_at.push_back({line_match::content_hash(*c.cell), c.col, j});
  }
  if (new_cells_at.empty()) return;
  // By key, and by row within a key. The walks over every cell below that nothing charges poll
  // the deadline; past it nothing is paired.
  const Deadline* deadline = budget.weigh.deadline();
  if (!value_counts::sort_by_hash(
          new_cells_at, [](const CellAt& x) { return x.hash; },
          [](const CellAt& x, const CellAt& y) { return std::pair{x.key(), x.row} < std::pair{y.key(), y.row}; },
          deadline))
    return;
  const HashDirectory new_dir(std::span<const CellAt>(new_cells_at), [](const CellAt& x) { return x.hash; });
  // The new rows holding a key, none when more than kMaxRowsPerCell do; within [first, last), the
  // key's bucket of the directory.
  const auto new_rows_with = [&](const Key& k, std::size_t first, std::size_t last) -> std::span<const CellAt> {
    const auto [lo, hi] =
        std::equal_range(new_cells_at.begin() + first, new_cells_at.begin() + last, CellAt{k.hash, k.col, 0},
                         [](const CellAt& x, const CellAt& y) { return x.key() < y.key(); });
    if (hi - lo > static_cast<std::ptrdiff_t>(kMaxRowsPerCell)) return {};
    return {lo, hi};
  };
  struct Candidate {
    std::uint32_t equal, o, n;
  };
  std::vector<Candidate> candidates;
  std::vector<std::uint32_t> hits;
  // A row's keys and their buckets, each looked up once the row's are all asked for (the
  // directory and the cells lie far outside the cache on a tall sheet).
  std::vector<Key> keys;
  std::vector<std::pair<std::size_t, std::size_t>> buckets;
  for (std::uint32_t i = 0; i < rows.old_to_new.size(); ++i) {
    if (rows.old_to_new[i] != kUnpaired) continue;
    if (!budget.weigh.spend(old_view.rows[i].size() + 1)) break;
    line_match::paired_cells(old_view.rows[i], cols.old_to_new, cells);
    keys.clear();
    for (const RowCell& c : cells) {
      keys.push_back(key_of(c.col, *c.cell));
      new_dir.prefetch(keys.back().hash);
    }
    buckets.clear();
    for (const Key& k : keys) {
      buckets.push_back(new_dir.bucket(k.hash));
      if (buckets.back().first < buckets.back().second) __builtin_prefetch(&new_cells_at[buckets.back().first]);
    }
    hits.clear();
    for (std::size_t k = 0; k < keys.size(); ++k)
      for (const CellAt& at : new_rows_with(keys[k], buckets[k].first, buckets[k].second)) hits.push_back(at.row);
    std::sort(hits.begin(), hits.end());
    for (std::size_t k = 0; k < hits.size();) {
      std::size_t e = k;
      while (e < hits.size() && hits[e] == hits[k]) ++e;
      if (e - k >= 2) {
        const std::optional<Likeness> s = weigh(i, hits[k]);
        if (s && line_match::same_line_edited(*s, line_match::Place::Moved))
          candidates.push_back({s->equal, i, hits[k]});
      } else if (cells.size() == 1 && old_digests[i] == new_digests[hits[k]]) {
        // A row of one cell shares no second one: equal, its cell is all there is to follow.
        candidates.push_back({1, i, hits[k]});
      }
      k = e;
    }
  }
  std::vector<CellAt>().swap(new_cells_at);
  if (candidates.empty()) return;
  // The cells a candidate pair shares, counted over both whole sheets (only those: a count of
  // every cell would cost memory in proportion to the sheets).
  std::vector<RowCell> old_cells, new_cells;
  const auto for_each_shared = [&](std::uint32_t o, std::uint32_t n, auto&& f) {
    line_match::paired_cells(old_view.rows[o], cols.old_to_new, old_cells);
    line_match::paired_cells(new_view.rows[n], new_kept, new_cells);
    std::size_t i = 0;
    for (const RowCell& c : new_cells) {
      while (i < old_cells.size() && old_cells[i].col < c.col) ++i;
      if (i < old_cells.size() && old_cells[i].col == c.col && *old_cells[i].cell == *c.cell) {
        if (f(key_of(c.col, *c.cell))) return true;
      }
    }
    return false;
  };
  std::vector<Key> shared;
  DeadlinePoll poll(deadline, kRowsPerPoll);
  for (const Candidate& c : candidates) {
    if (poll.tick()) return;
    for_each_shared(c.o, c.n, [&](const Key& k) { return shared.push_back(k), false; });
  }
  value_counts::ValueCounts in_old(shared), in_new(std::move(shared));
  // Without whole counts no value can be shown rare: no pair then.
  if (!in_old.count(old_view, cols.old_to_new, budget.cells) || !in_new.count(new_view, new_kept, budget.cells)) return;
  const auto shares_a_key = [&](std::uint32_t o, std::uint32_t n) {
    return for_each_shared(o, n, [&](const Key& k) {
      const std::uint32_t held = in_old.count_of(k);
      return held <= kMaxKeyRepeat && held == in_new.count_of(k);
    });
  };
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.equal != b.equal ? a.equal > b.equal : std::pair{a.o, a.n} < std::pair{b.o, b.n};
  });
  std::vector<Pair> moved;
  for (const Candidate& c : candidates) {
    if (poll.tick()) return;
    if (rows.old_to_new[c.o] != kUnpaired || rows.new_to_old[c.n] != kUnpaired) continue;
    if (!shares_a_key(c.o, c.n)) continue;
    link(rows, c.o, c.n);
    moved.emplace_back(c.o, c.n);
  }
  axis_pairing::add_moves(rows, std::move(moved));
}

}  // namespace quorvane::engine::edited_moved_rows
