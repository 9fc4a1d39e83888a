#include "core/src/engine/grid_diff.hpp"

#include <algorithm>
#include <optional>

#include "core/src/column_alignment.hpp"
#include "core/src/engine/grid_primitives.hpp"
#include "core/src/engine/move_mask.hpp"
#include "core/src/engine/structure.hpp"
#include "core/src/matching/hungarian.hpp"
#include "core/src/region_mask.hpp"
#include "core/src/row_alignment.hpp"
#include "core/src/support/parallel.hpp"
#include "core/src/support/saturating.hpp"
#include "core/src/support/sig_map.hpp"

namespace quorvane::engine::grid_diff {

namespace {

// The rows of a sorted stored-cell list: f(row, its cells by column) for every row that stores a
// cell, ascending.
template <class F>
void for_each_stored_row(const StoredCells& stored, F&& f) {
  std::vector<RowCell> row_cells;
  const auto& cells = stored.cells;
  for (std::size_t i = 0; i < cells.size();) {
    const std::uint32_t row = stored.row(cells[i]);
    row_cells.clear();
    for (; i < cells.size() && stored.row(cells[i]) == row; ++i)
      row_cells.push_back({stored.col(cells[i]), cells[i].cell});
    f(row, std::span<const RowCell>(row_cells));
  }
}

// The signatures of the given ascending rows of a grid, in the same order.
std::vector<RowSignature> signatures_of_rows(const Grid& grid, std::span<const std::uint32_t> rows) {
  std::vector<RowSignature> out;
  out.reserve(rows.size());
  if (grid.row_signatures && (rows.empty() || rows.back() < grid.row_signatures->size())) {
    for (const std::uint32_t r : rows) out.push_back((*grid.row_signatures)[r]);
    return out;
  }
  if (!grid.storage.is_sparse()) {
    for (const std::uint32_t r : rows) out.push_back(grid.compute_row_signature(r));
    return out;
  }
  // A sparse row costs a pass over the whole map; hash the wanted rows from one sorted pass.
  const RowSignature empty = grid_view::row_signature_from_cells({});
  out.assign(rows.size(), empty);
  const StoredCells stored =
      grid_primitives::stored_cells_row_major(grid, rows.empty() ? 0 : rows.back() + 1, UINT32_MAX);
  for_each_stored_row(stored, [&](std::uint32_t row, std::span<const RowCell> cells) {
    const RowSignature sig = grid_view::row_signature_from_cells(cells);
    const auto it = std::lower_bound(rows.begin(), rows.end(), row);
    if (it != rows.end() && *it == row) out[static_cast<std::size_t>(it - rows.begin())] = sig;
  });
  return out;
}

// Every row's signature and layout (the columns of its cells, as its view would hold them: what
// a signature leaves out, so that a row whose cell moved to another column does not pass as
// unchanged), from one pass over the stored cells.
struct RowDigests {
  std::vector<RowSignature> signatures;
  std::vector<u128> layouts;
};

RowDigests row_digests(const Grid& grid) {
  RowDigests out;
  out.signatures.assign(grid.nrows, grid_view::row_signature_from_cells({}));
  out.layouts.assign(grid.nrows, grid_view::row_layout({}));
  const auto digest = [&](std::uint32_t row, std::span<const RowCell> cells) {
    out.signatures[row] = grid_view::row_signature_from_cells(cells);
    out.layouts[row] = grid_view::row_layout(cells);
  };
  if (grid.storage.is_dense()) {
    // Row by row from the slots: no list of every cell for a grid that stores most of its slots.
    std::vector<RowCell> cells;
    for (std::uint32_t row = 0; row < grid.nrows; ++row) {
      cells.clear();
      const grid_primitives::RowReader reader(grid, row);
      for (std::uint32_t col = 0; col < grid.ncols; ++col)
        if (const Cell* cell = reader.at(col)) cells.push_back({col, cell});
      digest(row, cells);
    }
  } else {
    for_each_stored_row(grid_primitives::stored_cells_row_major(grid, grid.nrows, UINT32_MAX), digest);
  }
  if (grid.row_signatures) out.signatures = *grid.row_signatures;
  return out;
}

// Signed counts per signature: +1 per old row, -1 per new row.
struct SignatureBalance {
  SigMap<std::int64_t> counts;

  void add(const RowSignature& old_sig, const RowSignature& new_sig) {
    ++counts[old_sig.hash];
    --counts[new_sig.hash];
  }
  bool all_zero() const {
    bool zero = true;
    counts.for_each([&](u128, std::int64_t n) { zero = zero && n == 0; });
    return zero;
  }
  std::uint64_t balance() const {
    std::uint64_t sum = 0;
    counts.for_each([&](u128, std::int64_t n) {
      sum = saturating::add(sum, n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n));
    });
    return sum / 2;
  }
};

// |A ∩ B| / |A ∪ B| of two signature sets; 1 when both are empty.
double jaccard(std::span<const RowSignature> a, std::span<const RowSignature> b) {
  SigMap<std::uint8_t> seen(a.size() + b.size());
  for (const RowSignature& s : a) seen[s.hash] |= 1;
  for (const RowSignature& s : b) seen[s.hash] |= 2;
  std::uint64_t both = 0;
  seen.for_each([&](u128, std::uint8_t m) { both += m == 3; });
  const std::uint64_t all = seen.size();
  return all == 0 ? 1.0 : static_cast<double>(both) / static_cast<double>(all);
}

// Rows 0, step, 2 x step, ... (at most 4096 of them) and the last row.
std::vector<std::uint32_t> sampled_rows(std::uint32_t n) {
  const std::uint32_t s = std::min<std::uint32_t>(n, 4096);
  const std::uint32_t step = std::max<std::uint32_t>(1, s == 0 ? 1 : n / s);
  std::vector<std::uint32_t> rows;
  rows.reserve(s + 1);
  for (std::uint64_t r = 0; rows.size() < s && r < n; r += step) rows.push_back(static_cast<std::uint32_t>(r));
  if (n > 0 && (rows.empty() || rows.back() != n - 1)) rows.push_back(n - 1);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

// The rows whose cells differ, each found at its first differing cell; stops after recording
// one row more than `limit`.
std::vector<std::uint32_t> scan_changed_rows(const Grid& old_grid, const Grid& new_grid, std::uint32_t limit) {
  std::vector<std::uint32_t> changed;
  for (std::uint32_t row = 0; row < old_grid.nrows; ++row) {
    for (std::uint32_t col = 0; col < old_grid.ncols; ++col) {
      if (grid_primitives::cells_content_equal(old_grid.get(row, col), new_grid.get(row, col))) continue;
      changed.push_back(row);
      break;
    }
    if (changed.size() > limit) break;
  }
  return changed;
}

// ---- Database mode ----

bool is_key_cell(const Cell* cell) {
  if (cell == nullptr) return false;
  const std::optional<CellValue> v = cell->value();
  return v && !v->is_blank();
}

// Rows in which every key column holds a value other than Blank, ascending.
std::vector<std::uint32_t> key_rows_of_side(const Grid& grid, std::span<const std::uint32_t> key_columns) {
  std::vector<std::uint32_t> rows;
  if (grid.nrows == 0 || grid.ncols == 0 || key_columns.empty()) return rows;
  for (const std::uint32_t k : key_columns)
    if (k >= grid.ncols) return rows;
  if (!grid.storage.is_sparse()) {
    for (std::uint32_t r = 0; r < grid.nrows; ++r)
      if (std::all_of(key_columns.begin(), key_columns.end(),
                      [&](std::uint32_t k) { return is_key_cell(grid.get(r, k)); }))
        rows.push_back(r);
    return rows;
  }
  // A sparse grid's extent may be far larger than what it stores: count, per row, the key
  // columns that hold a key cell, from the stored cells alone.
  const std::vector<std::uint32_t> keys = sorted_union(key_columns, {});
  std::vector<std::uint32_t> hits;
  grid.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
    if (std::binary_search(keys.begin(), keys.end(), c) && is_key_cell(&cell)) hits.push_back(r);
  });
  return values_by_count(std::move(hits), [&](std::size_t n) { return n == keys.size(); });
}

