// Lines added among equal lines may stand anywhere in their run: a row copied and inserted among
// copies of it pairs the same cells wherever the added row is said to be. Where it is said to be
// decides how the formulas were carried, though: a sum over the run grows when a row is
// inserted inside it and not when one is added right after its last row. Before a sheet's cells
// are compared, each such run of added lines slides to the place, among those its equal
// neighbours allow, where the fewest formulas read otherwise than the spreadsheet would have
// rewritten them; where none would, nothing moves. So does the source of a block moved from
// among equal lines: which twin was cut decides how the formulas at both places were rewritten.
//
// Cost: nothing beyond a look at each run's neighbours unless a run can slide; then one walk over
// the new sheet's formula cells, carrying each, and per run, for each of a few places, a carry of
// the formulas on the lines the run may re-pair and of those reading them. Runs, places and
// formulas weighed are capped, and every byte of formula text carried is charged to `budget`,
// which also answers for the deadline: once it runs out, the lines not yet placed stay where the
// pairing put them (a complete reading, only less refined).
#pragma once
#include "core/src/engine/structure.hpp"
#include "core/src/formula_carry.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/support/work_budget.hpp"

namespace quorvane::engine::formula_slides {

// Slides the added rows and columns of `structure`, and its moved blocks' sources, as above;
// the rest of it is unchanged.
void slide_toward_formulas(SheetStructure& structure, const GridView& old_view, const GridView& new_view,
                           const formula_carry::Texts& texts, WorkBudget& budget);

}  // namespace quorvane::engine::formula_slides
