// The road of a sheet pair that has nothing in common to build a structure on: no column, or no
// row, of one sheet pairs with one of the other (the sheets then differ in size on that axis).
// In order: one search for a rectangle moved whole (engine::move_mask), compared with rows and
// columns paired by the best window of their signatures (engine::residual); without one, the
// anchor-based row alignment (alignment::assembly) under the move policy (engine::amr), emitted
// row-aligned, column-aligned or position by position.
#pragma once
#include <cstdint>
#include <expected>

#include "core/src/alignment/records.hpp"
#include "core/src/diff.hpp"
#include "core/src/engine/residual.hpp"

namespace quorvane::engine::search_road {

// Compares the sheet pair and emits its operations. A time-out ends it quietly; a sink error is
// returned at once.
std::expected<void, DiffError> diff_without_structure(SheetDiffState& state);

// Whether a row alignment accounts for every row of both sheets exactly once (matched, deleted or
// inserted, or in a move) and its matched pairs rise on both sides: only then does emitting it
// describe the new sheet. A move the aligner left over rows it also matched (a move onto itself)
// is dropped first. Any index of the alignment may lie outside its sheet; such an alignment is
// refused.
bool settle_alignment(alignment::AmrAlignment& a, std::uint32_t old_rows, std::uint32_t new_rows);

// The row alignment road alone (without the rectangle search). When the controller's deadline
// passes during the alignment nothing is emitted: the diff is aborted with the time-out warning.
std::expected<void, DiffError> diff_by_row_alignment(SheetDiffState& state);

}  // namespace quorvane::engine::search_road