// Whether cell-by-cell insertion of `count` cells into a new grid of this extent would have
// switched it to dense storage (the count only grows, so the final count decides).
bool dense_after_insertion(std::uint32_t nrows, std::uint32_t ncols, std::uint64_t count) {
  return workbook::dense_storage_pays(std::uint64_t{nrows} * ncols, count);
}

// A new grid of the given extent holding the non-empty cells that visit(f) passes to f
// (distinct positions inside the extent), stored as inserting them one by one would store them.
// Visits twice, counting first, so that no list of the cells is held in between.
template <class Visit>
Grid grid_from_cells(std::uint32_t nrows, std::uint32_t ncols, Visit&& visit) {
  std::uint64_t count = 0;
  visit([&](std::uint32_t, std::uint32_t, const Cell& cell) { count += !cell.is_empty(); });
  Grid out(nrows, ncols);
  if (dense_after_insertion(nrows, ncols, count)) {
    out.storage = GridStorage::dense(nrows, ncols);
    auto& d = out.storage.dense();
    visit([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
      if (!cell.is_empty()) d.cells[std::size_t{r} * ncols + c] = cell;
    });
    d.non_empty = count;
    return out;
  }
  out.storage.sparse().cells.reserve(count);
  visit([&](std::uint32_t r, std::uint32_t c, const Cell& cell) { out.storage.insert(r, c, cell); });
  return out;
}

// (sheet index, list position) of every entry, sorted, for looking positions up by index.
std::vector<std::pair<std::uint32_t, std::uint32_t>> positions_by_index(std::span<const std::uint32_t> list) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) out.emplace_back(list[i], static_cast<std::uint32_t>(i));
  std::sort(out.begin(), out.end());
  return out;
}

std::span<const std::pair<std::uint32_t, std::uint32_t>> positions_of(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sorted, std::uint32_t index) {
  const auto lo = std::lower_bound(sorted.begin(), sorted.end(), std::pair<std::uint32_t, std::uint32_t>{index, 0});
  auto hi = lo;
  while (hi != sorted.end() && hi->first == index) ++hi;
  return {lo, hi};
}

// Number of value columns in which the two table rows differ.
std::int64_t pair_cost(const Grid& old_table, const Grid& new_table, std::uint32_t left, std::uint32_t right,
                       std::span<const std::uint32_t> value_columns) {
  const grid_primitives::RowReader a(old_table, left), b(new_table, right);
  std::int64_t cost = 0;
  for (const std::uint32_t c : value_columns) cost += !grid_primitives::cells_content_equal(a.at(c), b.at(c));
  return cost;
}

// Clusters with more candidate pairs than this pair their rows in input order.
constexpr std::uint64_t kMaxClusterCandidatePairs = 1000000;
// Clusters with more rows than this on a side are paired greedily instead of optimally.
constexpr std::size_t kMaxOptimalClusterRows = 16;

}  // namespace

std::expected<void, DiffError> emit_op(EmitContext& ctx, DiffOp op) {
  if (ctx.controller.aborted()) return {};
  if (ctx.controller.check_op_limit(ctx.op_count, ctx.warnings)) return {};
  if (auto e = ctx.sink.emit(std::move(op)); !e) return e;
  if (ctx.op_count != UINT64_MAX) ++ctx.op_count;
  return {};
}

std::pair<GridView, GridView> build_grid_views_in_parallel(const Grid& old_grid, const Grid& new_grid,
                                                           const DiffConfig& config, const Deadline* deadline) {
  std::optional<GridView> old_view, new_view;
  parallel::join([&] { old_view.emplace(GridView::from_grid_with_config(old_grid, config, deadline)); },
                 [&] { new_view.emplace(GridView::from_grid_with_config(new_grid, config, deadline)); });
  return {std::move(*old_view), std::move(*new_view)};
}

std::vector<RowSignature> grid_row_signatures(const Grid& grid) {
  if (grid.row_signatures) return *grid.row_signatures;
  return row_digests(grid).signatures;
}

std::vector<std::uint32_t> changed_row_positions(std::span<const RowSignature> old_signatures,
                                                 std::span<const RowSignature> new_signatures) {
  std::vector<std::uint32_t> out;
  const std::size_t n = std::min(old_signatures.size(), new_signatures.size());
  for (std::size_t i = 0; i < n; ++i)
    if (!(old_signatures[i] == new_signatures[i])) out.push_back(static_cast<std::uint32_t>(i));
  return out;
}

