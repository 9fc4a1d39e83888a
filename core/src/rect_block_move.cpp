/*
 * Finds one rectangle of cells that moved between two same-sized grids while nothing else changed.
 * The detector first rejects grids that are empty, too large, mostly low-information rows or blank
 * columns, or too repetitive. It then gathers the row and column positions whose signatures differ
 * and requires each set to form one run, or two runs of equal length. Mismatch counts must equal
 * twice the block's area, every signature in the runs must be unique, and exactly one direction of
 * the cell-by-cell check must hold.
 */
#include "core/src/rect_block_move.hpp"

#include <algorithm>

namespace quorvane::rect_block_move {

namespace {

constexpr std::uint32_t kU32Max = 0xFFFFFFFFu;

// Adds in 64 bits and clamps, so a count stops at the maximum instead of wrapping; 0xFFFFFFFF + 1
// gives 0xFFFFFFFF.
std::uint32_t add_sat(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t s = std::uint64_t{a} + b;
  return s > kU32Max ? kU32Max : static_cast<std::uint32_t>(s);
}

// Both absent, or both present with equal values (or both no value) and the same formula.
bool cells_equal_at(const Grid& a, std::uint32_t ar, std::uint32_t ac, const Grid& b, std::uint32_t br,
                    std::uint32_t bc) {
  const Cell* x = a.get(ar, ac);
  const Cell* y = b.get(br, bc);
  // A missing cell equals only another missing cell; one present and one missing always differ.
  if (!x || !y) return !x && !y;
  return *x == *y;
}

template <class Meta>
std::vector<std::uint32_t> differing_positions(std::span<const Meta> a, std::span<const Meta> b) {
  std::vector<std::uint32_t> out;
  // Entries past the shorter list are ignored; the detector has already required equal row and
  // column counts.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (!(a[i].signature == b[i].signature)) out.push_back(static_cast<std::uint32_t>(i));
  return out;
}

// Every position of both runs: its signature unique on its own side and at most once on the other.
template <class Meta, class Sig>
bool runs_unique(std::span<const Meta> old_list, std::span<const Meta> new_list, const HashStats<Sig>& stats,
                 const RunPair& runs) {
  for (const Run& run : {runs.first, runs.second}) {
    // p is 64-bit so that p <= run.last still ends when last is 2^32 - 1, where a 32-bit counter
    // would wrap.
    for (std::uint64_t p = run.first; p <= run.last; ++p) {
      if (p >= old_list.size()) return false;
      const Sig& os = old_list[p].signature;
      // The old signature at p must occur exactly once among old positions and at most once among
      // new ones, so it cannot pair ambiguously.
      if (stats.old_count(os) != 1 || stats.new_count(os) > 1) return false;
      if (p >= new_list.size() || stats.new_counts.empty()) return false;
      const Sig& ns = new_list[p].signature;
      // The same rule from the new side: the new signature at p is unique in new and appears at
      // most once in old.
      if (stats.new_count(ns) != 1 || stats.old_count(ns) > 1) return false;
    }
  }
  return true;
}

bool low_info_majority(const GridView& v) {
  std::size_t low = 0;
  for (const RowMeta& m : v.row_meta) low += (m.frequency_class == FrequencyClass::LowInfo || m.is_low_info);
  // A strict majority is required: 3 low-info rows of 6 pass (6 > 6 is false), 4 of 7 reject (8 >
  // 7); an empty list passes.
  return 2 * low > v.row_meta.size();
}

bool blank_column_majority(const GridView& v) {
  std::size_t blank = 0;
  for (const ColMeta& m : v.col_meta) blank += m.non_blank_count == 0;
  return 2 * blank > v.col_meta.size();
}

template <class Sig>
bool share_any_signature(const HashStats<Sig>& stats) {
  bool shared = false;
  // The lambda keeps visiting after a hit, so the cost is always the size of the old set.
  stats.old_counts.for_each([&](u128 sig, std::uint32_t) { shared = shared || stats.new_counts.contains(sig); });
  return shared;
}

}  // namespace

// Sorts and deduplicates, then joins consecutive positions into runs; {7, 2, 3, 8} gives runs [2,
// 3] and [7, 8]. Two runs of different lengths yield nothing, and one run comes back as the same
// run twice.
std::optional<RunPair> split_into_two_runs(std::vector<std::uint32_t> positions) {
  if (positions.empty()) return std::nullopt;
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  std::vector<Run> runs;
  for (std::uint32_t p : positions) {
    if (!runs.empty() && runs.back().last + 1 == p) {
      runs.back().last = p;
    } else {
      if (runs.size() == 2) return std::nullopt;  // a third run
      runs.push_back({p, p});
    }
  }
  if (runs.size() == 1) return RunPair{runs[0], runs[0]};
  if (runs[0].length() != runs[1].length()) return std::nullopt;
  return RunPair{runs[0], runs[1]};
}

std::uint32_t count_mismatched_cells(const Grid& old_grid, const Grid& new_grid, std::uint32_t first_row,
                                     std::uint32_t last_row, std::uint32_t first_col, std::uint32_t last_col) {
  std::uint32_t count = 0;
  // An inverted rectangle counts as zero mismatches; the 64-bit loop counters below avoid wrapping
  // at the top of the range.
  if (first_row > last_row || first_col > last_col) return 0;
  for (std::uint64_t r = first_row; r <= last_row; ++r)
    for (std::uint64_t c = first_col; c <= last_col; ++c)
      if (!cells_equal_at(old_grid, static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c), new_grid,
                          static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)))
        count = add_sat(count, 1);
  return count;
}

