#include "core/src/engine/move_mask.hpp"

#include <algorithm>
#include <optional>

#include "core/src/engine/axis_pairing.hpp"
#include "core/src/engine/grid_primitives.hpp"

namespace quorvane::engine::move_mask {

namespace {

using grid_primitives::cells_content_equal;
using grid_primitives::index_shift;
using Pair = std::pair<std::uint32_t, std::uint32_t>;

constexpr std::uint32_t kNone = axis_pairing::kUnpaired;

// ---- Projections ----

std::vector<std::uint32_t> active_indices(const std::unordered_set<std::uint32_t>& excluded, std::uint32_t count) {
  std::vector<std::uint32_t> out;
  out.reserve(count - std::min<std::size_t>(count, excluded.size()));
  for (std::uint32_t i = 0; i < count; ++i)
    if (!excluded.contains(i)) out.push_back(i);
  return out;
}

// Source index -> projected index; a source listed twice maps to its later position.
std::vector<std::uint32_t> reverse_map(std::span<const std::uint32_t> map, std::uint32_t source_count) {
  std::vector<std::uint32_t> at(source_count, kNone);
  for (std::uint32_t i = 0; i < map.size(); ++i)
    if (map[i] < source_count) at[map[i]] = i;
  return at;
}

MaskedProjection project(const Grid& grid, const RegionMask& mask, std::vector<std::uint32_t> row_map,
                         std::vector<std::uint32_t> col_map) {
  MaskedProjection p;
  p.grid = Grid(static_cast<std::uint32_t>(row_map.size()), static_cast<std::uint32_t>(col_map.size()));
  const std::vector<std::uint32_t> row_at = reverse_map(row_map, grid.nrows);
  const std::vector<std::uint32_t> col_at = reverse_map(col_map, grid.ncols);
  const auto copy = [&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
    if (r >= grid.nrows || c >= grid.ncols) return;
    const std::uint32_t pr = row_at[r], pc = col_at[c];
    if (pr == kNone || pc == kNone || !mask.is_cell_active(r, c)) return;
    p.grid.insert_cell(pr, pc, cell);
  };
  // A few listed positions are looked up one by one; otherwise one walk over what the grid
  // stores. (The walk also meets empty entries of sparse storage, which compare like no cell.)
  if (std::uint64_t{row_map.size()} * col_map.size() < grid.cell_count()) {
    for (std::uint32_t i = 0; i < row_map.size(); ++i) {
      if (row_map[i] >= grid.nrows || row_at[row_map[i]] != i) continue;
      for (std::uint32_t j = 0; j < col_map.size(); ++j) {
        if (col_map[j] >= grid.ncols || col_at[col_map[j]] != j) continue;
        if (const Cell* cell = grid.get(row_map[i], col_map[j])) copy(row_map[i], col_map[j], *cell);
      }
    }
  } else {
    grid.for_each_cell_any_order(copy);
  }
  p.row_map = std::move(row_map);
  p.col_map = std::move(col_map);
  return p;
}

// Neither side's mask hides all of its rows or all of its columns.
bool searchable(const RegionMask& old_mask, const RegionMask& new_mask) {
  const auto ok = [](const RegionMask& m) {
    return m.excluded_rows.size() < std::size_t{m.nrows} && m.excluded_cols.size() < std::size_t{m.ncols};
  };
  return ok(old_mask) && ok(new_mask);
}

// Why a block found between two projections names no block of the full grids.
enum class Unmapped : std::uint8_t {
  Outside,    // a start lies outside its map
  Scattered,  // its indices are not consecutive in the full grid on one side: a block found
              // across hidden rows or columns, which the detector must not report
};

// The full-sheet starts of a block of `count` indices found at projected starts src and dst.
std::expected<Pair, Unmapped> map_block(std::span<const std::uint32_t> old_map, std::span<const std::uint32_t> new_map,
                                        std::uint32_t src, std::uint32_t dst, std::uint32_t count) {
  if (src >= old_map.size() || dst >= new_map.size()) return std::unexpected(Unmapped::Outside);
  const auto consecutive = [count](std::span<const std::uint32_t> map, std::uint32_t start) {
    if (std::uint64_t{start} + count > map.size()) return false;
    for (std::uint32_t k = 1; k < count; ++k)
      if (std::uint64_t{map[start + k]} != std::uint64_t{map[start]} + k) return false;
    return true;
  };
  if (!consecutive(old_map, src) || !consecutive(new_map, dst)) return std::unexpected(Unmapped::Scattered);
  return Pair{old_map[src], new_map[dst]};
}

// The list cut to the window the pairing kept.
std::vector<std::uint32_t> window_side(const std::vector<Pair>& pairs, bool old_side) {
  std::vector<std::uint32_t> out;
  out.reserve(pairs.size());
  for (const Pair& p : pairs) out.push_back(old_side ? p.first : p.second);
  return out;
}

// ---- Rectangle search ----

using Range = std::pair<std::uint32_t, std::uint32_t>;  // inclusive

std::uint32_t extent(const Range& r) { return r.second < r.first ? 1 : r.second - r.first + 1; }

// One candidate rectangle between the outer projections: source and destination corners.
struct RectCandidate {
  Range src_rows, src_cols, dst_rows, dst_cols;
};

// Maps a rectangle found at projected starts back to the full grids.
std::expected<RectBlockMove, Unmapped> map_rect(const RectBlockMove& m, std::span<const std::uint32_t> old_rows,
                                                std::span<const std::uint32_t> old_cols,
                                                std::span<const std::uint32_t> new_rows,
                                                std::span<const std::uint32_t> new_cols) {
  const auto rows = map_block(old_rows, new_rows, m.src_start_row, m.dst_start_row, m.src_row_count);
  const auto cols = map_block(old_cols, new_cols, m.src_start_col, m.dst_start_col, m.src_col_count);
  if (!rows || !cols) {
    const bool outside = (!rows && rows.error() == Unmapped::Outside) || (!cols && cols.error() == Unmapped::Outside);
    return std::unexpected(outside ? Unmapped::Outside : Unmapped::Scattered);
  }
  return RectBlockMove{rows->first,  m.src_row_count, cols->first, m.src_col_count,
                       rows->second, cols->second,    m.block_hash};
}

std::vector<std::uint32_t> compose(std::span<const std::uint32_t> inner, std::span<const std::uint32_t> outer,
                                   bool& ok) {
  std::vector<std::uint32_t> out;
  out.reserve(inner.size());
  for (const std::uint32_t i : inner) {
    if (i >= outer.size()) {
      ok = false;
      return out;
    }
    out.push_back(outer[i]);
  }
  return out;
}

bool block_equal(const Grid& old_grid, const Grid& new_grid, const RectCandidate& c) {
  const std::uint32_t h = extent(c.src_rows), w = extent(c.src_cols);
  for (std::uint32_t i = 0; i < h; ++i)
    for (std::uint32_t j = 0; j < w; ++j)
      if (!cells_content_equal(old_grid.get(c.src_rows.first + i, c.src_cols.first + j),
                               new_grid.get(c.dst_rows.first + i, c.dst_cols.first + j)))
        return false;
  return true;
}

struct Band {
  Range rows;
  std::vector<std::uint32_t> cols;  // the differing columns of each of its rows
};

// Rows with differing cells grouped into bands of consecutive rows that differ in the same
// columns; `mismatches` is in row-major order.
std::vector<Band> row_bands(std::span<const Pair> mismatches) {
  std::vector<Band> bands;
  std::vector<std::uint32_t> cols;
  for (std::size_t i = 0; i < mismatches.size();) {
    const std::uint32_t row = mismatches[i].first;
    cols.clear();
    for (; i < mismatches.size() && mismatches[i].first == row; ++i) cols.push_back(mismatches[i].second);
    std::sort(cols.begin(), cols.end());
    cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
    if (!bands.empty() && std::uint64_t{bands.back().rows.second} + 1 == row && bands.back().cols == cols) {
      bands.back().rows.second = row;
    } else {
      bands.push_back({{row, row}, cols});
    }
  }
  return bands;
}

// Whether a rectangle move is backed by content that moved: its source holds at least two cells,
// and both places changed (OLD's source differs from NEW there, NEW's destination differs from OLD
// there). Without this two empty cells, or two zeros, would make a move out of ordinary edits; a
// single cell that moved reads as well as two edits.
bool rect_moved_content(const Grid& old_grid, const Grid& new_grid, const RectBlockMove& m) {
  const auto cell = [](const Grid& g, std::uint64_t r, std::uint64_t c) -> const Cell* {
    return r < g.nrows && c < g.ncols ? g.get(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)) : nullptr;
  };
  std::uint32_t filled = 0;
  bool source_changed = false, destination_changed = false;
  for (std::uint64_t i = 0; i < m.src_row_count; ++i)
    for (std::uint64_t j = 0; j < m.src_col_count; ++j) {
      const std::uint64_t sr = m.src_start_row + i, sc = m.src_start_col + j;
      const std::uint64_t dr = m.dst_start_row + i, dc = m.dst_start_col + j;
      const Cell* src = cell(old_grid, sr, sc);
      filled += src != nullptr && !src->is_empty();
      source_changed = source_changed || !cells_content_equal(src, cell(new_grid, sr, sc));
      destination_changed = destination_changed || !cells_content_equal(cell(old_grid, dr, dc), cell(new_grid, dr, dc));
    }
  return filled >= 2 && source_changed && destination_changed;
}

// One side of the search: a grid and the full-grid index of each of its rows and columns (the
// outer projection, or the whole grid with its own indices).
struct SearchSide {
  const Grid& grid;
  std::span<const std::uint32_t> row_map;
  std::span<const std::uint32_t> col_map;
};

class RectSearch {
 public:
  RectSearch(const Grid& old_grid, const Grid& new_grid, SearchSide old_outer, SearchSide new_outer,
             const DiffConfig& config, const Deadline* deadline)
      : old_grid_(old_grid),
        new_grid_(new_grid),
        old_(old_outer),
        new_(new_outer),
        config_(config),
        deadline_(deadline) {}