PreflightDecision preflight_decision_from_grids(const Grid& old_grid, const Grid& new_grid, const DiffConfig& config) {
  const std::uint32_t n = old_grid.nrows;
  if (n != new_grid.nrows || old_grid.ncols != new_grid.ncols || n < config.preflight_min_rows) return {};
  const std::uint32_t max_changed = config.near_identical_max_changed_rows;

  // Well-filled sheets: find the changed rows cell by cell.
  const std::uint64_t cells = std::uint64_t{n} * old_grid.ncols;
  const bool scan = cells > 0 && old_grid.cell_count() > cells / 2 && new_grid.cell_count() > cells / 2;
  if (scan) {
    std::vector<std::uint32_t> changed = scan_changed_rows(old_grid, new_grid, max_changed);
    const double unchanged = static_cast<double>(n - changed.size()) / static_cast<double>(n);
    if (!changed.empty() && changed.size() <= max_changed && unchanged >= config.near_identical_min_unchanged) {
      SignatureBalance balance;
      for (const std::uint32_t r : changed)
        balance.add(old_grid.compute_row_signature(r), new_grid.compute_row_signature(r));
      if (!balance.all_zero() && changed.size() <= balance.balance())
        return {PreflightDecision::NearIdentical{std::move(changed)}};
    }
  }

  // A sample taken at fixed positions misjudges sheets whose rows moved: a moved block or a sort
  // puts the same contents at other positions, so the two samples hold different rows of one set
  // of contents. A low sampled similarity is therefore confirmed on every row's signature before
  // the sheets count as dissimilar (a confirmed verdict costs one hashing pass over both sheets).
  std::optional<RowDigests> old_rows, new_rows;
  const auto judge_all_rows = [&] {
    old_rows = row_digests(old_grid);
    new_rows = row_digests(new_grid);
    return config.dissimilar_max_jaccard > jaccard(old_rows->signatures, new_rows->signatures);
  };
  const std::vector<std::uint32_t> sample = sampled_rows(n);
  if (config.dissimilar_max_jaccard >
          jaccard(signatures_of_rows(old_grid, sample), signatures_of_rows(new_grid, sample)) &&
      judge_all_rows())
    return {PreflightDecision::Dissimilar{}};
  if (scan) return {};

  // Sparser sheets: judge on every row's signature.
  if (!old_rows && judge_all_rows()) return {PreflightDecision::Dissimilar{}};
  const std::vector<RowSignature>& old_sigs = old_rows->signatures;
  const std::vector<RowSignature>& new_sigs = new_rows->signatures;
  // A row is unchanged when its signature and the columns of its cells agree.
  std::vector<std::uint32_t> changed_rows;
  for (std::uint32_t i = 0; i < std::min(old_sigs.size(), new_sigs.size()); ++i)
    if (!(old_sigs[i] == new_sigs[i]) || old_rows->layouts[i] != new_rows->layouts[i]) changed_rows.push_back(i);
  SignatureBalance balance;
  for (std::size_t i = 0; i < old_sigs.size(); ++i) ++balance.counts[old_sigs[i].hash];
  for (std::size_t i = 0; i < new_sigs.size(); ++i) --balance.counts[new_sigs[i].hash];
  const std::uint64_t changed = changed_rows.size();
  const double unchanged = n == 0 ? 1.0 : static_cast<double>(n - std::min<std::uint64_t>(changed, n)) / n;
  if (changed <= max_changed && unchanged >= config.near_identical_min_unchanged && !balance.all_zero() &&
      changed <= balance.balance())
    return {PreflightDecision::NearIdentical{std::move(changed_rows)}};
  return {};
}

// ---- Sheet diff driver ----

bool grids_non_blank_cells_equal(const Grid& old_grid, const Grid& new_grid) {
  if (old_grid.cell_count() != new_grid.cell_count()) return false;
  if (old_grid.cell_count() == 0) return true;
  // Differing signatures prove a difference; equal ones prove nothing, since neither a row's nor
  // a column's signature feeds positions (two cells swapped across a diagonal keep both lists).
  if (old_grid.row_signatures && new_grid.row_signatures && *old_grid.row_signatures != *new_grid.row_signatures)
    return false;
  return Grid::cells_equal(old_grid, new_grid);
}

std::vector<std::uint32_t> rows_with_context(std::span<const std::uint32_t> rows, std::uint32_t context,
                                             std::uint32_t row_count) {
  if (rows.empty() || context == 0) return {rows.begin(), rows.end()};
  const std::uint32_t last = row_count == 0 ? 0 : row_count - 1;
  std::vector<std::uint32_t> out;
  for (const std::uint32_t r : rows) {
    const std::uint32_t lo = r > context ? r - context : 0;
    const std::uint32_t hi =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{r} + context, std::uint64_t{last}));
    if (lo > last) continue;
    for (std::uint64_t i = lo; i <= hi; ++i) out.push_back(static_cast<std::uint32_t>(i));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::uint64_t sheet_memory_estimate(const Grid& old_grid, const Grid& new_grid) {
  const auto view = [](const Grid& g) { return grid_view::memory_estimate(g.cell_count(), g.nrows, g.ncols); };
  const std::uint64_t rows = std::max(old_grid.nrows, new_grid.nrows);
  const std::uint64_t cols = std::max(old_grid.ncols, new_grid.ncols);
  return saturating::add(saturating::add(view(old_grid), view(new_grid)),
                         saturating::mul<std::uint64_t>(rows + cols, 32));
}

namespace {

// The operation reporting a rectangle that moved.
DiffOp rect_moved(StringId sheet, const RectBlockMove& m) {
  return DiffOp::BlockMovedRect{sheet,           m.src_start_row, m.src_row_count, m.src_start_col,
                                m.src_col_count, m.dst_start_row, m.dst_start_col, m.block_hash};
}

using Found = std::expected<bool, DiffError>;  // a move was found (and emitted), or not

// The iterated search for moved blocks of one sheet pair and the masks it fills.
class MoveDetection {
 public:
  MoveDetection(SheetDiffState& state, RegionMask& old_mask, RegionMask& new_mask, FoundMoves& found)
      : s_(state), ctx_(state.ctx), old_mask_(old_mask), new_mask_(new_mask), found_(found) {}

  std::expected<void, DiffError> run() {
    const Grid& a = s_.old_grid;
    const Grid& b = s_.new_grid;
    for (std::uint32_t iterations = 0; iterations < ctx_.config.max_move_iterations && something_left();) {
      const Found found = find_one_move();
      if (!found) return std::unexpected(found.error());
      if (!*found || ctx_.controller.aborted()) break;
      if (rest_aligned()) break;
      // Between sheets of different size only the first move is trusted.
      if (a.nrows != b.nrows || a.ncols != b.ncols) break;
      ++iterations;
    }
    return {};
  }

 private:
  // Each side still has an active row and an active column.
  bool something_left() const {
    return old_mask_.excluded_rows.size() < s_.old_grid.nrows && old_mask_.excluded_cols.size() < s_.old_grid.ncols &&
           new_mask_.excluded_rows.size() < s_.new_grid.nrows && new_mask_.excluded_cols.size() < s_.new_grid.ncols;
  }
  bool masks_empty() const { return old_mask_.is_empty() && new_mask_.is_empty(); }
  const Deadline* deadline() const { return &ctx_.controller.deadline(); }
  // A detector that stopped on the deadline answered nothing usable.
  bool stopped() { return ctx_.controller.deadline_passed(ctx_.warnings); }

