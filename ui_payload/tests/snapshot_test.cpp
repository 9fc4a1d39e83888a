/*
 * Tests the preview builder that decides which cells of each touched sheet go into the UI
 * snapshot. number_text and push_preview_cell turn one stored cell into value and formula texts.
 * build_workbook_snapshot draws each sheet's cells from a per-sheet cap and from one budget passed
 * by reference, so a later call for the other workbook gets only what the first call left. Book
 * stores each cell's own coordinates as its number, so positions() can check every previewed cell
 * and report the order it was taken in.
 */
#include "ui_payload/src/snapshot.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::ui_payload::snapshot {
namespace {

using sheet_ops::SheetOpGroups;

// Digits are the shortest that read back to the same double and are never in exponent form, so
// 1e21 keeps all its zeros; negative zero keeps its sign.
TEST(NumberText, ShortestDigitsAlwaysPositional) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, std::string> cases[] = {
      {1.0, "1"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {123456.789, "123456.789"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {-0.0, "-0"},
      {0.0, "0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const auto& [x, text] : cases) EXPECT_EQ(number_text(x), text) << x;
  // The extremes still fit: 309 digits, and the smallest denormal 324 places after the point.
  EXPECT_EQ(number_text(std::numeric_limits<double>::max()).size(), 309u);
  // The smallest denormal needs only the digit 5, in the 324th decimal place.
  EXPECT_EQ(number_text(std::numeric_limits<double>::denorm_min()), "0." + std::string(323, '0') + "5");
}

// Blank becomes an empty value, numbers go through number_text, text and error ids are looked up
// in the pool, and booleans print as TRUE or FALSE. A formula gains a leading '=', and a formula
// with no value gives a null value rather than an empty one.
TEST(PushPreviewCell, ValueAndFormulaTexts) {
  StringPool pool;
  const StringId text = pool.intern("a \"b\"");
  const StringId err = pool.intern("#DIV/0!");
  const StringId formula = pool.intern("SUM(A1:A3)");
  struct Case {
    Cell cell;
    std::optional<std::string> value, formula;
  };
  const Case cases[] = {
      {Cell(std::nullopt, CellValue::blank()), "", std::nullopt},
      {Cell(std::nullopt, CellValue::number(2.0)), "2", std::nullopt},
      {Cell(std::nullopt, CellValue::text(text)), "a \"b\"", std::nullopt},
      {Cell(std::nullopt, CellValue::error(err)), "#DIV/0!", std::nullopt},
      {Cell(std::nullopt, CellValue::boolean(true)), "TRUE", std::nullopt},
      {Cell(std::nullopt, CellValue::boolean(false)), "FALSE", std::nullopt},
      {Cell(formula, std::nullopt), std::nullopt, "=SUM(A1:A3)"},
      {Cell(formula, CellValue::number(6)), "6", "=SUM(A1:A3)"},
  };
  for (const Case& c : cases) {
    std::vector<PreviewCell> cells;
    push_preview_cell(cells, pool, 4, 7, c.cell);
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0], (PreviewCell{4, 7, c.value, c.formula}));
  }
}

// A workbook of named sheets in one pool; cells hold their own coordinates as numbers
// (row * 1000 + col), so a preview shows which cells it took.
class Book {
 public:
  // More than eight sheets would reallocate the vector and leave earlier references dangling; no
  // test here adds more than three.
  Book() { sheets.reserve(8); }  // add() hands out references that must stay valid
  Sheet& add(const std::string& name, std::uint32_t nrows, std::uint32_t ncols) {
    Sheet& s = sheets.emplace_back();
    s.name = pool.intern(name);
    s.grid = Grid(nrows, ncols);
    return s;
  }
  // Cell (5, 1) holds 5001, which positions() then expects as the text "5001".
  static void fill(Sheet& s, std::uint32_t row, std::uint32_t col) {
    s.grid.insert_cell(row, col, Cell(std::nullopt, CellValue::number(row * 1000.0 + col)));
  }
  static void fill_all(Sheet& s) {
    for (std::uint32_t r = 0; r < s.grid.nrows; ++r)
      for (std::uint32_t c = 0; c < s.grid.ncols; ++c) fill(s, r, c);
  }
  // A name missing from the pool fails the test and yields id 0.
  StringId id(const std::string& name) {
    StringId out = 0;
    EXPECT_TRUE(pool.find(name, out));
    return out;
  }

  StringPool pool;
  std::vector<Sheet> sheets;
};

// Fails the test for any cell whose value text does not match its own coordinates, then returns
// the positions in preview order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> positions(const SheetSnapshot& s) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const PreviewCell& c : s.cells) {
    EXPECT_EQ(c.value, number_text(c.row * 1000.0 + c.col));
    out.emplace_back(c.row, c.col);
  }
  return out;
}

