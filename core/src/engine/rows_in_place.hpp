// Sheets of as many rows on both sides whose row pairing took rows out of place (rows of few
// distinct values match a stranger by chance, and the common subsequence follows them) keep every
// row in place when that says no more: each row then reports the cells that differ, against a line
// for every row added, removed or moved besides the cells of the rows paired.
//
// Costs: rows the pairing keeps in place count alike both ways and are not walked; the others cost
// a walk against their partner and against the row at their place, charged to `cells`; out of it
// the pairing stays.
#pragma once
#include <cstdint>
#include <span>

#include "core/src/engine/axis_pairing.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/support/u128.hpp"
#include "core/src/support/work_budget.hpp"

namespace quorvane::engine::rows_in_place {

// Puts every row of `rows` in place when that is told in no more; `new_kept` maps each new column
// to itself when paired and to kUnpaired when added, and the digests are the rows' over the paired
// columns (equal digests, equal rows).
void keep_rows_in_place_when_no_dearer(AxisPairing& rows, const GridView& old_view, const GridView& new_view,
                                       const AxisPairing& cols, std::span<const std::uint32_t> new_kept,
                                       std::span<const u128> old_digests, std::span<const u128> new_digests,
                                       WorkBudget& cells);

}  // namespace quorvane::engine::rows_in_place
