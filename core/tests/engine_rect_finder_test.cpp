// Moved rectangles as the whole sheet diff reports them: cells inserted or deleted shifting the
// rest of their column down or up (or their row right) are one moved rectangle whatever their
// values, and a column of few values drawn again is its edits, not rectangles met by chance.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/src/engine/grid_diff.hpp"
#include "core/src/engine/rect_finder.hpp"
#include "core/src/engine/rect_sheets.hpp"
#include "core/src/engine/rect_taking.hpp"
#include "core/src/engine/structure_budget.hpp"

#include "core/tests/support/engine_fixture.hpp"
#include "core/tests/support/rebuild.hpp"
#include "core/tests/support/table_fixture.hpp"

namespace quorvane {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using Ops = std::vector<std::string>;

// The operations other than cell edits, then how many cells were edited; and whether the report
// rebuilds NEW ("" when it does).
struct Outcome {
  Ops ops;
  std::string rebuild;
};

Outcome diff(const Rows& a, const Rows& b, const DiffConfig& config) {
  testing::EngineFixture f(config);
  const auto grid = [&](const Rows& rows) {
    std::vector<std::string> lines;
    for (const auto& r : rows) {
      std::string line;
      for (std::size_t c = 0; c < r.size(); ++c) line += (c ? "|" : "") + r[c];
      lines.push_back(line);
    }
    return testing::sheet_of(f.pool, lines);
  };
  const Grid old_grid = grid(a), new_grid = grid(b);
  EXPECT_TRUE(engine::grid_diff::diff_grids(f.sheet, old_grid, new_grid, f.config, f.pool, f.sink, f.op_count,
                                            f.warnings, f.cache, f.controller));
  Outcome out;
  std::size_t edits = 0;
  for (const DiffOp& op : f.sink.ops) {
    if (std::holds_alternative<DiffOp::CellEdited>(op.payload))
      ++edits;
    else
      out.ops.push_back(testing::op_text(op));
  }
  if (edits) out.ops.push_back("Edits " + std::to_string(edits));
  out.rebuild = testing::check_rebuild(old_grid, new_grid, f.sink.ops, &f.pool);
  return out;
}

// The rectangle search alone on two sheets of the same size, rows and columns paired in place and
// no row left equal; each rectangle as (source row, rows, source column, columns, row, column).
using Where = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>;
std::vector<Where> rects_found_in_place(const Grid& old_grid, const Grid& new_grid) {
  const DiffConfig config = DiffConfig::balanced();
  const GridView old_view = GridView::from_grid_with_config(old_grid, config);
  const GridView new_view = GridView::from_grid_with_config(new_grid, config);
  const AxisPairing rows = engine::axis_pairing::by_position(old_grid.nrows, new_grid.nrows);
  const AxisPairing cols = engine::axis_pairing::by_position(old_grid.ncols, new_grid.ncols);
  const std::vector<std::uint8_t> row_same(old_grid.nrows, 0);
  engine::SheetBudget budget = engine::SheetBudget::for_sheets(old_view, new_view, nullptr);
  engine::rect_sheets::Sheets sheets(old_view, new_view);
  std::vector<Where> found;
  for (const RectBlockMove& r :
       engine::rect_finder::find_moved_rects(old_view, new_view, rows, cols, row_same, sheets, budget))
    found.emplace_back(r.src_start_row, r.src_row_count, r.src_start_col, r.src_col_count, r.dst_start_row,
                       r.dst_start_col);
  return found;
}

// Invoices under a header: an id, a Yes/No column (60 % Yes) and an amount.
struct Ledger {
  Rows rows = {{"Invoice", "Paid", "Amount"}};
  std::uint32_t seed = 7;
  std::string yes_no() { return ((seed = seed * 1103515245u + 12345u) >> 16) % 10 < 6 ? "Yes" : "No"; }
  explicit Ledger(int n) {
    for (int i = 1; i <= n; ++i)
      rows.push_back({"INV-" + std::to_string(1000 + i), yes_no(), std::to_string(100 + (i * 37) % 4000) + ".25"});
  }
};

// Column c from row r on moved down (k > 0, empty cells inserted) or up (k < 0, cells deleted).
Rows shifted(Rows t, std::size_t c, std::size_t r, int k) {
  std::vector<std::string> column;
  for (std::size_t i = r; i < t.size(); ++i) column.push_back(t[i][c]);
  if (k > 0) {
    column.insert(column.begin(), static_cast<std::size_t>(k), "");
    t.resize(r + column.size(), std::vector<std::string>(t[0].size()));
  } else {
    column.erase(column.begin(), column.begin() - k);
    column.resize(t.size() - r);
  }
  for (std::size_t i = 0; i < column.size(); ++i) t[r + i][c] = column[i];
  return t;
}

// Rows [from, from + count) cut and inserted before the row now at `to`.
Rows moved_rows(Rows t, std::size_t from, std::size_t count, std::size_t to) {
  Rows block(t.begin() + static_cast<std::ptrdiff_t>(from), t.begin() + static_cast<std::ptrdiff_t>(from + count));
  t.erase(t.begin() + static_cast<std::ptrdiff_t>(from), t.begin() + static_cast<std::ptrdiff_t>(from + count));
  t.insert(t.begin() + static_cast<std::ptrdiff_t>(to), block.begin(), block.end());
  return t;
}

const std::pair<const char*, DiffConfig> kPresets[] = {{"fastest", DiffConfig::fastest()},
                                                       {"balanced", DiffConfig::balanced()},
                                                       {"most_precise", DiffConfig::most_precise()}};

TEST(RectFinder, CellsShiftedAlongTheirColumnAreOneRectangleWhateverTheirValues) {
  Ledger ledger(1500);
  Ledger sorted = ledger;
  std::stable_sort(sorted.rows.begin() + 1, sorted.rows.end(),
                   [](const auto& a, const auto& b) { return a[1] == "Yes" && b[1] == "No"; });
  Ledger retyped = ledger;
  std::size_t drawn_again = 0;
  for (std::size_t r = 1; r < retyped.rows.size(); ++r)
    drawn_again += (retyped.rows[r][1] = retyped.yes_no()) != ledger.rows[r][1];
  // A short table of parts whose last column holds three statuses: cells inserted in six rows
  // shift those statuses right.
  Rows parts = {{"Part", "Qty", "Status"}};
  for (int i = 1; i <= 12; ++i)
    parts.push_back(
        {"P-" + std::to_string(i), std::to_string(i * 3), std::vector<std::string>{"Open", "Paid", "Overdue"}[i % 3]});
  Rows parts_right = parts;
  for (std::size_t r = 3; r < 9; ++r) parts_right[r].insert(parts_right[r].begin() + 2, "");
  // Parts beside orders (a date, a customer of five, an amount, a status of three, Yes/No), an
  // empty column between: cells inserted in nine rows of the parts' last column shift the rest
  // of those rows right, across the orders.
  Rows sides = {{"Part", "Bin", "Qty", "Price", "Stock", "", "Date", "Customer", "Amount", "Status", "Paid"}};
  std::uint32_t draw = 3;
  const auto pick = [&](std::uint32_t k) { return ((draw = draw * 1103515245u + 12345u) >> 16) % k; };
  for (int i = 1; i <= 140; ++i)
    sides.push_back({i <= 60 ? "P-" + std::to_string(i) : "", i <= 60 ? "B" + std::to_string(pick(6)) : "",
                     i <= 60 ? std::to_string(1 + pick(60)) : "", i <= 60 ? std::to_string(pick(5000)) + ".5" : "",
                     i <= 60 ? std::vector<std::string>{"Yes", "No"}[pick(2)] : "", "", std::to_string(45300 + i),
                     std::vector<std::string>{"Acme", "Borex", "Celto", "Dunmore", "Evera"}[pick(5)],
                     std::to_string(pick(9000)) + ".75", std::vector<std::string>{"Open", "Paid", "Overdue"}[pick(3)],
                     std::vector<std::string>{"Yes", "No"}[pick(2)]});
  // Line totals reading their row's price and quantity: two of them deleted with the cells below
  // shifted up, whose formulas keep their text (they read outside the shifted column), so their
  // relative form changed while their value did not.
  Rows totals = {{"Item", "Price", "Qty", "Total"}};
  for (int i = 1; i <= 40; ++i) {
    const std::string r = std::to_string(i + 1);
    totals.push_back({"I-" + std::to_string(i), std::to_string(10 + i * 7 % 31), std::to_string(1 + i % 9),
                      "=B" + r + "*C" + r + "→" + std::to_string((10 + i * 7 % 31) * (1 + i % 9))});
  }
  // Seven invoices whose last date and amount move two rows down, leaving the id alone in its row.
  const Ledger seven(7);
  Rows seven_down = shifted(shifted(seven.rows, 1, 7, 2), 2, 7, 2);
  // Two Yes/No cells inserted at row 131, then a row inserted at 778 whose Yes/No continues the
  // run above it: the shift is two rectangles around the row, the second one row further down.
  Rows ledger_split = shifted(ledger.rows, 1, 131, 2);
  ledger_split.insert(ledger_split.begin() + 778, {"INV-0000", ledger.rows[776][1], "1.25"});
  // The invoice column deleted, and two cells inserted in the amounts from row 155.
  Rows ledger_no_ids = ledger.rows;
  for (auto& row : ledger_no_ids) row.erase(row.begin());
  ledger_no_ids = shifted(ledger_no_ids, 1, 155, 2);
  // Three rows of cells inserted in the Yes/No and amount columns of ten invoices, and a row
  // above them deleted: the rows pair along the invoices, which stood still.
  const Ledger ten(10);
  Rows ten_down = shifted(shifted(ten.rows, 1, 5, 3), 2, 5, 3);
  ten_down.erase(ten_down.begin() + 4);
  // The Yes/No and amount columns shifted down a row from 131, and an amount typed among them.
  Rows ledger_typed = shifted(shifted(ledger.rows, 1, 131, 1), 2, 131, 1);
  ledger_typed[500][2] = "99.99";
  Rows ledger_left = ledger.rows;
  ledger_left[40].erase(ledger_left[40].begin() + 1);
  // An owner column inserted in front of the orders, which are then shifted down two rows from
  // row 20: past the parts, rows hold only orders, and followed them.
  Rows sides_owned = sides;
  for (std::size_t r = 0; r < sides_owned.size(); ++r)
    sides_owned[r].insert(sides_owned[r].begin() + 6, r == 0 ? "Owner" : "team " + std::to_string(r % 4));
  for (std::size_t c = 6; c < 12; ++c) sides_owned = shifted(sides_owned, c, 20, 2);
  Rows sides_right = sides;
  for (std::size_t r = 54; r < 63; ++r) sides_right[r].insert(sides_right[r].begin() + 4, "");
  // Line totals and a running total beside them: a quantity deleted with the rest of its row
  // shifted left. The formulas shifted with the note now read a deleted cell, and their values
  // changed: still one block with the note, their values edits.
  Rows running = {{"Item", "Price", "Qty", "Note", "Total", "Running"}};
  for (int i = 1, sum = 0; i <= 12; ++i) {
    const std::string r = std::to_string(i + 1), above = std::to_string(i);
    const int price = 10 + i * 7 % 31, qty = 1 + i % 9;
    sum += price * qty;
    running.push_back({"I-" + std::to_string(i), std::to_string(price), std::to_string(qty), "n" + std::to_string(i),
                       "=B" + r + "*C" + r + "→" + std::to_string(price * qty),
                       (i == 1 ? "=E2" : "=F" + above + "+E" + r) + "→" + std::to_string(sum)});
  }
  Rows running_left = running;
  running_left[5] = {running[5][0], running[5][1], running[5][3], "=B6*#REF!→#REF!", "=F5+D6→#REF!"};
  running_left[6][5] = "=E6+E7→#REF!";
  for (std::size_t r = 7; r < running_left.size(); ++r)
    running_left[r][5] = running[r][5].substr(0, running[r][5].find("→")) + "→#REF!";
  const struct {
    const char* what;
    Rows old_rows, new_rows;
    Ops want;
  } cases[] = {
      {"a cell inserted in a Yes/No column of 1,500 rows",
       ledger.rows,
       shifted(ledger.rows, 1, 131, 1),
       {"MovedRect 131+1370 1+1>132,1"}},
      {"two cells inserted in it", ledger.rows, shifted(ledger.rows, 1, 131, 2), {"MovedRect 131+1370 1+1>133,1"}},
      {"a cell deleted from it", ledger.rows, shifted(ledger.rows, 1, 131, -1), {"MovedRect 132+1369 1+1>131,1"}},
      {"a cell inserted near its end", ledger.rows, shifted(ledger.rows, 1, 1490, 1), {"MovedRect 1490+11 1+1>1491,1"}},
      {"a cell inserted in the column sorted, long runs of each value",
       sorted.rows,
       shifted(sorted.rows, 1, 131, 1),
       {"MovedRect 131+1370 1+1>132,1"}},
      {"cells of three statuses shifted right", parts, parts_right, {"MovedRect 3+6 2+1>3,3"}},
      {"rows shifted right across a side table", sides, sides_right, {"MovedRect 54+9 4+7>54,5"}},
      {"cells inserted in the Yes/No column, a row inserted below them",
       ledger.rows,
       ledger_split,
       {"MovedRect 131+645 1+1>133,1", "MovedRect 776+725 1+1>779,1", "RowAdded 778"}},
      {"a column deleted, and cells inserted in the one right of the next",
       ledger.rows,
       ledger_no_ids,
       {"MovedRect 155+1346 2+1>157,1", "ColRemoved 0"}},
      {"two columns shifted down, a cell typed among them",
       ledger.rows,
       ledger_typed,
       {"MovedRect 131+1370 1+2>132,1", "Edits 1"}},
      {"cells shifted down below a row deleted", ten.rows, ten_down, {"MovedRect 5+6 1+2>7,1", "RowRemoved 4"}},
      {"a short table's last cells shifted down past its end", seven.rows, seven_down, {"MovedRect 7+1 1+2>9,1"}},
      {"line totals deleted, those below shifted up", totals, shifted(totals, 3, 10, -2), {"MovedRect 12+29 3+1>10,3"}},
      {"a column inserted in a side table, which is then shifted down",
       sides,
       sides_owned,
       {"MovedRect 20+121 6+5>22,7", "ColAdded 6"}},
      {"the last cell of a row shifted left over a deleted one", ledger.rows, ledger_left, {"MovedRect 40+1 2+1>40,1"}},
      {"a quantity deleted, the formulas right of it shifted left with the rest of its row",
       running,
       running_left,
       {"MovedRect 5+1 3+3>5,2", "Edits 9"}},
      // The moved rows' Yes/No cells, three bits alone, are the piece of the shift they carry on.
      {"rows moved down, then a cell inserted in the Yes/No column above them",
       ledger.rows,
       shifted(moved_rows(ledger.rows, 300, 3, 900), 1, 131, 1),
       {"MovedRows 300+3>900", "MovedRect 131+169 1+1>132,1", "MovedRect 303+600 1+1>301,1",
        "MovedRect 300+3 1+1>901,1", "MovedRect 903+598 1+1>904,1"}},
      {"the Yes/No column drawn again", ledger.rows, retyped.rows, {"Edits " + std::to_string(drawn_again)}},
  };
  for (const auto& [preset, config] : kPresets)
    for (const auto& c : cases) {
      const Outcome out = diff(c.old_rows, c.new_rows, config);
      EXPECT_EQ(out.ops, c.want) << c.what << " (" << preset << ")";
      EXPECT_EQ(out.rebuild, "") << c.what << " (" << preset << ")";
    }
}

// 2,000 blocks of 2 x 2 cut from a table of 4,000 distinct rows and pasted as far below it: each is
// one rectangle. (Rows looked at across both places of every block, as if shifted, once spent the
// visits that tell the pasted rows from added ones.)
TEST(RectFinder, ManyBlocksMovedFarAreEachOneRectangle) {
  constexpr std::size_t kRows = 4000;
  Rows old_rows(kRows, std::vector<std::string>(8)), new_rows(2 * kRows, std::vector<std::string>(8));
  for (std::size_t r = 0; r < kRows; ++r)
    for (std::size_t c = 0; c < 8; ++c) old_rows[r][c] = new_rows[r][c] = std::to_string(r * 8 + c + 1);
  for (std::size_t r = 0; r + 1 < kRows; r += 2)
    for (std::size_t i = 0; i < 2; ++i)
      for (std::size_t j = r / 2 % 4 * 2; j < r / 2 % 4 * 2 + 2; ++j)
        std::swap(new_rows[r + i][j], new_rows[kRows + r + i][j]);
  const Outcome out = diff(old_rows, new_rows, DiffConfig::balanced());
  const auto moved = [](const std::string& op) { return op.starts_with("MovedRect"); };
  EXPECT_EQ(out.ops.size(), kRows / 2);
  EXPECT_EQ(std::count_if(out.ops.begin(), out.ops.end(), moved), static_cast<std::ptrdiff_t>(kRows / 2));
  EXPECT_EQ(out.rebuild, "");
}

// However many cells appeared, the search runs as far as its budget goes: a column of a tall
// sheet shifted up a row, over a million cells, is one rectangle.
TEST(RectFinder, AColumnOfOverAMillionCellsShiftedUpIsOneRectangle) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "two sheets of two million cells";
#endif
  constexpr std::uint32_t n = (1u << 20) + 4096;
  Grid old_grid(n, 2), new_grid(n, 2);
  old_grid.storage = GridStorage::dense(n, 2);
  new_grid.storage = GridStorage::dense(n, 2);
  for (std::uint32_t r = 0; r < n; ++r) {
    old_grid.storage.insert(r, 0, testing::num(r + 1.0));
    old_grid.storage.insert(r, 1, testing::num(-1.0 - r));
    new_grid.storage.insert(r, 0, testing::num(r + 1.0));
    if (r + 1 < n) new_grid.storage.insert(r, 1, testing::num(-2.0 - r));
  }
  EXPECT_EQ(rects_found_in_place(old_grid, new_grid), std::vector{Where(1u, n - 1, 1u, 1u, 0u, 1u)});
}