// Every operation is filed under the one given sheet name, whatever sheet index it carries.
SheetOpGroups group(const std::string& name, const std::vector<DiffOp>& ops) {
  SheetOpGroups g;
  for (const DiffOp& op : ops) g[name].push_back(sheet_ops::sheet_op(op));
  return g;
}

// Untouched is not in the touched list, so it gets no snapshot. With no operations and a sheet far
// below the cap, every stored cell is shown. The budget drops by four, from 100 to 96, and the
// 0-by-0 sheet still gets an entry, with no cells and no note.
TEST(WorkbookSnapshot, UntouchedSheetsAreLeftOutAndSmallSheetsShownWholeRowMajor) {
  Book book;
  Sheet& a = book.add("A", 10, 10);
  book.add("Untouched", 3, 3);
  Sheet& c = book.add("C", 0, 0);
  // Sparse storage filled out of order still previews row-major.
  for (auto [r, col] : {std::pair{5u, 1u}, {0u, 9u}, {5u, 0u}, {2u, 3u}}) Book::fill(a, r, col);
  const std::vector<DiffOp> ops;
  std::uint64_t budget = 100;
  const auto snaps = build_workbook_snapshot(book.sheets, book.pool, {book.id("A"), book.id("C")}, {}, {}, budget);
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(snaps[0].name, "A");
  EXPECT_EQ(positions(snaps[0]),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 9}, {2, 3}, {5, 0}, {5, 1}}));
  EXPECT_EQ(snaps[0].included_cells, 4u);
  EXPECT_EQ(snaps[0].total_non_empty_cells, 4u);
  EXPECT_FALSE(snaps[0].truncated);
  EXPECT_FALSE(snaps[0].note.has_value());
  EXPECT_EQ(snaps[1], (SheetSnapshot{"C", 0, 0, {}, false, 0, 0, std::nullopt}));
  EXPECT_EQ(budget, 96u);
  (void)c;
}

