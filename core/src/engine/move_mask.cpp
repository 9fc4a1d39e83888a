#include "core/src/engine/move_mask.hpp"

#include <algorithm>
#include <optional>

#include "core/src/alignment/assembly.hpp"
#include "core/src/engine/amr.hpp"
#include "core/src/engine/axis_pairing.hpp"
#include "core/src/engine/grid_primitives.hpp"
#include "core/src/engine/rect_index.hpp"

namespace quorvane::engine::move_mask {

namespace {

using hardening::emit_op;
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
    grid.for_each_cell(copy);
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

// Both sides projected under their masks, or none when the projections differ in size.
std::optional<std::pair<MaskedProjection, MaskedProjection>> projections_to_search(const Grid& old_grid,
                                                                                   const Grid& new_grid,
                                                                                   const RegionMask& old_mask,
                                                                                   const RegionMask& new_mask) {
  MaskedProjection a = masked_projection(old_grid, old_mask);
  MaskedProjection b = masked_projection(new_grid, new_mask);
  if (a.grid.nrows != b.grid.nrows || a.grid.ncols != b.grid.ncols) return std::nullopt;
  return std::pair{std::move(a), std::move(b)};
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

// A row or column block: its two starts read from and written to the projections' maps.
Pair starts_of(const RowBlockMove& m) { return {m.src_start_row, m.dst_start_row}; }
Pair starts_of(const ColumnBlockMove& m) { return {m.src_start_col, m.dst_start_col}; }
std::uint32_t count_of(const RowBlockMove& m) { return m.row_count; }
std::uint32_t count_of(const ColumnBlockMove& m) { return m.col_count; }
std::span<const std::uint32_t> map_of(const MaskedProjection& p, const RowBlockMove&) { return p.row_map; }
std::span<const std::uint32_t> map_of(const MaskedProjection& p, const ColumnBlockMove&) { return p.col_map; }
RowBlockMove with_starts(RowBlockMove m, Pair starts) {
  m.src_start_row = starts.first;
  m.dst_start_row = starts.second;
  return m;
}
ColumnBlockMove with_starts(ColumnBlockMove m, Pair starts) {
  m.src_start_col = starts.first;
  m.dst_start_col = starts.second;
  return m;
}

// A grid detector run on what the masks leave visible, its block mapped back to the full grids.
template <class Detect>
auto detect_on_visible(const Grid& old_grid, const Grid& new_grid, const RegionMask& old_mask,
                       const RegionMask& new_mask, const DiffConfig& config, const Deadline* deadline, Detect detect)
    -> decltype(detect(old_grid, new_grid, config, deadline)) {
  if (!searchable(old_mask, new_mask)) return std::nullopt;
  if (old_mask.is_empty() && new_mask.is_empty()) return detect(old_grid, new_grid, config, deadline);
  const auto p = projections_to_search(old_grid, new_grid, old_mask, new_mask);
  if (!p) return std::nullopt;
  const auto m = detect(p->first.grid, p->second.grid, config, deadline);
  if (!m) return std::nullopt;
  const auto [src, dst] = starts_of(*m);
  const auto starts = map_block(map_of(p->first, *m), map_of(p->second, *m), src, dst, count_of(*m));
  if (!starts) return std::nullopt;
  return with_starts(*m, *starts);
}

template <class Meta>
std::vector<u128> signatures_at(std::span<const Meta> metas, std::span<const std::uint32_t> indices) {
  std::vector<u128> out;
  out.reserve(indices.size());
  for (const std::uint32_t i : indices) out.push_back(metas[i].signature.hash);
  return out;
}

// Pairs two ascending index lists: position by position when equally long, otherwise the shorter
// list against the window of the longer one where the signatures agree best.
template <class Meta>
std::vector<Pair> window_pairs(std::span<const std::uint32_t> old_list, std::span<const std::uint32_t> new_list,
                               std::span<const Meta> old_meta, std::span<const Meta> new_meta) {
  std::size_t old_offset = 0, new_offset = 0;
  const std::size_t n = std::min(old_list.size(), new_list.size());
  if (old_list.size() < new_list.size()) {
    new_offset = best_window_offset(signatures_at(old_meta, old_list), signatures_at(new_meta, new_list));
  } else if (new_list.size() < old_list.size()) {
    old_offset = best_window_offset(signatures_at(new_meta, new_list), signatures_at(old_meta, old_list));
  }
  std::vector<Pair> pairs;
  pairs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) pairs.emplace_back(old_list[old_offset + i], new_list[new_offset + i]);
  return pairs;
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

// ---- Residual diff ----

// What the found moves leave to report. Rows pair by the moves (old src + k with new dst + k) and,
// for the rows no move covers, in order (sheets of one size) or by the best window of signatures;
// columns likewise. Every new cell of a paired row and column is then compared with the cell the
// moves put there: the old cell of its paired row and column, nothing where a moved rectangle's
// source lay, and the rectangle's old cells across its destination. So a moved block is compared
// with its source, and a change inside a moved rectangle or where it came from is reported.
class Residual {
 public:
  // Pairings from the masks and the moves found on them.
  Residual(SheetDiffState& s, const RegionMask& old_mask, const RegionMask& new_mask, const FoundMoves& moves)
      : s_(s), ctx_(s.ctx), old_mask_(&old_mask), new_mask_(&new_mask), rects_(moves.rects) {
    pair_indices(std::span(moves.rows), active_rows(old_mask), active_rows(new_mask), std::span(s_.old_view.row_meta),
                 std::span(s_.new_view.row_meta), row_old_to_new_, row_new_to_old_);
    pair_indices(std::span(moves.cols), active_cols(old_mask), active_cols(new_mask), std::span(s_.old_view.col_meta),
                 std::span(s_.new_view.col_meta), col_old_to_new_, col_new_to_old_);
  }
  // Pairings given whole.
  Residual(SheetDiffState& s, const SheetStructure& structure)
      : s_(s),
        ctx_(s.ctx),
        row_same_(structure.row_same),
        rects_(structure.rects),
        row_old_to_new_(structure.rows.old_to_new),
        row_new_to_old_(structure.rows.new_to_old),
        col_old_to_new_(structure.cols.old_to_new),
        col_new_to_old_(structure.cols.new_to_old),
        row_new_extent_(structure.rows.new_extent_from),
        row_old_extent_(structure.rows.old_extent_from),
        col_new_extent_(structure.cols.new_extent_from),
        col_old_extent_(structure.cols.old_extent_from),
        replace_width_(std::min(s.old_grid.ncols, s.new_grid.ncols)),
        replace_limit_(grid_primitives::row_replace_limit(s.ctx.config, replace_width_)) {}

  std::expected<void, DiffError> run() {
    ctx_.controller.progress("cell_diff", 0.0f);
    const std::uint32_t rows = s_.new_grid.nrows;
    for (std::uint32_t r = 0; r < rows; ++r) {
      if (ctx_.controller.check_timeout(ctx_.warnings)) return {};
      if (r % 64 == 0) ctx_.controller.progress("cell_diff", static_cast<float>(static_cast<double>(r) / rows));
      if (known_same(r)) {
        if (auto e = grid_primitives::flush_replaced_rows(ctx_, run_, replace_width_); !e) return e;
        continue;
      }
      if (auto e = compare_row(r); !e) return e;
    }
    if (auto e = grid_primitives::flush_replaced_rows(ctx_, run_, replace_width_); !e) return e;
    ctx_.controller.progress("cell_diff", 1.0f);
    if (auto e = emit_unpaired(row_new_to_old_, true, false); !e) return e;
    if (auto e = emit_unpaired(row_old_to_new_, true, true); !e) return e;
    if (auto e = emit_unpaired(col_new_to_old_, false, false); !e) return e;
    return emit_unpaired(col_old_to_new_, false, true);
  }

 private:
  // One cell the moves put at a new column: the old cell and where it stood (for the shifts).
  struct Expected {
    std::uint32_t col;
    const Cell* cell;
    std::uint32_t old_row, old_col;
  };

  // One axis: the moves' indices pair src + k with dst + k, the active ones in order or by window.
  template <class Move, class Meta>
  static void pair_indices(std::span<const Move> moves, const std::vector<std::uint32_t>& old_active,
                           const std::vector<std::uint32_t>& new_active, std::span<const Meta> old_meta,
                           std::span<const Meta> new_meta, std::vector<std::uint32_t>& old_to_new,
                           std::vector<std::uint32_t>& new_to_old) {
    old_to_new.assign(old_meta.size(), kNone);
    new_to_old.assign(new_meta.size(), kNone);
    const auto link = [&](std::uint32_t o, std::uint32_t n) {
      if (o < old_to_new.size() && n < new_to_old.size()) {
        old_to_new[o] = n;
        new_to_old[n] = o;
      }
    };
    for (const Move& m : moves) {
      const auto [src, dst] = starts_of(m);
      for (std::uint32_t k = 0; k < count_of(m); ++k) link(src + k, dst + k);
    }
    for (const auto& [o, n] : window_pairs<Meta>(old_active, new_active, old_meta, new_meta)) link(o, n);
  }

  static bool inside(std::uint32_t i, std::uint32_t start, std::uint32_t count) {
    return i >= start && std::uint64_t{i} < std::uint64_t{start} + count;
  }

  // The cells the moves put in new row r, ascending by column.
  void expected_row(std::uint32_t r, std::vector<Expected>& out) const {
    out.clear();
    const std::uint32_t old_row = row_new_to_old_[r];
    bool sorted = true;
    if (old_row != kNone) {
      for (const RowCell& c : s_.old_view.rows[old_row]) {
        const std::uint32_t col = col_old_to_new_[c.col];
        if (col == kNone) continue;
        sorted = sorted && (out.empty() || out.back().col < col);
        out.push_back({col, c.cell, old_row, c.col});
      }
      // Where a rectangle's source lay the moves leave nothing.
      for (const std::uint32_t k : sources_.at_row(old_row)) {
        const RectBlockMove& m = rects_[k];
        std::erase_if(out, [&](const Expected& e) { return inside(e.old_col, m.src_start_col, m.src_col_count); });
      }
    }
    for (const std::uint32_t k : destinations_.at_row(r)) {
      const RectBlockMove& m = rects_[k];
      std::erase_if(out, [&](const Expected& e) { return inside(e.col, m.dst_start_col, m.src_col_count); });
      const std::uint32_t src_row = m.src_start_row + (r - m.dst_start_row);
      if (src_row >= s_.old_grid.nrows) continue;
      for (const RowCell& c : s_.old_view.rows[src_row]) {
        if (!inside(c.col, m.src_start_col, m.src_col_count)) continue;
        const std::uint32_t col = m.dst_start_col + (c.col - m.src_start_col);
        if (col < s_.new_grid.ncols) out.push_back({col, c.cell, src_row, c.col});
      }
      sorted = false;
    }
    if (!sorted) std::sort(out.begin(), out.end(), [](const Expected& a, const Expected& b) { return a.col < b.col; });
  }

  // Whether new cell (r, c) is compared: its row and column are paired, or a rectangle's
  // destination covers it.
  bool compared(std::uint32_t r, std::uint32_t c) const {
    if (row_new_to_old_[r] != kNone && col_new_to_old_[c] != kNone) return true;
    return destinations_.contains(r, c);
  }

  // One differing position of a row: the cell the pairing puts there and where it came from.
  struct Differing {
    std::uint32_t col;
    const Cell* want;
    const Cell* have;
    std::uint32_t old_row, old_col;
  };

  std::expected<void, DiffError> compare_row(std::uint32_t r) {
    expected_row(r, expected_);
    const RowView actual = s_.new_view.rows[r];
    differing_.clear();
    std::size_t i = 0, j = 0;
    while (i < expected_.size() || j < actual.size()) {
      const std::uint32_t ce = i < expected_.size() ? expected_[i].col : kNone;
      const std::uint32_t ca = j < actual.size() ? actual[j].col : kNone;
      const std::uint32_t col = std::min(ce, ca);
      const Expected* want = ce == col ? &expected_[i++] : nullptr;
      const Cell* have = ca == col ? actual[j++].cell : nullptr;
      if (want == nullptr && !compared(r, col)) continue;
      if (cells_content_equal(want ? want->cell : nullptr, have)) continue;
      differing_.push_back({col, want ? want->cell : nullptr, have, want ? want->old_row : row_new_to_old_[r],
                            want ? want->old_col : col_new_to_old_[col]});
    }
    // A paired row rewritten past the replacement threshold is one replaced row (runs of them
    // one replaced rectangle), as in a row-aligned comparison.
    const std::uint32_t o = row_new_to_old_[r];
    if (replace_limit_ && o != kNone && !differing_.empty() && differing_.size() >= *replace_limit_)
      return grid_primitives::extend_replaced_rows(ctx_, run_, o, r, replace_width_);
    if (auto e = grid_primitives::flush_replaced_rows(ctx_, run_, replace_width_); !e) return e;
    for (const Differing& d : differing_) {
      const std::int32_t row_shift = d.old_row == kNone ? 0 : index_shift(r, d.old_row);
      const std::int32_t col_shift = d.old_col == kNone ? 0 : index_shift(d.col, d.old_col);
      if (auto e = grid_primitives::emit_cell_edit(ctx_, r, d.col, d.want, d.have, row_shift, col_shift); !e) return e;
    }
    return {};
  }

  // Added rows (or columns) of the new side, or removed ones of the old side: the indices no
  // pair and no move covers, ascending.
  std::expected<void, DiffError> emit_unpaired(const std::vector<std::uint32_t>& partner, bool rows, bool old_side) {
    const RegionMask* mask = old_side ? old_mask_ : new_mask_;
    const std::uint32_t extent =
        rows ? (old_side ? row_old_extent_ : row_new_extent_) : (old_side ? col_old_extent_ : col_new_extent_);
    for (std::uint32_t i = 0; i < partner.size() && i < extent; ++i) {
      if (partner[i] != kNone) continue;
      if (mask != nullptr && (rows ? mask->excluded_rows : mask->excluded_cols).contains(i)) continue;
      DiffOp op = rows ? (old_side ? DiffOp(DiffOp::RowRemoved{ctx_.sheet, i, std::nullopt})
                                   : DiffOp(DiffOp::RowAdded{ctx_.sheet, i, std::nullopt}))
                       : (old_side ? DiffOp(DiffOp::ColumnRemoved{ctx_.sheet, i, std::nullopt})
                                   : DiffOp(DiffOp::ColumnAdded{ctx_.sheet, i, std::nullopt}));
      if (auto e = emit_op(ctx_, std::move(op)); !e) return e;
    }
    return {};
  }

  // A row whose pairing says it holds its partner's cells in the paired columns, and that no
  // rectangle touches (as destination, or as source through its partner), has nothing to report:
  // cells of added columns are never compared.
  bool known_same(std::uint32_t r) const {
    if (r >= row_same_.size() || !row_same_[r]) return false;
    return destinations_.at_row(r).empty() && sources_.at_row(row_new_to_old_[r]).empty();
  }

  SheetDiffState& s_;
  EmitContext& ctx_;
  std::span<const std::uint8_t> row_same_;
  const RegionMask* old_mask_ = nullptr;  // none when the pairings were given whole
  const RegionMask* new_mask_ = nullptr;
  std::span<const RectBlockMove> rects_;
  // The rectangles covering each row: their sources on the old side, destinations on the new.
  RectIndex sources_{rects_, true, s_.old_grid.nrows};
  RectIndex destinations_{rects_, false, s_.new_grid.nrows};
  std::vector<std::uint32_t> row_old_to_new_, row_new_to_old_, col_old_to_new_, col_new_to_old_;
  // Unpaired indices from these on are extent, not added or removed rows and columns.
  std::uint32_t row_new_extent_ = kNone, row_old_extent_ = kNone, col_new_extent_ = kNone, col_old_extent_ = kNone;
  // Replaced rows (pairings given whole only): the width they cover, the threshold, the open run.
  std::uint32_t replace_width_ = 0;
  std::optional<std::uint64_t> replace_limit_;
  std::optional<ReplacedRowRun> run_;
  std::vector<Differing> differing_;
  std::vector<Expected> expected_;
};

// ---- Alignment strategies ----

std::expected<bool, DiffError> emit_row_aligned(SheetDiffState& s, const alignment::AmrAlignment& a) {
  s.ctx.controller.progress("cell_diff", 0.0f);
  if (auto e = grid_primitives::diff_aligned_rows_chunked(s.ctx, s.old_view, s.new_view, a); !e)
    return std::unexpected(e.error());
  s.ctx.controller.progress("cell_diff", 1.0f);
  return true;
}

std::expected<bool, DiffError> emit_positional(SheetDiffState& s) {
  if (auto e = diff_positional_fallback(s); !e) return std::unexpected(e.error());
  return true;
}

bool is_identity(const alignment::AmrAlignment& a, std::uint32_t rows) {
  if (a.matched.size() != rows) return false;
  for (std::uint32_t i = 0; i < rows; ++i)
    if (a.matched[i].first != i || a.matched[i].second != i) return false;
  return true;
}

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

bool settle_alignment(alignment::AmrAlignment& a, std::uint32_t old_rows, std::uint32_t new_rows) {
  std::vector<std::uint8_t> old_uses(old_rows, 0), new_uses(new_rows, 0);
  const auto use = [](std::vector<std::uint8_t>& uses, std::uint64_t i) {
    if (i >= uses.size()) return false;
    return ++uses[i] == 1;
  };
  bool ok = true;
  for (const auto& [o, n] : a.matched) ok = use(old_uses, o) && use(new_uses, n) && ok;
  for (const std::uint32_t o : a.deleted) ok = use(old_uses, o) && ok;
  for (const std::uint32_t n : a.inserted) ok = use(new_uses, n) && ok;
  std::erase_if(a.moves, [&](const alignment::BlockMove& m) {
    if (m.src_start != m.dst_start) return false;
    for (std::uint64_t k = 0; k < m.len; ++k)
      if (m.src_start + k >= old_rows || m.dst_start + k >= new_rows || old_uses[m.src_start + k] == 0 ||
          new_uses[m.dst_start + k] == 0)
        return false;
    return true;
  });
  for (const alignment::BlockMove& m : a.moves)
    for (std::uint64_t k = 0; k < m.len; ++k)
      ok = use(old_uses, m.src_start + k) && use(new_uses, m.dst_start + k) && ok;
  ok = ok && std::all_of(old_uses.begin(), old_uses.end(), [](std::uint8_t u) { return u == 1; }) &&
       std::all_of(new_uses.begin(), new_uses.end(), [](std::uint8_t u) { return u == 1; });
  for (std::size_t i = 1; ok && i < a.matched.size(); ++i)
    ok = a.matched[i - 1].first < a.matched[i].first && a.matched[i - 1].second < a.matched[i].second;
  return ok;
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

std::optional<RowBlockMove> detect_exact_row_block_move_masked(const Grid& old_grid, const Grid& new_grid,
                                                               const RegionMask& old_mask, const RegionMask& new_mask,
                                                               const DiffConfig& config, const Deadline* deadline) {
  return detect_on_visible(old_grid, new_grid, old_mask, new_mask, config, deadline,
                           row_alignment::detect_exact_row_block_move);
}

std::optional<ColumnBlockMove> detect_exact_column_block_move_masked(const Grid& old_grid, const Grid& new_grid,
                                                                     const RegionMask& old_mask,
                                                                     const RegionMask& new_mask,
                                                                     const DiffConfig& config,
                                                                     const Deadline* deadline) {
  return detect_on_visible(old_grid, new_grid, old_mask, new_mask, config, deadline,
                           column_alignment::detect_exact_column_block_move);
}

std::optional<RowBlockMove> detect_fuzzy_row_block_move_masked(const Grid& old_grid, const Grid& new_grid,
                                                               const RegionMask& old_mask, const RegionMask& new_mask,
                                                               const DiffConfig& config, const Deadline* deadline) {
  return detect_on_visible(old_grid, new_grid, old_mask, new_mask, config, deadline,
                           row_alignment::detect_fuzzy_row_block_move);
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

std::expected<void, DiffError> diff_masked_residual(SheetDiffState& state, const RegionMask& old_mask,
                                                    const RegionMask& new_mask, const FoundMoves& moves) {
  return Residual(state, old_mask, new_mask, moves).run();
}

std::expected<void, DiffError> diff_paired_residual(SheetDiffState& state, const SheetStructure& structure) {
  return Residual(state, structure).run();
}

std::expected<bool, DiffError> diff_with_amr_alignment(SheetDiffState& s) {
  std::optional<alignment::AmrRowAlignment> aligned = alignment::assembly::align_rows_amr_with_signatures_from_views(
      s.old_view, s.new_view, s.ctx.config, &s.ctx.controller.deadline());
  // A stopped alignment is partial: nothing of it is emitted.
  if (s.ctx.controller.deadline_passed(s.ctx.warnings)) return true;
  if (!aligned) return false;
  alignment::AmrAlignment& a = *aligned;
  const auto& old_sigs = aligned->old_signatures;
  const auto& new_sigs = aligned->new_signatures;
  const bool moves_enabled = s.ctx.config.max_move_iterations != 0;
  if (moves_enabled) {
    amr::inject_moves_from_insert_delete(s.old_grid, s.new_grid, a, old_sigs, new_sigs);
    amr::join_moves_across_gaps(a);
  } else {
    amr::amr_strip_moves_policy(s.old_grid, s.new_grid, a, old_sigs, new_sigs);
  }

  // An alignment that does not account for each row once cannot be emitted as it stands.
  if (!settle_alignment(a, s.old_grid.nrows, s.new_grid.nrows)) return emit_positional(s);
  const bool structural = !a.inserted.empty() || !a.deleted.empty();
  if (structural && a.matched.empty()) return emit_positional(s);
  // Inserted or deleted rows next to rows edited in place stay aligned: each edited row reports
  // its cells where it now stands, instead of every shifted row being compared with the row that
  // took its place.
  if (!a.moves.empty()) return emit_row_aligned(s, a);

  if (!structural) {
    std::optional<alignment::AmrAlignment> columns = column_alignment::align_columns_amr_from_views(
        s.old_view, s.new_view, s.ctx.config, &s.ctx.controller.deadline());
    if (s.ctx.controller.deadline_passed(s.ctx.warnings)) return true;
    if (!columns)
      columns = column_alignment::align_single_column_change_from_views(s.old_view, s.new_view, s.ctx.config);
    if (columns) {
      s.ctx.controller.progress("cell_diff", 0.0f);
      if (auto e = grid_primitives::emit_column_aligned_diff(s.ctx, s.old_grid, s.new_grid, *columns); !e)
        return std::unexpected(e.error());
      s.ctx.controller.progress("cell_diff", 1.0f);
      return true;
    }
    if (s.old_grid.nrows == s.new_grid.nrows && is_identity(a, s.old_grid.nrows)) return emit_row_aligned(s, a);
  }
  // A permutation of the same rows without moves found is not trusted as an alignment.
  if (moves_enabled && amr::row_signature_multisets_equal(s.old_grid, s.new_grid, old_sigs, new_sigs))
    return emit_positional(s);
  return emit_row_aligned(s, a);
}

std::expected<void, DiffError> diff_positional_fallback(SheetDiffState& s) {
  return grid_primitives::diff_positional_from_views(s.ctx, s.old_grid.nrows, s.old_grid.ncols, s.new_grid.nrows,
                                                     s.new_grid.ncols, s.old_view, s.new_view);
}

}  // namespace quorvane::engine::move_mask