// On a sheet whose every other cell was edited to a value the old sheet never held, the search looks
// each appeared cell up among the old contents first, and a block moved among them is still one
// rectangle: 80,000 cells appeared, of which the block's 8 alone match anything.
TEST(RectFinder, ABlockMovedAmongCellsAllEditedIsOneRectangle) {
  constexpr std::uint32_t n = 20000, w = 4;
  Grid old_grid(n, w), new_grid(n, w);
  old_grid.storage = GridStorage::dense(n, w);
  new_grid.storage = GridStorage::dense(n, w);
  const auto value = [](std::uint32_t r, std::uint32_t c) { return 10.0 * r + c + 1; };
  for (std::uint32_t r = 0; r < n; ++r)
    for (std::uint32_t c = 0; c < w; ++c) {
      old_grid.storage.insert(r, c, testing::num(value(r, c)));
      new_grid.storage.insert(r, c, testing::num(-value(r, c)));
    }
  for (std::uint32_t i = 0; i < 4; ++i)
    for (std::uint32_t j = 0; j < 2; ++j) new_grid.storage.insert(15000 + i, 1 + j, testing::num(value(100 + i, j)));
  EXPECT_EQ(rects_found_in_place(old_grid, new_grid), std::vector{Where(100u, 4u, 0u, 2u, 15000u, 1u)});
}