TEST(WorkbookSnapshot, SharedBudgetAcrossSheetsAndWorkbooks) {
  // Real caps: a 50,000-cell sheet fits whole; the old side leaves exactly 50,000 of the budget,
  // so a 60,000-cell new sheet gets a limit of 50,000 and everything after it gets nothing.
  Book old_book;
  for (const char* name : {"S1", "S2", "S3"}) Book::fill_all(old_book.add(name, 250, 200));  // 50,000 each
  std::uint64_t budget = kPreviewBudget;
  // Id 0 names no sheet in this book, so it adds no snapshot.
  const std::vector<StringId> old_touched = {0, 1, 2, 3};  // ids of "", S1, S2, S3
  const auto old_snaps = build_workbook_snapshot(old_book.sheets, old_book.pool, old_touched, {}, {}, budget);
  ASSERT_EQ(old_snaps.size(), 3u);
  for (const SheetSnapshot& s : old_snaps) {
    EXPECT_EQ(s.included_cells, 50000u);
    EXPECT_FALSE(s.note.has_value());
  }
  // Three sheets of 50,000 leave 50,000, so kPreviewBudget starts at 200,000.
  EXPECT_EQ(budget, 50000u);

  Book new_book;
  Book::fill_all(new_book.add("Big", 300, 200));  // 60,000
  Book::fill(new_book.add("Late", 5, 5), 0, 0);
  new_book.add("Empty", 5, 5);
  const std::vector<StringId> new_touched = {1, 2, 3};
  const auto new_snaps = build_workbook_snapshot(new_book.sheets, new_book.pool, new_touched, {}, {}, budget);
  ASSERT_EQ(new_snaps.size(), 3u);
  // Only sheet operations (none here): the first 50,000 cells in row-major order.
  EXPECT_EQ(new_snaps[0].included_cells, 50000u);
  // 50,000 cells over 200 columns fill rows 0 to 249 exactly.
  EXPECT_EQ(new_snaps[0].cells.back().row, 249u);
  EXPECT_EQ(new_snaps[0].note, "Preview limited: showing 50000 of 60000 non-empty cells.");
  // With the budget used up, a sheet that has a cell is marked truncated with its own note; the
  // sheet with no cells is not truncated.
  EXPECT_TRUE(new_snaps[1].truncated);
  EXPECT_TRUE(new_snaps[1].cells.empty());
  EXPECT_EQ(new_snaps[1].note, "Preview limited: snapshot budget reached.");
  EXPECT_FALSE(new_snaps[2].truncated);
  EXPECT_FALSE(new_snaps[2].note.has_value());
  EXPECT_EQ(budget, 0u);
}

struct PartialCase {
  const char* what;
  std::uint32_t nrows, ncols;
  std::vector<DiffOp> ops;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;  // previewed positions in order
};

// Lists an inclusive block row by row; rect(9, 11, 4, 6) is the 3-by-3 block around (10, 5).
std::vector<std::pair<std::uint32_t, std::uint32_t>> rect(std::uint32_t r0, std::uint32_t r1, std::uint32_t c0,
                                                          std::uint32_t c1) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (std::uint32_t r = r0; r <= r1; ++r)
    for (std::uint32_t c = c0; c <= c1; ++c) out.emplace_back(r, c);
  return out;
}

// Appends each list in argument order through a comma fold, keeping duplicates.
template <class... Parts>
std::vector<std::pair<std::uint32_t, std::uint32_t>> concat(Parts... parts) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  (out.insert(out.end(), parts.begin(), parts.end()), ...);
  return out;
}

