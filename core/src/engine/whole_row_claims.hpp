// What a reading of a sheet pair claims with the rows it adds or removes whole, that the cells
// gainsay: cells of such a row standing unchanged at its place on the other side (a row inserted
// brings cells of its own; one holding old cells where they stood, a table beside it that did not
// move or cells typed beside cells shifted down, is told twice over, its cells once gone with the
// row and once come with it), and rows a shift ran on over (cells pushed past a rectangle shifted
// down, which the one move carries, also past rows inserted whole beside it). The structure weighs
// its readings with these.
//
// Columns added or removed whole are weighed alike: cells of such a column standing unchanged
// at its place on the other side (cells inserted in some rows, told as a column whose cells in
// the other rows never moved).
//
// Costs: one walk over both sheets' unpaired rows and their cells, with a look-up of the moved
// rectangles' cells made at the first that asks; a row asks at most a few rectangles ending just
// above it, walking the few rows between. Columns: nothing when every column is paired (or in the
// extent), else one walk over both sheets' paired rows and their cells, charged to the budget
// given.
#pragma once
#include <cstdint>

#include "core/src/engine/structure.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/support/work_budget.hpp"

namespace quorvane::engine::whole_row_claims {

struct Claims {
  std::uint64_t standing = 0;  // cells
  std::uint64_t ran_over = 0;  // rows
};

// The claims of the rows and columns a structure adds or removes whole: `standing` counts the
// cells of both, `ran_over` the rows. The walk over both sheets for the columns is charged to
// `columns_walk`; out of it their cells count none. With `texts`, a formula the pairing carries
// to the cell beside counts as that cell.
Claims claims_of_whole_lines(const SheetStructure& s, const GridView& old_view, const GridView& new_view,
                             WorkBudget& columns_walk, const formula_carry::Texts* texts = nullptr);

}  // namespace quorvane::engine::whole_row_claims
