#include "core/src/engine/structure_budget.hpp"

#include <algorithm>

namespace quorvane::engine {

SheetBudget SheetBudget::for_sheets(const GridView& old_view, const GridView& new_view, const Deadline* deadline) {
  std::uint64_t stored = 0;
  for (const RowView& r : old_view.rows) stored += r.size();
  for (const RowView& r : new_view.rows) stored += r.size();
  const std::uint64_t items =
      old_view.rows.size() + new_view.rows.size() + old_view.col_meta.size() + new_view.col_meta.size();
  SheetBudget b;
  b.search = WorkBudget(kPairingRounds * (kSearchUnitsPerItem * items + kSearchFloor), deadline);
  b.weigh = WorkBudget(kPairingRounds * (kWeighUnitsPerCell * stored + kWeighFloor), deadline);
  b.columns = WorkBudget(kColumnCompareCells, deadline);
  b.rects = WorkBudget(kRectCellsPerCell * stored + kRectFloor, deadline);
  // A pass visits every line as well as every stored cell: a line typed far below the table
  // makes a long pass over empty rows.
  b.cells = WorkBudget(kCellVisitsPerCell * (stored + items) + (std::uint64_t{1} << 16), deadline);
  b.readings = WorkBudget(kReadingsCompared * kReadingVisitsPerCell * (stored + items), deadline);
  b.carry = WorkBudget(kCarryBytesPerCell * stored + kCarryFloor, deadline);
  b.granted_ = b.search.left() + b.weigh.left() + b.columns.left() + b.rects.left() + b.cells.left() +
               b.readings.left() + b.carry.left();
  return b;
}

}  // namespace quorvane::engine
