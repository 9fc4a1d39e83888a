#include "core/src/engine/move_mask.hpp"

#include <optional>

#include "core/src/alignment/assembly.hpp"
#include "core/src/column_alignment.hpp"
#include "core/src/engine/amr.hpp"
#include "core/src/engine/grid_primitives.hpp"

namespace quorvane::engine::move_mask {

namespace {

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

std::expected<bool, DiffError> diff_with_amr_alignment(SheetDiffState& s) {
  std::optional<alignment::AmrRowAlignment> aligned =
      alignment::assembly::align_rows_amr_with_signatures_from_views(s.old_view, s.new_view, s.ctx.config);
  if (!aligned) return false;
  alignment::AmrAlignment& a = *aligned;
  const auto& old_sigs = aligned->old_signatures;
  const auto& new_sigs = aligned->new_signatures;
  const bool moves_enabled = s.ctx.config.max_move_iterations != 0;
  if (moves_enabled) {
    amr::inject_moves_from_insert_delete(s.old_grid, s.new_grid, a, old_sigs, new_sigs);
  } else {
    amr::amr_strip_moves_policy(s.old_grid, s.new_grid, a, old_sigs, new_sigs);
  }

  const bool structural = !a.inserted.empty() || !a.deleted.empty();
  if (structural && a.matched.empty()) return emit_positional(s);
  // Rows shifted by insertions or deletions next to rows edited in place: compare by position.
  if (amr::amr_should_fallback_row_edits_with_structural(s.old_grid, s.new_grid, a, s.ctx.config, old_sigs, new_sigs))
    return emit_positional(s);
  if (!a.moves.empty()) return emit_row_aligned(s, a);

  if (!structural) {
    std::optional<alignment::AmrAlignment> columns =
        column_alignment::align_columns_amr_from_views(s.old_view, s.new_view, s.ctx.config);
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
