// The structure of a sheet pair: which old rows and columns became which new ones, found also
// when rows and columns changed together, and the rectangles cut and pasted. The steps, each in a
// room of its own:
//   1. columns (column_pairing): most changes leave the columns in place, which the rows over
//      them then confirm; otherwise columns pair by their contents;
//   2. rows over the paired columns (row_pairing): equal rows in order, moved blocks, rows edited
//      in place, rows moved and edited;
//   3. columns checked over the paired rows (column_pairing): unrelated columns come apart,
//      columns still unpaired pair when their cells agree;
//   4. moved rectangles (rect_finder), on what the pairings leave unexplained;
//   5. the extent (extent): trailing lines that hold nothing of their own, or only a note;
//   6. where formulas are counted as carried, lines among equal lines placed where the formulas
//      read as carried (formula_slides).
// Rectangles moved against the rows may tell other readings of them (row_readings,
// moved_block_readings, column_readings: the rows followed the other of two tables side by side);
// each is finished as it would be reported (finishing: no move onto its own place, the extent
// settled), and the one told in fewest operations is kept. What is left is added or removed. One
// SheetBudget, made from the sheets' sizes, bounds every step and every retry; a step out of budget
// pairs less, never wrongly. Deterministic: no result depends on hash seeds or the number of
// threads.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "core/src/config.hpp"
#include "core/src/engine/axis_pairing.hpp"
#include "core/src/formula_carry.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/rect_block_move.hpp"
#include "core/src/support/deadline.hpp"

namespace quorvane {

struct SheetStructure {
  AxisPairing rows;
  AxisPairing cols;
  std::vector<RectBlockMove> rects;  // cut from the old sheet and pasted, in new coordinates
  // Per new row: 1 when it is paired with an old row holding the same cells in the paired
  // columns (equal strong digests), so that nothing there needs comparing cell by cell.
  std::vector<std::uint8_t> row_same;
  // What engine::residual::report_size counted for it, when it was weighed against other readings
  // of the pair as it stands: none when it was not.
  std::optional<std::uint64_t> report_size;
  // The references into the sheet from outside it that it reads otherwise than they were written,
  // counted with report_size.
  std::uint64_t misread_outside = 0;
};

namespace engine::structure {

// The whole structure; none when the deadline passed before a reading of it was counted (past it,
// the reading told best of those counted), or when the two sheets pair no column
// or no row (nothing in common to build on). Moves of any kind only when max_move_iterations is
// not 0. `units_spent`, when given, receives the work the sheet pair's budget was charged.
// With `texts`, readings are counted as they would be told: formulas the pairing carries to the
// new ones are no edit; and the reading kept slides toward its formulas.
std::optional<SheetStructure> align_sheet(const GridView& old_view, const GridView& new_view, const DiffConfig& config,
                                          const Deadline* deadline = nullptr, std::uint64_t* units_spent = nullptr,
                                          const formula_carry::Texts* texts = nullptr);

}  // namespace engine::structure
}  // namespace quorvane