  // One iteration's detectors in order; the first find is emitted and masked.
  Found find_one_move() {
    const DiffConfig& config = ctx_.config;
    const std::optional<RowBlockMove> rows =
        masks_empty() ? row_alignment::detect_exact_row_block_move_from_views(s_.old_view, s_.new_view, config)
                      : move_mask::detect_exact_row_block_move_masked(s_.old_grid, s_.new_grid, old_mask_, new_mask_,
                                                                      config, deadline());
    if (stopped()) return false;
    if (rows) return emit_row_move(*rows);

    const std::optional<ColumnBlockMove> cols =
        masks_empty() ? column_alignment::detect_exact_column_block_move_from_views(s_.old_view, s_.new_view, config)
                      : move_mask::detect_exact_column_block_move_masked(s_.old_grid, s_.new_grid, old_mask_, new_mask_,
                                                                         config, deadline());
    if (stopped()) return false;
    if (cols) {
      if (cols->col_count == 0 || found_before(found_.cols, *cols)) return false;
      if (auto e = emit_op(ctx_, DiffOp::BlockMovedColumns{ctx_.sheet, cols->src_start_col, cols->col_count,
                                                           cols->dst_start_col, std::nullopt});
          !e)
        return std::unexpected(e.error());
      old_mask_.exclude_cols(cols->src_start_col, cols->col_count);
      new_mask_.exclude_cols(cols->dst_start_col, cols->col_count);
      found_.cols.push_back(*cols);
      return true;
    }

    const std::optional<RectBlockMove> rect = move_mask::detect_exact_rect_block_move_masked(
        s_.old_grid, s_.new_grid, old_mask_, new_mask_, s_.old_view, s_.new_view, config, deadline());
    if (stopped()) return false;
    if (rect) return emit_rect_move(*rect);

    if (!config.enable_fuzzy_moves) return false;
    const std::optional<RowBlockMove> fuzzy =
        masks_empty() ? row_alignment::detect_fuzzy_row_block_move_from_views(s_.old_view, s_.new_view, config)
                      : move_mask::detect_fuzzy_row_block_move_masked(s_.old_grid, s_.new_grid, old_mask_, new_mask_,
                                                                      config, deadline());
    if (stopped() || !fuzzy) return false;
    // The rows' differences are reported by the residual pass, against the final pairing of the
    // columns.
    return emit_row_move(*fuzzy);
  }

  std::expected<void, DiffError> emit_moved_rows(const RowBlockMove& m) {
    return emit_op(ctx_,
                   DiffOp::BlockMovedRows{ctx_.sheet, m.src_start_row, m.row_count, m.dst_start_row, std::nullopt});
  }
  void mask_rows(const RowBlockMove& m) {
    old_mask_.exclude_rows(m.src_start_row, m.row_count);
    new_mask_.exclude_rows(m.dst_start_row, m.row_count);
  }

  Found emit_row_move(const RowBlockMove& m) {
    if (m.row_count == 0 || found_before(found_.rows, m)) return false;
    if (auto e = emit_moved_rows(m); !e) return std::unexpected(e.error());
    mask_rows(m);
    found_.rows.push_back(m);
    return true;
  }

  // A move found before (its regions are masked, but a detector can meet them again) is nothing
  // new, and a round that finds nothing new ends the search.
  template <class Move>
  static bool found_before(const std::vector<Move>& found, const Move& m) {
    return std::find(found.begin(), found.end(), m) != found.end();
  }

  // Both rectangles are hidden on both sides from the later searches; the residual pass still
  // compares both places with what the move put there.
  Found emit_rect_move(const RectBlockMove& m) {
    if (found_before(found_.rects, m)) return false;
    found_.rects.push_back(m);
    if (auto e = emit_op(ctx_, rect_moved(ctx_.sheet, m)); !e) return std::unexpected(e.error());
    old_mask_.exclude_rect_cells(m.src_start_row, m.src_row_count, m.src_start_col, m.src_col_count);
    new_mask_.exclude_rect_cells(m.dst_start_row, m.src_row_count, m.dst_start_col, m.src_col_count);
    old_mask_.exclude_rect_cells(m.dst_start_row, m.src_row_count, m.dst_start_col, m.src_col_count);
    new_mask_.exclude_rect_cells(m.src_start_row, m.src_row_count, m.src_start_col, m.src_col_count);
    return true;
  }

  // What is left is aligned already: only rows (or only columns) were masked on both sides and
  // the active rows (columns) of the two sides agree one for one.
  bool rest_aligned() const {
    if (!old_mask_.excluded_rects.empty() || !new_mask_.excluded_rects.empty()) return false;
    const bool rows_masked = !old_mask_.excluded_rows.empty() && !new_mask_.excluded_rows.empty();
    const bool cols_masked = !old_mask_.excluded_cols.empty() && !new_mask_.excluded_cols.empty();
    const bool no_cols = old_mask_.excluded_cols.empty() && new_mask_.excluded_cols.empty();
    const bool no_rows = old_mask_.excluded_rows.empty() && new_mask_.excluded_rows.empty();
    if (no_cols && rows_masked &&
        same_signatures<RowMeta>(move_mask::active_rows(old_mask_), move_mask::active_rows(new_mask_),
                                 s_.old_view.row_meta, s_.new_view.row_meta))
      return true;
    return no_rows && cols_masked &&
           same_signatures<ColMeta>(move_mask::active_cols(old_mask_), move_mask::active_cols(new_mask_),
                                    s_.old_view.col_meta, s_.new_view.col_meta);
  }

  template <class Meta>
  static bool same_signatures(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                              std::span<const Meta> old_meta, std::span<const Meta> new_meta) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!(old_meta[a[i]].signature == new_meta[b[i]].signature)) return false;
    return true;
  }

  SheetDiffState& s_;
  EmitContext& ctx_;
  RegionMask& old_mask_;
  RegionMask& new_mask_;
  FoundMoves& found_;
};

// The moves of a sheet's structure, before anything else of the sheet, in the order they were
// found: blocks of columns, blocks of rows, then rectangles.
std::expected<void, DiffError> emit_structure_moves(EmitContext& ctx, const SheetStructure& s) {
  for (const alignment::BlockMove& m : s.cols.moves)
    if (auto e = emit_op(ctx, DiffOp::BlockMovedColumns{ctx.sheet, m.src_start, m.len, m.dst_start, std::nullopt}); !e)
      return e;
  for (const alignment::BlockMove& m : s.rows.moves)
    if (auto e = emit_op(ctx, DiffOp::BlockMovedRows{ctx.sheet, m.src_start, m.len, m.dst_start, std::nullopt}); !e)
      return e;
  for (const RectBlockMove& m : s.rects)
    if (auto e = emit_op(ctx, rect_moved(ctx.sheet, m)); !e) return e;
  return {};
}

// The alignment strategies in order; the positional fallback always handles.
std::expected<void, DiffError> run_strategies(SheetDiffState& state) {
  EmitContext& ctx = state.ctx;
  auto handled = move_mask::diff_with_amr_alignment(state);
  if (handled && !*handled) handled = grid_primitives::try_single_row_change(ctx, state.old_view, state.new_view);
  if (handled && !*handled)
    handled =
        grid_primitives::try_single_column_change(ctx, state.old_grid, state.new_grid, state.old_view, state.new_view);
  if (!handled) return std::unexpected(handled.error());
  if (!*handled) return move_mask::diff_positional_fallback(state);
  return {};
}

