// Every report must be exact: starting from OLD, applying the report's operations gives NEW cell
// for cell, and no operation repeats. Checked on random sheet pairs changed the way users change
// them, under every preset, on the collecting and the streaming road of the workbook diff.
#include <gtest/gtest.h>
#include <optional>
#include <tuple>

#include "core/src/engine/workbook_diff.hpp"

#include "core/tests/support/engine_fixture.hpp"
#include "core/tests/support/grid_changes.hpp"
#include "core/tests/support/rebuild.hpp"
#include "core/tests/support/rows_diff.hpp"

namespace quorvane {
namespace {

using testing::ChangedPair;
using testing::check_rebuild;
using testing::grid_text;
using testing::ops_text;
using testing::SeededChoices;

struct Preset {
  const char* name;
  DiffConfig config;
};

const Preset kPresets[] = {
    {"fastest", DiffConfig::fastest()},
    {"balanced", DiffConfig::balanced()},
    {"most_precise", DiffConfig::most_precise()},
};

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "  " + l + "\n";
  return out;
}

// The whole story of a failing case: the steps, both grids and the operations.
std::string failure(const std::string& why, const ChangedPair& pair, const StringPool& pool,
                    const std::vector<DiffOp>& ops) {
  return why + "\nsteps: " + pair.steps + "\nops:\n" + joined(ops_text(ops)) + "OLD:\n" +
         grid_text(pair.old_grid, pool) + "NEW:\n" + grid_text(pair.new_grid, pool);
}

// Runs one pair through both roads of the workbook diff and checks the rebuild; "" when exact.
std::string check_pair(const ChangedPair& pair, StringPool& pool, const DiffConfig& config) {
  Workbook old_book, new_book;
  const StringId name = pool.intern("Sheet1");
  old_book.sheets.push_back(Sheet{pair.old_grid, 1, name, SheetKind::Worksheet});
  new_book.sheets.push_back(Sheet{pair.new_grid, 1, name, SheetKind::Worksheet});
  const auto report = engine::workbook_diff::try_diff_workbooks(old_book, new_book, pool, config);
  if (!report) return "diff failed: " + report.error().display();
  if (!report->warnings.empty()) return failure("warning: " + report->warnings.front(), pair, pool, report->ops);
  testing::TestSink streamed;
  const auto summary =
      engine::workbook_diff::diff_workbooks_to_sink(old_book, new_book, pool, config, streamed, nullptr);
  if (!summary) return "streaming diff failed: " + summary.error().display();
  if (ops_text(streamed.ops) != ops_text(report->ops))
    return failure("the streaming road differs from the collecting road:\n" + joined(ops_text(streamed.ops)), pair,
                   pool, report->ops);
  if (const std::string why = check_rebuild(pair.old_grid, pair.new_grid, report->ops, &pool); !why.empty())
    return failure(why, pair, pool, report->ops);
  return "";
}

// Runs `seeds` pairs of the generator under every preset; reports at most three failures a preset.
template <class Generate>
void expect_exact_on_random_pairs(Generate generate, std::uint64_t seeds) {
  for (const Preset& preset : kPresets) {
    int failures = 0;
    for (std::uint64_t seed = 1; seed <= seeds && failures < 3; ++seed) {
      StringPool pool;
      SeededChoices choices(seed);
      const ChangedPair pair = generate(choices, pool);
      if (const std::string why = check_pair(pair, pool, preset.config); !why.empty()) {
        ++failures;
        ADD_FAILURE() << preset.name << ", seed " << seed << ": " << why.substr(0, 40000);
      }
    }
  }
}

TEST(Exactness, RandomPairsRebuildUnderEveryPreset) { expect_exact_on_random_pairs(testing::random_changed_pair, 400); }

TEST(Exactness, LongSheetsRebuildUnderEveryPreset) {
  expect_exact_on_random_pairs(testing::random_long_changed_pair, 40);
  // Up to 2,000 rows, some a block of rows repeated down the sheet, after steps of up to 150 rows.
  expect_exact_on_random_pairs(
      [](testing::Choices& choices, StringPool& pool) { return testing::long_changed_pair(choices, choices, pool); },
      20);
}

TEST(Exactness, ShuffledBlocksOfFewValuesRebuild) {
  for (const Preset& preset : kPresets) {
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
      StringPool pool;
      SeededChoices choices(seed);
      const ChangedPair pair = testing::shuffled_blocks_pair(choices, pool);
      const std::string why = check_pair(pair, pool, preset.config);
      EXPECT_EQ(why, "") << preset.name << ", seed " << seed;
      if (!why.empty()) break;
    }
  }
}