  // The move between the two sides, mapped to the full grids: the exact detector on the whole
  // sides (unless that was just asked), then the band pairs. A rectangle that maps to scattered
  // rows or columns ends the search with nothing.
  std::optional<RectBlockMove> run(bool masks_empty, bool whole_tried) {
    const auto whole = whole_tried
                           ? std::nullopt
                           : rect_block_move::detect_exact_rect_block_move(old_.grid, new_.grid, config_, deadline_);
    if (whole) {
      const auto mapped = map_rect(*whole, old_.row_map, old_.col_map, new_.row_map, new_.col_map);
      if (mapped && rect_moved_content(old_grid_, new_grid_, *mapped)) return *mapped;
      if (!mapped && mapped.error() == Unmapped::Scattered) return std::nullopt;
    }
    if (stopped()) return std::nullopt;
    if (old_.grid.nrows == 0 || old_.grid.ncols == 0) return std::nullopt;
    const std::vector<Pair> mismatches = mismatch_scan();
    if (mismatches.empty()) return std::nullopt;
    const std::vector<Band> bands = row_bands(mismatches);
    if (masks_empty) {
      std::vector<std::uint32_t> cols;
      cols.reserve(mismatches.size());
      for (const Pair& m : mismatches) cols.push_back(m.second);
      if (bands.size() < 3 && contiguous_ranges(std::move(cols)).size() < 3) return std::nullopt;
    }
    // Every row of a band differs in the same columns, so its column runs are those of one row.
    // Runs too narrow to hold two cells in the band's height can never give a move.
    std::vector<std::vector<Range>> runs(bands.size());
    for (std::size_t i = 0; i < bands.size(); ++i) {
      runs[i] = contiguous_ranges(bands[i].cols);
      std::erase_if(runs[i], [&](const Range& r) { return std::uint64_t{extent(bands[i].rows)} * extent(r) < 2; });
    }
    // Bands of one height, in a map so that a sheet of many bands is not paired band by band.
    std::vector<std::size_t> order(bands.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return extent(bands[x].rows) < extent(bands[y].rows); });
    budget_ = kSearchWorkPerCell * (std::uint64_t{old_.grid.nrows} * old_.grid.ncols) + kSearchWorkFloor;
    for (std::size_t a = 0; a < bands.size(); ++a) {
      const std::uint32_t height = extent(bands[a].rows);
      auto same = std::lower_bound(order.begin(), order.end(), height,
                                   [&](std::size_t i, std::uint32_t h) { return extent(bands[i].rows) < h; });
      // The band pairs in ascending order of the second band, as a plain double loop gives them.
      if (runs[a].empty()) continue;
      std::vector<std::size_t> partners;
      for (; same != order.end() && extent(bands[*same].rows) == height; ++same)
        if (*same > a && !runs[*same].empty()) partners.push_back(*same);
      std::sort(partners.begin(), partners.end());
      for (const std::size_t b : partners) {
        if (auto m = try_band_pair(bands[a].rows, bands[b].rows, runs[a], runs[b])) return *m;
        if (budget_ == 0) return std::nullopt;
      }
    }
    return std::nullopt;
  }

