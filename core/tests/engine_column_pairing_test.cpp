// The pairing of columns: what a look over whole columns costs, counted through the account it
// charges rather than timed.
#include <cstdint>
#include <gtest/gtest.h>

#include "core/src/engine/axis_pairing.hpp"
#include "core/src/engine/column_pairing.hpp"
#include "core/src/support/work_budget.hpp"

#include "core/tests/support/engine_fixture.hpp"

namespace quorvane {
namespace {

namespace ap = engine::axis_pairing;
using testing::num;

// `cols` columns of a header and a number, `16 * cols` rows tall through one far cell; on the new
// side a key column stands one place to the right and every other column has lost its number,
// holding only what the old sheet holds at its place (what a cut leaves behind). Whether the
// columns stand in place reads every stored cell of those columns: the cost must follow the
// cells and rows, not rows times columns.
TEST(ColumnPairing, CheckingColumnsLeftBehindCostsTheirCellsNotRowsTimesColumns) {
  std::uint64_t first_steps = 0;
  for (const std::uint32_t cols : {256u, 512u, 1024u, 2048u}) {
    const std::uint32_t rows = 16 * cols;
    Grid old_grid(rows, cols), new_grid(rows, cols + 1);
    for (std::uint32_t c = 0; c < cols; ++c) {
      old_grid.insert_cell(0, c, num(1e6 + c));
      old_grid.insert_cell(1, c, num(7.0 * c));
      if (c > 0) new_grid.insert_cell(0, c, num(1e6 + c));
    }
    new_grid.insert_cell(0, cols, num(1e6));
    new_grid.insert_cell(1, cols, num(0));
    old_grid.insert_cell(rows - 1, 0, num(42));
    new_grid.insert_cell(rows - 1, 0, num(42));
    const DiffConfig config = DiffConfig::balanced();
    const GridView old_view = GridView::from_grid_with_config(old_grid, config);
    const GridView new_view = GridView::from_grid_with_config(new_grid, config);

    // The key column moved one to the right: one shifted run, every other column unpaired.
    AxisPairing p = ap::empty_pairing(cols, cols + 1);
    ap::link(p, 0, cols);
    constexpr std::uint64_t kUnits = std::uint64_t{1} << 40;
    WorkBudget work(kUnits, nullptr);
    const std::optional<AxisPairing> in_place = engine::column_pairing::pasted_in_place(p, old_view, new_view, work);
    ASSERT_TRUE(in_place.has_value()) << cols;
    EXPECT_EQ(in_place->old_to_new[5], 5u) << cols;

    const std::uint64_t steps = kUnits - work.left();
    const std::uint64_t stored = new_grid.cell_count();
    EXPECT_LE(steps, rows + stored) << cols;
    // Twice the columns and twice the rows: twice the steps (rows times columns grows fourfold).
    if (cols == 256u) first_steps = steps;
    else EXPECT_LE(steps, (cols / 256u) * first_steps + 16) << cols;
  }
}

// Out of account the look answers no, and pairs less, never wrongly.
TEST(ColumnPairing, ALookItCannotPayForPairsNothingByPlace) {
  Grid old_grid(4, 3), new_grid(4, 4);
  for (std::uint32_t c = 0; c < 3; ++c) {
    old_grid.insert_cell(0, c, num(c + 1.0));
    old_grid.insert_cell(1, c, num(c + 10.0));
    if (c > 0) new_grid.insert_cell(0, c, num(c + 1.0));
  }
  new_grid.insert_cell(0, 3, num(1));
  new_grid.insert_cell(1, 3, num(10));
  const DiffConfig config = DiffConfig::balanced();
  const GridView old_view = GridView::from_grid_with_config(old_grid, config);
  const GridView new_view = GridView::from_grid_with_config(new_grid, config);
  AxisPairing p = ap::empty_pairing(3, 4);
  ap::link(p, 0, 3);
  WorkBudget plenty(1000, nullptr), none(0, nullptr);
  EXPECT_TRUE(engine::column_pairing::pasted_in_place(p, old_view, new_view, plenty).has_value());
  EXPECT_FALSE(engine::column_pairing::pasted_in_place(p, old_view, new_view, none).has_value());
}

}  // namespace
}  // namespace quorvane