// A rows x cols sheet of distinct texts; `hole` (row, col) left empty when given.
Grid distinct_texts(StringPool& pool, std::uint32_t rows, std::uint32_t cols,
                    std::optional<std::pair<std::uint32_t, std::uint32_t>> hole = std::nullopt) {
  Grid g(rows, cols);
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < cols; ++c)
      if (!hole || *hole != std::pair{r, c})
        g.insert_cell(
            r, c, Cell(std::nullopt, CellValue::text(pool.intern("r" + std::to_string(r) + "c" + std::to_string(c)))));
  return g;
}

// The new sheet with the cells of `cells` set (a missing value clears the cell).
Grid with_cells(Grid g, std::initializer_list<std::tuple<std::uint32_t, std::uint32_t, std::optional<Cell>>> cells) {
  Grid out(g.nrows, g.ncols);
  g.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
    for (const auto& [rr, cc, v] : cells)
      if (rr == r && cc == c) return;
    out.insert_cell(r, c, cell);
  });
  for (const auto& [r, c, v] : cells)
    if (v) out.insert_cell(r, c, *v);
  return out;
}

std::vector<DiffOp> sheet_ops(const Grid& a, const Grid& b, StringPool& pool, const DiffConfig& config) {
  Workbook old_book, new_book;
  const StringId name = pool.intern("Sheet1");
  old_book.sheets.push_back(Sheet{a, 1, name, SheetKind::Worksheet});
  new_book.sheets.push_back(Sheet{b, 1, name, SheetKind::Worksheet});
  auto report = engine::workbook_diff::try_diff_workbooks(old_book, new_book, pool, config);
  EXPECT_TRUE(report.has_value());
  return report ? report->ops : std::vector<DiffOp>{};
}

TEST(Exactness, ACellMovedWithinItsRowIsReported) {
  // The third row's C value moves to the empty D cell: the row keeps its signature, so only the
  // columns of its cells tell the rows apart. Small, wide enough for the preflight, and after a
  // column was deleted (rows whose cells keep their order are compared, not trusted).
  for (const std::uint32_t rows : {6u, 300u, 6000u}) {
    for (const bool delete_column : {false, true}) {
      StringPool pool;
      const Grid a = distinct_texts(pool, rows, 4, std::pair{2u, 3u});
      const Cell moved = *a.get(2, 2);
      Grid b = with_cells(a, {{2, 2, std::nullopt}, {2, 3, moved}});
      if (delete_column) {
        Grid narrower(b.nrows, 3);
        b.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
          if (c != 0) narrower.insert_cell(r, c - 1, cell);
        });
        b = std::move(narrower);
      }
      for (const Preset& preset : kPresets) {
        const std::vector<DiffOp> ops = sheet_ops(a, b, pool, preset.config);
        EXPECT_FALSE(ops.empty()) << rows << " rows, " << preset.name;
        EXPECT_EQ(check_rebuild(a, b, ops, &pool), "")
            << rows << " rows, column deleted " << delete_column << ", " << preset.name << "\n"
            << joined(ops_text(ops));
      }
    }
  }
}