 private:
  bool stopped() const { return deadline_ != nullptr && deadline_->passed(); }

  std::vector<Pair> mismatch_scan() const {
    std::vector<Pair> out;
    for (std::uint32_t r = 0; r < old_.grid.nrows; ++r)
      for (std::uint32_t c = 0; c < old_.grid.ncols; ++c)
        if (!cells_content_equal(old_.grid.get(r, c), new_.grid.get(r, c))) out.emplace_back(r, c);
    return out;
  }

  // The answer of a band pair: none to go on with the next pair; a value (itself maybe none) ends
  // the search.
  std::optional<std::optional<RectBlockMove>> try_band_pair(const Range& a, const Range& b,
                                                            std::span<const Range> runs_a,
                                                            std::span<const Range> runs_b) {
    for (const Range& ca : runs_a) {
      // Probing costs a unit per run pair, so that many bands of unequal runs stay bounded too.
      if (runs_b.size() >= budget_) {
        budget_ = 0;
        return std::nullopt;
      }
      budget_ -= runs_b.size();
      for (const Range& cb : runs_b) {
        if (extent(ca) != extent(cb)) continue;
        if (stopped()) return std::optional<RectBlockMove>{};
        // Each candidate costs its lists and the block's cells on both sides; a search that has
        // spent its budget finds nothing, and the residual pass compares the cells as they are.
        const std::uint64_t cost = std::uint64_t{old_.grid.nrows} + old_.grid.ncols +
                                   64 * std::uint64_t{extent(a)} * extent(ca) + kSearchWorkPerCandidate;
        if (cost >= budget_) {
          budget_ = 0;
          return std::nullopt;
        }
        budget_ -= cost;
        const auto inner = inner_detect(a, b, ca, cb);
        if (inner && rect_moved_content(old_grid_, new_grid_, *inner)) return std::optional<RectBlockMove>{*inner};
        if (!inner && inner.error() == Unmapped::Scattered) return std::optional<RectBlockMove>{};
        const RectCandidate orientations[4] = {{a, ca, b, cb}, {a, cb, b, ca}, {b, ca, a, cb}, {b, cb, a, ca}};
        for (const RectCandidate& o : orientations) {
          if (extent(o.src_rows) != extent(o.dst_rows) || extent(o.src_cols) != extent(o.dst_cols)) continue;
          if (!block_equal(old_.grid, new_.grid, o)) continue;
          const RectBlockMove m{o.src_rows.first, extent(o.src_rows), o.src_cols.first, extent(o.src_cols),
                                o.dst_rows.first, o.dst_cols.first,   std::nullopt};
          const auto mapped = map_rect(m, old_.row_map, old_.col_map, new_.row_map, new_.col_map);
          if (!mapped) return std::optional<RectBlockMove>{};
          if (rect_moved_content(old_grid_, new_grid_, *mapped)) return std::optional<RectBlockMove>{*mapped};
        }
      }
    }
    return std::nullopt;
  }

