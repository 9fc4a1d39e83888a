#include "core/src/engine/grid_diff.hpp"

#include <algorithm>
#include <optional>

#include "core/src/column_alignment.hpp"
#include "core/src/engine/grid_primitives.hpp"
#include "core/src/engine/preflight.hpp"
#include "core/src/engine/move_mask.hpp"
#include "core/src/engine/structure.hpp"
#include "core/src/region_mask.hpp"
#include "core/src/row_alignment.hpp"
#include "core/src/support/parallel.hpp"
#include "core/src/support/saturating.hpp"

namespace quorvane::engine::grid_diff {

using hardening::emit_op;

std::pair<GridView, GridView> build_grid_views_in_parallel(const Grid& old_grid, const Grid& new_grid,
                                                           const DiffConfig& config, const Deadline* deadline) {
  std::optional<GridView> old_view, new_view;
  parallel::join([&] { old_view.emplace(GridView::from_grid_with_config(old_grid, config, deadline)); },
                 [&] { new_view.emplace(GridView::from_grid_with_config(new_grid, config, deadline)); });
  return {std::move(*old_view), std::move(*new_view)};
}

bool grids_non_blank_cells_equal(const Grid& old_grid, const Grid& new_grid) {
  if (old_grid.cell_count() != new_grid.cell_count()) return false;
  if (old_grid.cell_count() == 0) return true;
  // Differing signatures prove a difference; equal ones prove nothing, since neither a row's nor
  // a column's signature feeds positions (two cells swapped across a diagonal keep both lists).
  if (old_grid.row_signatures && new_grid.row_signatures && *old_grid.row_signatures != *new_grid.row_signatures)
    return false;
  return Grid::cells_equal(old_grid, new_grid);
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

  const PreflightDecision preflight = preflight::preflight_decision_from_grids(old_grid, new_grid, config);
  if (const auto* near = std::get_if<PreflightDecision::NearIdentical>(&preflight.decision)) {
    if (!same_extent) return grid_primitives::diff_positional(ctx, old_grid, new_grid);
    const std::vector<std::uint32_t> widened =
        preflight::rows_with_context(near->changed_rows, config.context_rows, old_grid.nrows);
    return grid_primitives::diff_positional_rows(ctx, old_grid, new_grid, widened);
  }
  if (std::holds_alternative<PreflightDecision::Dissimilar>(preflight.decision))
    return grid_primitives::diff_positional(ctx, old_grid, new_grid);
  return diff_in_full(ctx, old_grid, new_grid, rows, cols);
}

}  // namespace quorvane::engine::grid_diff