// Found by fuzzing: rows put back in place under a block moved one row up, while rows far
// below them paired with rows above them (a pair crossing the stretch from outside it). The
// reading was told without the move those crossing rows needed, and lost cells.
TEST(Exactness, RowsPutBackInPlaceNeverCrossPairsAroundThem) {
  ChangedPair pair;
  pair.steps = "fuzz finding, reduced";
  pair.old_grid = testing::grid_of({{0, 0, 0, 0, 0},
                                    {0, 0, 0, 7, 0},
                                    {0, 8, 6, 0, 0},
                                    {9, 0, 0, 0, 1},
                                    {10, 10, 10, 10, 0},
                                    {10, 10, 10, 10, 10},
                                    {10, 0, 11, 2, 3},
                                    {20, 20, 20, 20, 20}},
                                   5);
  pair.new_grid = testing::grid_of({{0, 0, 0, 0, 0, 0, 0, 0},
                                    {20, 20, 20, 20, 20, 0, 0, 0},
                                    {0, 10, 10, 10, 0, 0, 0, 0},
                                    {10, 10, 10, 10, 0, 0, 0, 0},
                                    {10, 10, 10, 10, 0, 0, 0, 0}},
                                   8);
  for (const Preset& preset : kPresets) {
    StringPool pool;
    EXPECT_EQ(check_pair(pair, pool, preset.config), "") << preset.name;
  }
}

// Found by fuzzing: the rebuild check read a formula that a sort carried to another row as if it
// stood still, where the sort re-bases it as if copied there.
TEST(Exactness, TheRebuildReadsASortedFormulaWhereItLands) {
  StringPool pool;
  const Grid a = testing::grid_of_rows(pool, {{"10", ""}, {"20", "=A1"}, {"30", "=A2"}});
  const Grid sorted = testing::grid_of_rows(pool, {{"10", ""}, {"30", "=A1"}, {"20", "=A2"}});
  const Grid kept = testing::grid_of_rows(pool, {{"10", ""}, {"30", "=A2"}, {"20", "=A1"}});
  const std::vector<DiffOp> ops = {DiffOp(DiffOp::BlockMovedRows{0, 2, 1, 1, std::nullopt})};
  EXPECT_EQ(check_rebuild(a, sorted, ops, &pool), "");
  // Kept word for word, the moved formulas read other rows: the report must tell them.
  EXPECT_NE(check_rebuild(a, kept, ops, &pool), "");
}

TEST(Exactness, EqualCellsMakeNoMoveAndHideNoEdit) {
  struct Case {
    const char* what;
    Grid old_grid, new_grid;
    std::vector<std::string> expected;  // under every preset
  };
  // A dense 10 x 6 table of small numbers, zeros included, with three ordinary edits.
  Grid table(10, 6);
  for (std::uint32_t r = 0; r < 10; ++r)
    for (std::uint32_t c = 0; c < 6; ++c) table.insert_cell(r, c, testing::num((r * 7 + c * 3) % 13));
  table.insert_cell(2, 1, testing::num(0));
  table.insert_cell(5, 3, testing::num(7));
  table.insert_cell(8, 4, testing::num(11));
  const Grid edited = with_cells(table, {{2, 1, testing::num(5)}, {5, 3, testing::num(0)}, {8, 4, testing::num(12)}});
  // A 3 x 3 sheet with only its diagonal filled, each diagonal cell edited.
  const Grid diagonal = testing::grid_of({{1, 0, 0}, {0, 2, 0}, {0, 0, 3}});
  const Grid diagonal_edited = testing::grid_of({{4, 0, 0}, {0, 5, 0}, {0, 0, 6}});
  const Case cases[] = {
      {"three edits in a table of repeated small values",
       table,
       edited,
       {"Edit 2,1 0->5 unchanged", "Edit 5,3 7->0 unchanged", "Edit 8,4 11->12 unchanged"}},
      {"an edited diagonal",
       diagonal,
       diagonal_edited,
       {"Edit 0,0 1->4 unchanged", "Edit 1,1 2->5 unchanged", "Edit 2,2 3->6 unchanged"}},
  };
  for (const Case& c : cases)
    for (const Preset& preset : kPresets) {
      StringPool pool;
      EXPECT_EQ(ops_text(sheet_ops(c.old_grid, c.new_grid, pool, preset.config)), c.expected)
          << c.what << ", " << preset.name;
    }
}