// Views, move detection, then the residual diff or the strategies.
std::expected<void, DiffError> diff_in_full(EmitContext& ctx, const Grid& old_grid, const Grid& new_grid,
                                            std::uint32_t rows, std::uint32_t cols) {
  HardeningController& controller = ctx.controller;
  auto [old_view, new_view] = build_grid_views_in_parallel(old_grid, new_grid, ctx.config, &controller.deadline());
  if (controller.deadline_passed(ctx.warnings)) return {};
  RegionMask old_mask(old_grid.nrows, old_grid.ncols), new_mask(new_grid.nrows, new_grid.ncols);
  SheetDiffState state{ctx, old_grid, new_grid, old_view, new_view};
  FoundMoves found;

  controller.progress("move_detection", 0.0f);
  if (controller.check_timeout(ctx.warnings)) return {};
  if (std::optional<SheetStructure> structure =
          structure::align_sheet(old_view, new_view, ctx.config, &controller.deadline())) {
    controller.progress("move_detection", 1.0f);
    if (auto e = emit_structure_moves(ctx, *structure); !e) return e;
    controller.progress("alignment", 1.0f);
    return move_mask::diff_paired_residual(state, *structure);
  }
  // Sheets with nothing in common to pair on go the search-and-strategies road.
  if (controller.deadline_passed(ctx.warnings)) return {};
  if (rows <= ctx.config.move_detection_max_rows && cols <= ctx.config.move_detection_max_cols) {
    if (auto e = MoveDetection(state, old_mask, new_mask, found).run(); !e) return e;
  }
  controller.progress("move_detection", 1.0f);
  if (controller.aborted()) return {};

  if (!old_mask.is_empty() || !new_mask.is_empty()) {
    controller.progress("alignment", 1.0f);
    return move_mask::diff_masked_residual(state, old_mask, new_mask, found);
  }
  controller.progress("alignment", 0.0f);
  if (controller.check_timeout(ctx.warnings)) return {};
  if (auto e = run_strategies(state); !e) return e;
  controller.progress("alignment", 1.0f);
  return {};
}

}  // namespace

bool beyond_alignment_limits(std::uint32_t rows, std::uint32_t cols, const DiffConfig& config) {
  return rows > config.max_align_rows || cols > config.max_align_cols;
}

std::expected<void, DiffError> diff_beyond_alignment_limits(EmitContext& ctx, const Grid& old_grid,
                                                            const Grid& new_grid, std::uint32_t rows,
                                                            std::uint32_t cols) {
  const DiffConfig& config = ctx.config;
  switch (config.on_limit_exceeded) {
    case LimitBehavior::ReturnError:
      return std::unexpected(
          DiffError(DiffError::LimitsExceeded{ctx.sheet, rows, cols, config.max_align_rows, config.max_align_cols}));
    case LimitBehavior::ReturnPartialResult:
      ctx.warnings.push_back("Sheet '" + std::string(ctx.pool.resolve(ctx.sheet)) +
                             "': alignment limits exceeded (rows=" + std::to_string(rows) + ", cols=" +
                             std::to_string(cols) + "; limits: rows=" + std::to_string(config.max_align_rows) +
                             ", cols=" + std::to_string(config.max_align_cols) + ")");
      break;
    case LimitBehavior::FallbackToPositional: break;
  }
  return grid_primitives::diff_positional(ctx, old_grid, new_grid);
}

std::expected<void, DiffError> diff_grids(StringId sheet, const Grid& old_grid, const Grid& new_grid,
                                          const DiffConfig& config, const StringPool& pool, DiffSink& sink,
                                          std::uint64_t& op_count, std::vector<std::string>& warnings,
                                          FormulaCache& formula_cache, HardeningController& controller) {
  EmitContext ctx{pool, config, formula_cache, sink, op_count, warnings, controller, sheet};
  if (old_grid.nrows == 0 && new_grid.nrows == 0) return {};
  if (controller.check_timeout(warnings)) return {};

  const std::uint32_t rows = std::max(old_grid.nrows, new_grid.nrows);
  const std::uint32_t cols = std::max(old_grid.ncols, new_grid.ncols);
  if (beyond_alignment_limits(rows, cols, config))
    return diff_beyond_alignment_limits(ctx, old_grid, new_grid, rows, cols);

  const bool same_extent = old_grid.nrows == new_grid.nrows && old_grid.ncols == new_grid.ncols;
  if (same_extent && grids_non_blank_cells_equal(old_grid, new_grid)) return {};
  if (controller.check_timeout(warnings)) return {};

  const std::string label = "sheet '" + std::string(pool.resolve(sheet)) + "'";
  if (controller.exceeds_memory_budget(sheet_memory_estimate(old_grid, new_grid), label, warnings))
    return grid_primitives::diff_positional(ctx, old_grid, new_grid);

  const PreflightDecision preflight = preflight_decision_from_grids(old_grid, new_grid, config);
  if (const auto* near = std::get_if<PreflightDecision::NearIdentical>(&preflight.decision)) {
    if (!same_extent) return grid_primitives::diff_positional(ctx, old_grid, new_grid);
    const std::vector<std::uint32_t> widened =
        rows_with_context(near->changed_rows, config.context_rows, old_grid.nrows);
    return grid_primitives::diff_positional_rows(ctx, old_grid, new_grid, widened);
  }
  if (std::holds_alternative<PreflightDecision::Dissimilar>(preflight.decision))
    return grid_primitives::diff_positional(ctx, old_grid, new_grid);
  return diff_in_full(ctx, old_grid, new_grid, rows, cols);
}

// ---- Database mode ----

namespace {

// Membership in an ascending list of rows: a bitmap up to its last entry when that is not much
// larger than the list, else a binary search (a sparse sheet's rows may lie billions apart).
class RowSet {
 public:
  explicit RowSet(std::span<const std::uint32_t> sorted) : sorted_(sorted) {
    if (sorted.empty()) return;
    const std::uint64_t span = std::uint64_t{sorted.back()} + 1;
    if (span > 64 * std::uint64_t{sorted.size()} + 65536) return;
    bits_.assign(span, false);
    for (const std::uint32_t x : sorted) bits_[x] = true;
  }
  bool contains(std::uint32_t x) const {
    if (!bits_.empty()) return x < bits_.size() && bits_[x];
    return std::binary_search(sorted_.begin(), sorted_.end(), x);
  }