// Each operation's cells widen by one on every side and are clipped to the sheet: the edit at (10,
// 5) gives rows 9 to 11 and columns 4 to 6. A row operation spans columns 0 to 79, so a row added
// at 0 gives rows 0 to 1 and columns 0 to 80. A column operation spans rows 0 to 199, so removing
// column 3 gives rows 0 to 200 and columns 2 to 4.
TEST(WorkbookSnapshot, PartialPreviewRegionsOfFullSheets) {
  // Every position holds a cell and the limit (cap 5,000) is below the cell count, so the widened
  // regions are probed one by one, region by region, and positions met twice are taken once.
  const std::vector<PartialCase> cases = {
      {"edited cell", 200, 40, {DiffOp::CellEdited{0, {10, 5}, {}, {}, FormulaDiffResult::Unknown, {}}}, rect(9, 11, 4, 6)},
      {"row at the top covers the column window plus context",
       20,
       300,
       {DiffOp::RowAdded{0, 0, {}}},
       rect(0, 1, 0, 80)},
      {"column covers the row window plus context", 1000, 10, {DiffOp::ColumnRemoved{0, 3, {}}}, rect(0, 200, 2, 4)},
      {"overlapping regions keep the first region's order",
       200,
       40,
       {DiffOp::CellEdited{0, {20, 20}, {}, {}, FormulaDiffResult::Unknown, {}},
        DiffOp::CellEdited{0, {19, 19}, {}, {}, FormulaDiffResult::Unknown, {}}},
       concat(rect(19, 21, 19, 21), rect(18, 18, 18, 20),
              std::vector<std::pair<std::uint32_t, std::uint32_t>>{{19, 18}, {20, 18}})},
      {"row move source then destination, clipped to the sheet",
       2000,
       3,
       {DiffOp::BlockMovedRows{0, 2, 2, 1998, {}}},
       concat(rect(1, 4, 0, 2), rect(1997, 1999, 0, 2))},
      {"rectangle replaced", 200, 40, {DiffOp::RectReplaced{0, 3, 2, 4, 2}}, rect(2, 5, 3, 6)},
      {"operations outside the grid give no region: walk from the top",
       200,
       40,
       {DiffOp::CellEdited{0, {500, 1}, {}, {}, FormulaDiffResult::Unknown, {}}, DiffOp::RowAdded{0, 200, {}},
        DiffOp::BlockMovedRows{0, 1, 0, 1, {}}},
       rect(0, 124, 0, 39)},
  };
  // In the overlap case the second block, rows and columns 18 to 20, adds only row 18 plus column
  // 18 of rows 19 and 20. The move carries rows 2 to 3 to rows 1998 to 1999, and the widened end
  // 2000 is clipped to 1999. The replaced rectangle is rows 3 to 4 by columns 4 to 5. Out-of-grid
  // edits, a row added at 200 and a move of zero rows give no region, so 5,000 cells over 40
  // columns fill rows 0 to 124.
  for (const PartialCase& c : cases) {
    SCOPED_TRACE(c.what);
    Book book;
    Book::fill_all(book.add("S", c.nrows, c.ncols));
    const SheetOpGroups groups = group("S", c.ops);
    SnapshotCaps caps;
    caps.max_cells_per_sheet = 5000;
    std::uint64_t budget = kPreviewBudget;
    const auto snaps = build_workbook_snapshot(book.sheets, book.pool, {book.id("S")}, groups, caps, budget);
    ASSERT_EQ(snaps.size(), 1u);
    EXPECT_EQ(positions(snaps[0]), c.expected);
    EXPECT_EQ(snaps[0].included_cells, c.expected.size());
    // Every position holds a cell, so the total in the note is rows times columns.
    const std::uint64_t total = std::uint64_t{c.nrows} * c.ncols;
    EXPECT_EQ(snaps[0].note, "Preview limited: showing " + std::to_string(c.expected.size()) + " of " +
                                 std::to_string(total) + " non-empty cells.");
    EXPECT_EQ(budget, kPreviewBudget - c.expected.size());
  }
}

