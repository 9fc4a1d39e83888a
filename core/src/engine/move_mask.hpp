// The stages of a sheet diff that work on the two grid views once the driver has built them: the
// alignment strategies that decide how an unmasked sheet pair is emitted. The anchor-based row
// alignment is computed once, brought into line with the move policy (engine::amr) and emitted
// row-aligned, column-aligned or position by position; the positional fallback always handles.
#pragma once
#include <expected>

#include "core/src/diff.hpp"
#include "core/src/engine/hardening.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/workbook.hpp"

namespace quorvane {

// What a strategy receives from the sheet diff driver: the sheet's emit context, both grids and
// the views built from them.
struct SheetDiffState {
  EmitContext& ctx;
  const Grid& old_grid;
  const Grid& new_grid;
  const GridView& old_view;
  const GridView& new_view;
};

namespace engine::move_mask {

// True when handled; declines (emitting nothing) only when the row aligner yields no alignment.
std::expected<bool, DiffError> diff_with_amr_alignment(SheetDiffState& state);

// The positional diff over the two views; always handles the sheet.
std::expected<void, DiffError> diff_positional_fallback(SheetDiffState& state);

}  // namespace engine::move_mask
}  // namespace quorvane
