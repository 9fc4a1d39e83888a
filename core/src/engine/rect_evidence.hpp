// Whether the rectangles the search found say more than chance. Takes the candidates with what the
// search read them off (the two sides, the pairings, the cells that vanished, the sources tried);
// gives those whose moved cells are rarer in their columns than chance would match, cells shifted
// to their lines' ends and pieces carrying on a rectangle held needing less. Costs two counts over
// a sample of the old sheet's rows and one walk over both sheets' cells for where their lines end
// (weighing_cost), set aside from the search's budget before the search.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/src/engine/axis_pairing.hpp"
#include "core/src/engine/rect_sheets.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/rect_block_move.hpp"
#include "core/src/support/work_budget.hpp"

namespace quorvane::engine::rect_evidence {

// What the search read its rectangles off.
struct Search {
  const GridView& old_view;
  const GridView& new_view;
  const AxisPairing& rows;
  const AxisPairing& cols;
  std::span<const char> vanished;  // per old cell (Sheets::old_cell_index), 1 when it vanished
  std::uint64_t sources_tried = 0;  // by every appeared cell, the chances of a match by chance
  // What every search of the sheet pair reads alike: the cells' digests, counts, line ends.
  rect_sheets::Sheets& sheets;
};

// The work drop_rects_of_chance spends weighing the rectangles of a sheet pair.
std::uint64_t weighing_cost(rect_sheets::Sheets& sheets);

// A few cells of common values (flags, categories: a column of three values) match a stretch
// elsewhere by chance: a rectangle moved only when its cells say more than chance would. A
// cell's evidence is how rarely its value stands in the other cells of its column, the
// rectangle's own included (a Yes among Yes/No cells says one bit, whatever the rest of the sheet
// holds; a run of one value, a column of equal values, matches itself at any shift and says
// nothing, however much of the column the rectangle spans); a column that holds little else
// (cells pasted far off, a short table) leans on the value's share of the whole sheet (every
// column counted as one), weighed as kPriorCells cells of the column. A rectangle
// found anywhere needs kChanceBits beyond the log2 of the sources tried for every cell that
// appeared and of its own cells (a stretch that matches by chance may be met from any of them).
// Cells shifted to their lines' ends are placed by that alone, a hypothesis per shift rather
// than per source tried: they need kShiftBits, so that a long run of Yes/No values shifted
// together is one block, and each cell a shift up or left emptied at the lines' ends (an edit the
// rectangle saves, just where the shift says) counts a bit toward them; so do a row's cells
// shifted sideways to its end where they carry on a held band of their columns shifted up or down
// (the band places the row); a piece of a band shifted whose cells moved rows took along needs only
// the band (shift_runs). A block of two cells or more cut from places left empty and pasted
// where nothing showed is a move whatever its values: it overwrites nothing and leaves nothing
// behind. Both counts, the lines' ends and a walk of the old sheet's size for such blocks are set
// aside before the search; when even that could not be afforded every rectangle stays.
void drop_rects_of_chance(std::vector<RectBlockMove>& rects, const Search& search, WorkBudget& work);

}  // namespace quorvane::engine::rect_evidence
