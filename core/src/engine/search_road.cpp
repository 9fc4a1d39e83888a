/*
 * Picks how to diff a sheet pair with no shared structure. diff_without_structure first looks for
 * one rectangle moved whole, but only when moves are enabled and both grids fit the move-detection
 * limits. If it finds one, it emits the move and diffs the rest by residual; otherwise it runs
 * diff_by_row_alignment. There align_and_emit applies the move policy to the row alignment and
 * checks it with settle_alignment. It then emits row-aligned, column-aligned or positional, and
 * positional also covers a missing alignment. Progress is reported per phase, and a passed
 * deadline ends each step quietly.
 */
#include "core/src/engine/search_road.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/src/alignment/assembly.hpp"
#include "core/src/column_alignment.hpp"
#include "core/src/engine/amr.hpp"
#include "core/src/engine/grid_primitives.hpp"
#include "core/src/engine/move_mask.hpp"
#include "core/src/region_mask.hpp"

namespace quorvane::engine::search_road {

namespace {

// Returns true, meaning handled; a sink error from the chunked row diff is passed on instead.
std::expected<bool, DiffError> emit_row_aligned(SheetDiffState& s, const alignment::AmrAlignment& a) {
  s.ctx.controller.progress("cell_diff", 0.0f);
  if (auto e = grid_primitives::diff_aligned_rows_chunked(s.ctx, s.old_view, s.new_view, a); !e)
    return std::unexpected(e.error());
  s.ctx.controller.progress("cell_diff", 1.0f);
  return true;
}

// Needs both grids' own sizes, since the sheets may differ in rows or columns.
std::expected<bool, DiffError> emit_positional(SheetDiffState& s) {
  if (auto e = grid_primitives::diff_positional_from_views(s.ctx, s.old_grid.nrows, s.old_grid.ncols, s.new_grid.nrows,
                                                           s.new_grid.ncols, s.old_view, s.new_view);
      !e)
    return std::unexpected(e.error());
  return true;
}

// Exact identity only: for rows = 3, matched must be exactly (0,0),(1,1),(2,2) in that order; a
// missing or reordered pair fails.
bool is_identity(const alignment::AmrAlignment& a, std::uint32_t rows) {
  if (a.matched.size() != rows) return false;
  for (std::uint32_t i = 0; i < rows; ++i)
    if (a.matched[i].first != i || a.matched[i].second != i) return false;
  return true;
}

// True when handled; false (nothing emitted) only when the aligner gives no alignment.
std::expected<bool, DiffError> align_and_emit(SheetDiffState& s) {
  // The deadline pointer lets the aligner stop early, so its result is checked against the
  // deadline before use.
  std::optional<alignment::AmrRowAlignment> aligned = alignment::assembly::align_rows_amr_with_signatures_from_views(
      s.old_view, s.new_view, s.ctx.config, &s.ctx.controller.deadline());
  // A stopped alignment is partial: nothing of it is emitted.
  if (s.ctx.controller.deadline_passed(s.ctx.warnings)) return true;
  // Returning true here instead would skip the positional fallback in diff_by_row_alignment.
  if (!aligned) return false;
  alignment::AmrAlignment& a = *aligned;
  const auto& old_sigs = aligned->old_signatures;
  const auto& new_sigs = aligned->new_signatures;
  // A max_move_iterations of zero selects the strip policy in place of injecting and joining
  // moves.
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
  // Rows inserted or deleted with none matched leave nothing to align by, so cells are compared by
  // position.
  if (structural && a.matched.empty()) return emit_positional(s);
  // Inserted or deleted rows next to rows edited in place stay aligned: each edited row reports
  // its cells where it now stands, instead of every shifted row being compared with the row that
  // took its place.
  if (!a.moves.empty()) return emit_row_aligned(s, a);

  // With no rows added or removed, a column alignment is tried next, then the single-column-change
  // aligner when the first gives none.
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
    // Equal row counts with every row matched to itself is emitted row-aligned even without a
    // column alignment.
    if (s.old_grid.nrows == s.new_grid.nrows && is_identity(a, s.old_grid.nrows)) return emit_row_aligned(s, a);
  }
  // A permutation of the same rows without moves found is not trusted as an alignment.
  if (moves_enabled && amr::row_signature_multisets_equal(s.old_grid, s.new_grid, old_sigs, new_sigs))
    return emit_positional(s);
  return emit_row_aligned(s, a);
}

}  // namespace