bool check_rect_move_signatures(const GridView& old_view, const GridView& new_view,
                                const HashStats<RowSignature>& row_stats, const HashStats<ColSignature>& col_stats,
                                const RunPair& row_runs, const RunPair& col_runs) {
  return runs_unique(std::span<const RowMeta>(old_view.row_meta), std::span<const RowMeta>(new_view.row_meta),
                     row_stats, row_runs) &&
         runs_unique(std::span<const ColMeta>(old_view.col_meta), std::span<const ColMeta>(new_view.col_meta),
                     col_stats, col_runs);
}

std::optional<RectBlockMove> verify_rect_move(const Grid& old_grid, const Grid& new_grid, const RunPair& row_runs,
                                              const RunPair& col_runs) {
  const Run sr = row_runs.first, dr = row_runs.second, sc = col_runs.first, dc = col_runs.second;
  // Inclusive intervals overlap when each starts no later than the other ends; overlap in only one
  // dimension is allowed, overlap in both is rejected.
  const bool rows_overlap = sr.last >= dr.first && dr.last >= sr.first;
  const bool cols_overlap = sc.last >= dc.first && dc.last >= sc.first;
  if (rows_overlap && cols_overlap) return std::nullopt;
  const std::uint32_t h = sr.length(), w = sc.length();
  if (dr.length() != h || dc.length() != w) return std::nullopt;
  for (std::uint32_t i = 0; i < h; ++i)
    for (std::uint32_t j = 0; j < w; ++j)
      if (!cells_equal_at(old_grid, sr.first + i, sc.first + j, new_grid, dr.first + i, dc.first + j))
        return std::nullopt;
  // block_hash stays empty here.
  return RectBlockMove{sr.first, h, sc.first, w, dr.first, dc.first, std::nullopt};
}