 private:
  std::span<const std::uint32_t> sorted_;
  std::vector<bool> bits_;
};

// Calls f(row, col, cell) for every non-empty cell outside the rows; a dense grid skips the
// listed rows whole.
template <class F>
void for_each_cell_outside_rows(const Grid& grid, std::span<const std::uint32_t> rows, F&& f) {
  const RowSet listed(rows);
  if (grid.storage.is_dense()) {
    const auto& d = grid.storage.dense();
    if (d.ncols == 0) return;
    const std::size_t slot_rows = d.cells.size() / d.ncols;
    for (std::size_t r = 0; r < slot_rows; ++r) {
      if (listed.contains(static_cast<std::uint32_t>(r))) continue;
      const Cell* slots = d.cells.data() + r * d.ncols;
      for (std::uint32_t c = 0; c < d.ncols; ++c)
        if (!slots[c].is_empty()) f(static_cast<std::uint32_t>(r), c, slots[c]);
    }
    return;
  }
  grid.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
    if (!listed.contains(r)) f(r, c, cell);
  });
}

// The text a header cell names its column by; none for a cell holding anything else.
std::optional<StringId> header_text(const Cell* cell) {
  if (cell == nullptr) return std::nullopt;
  const std::optional<CellValue> v = cell->value();
  if (!v || !v->is_text()) return std::nullopt;
  return v->as_id();
}

// The texts of `row` in the columns (in the order given), or none unless each column holds a
// text and no text stands twice.
std::optional<std::vector<StringId>> header_names(const Grid& grid, std::uint32_t row,
                                                  std::span<const std::uint32_t> cols) {
  std::vector<StringId> names;
  names.reserve(cols.size());
  const grid_primitives::RowReader reader(grid, row);
  for (const std::uint32_t c : cols) {
    const std::optional<StringId> text = header_text(reader.at(c));
    if (!text) return std::nullopt;
    names.push_back(*text);
  }
  std::vector<StringId> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
  return names;
}

struct HeaderRow {
  std::uint32_t row = 0;
  std::vector<std::uint32_t> cols;  // the column of each text
};

// The first row in which each of the (distinct) texts stands exactly once. A dense grid is read
// row by row and stops there; a sparse one is read once, whatever its extent.
std::optional<HeaderRow> find_header_row(const Grid& grid, std::span<const StringId> texts) {
  const auto which = [&](const Cell* cell) -> std::size_t {
    const std::optional<StringId> text = header_text(cell);
    if (!text) return texts.size();
    return static_cast<std::size_t>(std::find(texts.begin(), texts.end(), *text) - texts.begin());
  };
  std::vector<std::uint32_t> seen(texts.size());
  HeaderRow found;
  found.cols.resize(texts.size());
  const auto complete = [&] { return std::all_of(seen.begin(), seen.end(), [](std::uint32_t n) { return n == 1; }); };
  if (grid.storage.is_dense()) {
    for (std::uint32_t r = 0; r < grid.nrows; ++r) {
      std::fill(seen.begin(), seen.end(), 0);
      const grid_primitives::RowReader reader(grid, r);
      for (std::uint32_t c = 0; c < grid.ncols; ++c) {
        const std::size_t k = which(reader.at(c));
        if (k == texts.size()) continue;
        ++seen[k];
        found.cols[k] = c;
      }
      if (complete()) {
        found.row = r;
        return found;
      }
    }
    return std::nullopt;
  }
  struct Hit {
    std::uint32_t row, col;
    std::size_t k;
  };
  std::vector<Hit> hits;
  grid.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
    if (const std::size_t k = which(&cell); k < texts.size()) hits.push_back({r, c, k});
  });
  std::sort(hits.begin(), hits.end(),
            [](const Hit& a, const Hit& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
  for (std::size_t i = 0; i < hits.size();) {
    std::fill(seen.begin(), seen.end(), 0);
    const std::uint32_t row = hits[i].row;
    for (; i < hits.size() && hits[i].row == row; ++i) {
      ++seen[hits[i].k];
      found.cols[hits[i].k] = hits[i].col;
    }
    if (complete()) {
      found.row = row;
      return found;
    }
  }
  return std::nullopt;
}

// The scope whose columns pair by header text, or none when a side's first key row does not name
// each of its table columns once, or the new sheet has no such row holding the key headers.
std::optional<TableScope> scope_by_header(const Grid& old_grid, const Grid& new_grid,
                                          std::span<const std::uint32_t> key_columns,
                                          const std::vector<std::uint32_t>& old_rows,
                                          const std::vector<std::uint32_t>& old_cols) {
  if (old_rows.empty() || key_columns.empty()) return std::nullopt;
  const std::optional<std::vector<StringId>> old_names = header_names(old_grid, old_rows.front(), old_cols);
  if (!old_names) return std::nullopt;
  std::vector<StringId> key_texts;
  for (const std::uint32_t k : key_columns) {
    const auto at = std::lower_bound(old_cols.begin(), old_cols.end(), k);
    if (at == old_cols.end() || *at != k) return std::nullopt;
    key_texts.push_back((*old_names)[static_cast<std::size_t>(at - old_cols.begin())]);
  }
  std::vector<StringId> distinct = key_texts;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const std::optional<HeaderRow> header = find_header_row(new_grid, distinct);
  if (!header) return std::nullopt;

  TableScope scope;
  scope.by_header = true;
  for (const StringId t : key_texts) {
    const auto at = std::lower_bound(distinct.begin(), distinct.end(), t);
    scope.new_key_columns.push_back(header->cols[static_cast<std::size_t>(at - distinct.begin())]);
  }
  scope.new_rows = key_rows_of_side(new_grid, scope.new_key_columns);
  if (scope.new_rows.empty() || scope.new_rows.front() != header->row) return std::nullopt;
  const std::vector<std::uint32_t> new_cols = table_columns_of_side(new_grid, scope.new_rows, scope.new_key_columns);
  const std::optional<std::vector<StringId>> new_names = header_names(new_grid, header->row, new_cols);
  if (!new_names) return std::nullopt;

  std::vector<std::pair<StringId, std::uint32_t>> new_by_name;  // (text, position in new_cols)
  for (std::uint32_t j = 0; j < new_cols.size(); ++j) new_by_name.emplace_back((*new_names)[j], j);
  std::sort(new_by_name.begin(), new_by_name.end());
  std::vector<char> new_used(new_cols.size(), 0);
  std::vector<std::uint32_t> old_only;
  for (std::size_t i = 0; i < old_cols.size(); ++i) {
    const auto at = std::lower_bound(new_by_name.begin(), new_by_name.end(),
                                     std::pair<StringId, std::uint32_t>{(*old_names)[i], 0});
    if (at == new_by_name.end() || at->first != (*old_names)[i]) {
      old_only.push_back(old_cols[i]);
      continue;
    }
    scope.old_cols.push_back(old_cols[i]);
    scope.new_cols.push_back(new_cols[at->second]);
    new_used[at->second] = 1;
  }
  scope.paired = static_cast<std::uint32_t>(scope.old_cols.size());
  scope.old_cols.insert(scope.old_cols.end(), old_only.begin(), old_only.end());
  for (std::size_t j = 0; j < new_cols.size(); ++j)
    if (!new_used[j]) scope.new_cols.push_back(new_cols[j]);
  scope.old_rows = old_rows;
  return scope;
}

// A total order on cells that calls two cells equal exactly when cells_content_equal does: the
// value by kind and canonical payload, then the formula by its relative form (or its text when
// it has none). A missing cell and an empty one come first.
struct CellOrderKey {
  std::uint8_t value_kind = 0;  // 0: no value, else the kind + 1
  std::uint64_t payload = 0;
  std::uint8_t formula_kind = 0;  // 0: none, 1: by form, 2: by text
  std::uint32_t formula_id = 0;
  friend auto operator<=>(const CellOrderKey&, const CellOrderKey&) = default;
};

CellOrderKey cell_order_key(const Cell* cell) {
  CellOrderKey key;
  if (cell == nullptr || cell->is_empty()) return key;
  if (const std::optional<CellValue> v = cell->value()) {
    key.value_kind = static_cast<std::uint8_t>(static_cast<std::uint8_t>(v->kind()) + 1);
    switch (v->kind()) {
      case CellValue::Kind::Blank: break;
      case CellValue::Kind::Number: key.payload = canonical_number_bits(v->as_number()); break;
      case CellValue::Kind::Text:
      case CellValue::Kind::Error: key.payload = v->as_id(); break;
      case CellValue::Kind::Bool: key.payload = v->as_bool() ? 1 : 0; break;
    }
  }
  if (const std::optional<std::uint32_t> form = cell->formula_form()) {
    key.formula_kind = 1;
    key.formula_id = *form;
  } else if (const std::optional<StringId> text = cell->formula()) {
    key.formula_kind = 2;
    key.formula_id = *text;
  }
  return key;
}

// -1, 0 or 1 as row a of table x orders before, with or after row b of table y over the columns.
int compare_table_rows(const Grid& x, std::uint32_t a, const Grid& y, std::uint32_t b,
                       std::span<const std::uint32_t> cols) {
  const grid_primitives::RowReader ra(x, a), rb(y, b);
  for (const std::uint32_t c : cols) {
    const auto order = cell_order_key(ra.at(c)) <=> cell_order_key(rb.at(c));
    if (order != 0) return order < 0 ? -1 : 1;
  }
  return 0;
}

}  // namespace