  // The exact detector on the rows of both bands and the columns of both runs alone; Outside
  // when it finds nothing that maps back.
  std::expected<RectBlockMove, Unmapped> inner_detect(const Range& a, const Range& b, const Range& ca,
                                                      const Range& cb) const {
    // The rows of both bands and the columns of both runs, ascending and without repeats.
    std::vector<std::uint32_t> rows, cols;
    for (std::uint32_t r = a.first; r <= a.second && r < old_.grid.nrows; ++r) rows.push_back(r);
    for (std::uint32_t r = b.first; r <= b.second && r < old_.grid.nrows; ++r) rows.push_back(r);
    for (std::uint32_t c = ca.first; c <= ca.second && c < old_.grid.ncols; ++c) cols.push_back(c);
    for (std::uint32_t c = cb.first; c <= cb.second && c < old_.grid.ncols; ++c) cols.push_back(c);
    for (std::vector<std::uint32_t>* list : {&rows, &cols}) {
      std::sort(list->begin(), list->end());
      list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    const RegionMask none(old_.grid.nrows, old_.grid.ncols);
    const MaskedProjection inner_old = masked_projection_subset(old_.grid, none, rows, cols);
    const MaskedProjection inner_new = masked_projection_subset(new_.grid, none, rows, cols);
    if (inner_old.grid.nrows != inner_new.grid.nrows || inner_old.grid.ncols != inner_new.grid.ncols)
      return std::unexpected(Unmapped::Outside);
    const auto m = rect_block_move::detect_exact_rect_block_move(inner_old.grid, inner_new.grid, config_, deadline_);
    if (!m) return std::unexpected(Unmapped::Outside);
    bool ok = true;
    const auto old_rows = compose(inner_old.row_map, old_.row_map, ok);
    const auto old_cols = compose(inner_old.col_map, old_.col_map, ok);
    const auto new_rows = compose(inner_new.row_map, new_.row_map, ok);
    const auto new_cols = compose(inner_new.col_map, new_.col_map, ok);
    if (!ok) return std::unexpected(Unmapped::Outside);
    return map_rect(*m, old_rows, old_cols, new_rows, new_cols);
  }

  // Work units the band-pair search may still spend: a few per cell of the projections.
  static constexpr std::uint64_t kSearchWorkPerCell = 16;
  static constexpr std::uint64_t kSearchWorkFloor = 1 << 16;
  static constexpr std::uint64_t kSearchWorkPerCandidate = 1024;
  std::uint64_t budget_ = 0;
  const Grid& old_grid_;
  const Grid& new_grid_;
  SearchSide old_;
  SearchSide new_;
  const DiffConfig& config_;
  const Deadline* deadline_;
};

}  // namespace