TEST(WorkbookSnapshot, SparseSheetWalksStoredCellsInsideRegionsRowMajor) {
  // Few stored cells under large regions (area above the cell count): the stored cells are walked
  // row-major and kept when any region holds them. Checked against a direct test of every region.
  // On the wide sheet one edit far to the right puts the column bounds too far apart to index
  // directly.
  for (const std::uint32_t width : {300u, 200000u}) {
    SCOPED_TRACE(width);
    std::mt19937 rng(7);
    Book book;
    Sheet& s = book.add("S", 3000, width);
    std::set<std::pair<std::uint32_t, std::uint32_t>> stored;
    while (stored.size() < 2000) stored.emplace(rng() % 3000, rng() % 300);
    if (width > 300) stored.emplace(5, 150000);
    for (auto [r, c] : stored) Book::fill(s, r, c);
    ASSERT_TRUE(s.grid.storage.is_sparse());

    std::vector<DiffOp> ops;
    for (int i = 0; i < 40; ++i) {
      switch (rng() % 4) {
        case 0: ops.push_back(DiffOp::RowAdded{0, static_cast<std::uint32_t>(rng() % 3000), {}}); break;
        case 1: ops.push_back(DiffOp::ColumnAdded{0, static_cast<std::uint32_t>(rng() % 300), {}}); break;
        case 2:
          ops.push_back(DiffOp::RectReplaced{0, static_cast<std::uint32_t>(rng() % 3000), 300,
                                             static_cast<std::uint32_t>(rng() % 300), 30});
          break;
        default:
          ops.push_back(DiffOp::CellEdited{
              0, {static_cast<std::uint32_t>(rng() % 3000), static_cast<std::uint32_t>(rng() % 300)}, {}, {}, {}, {}});
      }
    }
    if (width > 300) ops.push_back(DiffOp::CellEdited{0, {5, 150000}, {}, {}, {}, {}});
    // Each operation's region worked out by hand and widened by one: [r0, r1] x [c0, c1].
    std::vector<std::array<std::uint32_t, 4>> regions;
    // Mirrors the builder's widening: one cell of context on each side, clipped to row 2999 and to
    // column width - 1.
    auto widened = [&](std::uint32_t r0, std::uint32_t r1, std::uint32_t c0, std::uint32_t c1) {
      regions.push_back(
          {r0 == 0 ? 0 : r0 - 1, std::min(2999u, r1 + 1), c0 == 0 ? 0 : c0 - 1, std::min(width - 1, c1 + 1)});
    };
    for (const DiffOp& op : ops) {
      // Row operations use columns 0 to 79 and column operations use rows 0 to 199, as in the
      // partial cases; a replaced rectangle is 300 rows by 30 columns.
      if (auto* k = op.get_if<DiffOp::RowAdded>()) widened(k->row_idx, k->row_idx, 0, 79);
      if (auto* k = op.get_if<DiffOp::ColumnAdded>()) widened(0, 199, k->col_idx, k->col_idx);
      if (auto* k = op.get_if<DiffOp::RectReplaced>())
        widened(k->start_row, std::min(2999u, k->start_row + 299), k->start_col,
                std::min(width - 1, k->start_col + 29));
      if (auto* k = op.get_if<DiffOp::CellEdited>()) widened(k->addr.row, k->addr.row, k->addr.col, k->addr.col);
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;
    // The set iterates row-major, and a cell held by several regions is kept once.
    for (auto [r, c] : stored) {
      for (const auto& g : regions) {
        if (r >= g[0] && r <= g[1] && c >= g[2] && c <= g[3]) {
          expected.emplace_back(r, c);
          break;
        }
      }
    }
    ASSERT_GT(expected.size(), 10u);

    const SheetOpGroups groups = group("S", ops);
    SnapshotCaps caps;
    caps.max_cells_per_sheet = 1000;
    std::uint64_t budget = kPreviewBudget;
    const auto snaps = build_workbook_snapshot(book.sheets, book.pool, {book.id("S")}, groups, caps, budget);
    ASSERT_EQ(snaps.size(), 1u);
    // The cap of 1000 ends the walk after the first 1000 kept cells.
    if (expected.size() > 1000) expected.resize(1000);
    EXPECT_EQ(positions(snaps[0]), expected);
  }
}

TEST(WorkbookSnapshot, PartialPreviewStopsAtTheLimit) {
  Book book;
  Book::fill_all(book.add("S", 50, 50));
  const std::vector<DiffOp> ops = {DiffOp::RowAdded{0, 10, {}}, DiffOp::RowAdded{0, 30, {}}};
  const SheetOpGroups groups = group("S", ops);
  SnapshotCaps caps;
  // The cap of 100 is below the budget of 120, so the cap sets the limit.
  caps.max_cells_per_sheet = 100;
  std::uint64_t budget = 120;
  const auto snaps = build_workbook_snapshot(book.sheets, book.pool, {book.id("S")}, groups, caps, budget);
  // The first region (rows 9 to 11, all 50 columns) gives 150 positions; the limit of 100 ends
  // the walk inside its second row.
  EXPECT_EQ(positions(snaps[0]), rect(9, 10, 0, 49));
  // Only the 100 taken cells are charged, leaving 20; the region around row 30 is never reached.
  EXPECT_EQ(budget, 20u);
}

}  // namespace
}  // namespace quorvane::ui_payload::snapshot