TEST(Exactness, AMovedColumnIsComparedWithItsSource) {
  // Column B moves after D with its 8 cells in reverse order: not the same column moved.
  StringPool pool;
  const Grid a = distinct_texts(pool, 8, 5);
  Grid b(8, 5);
  const std::uint32_t from[] = {0, 2, 3, 1, 4};
  for (std::uint32_t r = 0; r < 8; ++r)
    for (std::uint32_t c = 0; c < 5; ++c) b.insert_cell(r, c, *a.get(from[c] == 1 ? 7 - r : r, from[c]));
  for (const Preset& preset : kPresets) {
    const std::vector<DiffOp> ops = sheet_ops(a, b, pool, preset.config);
    EXPECT_EQ(check_rebuild(a, b, ops, &pool), "") << preset.name << "\n" << joined(ops_text(ops));
    EXPECT_GT(ops.size(), 1u) << preset.name;
  }
}

// An added line brings NEW's cells and a removed one takes OLD's away: no other operation may
// touch a cell of one. The check refuses such reports, and the engine makes none: OLD A1=0 B1=0,
// C4:D4 "F", A6:B6 0 against NEW A1=0 B1=0, B2:D2 "F", C3:E3 0 once edited E3 beside column E
// added.
TEST(Exactness, NoOperationTouchesAnAddedOrRemovedLine) {
  StringPool pool;
  const Cell f(std::nullopt, CellValue::text(pool.intern("F")));
  Grid a(6, 4), b(3, 5);
  for (const auto& [r, c] : {std::pair{0u, 0u}, {0u, 1u}, {5u, 0u}, {5u, 1u}}) a.insert_cell(r, c, testing::num(0));
  a.insert_cell(3, 2, f);
  a.insert_cell(3, 3, f);
  for (const auto& [r, c] : {std::pair{0u, 0u}, {0u, 1u}, {2u, 2u}, {2u, 3u}, {2u, 4u}})
    b.insert_cell(r, c, testing::num(0));
  for (const std::uint32_t c : {1u, 2u, 3u}) b.insert_cell(1, c, f);
  for (const Preset& preset : kPresets) {
    const std::vector<DiffOp> ops = sheet_ops(a, b, pool, preset.config);
    EXPECT_EQ(check_rebuild(a, b, ops, &pool), "") << preset.name << "\n" << joined(ops_text(ops));
  }

  // Reports that count a cell twice.
  const StringId sheet = pool.intern("Sheet1");
  const Grid old_rows = testing::grid_of({{1, 2}, {3, 4}}), new_rows = testing::grid_of({{1, 2, 9}, {5, 6}});
  const DiffOp lines[] = {DiffOp::RowAdded{sheet, 1, std::nullopt}, DiffOp::RowRemoved{sheet, 1, std::nullopt},
                          DiffOp::ColumnAdded{sheet, 2, std::nullopt}};
  const struct {
    const char* what;
    DiffOp op;
    const char* refused;
  } reports[] = {
      {"an edit in an added row",
       DiffOp::CellEdited{sheet, CellAddress{1, 0}, CellSnapshot{CellAddress{1, 0}, CellValue::number(5), std::nullopt},
                          CellSnapshot{CellAddress{1, 0}, CellValue::number(5), std::nullopt},
                          FormulaDiffResult::Unchanged, {}},
       "cell edit in an added line"},
      {"a rectangle cut from a removed row", DiffOp::BlockMovedRect{sheet, 1, 1, 0, 2, 0, 0, std::nullopt},
       "moved rectangle cut from a removed line"},
  };
  for (const auto& r : reports) {
    std::vector<DiffOp> ops(std::begin(lines), std::end(lines));
    ops.push_back(r.op);
    EXPECT_NE(check_rebuild(old_rows, new_rows, ops).find(r.refused), std::string::npos) << r.what;
  }
}

}  // namespace
}  // namespace quorvane