std::vector<std::uint32_t> active_rows(const RegionMask& mask) {
  return active_indices(mask.excluded_rows, mask.nrows);
}
std::vector<std::uint32_t> active_cols(const RegionMask& mask) {
  return active_indices(mask.excluded_cols, mask.ncols);
}

MaskedProjection masked_projection(const Grid& grid, const RegionMask& mask) {
  return project(grid, mask, active_rows(mask), active_cols(mask));
}

MaskedProjection masked_projection_subset(const Grid& grid, const RegionMask& mask, std::span<const std::uint32_t> rows,
                                          std::span<const std::uint32_t> cols) {
  return project(grid, mask, std::vector<std::uint32_t>(rows.begin(), rows.end()),
                 std::vector<std::uint32_t>(cols.begin(), cols.end()));
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> contiguous_ranges(std::vector<std::uint32_t> indices) {
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  for (const std::uint32_t i : indices) {
    if (!runs.empty() && std::uint64_t{runs.back().second} + 1 == i) {
      runs.back().second = i;
    } else {
      runs.emplace_back(i, i);
    }
  }
  return runs;
}

std::size_t best_window_offset(std::span<const u128> shorter, std::span<const u128> longer) {
  std::size_t best = 0, best_count = 0;
  for (std::size_t o = 0; o + shorter.size() <= longer.size(); ++o) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < shorter.size(); ++i) count += shorter[i] == longer[o + i];
    if (count > best_count) {
      best = o;
      best_count = count;
    }
  }
  return best;
}

std::optional<RectBlockMove> detect_exact_rect_block_move_masked(const Grid& old_grid, const Grid& new_grid,
                                                                 const RegionMask& old_mask, const RegionMask& new_mask,
                                                                 const GridView& old_view, const GridView& new_view,
                                                                 const DiffConfig& config, const Deadline* deadline) {
  if (!searchable(old_mask, new_mask)) return std::nullopt;
  const bool masks_empty = old_mask.is_empty() && new_mask.is_empty();
  if (masks_empty && old_grid.nrows == new_grid.nrows && old_grid.ncols == new_grid.ncols) {
    const auto m = rect_block_move::detect_exact_rect_block_move_from_views(old_view, new_view, config);
    if (m && rect_moved_content(old_grid, new_grid, *m)) return m;
    // The outer projections would be the grids themselves, and the detector on them the one just
    // asked: search the grids as they are.
    std::vector<std::uint32_t> rows(old_grid.nrows), cols(old_grid.ncols);
    for (std::uint32_t i = 0; i < rows.size(); ++i) rows[i] = i;
    for (std::uint32_t i = 0; i < cols.size(); ++i) cols[i] = i;
    return RectSearch(old_grid, new_grid, {old_grid, rows, cols}, {new_grid, rows, cols}, config, deadline)
        .run(true, true);
  }
  // Equally many active rows and columns on both sides, where their signatures agree best.
  const std::vector<Pair> rows =
      window_pairs<RowMeta>(active_rows(old_mask), active_rows(new_mask), old_view.row_meta, new_view.row_meta);
  if (rows.empty()) return std::nullopt;
  const std::vector<Pair> cols =
      window_pairs<ColMeta>(active_cols(old_mask), active_cols(new_mask), old_view.col_meta, new_view.col_meta);
  if (cols.empty()) return std::nullopt;
  const MaskedProjection old_outer =
      masked_projection_subset(old_grid, old_mask, window_side(rows, true), window_side(cols, true));
  const MaskedProjection new_outer =
      masked_projection_subset(new_grid, new_mask, window_side(rows, false), window_side(cols, false));
  return RectSearch(old_grid, new_grid, {old_outer.grid, old_outer.row_map, old_outer.col_map},
                    {new_outer.grid, new_outer.row_map, new_outer.col_map}, config, deadline)
      .run(masks_empty, false);
}

}  // namespace quorvane::engine::move_mask
