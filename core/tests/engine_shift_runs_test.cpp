// Pieces carried by the rectangle they continue: of a band of cells shifted against the rows'
// pairing, rows moved and then cells shifted (the piece touches the band at its destination) or
// cells shifted and then rows moved (at its source); of a block cut and pasted, the columns beside
// one that went elsewhere; and pieces that only look alike.
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "core/src/engine/axis_pairing.hpp"
#include "core/src/engine/shift_runs.hpp"

namespace quorvane {
namespace {

// Ten rows a side, paired old -> new as given.
AxisPairing rows_paired(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
  AxisPairing p = engine::axis_pairing::empty_pairing(10, 11);
  for (const auto& [o, n] : pairs) engine::axis_pairing::link(p, o, n);
  return p;
}

// One column's cells from src_row on, `rows` of them, pasted at dst_row in the same column.
RectBlockMove piece(std::uint32_t src_row, std::uint32_t rows, std::uint32_t dst_row, std::uint32_t col = 1) {
  return RectBlockMove{src_row, rows, col, 1, dst_row, col, std::nullopt};
}

TEST(ShiftRuns, APieceIsCarriedByTheRectangleItContinues) {
  const AxisPairing in_place = engine::axis_pairing::by_position(6, 6);
  AxisPairing swapped = in_place;
  engine::axis_pairing::link(swapped, 0, 1);
  engine::axis_pairing::link(swapped, 1, 0);
  AxisPairing rotated = in_place;
  engine::axis_pairing::link(rotated, 0, 1);
  engine::axis_pairing::link(rotated, 1, 2);
  engine::axis_pairing::link(rotated, 2, 0);
  // Old row 2 moved below row 7, then a cell inserted in column 1 at row 4: the band is old 5-7 at
  // new 5-7 and old 8-9 at new 9-10, the moved row's cell at new 8 (one row below the row).
  const AxisPairing moved_first =
      rows_paired({{0, 0}, {1, 1}, {2, 7}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6}, {8, 8}, {9, 9}});
  // A cell inserted in column 1 at row 3, then the row at 5 moved below row 8: the band is old 3
  // at new 4 and old 5-7 at new 5-7, the moved row's cell (old 4's) at new 8.
  const AxisPairing shifted_first =
      rows_paired({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 8}, {6, 5}, {7, 6}, {8, 7}, {9, 9}});
  const struct {
    std::string what;
    const AxisPairing& rows;
    std::vector<RectBlockMove> rects;
    std::vector<char> held, want;
    const AxisPairing* cols = nullptr;  // columns in place
  } cases[] = {
      {"rows moved, then cells shifted: the moved row's cell between the band's pieces",
       moved_first,
       {piece(5, 3, 5), piece(2, 1, 8), piece(8, 2, 9)},
       {1, 0, 1},
       {0, 1, 0}},
      {"rows moved, then cells shifted: touching one piece is enough",
       moved_first,
       {piece(5, 3, 5), piece(2, 1, 8)},
       {1, 0},
       {0, 1}},
      {"a weak piece carries no other weak one", moved_first, {piece(5, 3, 5), piece(2, 1, 8)}, {0, 0}, {0, 0}},
      {"a piece of other columns is no part of the band",
       moved_first,
       {piece(5, 3, 5), piece(2, 1, 8, 2)},
       {1, 0},
       {0, 0}},
      {"a piece touching the band at another shift is no part of it",
       moved_first,
       {piece(5, 3, 5), piece(1, 1, 8)},
       {1, 0},
       {0, 0}},
      {"cells shifted, then rows moved: the moved row's cell between the band's sources",
       shifted_first,
       {piece(3, 1, 4), piece(4, 1, 8), piece(5, 3, 5)},
       {1, 0, 1},
       {0, 1, 0}},
      // A block of rows 2-4, columns 1-3, pasted at row 6, its middle column then shifted down.
      {"a block's column beside another of the same cut and paste",
       moved_first,
       {piece(2, 3, 6, 1), piece(2, 3, 7, 2), piece(2, 3, 6, 3)},
       {0, 1, 1},
       {1, 0, 0}},
      {"beside a piece pasted at another row", moved_first, {piece(2, 3, 6, 1), piece(2, 3, 7, 3)}, {0, 1}, {0, 0}},
      {"three columns away from a piece of the same cut and paste",
       moved_first,
       {piece(2, 3, 6, 1), piece(2, 3, 6, 5)},
       {0, 1},
       {0, 0}},
      // Columns A and B swapped, then their cells in rows 2-4 shifted right two columns: the old
      // columns land three and one columns on, both two past where the columns' pairing puts them.
      {"pieces of one shift across columns moved before it",
       moved_first,
       {RectBlockMove{2, 3, 0, 1, 2, 3, std::nullopt}, RectBlockMove{2, 3, 1, 1, 2, 2, std::nullopt}},
       {1, 0},
       {0, 1},
       &swapped},
      // Cells of rows 2-4 shifted left a column from B, then column C moved to the front: C's cells
      // there (D's) went to A, B's (C's) stayed in C, both a column left of where the old columns
      // that now stand there came from.
      {"pieces of one shift across columns moved after it",
       moved_first,
       {RectBlockMove{2, 3, 3, 1, 2, 0, std::nullopt}, RectBlockMove{2, 3, 2, 1, 2, 2, std::nullopt}},
       {1, 0},
       {0, 1},
       &rotated},
  };
  for (const auto& c : cases)
    EXPECT_EQ(engine::shift_runs::continue_held_shifts(c.rects, c.held, c.rows, c.cols ? *c.cols : in_place), c.want)
        << c.what;
}

}  // namespace
}  // namespace quorvane
