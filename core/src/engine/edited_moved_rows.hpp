// Rows left unpaired on both sides after the rest of the row pairing that are the same row moved
// and edited: each pair weighed shares at least two cells that few unpaired rows hold, is the
// same line edited at another place (line_match::same_line_edited, Place::Moved) or the same one
// cell alone on its row (an id, the row moved whole), and shares a
// value hardly any other row of either sheet holds (an id, an amount). Paired as moves, best
// agreement first.
//
// Costs: every unpaired row's cells and every pair weighed are charged to budget.weigh, the counts
// of the shared values over both sheets to budget.cells; out of budget it pairs less, never wrongly.
#pragma once
#include <cstdint>
#include <span>

#include "core/src/engine/axis_pairing.hpp"
#include "core/src/engine/structure_budget.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/support/u128.hpp"

namespace quorvane::engine::edited_moved_rows {

// Pairs such rows in `rows` and adds them to its moves. `new_kept` maps each new column to itself
// when paired and to kUnpaired when added, as line_match::paired_cells takes it for the new side;
// the digests are the rows' over the paired columns (equal digests, equal rows).
void pair_edited_moved_rows(AxisPairing& rows, const GridView& old_view, const GridView& new_view,
                            const AxisPairing& cols, std::span<const std::uint32_t> new_kept,
                            std::span<const u128> old_digests, std::span<const u128> new_digests,
                            SheetBudget& budget);

}  // namespace quorvane::engine::edited_moved_rows