std::optional<RectBlockMove> detect_exact_rect_block_move_from_views(const GridView& old_view, const GridView& new_view,
                                                                     const DiffConfig& config) {
  const Grid& og = *old_view.grid;
  const Grid& ng = *new_view.grid;
  // Both grids must have the same nonzero shape.
  if (og.nrows != ng.nrows || og.ncols != ng.ncols || og.nrows == 0 || og.ncols == 0) return std::nullopt;
  if (og.nrows > config.max_align_rows || og.ncols > config.max_align_cols) return std::nullopt;
  if (low_info_majority(old_view) || low_info_majority(new_view)) return std::nullopt;
  if (blank_column_majority(old_view) || blank_column_majority(new_view)) return std::nullopt;
  const auto row_stats = HashStats<RowSignature>::from_row_meta(old_view.row_meta, new_view.row_meta);
  if (row_stats.max_frequency() > config.max_hash_repeat) return std::nullopt;
  const auto col_stats = HashStats<ColSignature>::from_col_meta(old_view.col_meta, new_view.col_meta);
  if (col_stats.max_frequency() > config.max_hash_repeat) return std::nullopt;
  // Detection stops when no row signature and no column signature is shared between the two sides.
  if (!share_any_signature(row_stats) && !share_any_signature(col_stats)) return std::nullopt;

  auto rows =
      differing_positions(std::span<const RowMeta>(old_view.row_meta), std::span<const RowMeta>(new_view.row_meta));
  auto cols =
      differing_positions(std::span<const ColMeta>(old_view.col_meta), std::span<const ColMeta>(new_view.col_meta));
  // A moved block changes at least one row and one column, so an empty list in either dimension
  // rules out a move.
  if (rows.empty() || cols.empty()) return std::nullopt;
  const auto row_runs = split_into_two_runs(std::move(rows));
  const auto col_runs = split_into_two_runs(std::move(cols));
  if (!row_runs || !col_runs) return std::nullopt;
  const bool rows_single = row_runs->first == row_runs->second;
  const bool cols_single = col_runs->first == col_runs->second;
  // One run in both dimensions is a single changed rectangle with no second place for it to have
  // come from or gone to.
  if (rows_single && cols_single) return std::nullopt;

  // The second runs have the same length as the first, by split_into_two_runs. Areas of 2^31 or
  // more are rejected so that 2 * area below fits in 32 bits.
  const std::uint64_t area64 = std::uint64_t{row_runs->first.length()} * col_runs->first.length();
  if (area64 >= (1ull << 31)) return std::nullopt;
  const auto area = static_cast<std::uint32_t>(area64);
  const Run ra = row_runs->first, rb = row_runs->second, ca = col_runs->first, cb = col_runs->second;
  std::uint32_t total = add_sat(count_mismatched_cells(og, ng, ra.first, ra.last, ca.first, ca.last),
                                count_mismatched_cells(og, ng, rb.first, rb.last, cb.first, cb.last));
  // Source and destination differ in every cell, so the two diagonal rectangles must hold exactly
  // 2 * area mismatches; a 2x3 block gives area 6 and total 12. With one row run, ra equals rb and
  // the rectangles share rows (likewise for columns).
  if (total != 2 * area) return std::nullopt;
  // With two runs in both dimensions the off-diagonal rectangles must add no mismatch.
  if (!rows_single && !cols_single) {
    total = add_sat(total, count_mismatched_cells(og, ng, ra.first, ra.last, cb.first, cb.last));
    total = add_sat(total, count_mismatched_cells(og, ng, rb.first, rb.last, ca.first, ca.last));
    if (total != 2 * area) return std::nullopt;
  }
  if (!check_rect_move_signatures(old_view, new_view, row_stats, col_stats, *row_runs, *col_runs)) return std::nullopt;

  // The move is tried from A to B and from B to A; both or neither verifying leaves the direction
  // undetermined, so exactly one must hold.
  const auto forward = verify_rect_move(og, ng, {ra, rb}, {ca, cb});
  const auto backward = verify_rect_move(og, ng, {rb, ra}, {cb, ca});
  if (forward.has_value() == backward.has_value()) return std::nullopt;
  return forward ? forward : backward;
}

std::optional<RectBlockMove> detect_exact_rect_block_move(const Grid& old_grid, const Grid& new_grid,
                                                          const DiffConfig& config, const Deadline* deadline) {
  return grid_view::on_fresh_views(old_grid, new_grid, config, detect_exact_rect_block_move_from_views, deadline);
}

}  // namespace quorvane::rect_block_move