std::vector<std::uint32_t> sorted_union(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  std::vector<std::uint32_t> out;
  out.reserve(a.size() + b.size());
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::uint32_t> table_columns_of_side(const Grid& grid, std::span<const std::uint32_t> rows,
                                                 std::span<const std::uint32_t> key_columns) {
  if (grid.ncols == 0) return {};
  std::vector<std::uint32_t> cols;
  for (const std::uint32_t k : key_columns)
    if (k < grid.ncols) cols.push_back(k);
  if (!rows.empty()) {
    if (!grid.storage.is_sparse()) {
      // A dense row reads its slots straight; the walk ends once every column is in.
      std::vector<char> hit(grid.ncols, 0);
      std::uint32_t found = 0;
      for (std::size_t i = 0; i < rows.size() && found < grid.ncols; ++i) {
        const grid_primitives::RowReader row(grid, rows[i]);
        for (std::uint32_t c = 0; c < grid.ncols; ++c)
          if (!hit[c] && row.at(c) != nullptr) hit[c] = 1, ++found;
      }
      for (std::uint32_t c = 0; c < grid.ncols; ++c)
        if (hit[c]) cols.push_back(c);
    } else {
      std::vector<std::uint32_t> sorted_rows(rows.begin(), rows.end());
      if (!std::is_sorted(sorted_rows.begin(), sorted_rows.end())) std::sort(sorted_rows.begin(), sorted_rows.end());
      const RowSet listed(sorted_rows);
      // A flag per column while the columns are no more than the cells; a sheet a million columns
      // wide that stores a few cells lists the columns it meets instead.
      if (grid.ncols <= grid.cell_count() + 65536) {
        std::vector<char> hit(grid.ncols, 0);
        grid.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell&) {
          if (c < grid.ncols && listed.contains(r)) hit[c] = 1;
        });
        for (std::uint32_t c = 0; c < grid.ncols; ++c)
          if (hit[c]) cols.push_back(c);
      } else {
        grid.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell&) {
          if (c < grid.ncols && listed.contains(r)) cols.push_back(c);
        });
      }
    }
  }
  return sorted_union(cols, {});
}

std::optional<TableScope> build_table_scope(const Grid& old_grid, const Grid& new_grid,
                                            std::span<const std::uint32_t> key_columns) {
  std::vector<std::uint32_t> old_rows = key_rows_of_side(old_grid, key_columns);
  const std::vector<std::uint32_t> old_cols = table_columns_of_side(old_grid, old_rows, key_columns);
  std::optional<TableScope> scope = scope_by_header(old_grid, new_grid, key_columns, old_rows, old_cols);
  if (!scope) {
    scope.emplace();
    scope->old_rows = std::move(old_rows);
    scope->new_rows = key_rows_of_side(new_grid, key_columns);
    scope->old_cols = sorted_union(old_cols, table_columns_of_side(new_grid, scope->new_rows, key_columns));
    scope->new_cols = scope->old_cols;
    scope->paired = static_cast<std::uint32_t>(scope->old_cols.size());
    scope->new_key_columns.assign(key_columns.begin(), key_columns.end());
  }
  // The first key row of a side is its header when it has one: keys below it are what pairs rows.
  if (scope->old_rows.size() < 2 && scope->new_rows.size() < 2) return std::nullopt;
  return scope;
}

TableGrid build_table_grid(const Grid& grid, std::span<const std::uint32_t> rows, std::span<const std::uint32_t> cols) {
  TableGrid out;
  out.row_map.assign(rows.begin(), rows.end());
  const auto nrows = static_cast<std::uint32_t>(rows.size());
  const auto ncols = static_cast<std::uint32_t>(cols.size());
  const std::uint64_t area = std::uint64_t{nrows} * ncols;
  if (area <= 4 * grid.cell_count() + 65536) {
    // A table about as large as what the sheet stores: read it position by position.
    out.grid = grid_from_cells(nrows, ncols, [&](auto&& f) {
      for (std::uint32_t i = 0; i < nrows; ++i) {
        const grid_primitives::RowReader row(grid, rows[i]);
        for (std::uint32_t j = 0; j < ncols; ++j)
          if (const Cell* cell = row.at(cols[j])) f(i, j, *cell);
      }
    });
    return out;
  }
  // A table far larger than what the sheet stores (a wide column scope from the other side, a
  // sparse sheet): place each stored cell instead.
  const auto row_pos = positions_by_index(rows);
  const auto col_pos = positions_by_index(cols);
  out.grid = grid_from_cells(nrows, ncols, [&](auto&& f) {
    grid.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
      const auto at_rows = positions_of(row_pos, r);
      if (at_rows.empty()) return;
      const auto at_cols = positions_of(col_pos, c);
      for (const auto& [sheet_row, i] : at_rows)
        for (const auto& [sheet_col, j] : at_cols) f(i, j, cell);
    });
  });
  return out;
}

