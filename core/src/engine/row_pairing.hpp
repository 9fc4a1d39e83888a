// Which old rows became which new ones, over the paired columns only (an added column leaves
// every row equal): runs of equal rows found whole at another place as moved blocks, also among
// repeated rows (alignment::moved_runs); equal rows in order (a common subsequence of strong row
// digests, a row repeated many times by its order among its equals); equal rows out of order as
// moved blocks,
// a block growing over its edited end rows and joining across a few edited rows inside it; the
// rows left between the same neighbours as edited rows when they are the same row edited
// (line_match::same_line_edited), by position where both sides are equally long; rows still
// unpaired that moved and were edited (or hold one cell alone), when they share a value hardly
// any other row holds (edited_moved_rows); and every row in place when that is told in no more
// (rows_in_place).
//
// Costs: the search charges budget.search, every comparison of two rows budget.weigh, the passes
// over whole sheets budget.cells; out of budget it pairs less, never wrongly.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "core/src/engine/axis_pairing.hpp"
#include "core/src/engine/structure_budget.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/support/u128.hpp"

namespace quorvane::engine::row_pairing {

// A strong digest of each row's cells in the paired columns: equal digests mean equal rows.
// Per row, the digest of its cells in the paired columns as lines are aligned by
// (cell_hash::encode_cell_aligned), and the digest of the values that one left out: equal in both,
// two rows hold equal cells.
struct RowDigests {
  std::vector<u128> old_rows, new_rows;
  std::vector<u128> old_exact, new_exact;
};

struct RowPairing {
  AxisPairing rows;
  // Per new row: 1 when it is paired with an old row holding the same cells in the paired
  // columns (equal strong digests), so that nothing there needs comparing cell by cell.
  std::vector<std::uint8_t> same;
  RowDigests digests;  // over the column pairing the rows were paired on
};

// The rows of two sheets over the paired columns; moved rows only when `moves` is set. Past the
// deadline of the budget the steps left are not run (the pairing is then to be dropped).
RowPairing pair_rows(const GridView& old_view, const GridView& new_view, const AxisPairing& cols, bool moves,
                     SheetBudget& budget);

// The row digests over a column pairing; those left past the deadline are the empty row's.
RowDigests row_digests(const GridView& old_view, const GridView& new_view, const AxisPairing& cols,
                       const Deadline* deadline = nullptr);

// RowPairing::same of a row pairing, from the digests over its column pairing.
std::vector<std::uint8_t> rows_unchanged(const AxisPairing& rows, const RowDigests& digests);

// The paired rows (old, new) that hold a cell on either side, ascending by new row: two empty
// rows paired tell nothing of any column, and a sheet may pair thousands of them.
std::vector<axis_pairing::Pair> paired_rows(const AxisPairing& rows, const GridView& old_view, const GridView& new_view);

}  // namespace quorvane::engine::row_pairing