// Counts each index's uses in one byte per row; use returns false for an index past its sheet or a
// second use.
bool settle_alignment(alignment::AmrAlignment& a, std::uint32_t old_rows, std::uint32_t new_rows) {
  std::vector<std::uint8_t> old_uses(old_rows, 0), new_uses(new_rows, 0);
  const auto use = [](std::vector<std::uint8_t>& uses, std::uint64_t i) {
    if (i >= uses.size()) return false;
    return ++uses[i] == 1;
  };
  bool ok = true;
  // ok is placed last so later entries are still counted after a failure.
  for (const auto& [o, n] : a.matched) ok = use(old_uses, o) && use(new_uses, n) && ok;
  for (const std::uint32_t o : a.deleted) ok = use(old_uses, o) && ok;
  for (const std::uint32_t n : a.inserted) ok = use(new_uses, n) && ok;
  // Example: a move from 4 to 4 of length 2, with rows 4 and 5 already matched, is dropped;
  // counting it would use those rows twice and refuse the alignment.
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
  // Every row of both sheets must be used exactly once; a row left unused fails as surely as a
  // duplicate.
  ok = ok && std::all_of(old_uses.begin(), old_uses.end(), [](std::uint8_t u) { return u == 1; }) &&
       std::all_of(new_uses.begin(), new_uses.end(), [](std::uint8_t u) { return u == 1; });
  // Matched pairs must rise strictly on both sides: (1,2) followed by (2,1) is refused.
  for (std::size_t i = 1; ok && i < a.matched.size(); ++i)
    ok = a.matched[i - 1].first < a.matched[i].first && a.matched[i - 1].second < a.matched[i].second;
  return ok;
}

std::expected<void, DiffError> diff_by_row_alignment(SheetDiffState& state) {
  auto handled = align_and_emit(state);
  // Only a successful "not handled" falls back to positional; an error from either step is
  // returned as is.
  if (handled && !*handled) handled = emit_positional(state);
  if (!handled) return std::unexpected(handled.error());
  return {};
}

std::expected<void, DiffError> diff_without_structure(SheetDiffState& state) {
  EmitContext& ctx = state.ctx;
  HardeningController& controller = ctx.controller;
  const DiffConfig& config = ctx.config;
  const std::uint32_t rows = std::max(state.old_grid.nrows, state.new_grid.nrows);
  const std::uint32_t cols = std::max(state.old_grid.ncols, state.new_grid.ncols);
  std::optional<RectBlockMove> rect;
  // The rectangle search is skipped for large grids, judged by the larger sheet on each axis.
  if (config.max_move_iterations != 0 && rows <= config.move_detection_max_rows &&
      cols <= config.move_detection_max_cols) {
    const RegionMask old_mask(state.old_grid.nrows, state.old_grid.ncols);
    const RegionMask new_mask(state.new_grid.nrows, state.new_grid.ncols);
    rect = move_mask::detect_exact_rect_block_move_masked(state.old_grid, state.new_grid, old_mask, new_mask,
                                                         state.old_view, state.new_view, config,
                                                         &controller.deadline());
    // A deadline passed during the search returns before any operation is emitted.
    if (controller.deadline_passed(ctx.warnings)) return {};
  }
  controller.progress("move_detection", 1.0f);
  if (rect) {
    const RectBlockMove& m = *rect;
    if (auto e = hardening::emit_op(ctx, rect_block_move::moved_op(ctx.sheet, m)); !e) return e;
    // The move is already emitted; an abort raised by the sink ends the diff without the residual.
    if (controller.aborted()) return {};
    controller.progress("alignment", 1.0f);
    return residual::diff_window_residual(state, std::span(&m, 1));
  }
  controller.progress("alignment", 0.0f);
  // Checked before alignment so a time-out during move detection emits nothing more.
  if (controller.check_timeout(ctx.warnings)) return {};
  if (auto e = diff_by_row_alignment(state); !e) return e;
  controller.progress("alignment", 1.0f);
  return {};
}

}  // namespace quorvane::engine::search_road