std::optional<std::vector<std::uint32_t>> map_key_columns(std::span<const std::uint32_t> key_columns,
                                                          std::span<const std::uint32_t> table_columns) {
  std::vector<std::uint32_t> out;
  out.reserve(key_columns.size());
  for (const std::uint32_t k : key_columns) {
    const auto it = std::find(table_columns.begin(), table_columns.end(), k);
    if (it == table_columns.end()) return std::nullopt;
    out.push_back(static_cast<std::uint32_t>(it - table_columns.begin()));
  }
  return out;
}

std::pair<std::uint32_t, std::uint32_t> extent_outside_rows(const Grid& grid, std::span<const std::uint32_t> rows) {
  std::uint32_t nrows = 0, ncols = 0;
  for_each_cell_outside_rows(grid, rows, [&](std::uint32_t r, std::uint32_t c, const Cell&) {
    if (r >= grid.nrows || c >= grid.ncols) return;
    nrows = std::max(nrows, r + 1);
    ncols = std::max(ncols, c + 1);
  });
  return {nrows, ncols};
}

Grid grid_outside_rows(const Grid& grid, std::span<const std::uint32_t> rows, std::uint32_t nrows,
                       std::uint32_t ncols) {
  return grid_from_cells(nrows, ncols, [&](auto&& f) {
    for_each_cell_outside_rows(grid, rows, [&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
      if (r < nrows && c < ncols) f(r, c, cell);
    });
  });
}

DuplicateMatch match_duplicate_cluster(const Grid& old_table, const Grid& new_table,
                                       std::span<const std::uint32_t> left_rows,
                                       std::span<const std::uint32_t> right_rows,
                                       std::span<const std::uint32_t> value_columns, const Deadline* deadline) {
  DuplicateMatch out;
  const auto unpaired = [&] {
    DuplicateMatch all;
    all.unmatched_left.assign(left_rows.begin(), left_rows.end());
    all.unmatched_right.assign(right_rows.begin(), right_rows.end());
    return all;
  };
  if (left_rows.empty() || right_rows.empty()) return unpaired();

  // At most half of the value columns (rounded down) may differ; 1 when there are none.
  const auto limit = static_cast<std::int64_t>(value_columns.size() / 2) + 1;
  const std::size_t nl = left_rows.size(), nr = right_rows.size();
  DeadlinePoll poll(deadline, 256);
  const auto cost = [&](std::size_t i, std::size_t j) {
    return pair_cost(old_table, new_table, left_rows[i], right_rows[j], value_columns);
  };
  std::vector<bool> right_used(nr, false);
  const auto finish = [&](std::vector<bool> left_used) {
    for (std::size_t i = 0; i < nl; ++i)
      if (!left_used[i]) out.unmatched_left.push_back(left_rows[i]);
    for (std::size_t j = 0; j < nr; ++j)
      if (!right_used[j]) out.unmatched_right.push_back(right_rows[j]);
    return std::move(out);
  };
  std::vector<bool> left_used(nl, false);

  if (std::max(nl, nr) <= kMaxOptimalClusterRows) {
    std::vector<std::vector<std::int64_t>> costs(nl, std::vector<std::int64_t>(nr));
    for (std::size_t i = 0; i < nl; ++i)
      for (std::size_t j = 0; j < nr; ++j) costs[i][j] = cost(i, j);
    const std::vector<std::size_t> assigned = matching::hungarian::solve_rectangular(costs, limit);
    for (std::size_t i = 0; i < nl; ++i) {
      const std::size_t j = assigned[i];
      if (j >= nr || costs[i][j] >= limit) continue;
      out.matched.emplace_back(left_rows[i], right_rows[j]);
      left_used[i] = right_used[j] = true;
    }
    return finish(std::move(left_used));
  }

  if (std::uint64_t{nl} * nr <= kMaxClusterCandidatePairs) {
    struct Candidate {
      std::int64_t cost;
      std::uint32_t i, j;
    };
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < nl; ++i)
      for (std::size_t j = 0; j < nr; ++j) {
        if (poll.tick()) return unpaired();
        const std::int64_t c = cost(i, j);
        if (c < limit) candidates.push_back({c, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
      }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      return a.cost != b.cost ? a.cost < b.cost : a.i != b.i ? a.i < b.i : a.j < b.j;
    });
    for (const Candidate& c : candidates) {
      if (left_used[c.i] || right_used[c.j]) continue;
      out.matched.emplace_back(left_rows[c.i], right_rows[c.j]);
      left_used[c.i] = right_used[c.j] = true;
    }
    return finish(std::move(left_used));
  }

  // Too many candidate pairs to weigh (a key column that is nearly one value). Rows with equal
  // cells pair first, each group in input order, so that a cluster that was only re-ordered pairs
  // up whole; then the rest first with first.
  const auto ordered = [&](const Grid& table, std::span<const std::uint32_t> rows) {
    std::vector<std::uint32_t> order(rows.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
      return compare_table_rows(table, rows[x], table, rows[y], value_columns) < 0;
    });
    return order;
  };
  const std::vector<std::uint32_t> left_order = ordered(old_table, left_rows);
  const std::vector<std::uint32_t> right_order = ordered(new_table, right_rows);
  for (std::size_t i = 0, j = 0; i < nl && j < nr;) {
    if (poll.tick()) return unpaired();
    const int order =
        compare_table_rows(old_table, left_rows[left_order[i]], new_table, right_rows[right_order[j]], value_columns);
    if (order < 0) {
      ++i;
    } else if (order > 0) {
      ++j;
    } else {
      left_used[left_order[i]] = right_used[right_order[j]] = true;
      out.matched.emplace_back(left_rows[left_order[i++]], right_rows[right_order[j++]]);
    }
  }
  std::vector<std::uint32_t> left_rest, right_rest;
  for (std::uint32_t i = 0; i < nl; ++i)
    if (!left_used[i]) left_rest.push_back(i);
  for (std::uint32_t j = 0; j < nr; ++j)
    if (!right_used[j]) right_rest.push_back(j);
  for (std::size_t k = 0; k < std::min(left_rest.size(), right_rest.size()); ++k) {
    if (poll.tick()) return unpaired();
    const std::uint32_t i = left_rest[k], j = right_rest[k];
    if (cost(i, j) >= limit) continue;
    out.matched.emplace_back(left_rows[i], right_rows[j]);
    left_used[i] = right_used[j] = true;
  }
  return finish(std::move(left_used));
}

}  // namespace quorvane::engine::grid_diff