// A rectangle that moves only cells of rows added or removed, every other cell it covers standing
// where the pairings put it, explains nothing the pairings do not: a category repeated down a
// column matches across a row removed above and one added below at a shift of its period. One
// that takes a cell from a paired row (a key cut and pasted into the row added) moves something.
TEST(RectFinder, ARectangleMovingOnlyCellsOfLinesAddedOrRemovedMovesNothingPaired) {
  StringPool pool;
  const DiffConfig config = DiffConfig::balanced();
  // Old row 1 removed, new row 4 added; the rows between are paired a row up. Key 1 moved into
  // the row added.
  const Grid old_grid = testing::sheet_of(pool, {"1|x", "2|y", "3|x", "4|y", "5|x", "6|y"});
  const Grid new_grid = testing::sheet_of(pool, {"|x", "3|x", "4|y", "5|x", "1|y", "6|y"});
  const GridView old_view = GridView::from_grid_with_config(old_grid, config);
  const GridView new_view = GridView::from_grid_with_config(new_grid, config);
  AxisPairing rows = engine::axis_pairing::empty_pairing(6, 6);
  for (const auto& [o, n] : {std::pair{0u, 0u}, {2u, 1u}, {3u, 2u}, {4u, 3u}, {5u, 5u}})
    engine::axis_pairing::link(rows, o, n);
  const AxisPairing cols = engine::axis_pairing::by_position(2, 2);
  const auto moves = [&](const RectBlockMove& r, std::uint64_t budget) {
    WorkBudget work(budget, nullptr);
    return engine::rect_taking::moves_on_paired_lines(r, old_view, new_view, rows, cols, work);
  };
  // y x y down two rows, over the row added.
  const RectBlockMove category{.src_start_row = 1, .src_row_count = 3, .src_start_col = 1, .src_col_count = 1,
                              .dst_start_row = 2, .dst_start_col = 1, .block_hash = {}};
  const RectBlockMove key{.src_start_row = 0, .src_row_count = 1, .src_start_col = 0, .src_col_count = 1,
                          .dst_start_row = 4, .dst_start_col = 0, .block_hash = {}};
  EXPECT_FALSE(moves(category, UINT64_MAX));
  EXPECT_TRUE(moves(key, UINT64_MAX));
  EXPECT_TRUE(moves(category, 0)) << "out of work, the rectangle counts as moving";
}

}  // namespace
}  // namespace quorvane
