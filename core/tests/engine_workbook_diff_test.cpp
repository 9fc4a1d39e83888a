/*
 * Checks how diff_workbooks pairs the sheets of two workbooks (by name, then by agreeing contents,
 * then by shared id), what operations it reports for each pair, and how limits, errors, a
 * streaming sink and thread counts affect the report. Books holds both workbooks over one
 * StringPool and renders each operation as a short text, so a case compares plain string lists
 * with the report. The grid makers (orders, ledger, budget, raised, stacked) draw from seeded
 * std::mt19937 generators, so every run builds the same cells and the expectations stay fixed.
 * Several tests diff a renamed sheet and also the same two grids under one name, and require the
 * renamed report to carry the rename plus exactly the other report's operations.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <tbb/global_control.h>

#include "core/src/engine/sheet_likeness.hpp"
#include "core/src/engine/workbook_diff.hpp"

#include "core/tests/support/engine_fixture.hpp"
#include "core/tests/support/rebuild.hpp"

namespace quorvane {
namespace {

namespace wd = engine::workbook_diff;
using testing::grid_of;
using testing::letter_rows;
using testing::num;
using testing::op_text;
using testing::ProgressLog;
using Ops = std::vector<std::string>;
using Texts = std::vector<std::string>;

// Workbooks whose texts live in one pool, as both sides of a comparison do.
struct Books {
  // Both workbooks intern their names here and every diff call gets this pool; the case loop
  // expects report.strings to equal its whole table.
  StringPool pool;
  Workbook old_book, new_book;

  void add(Workbook& book, std::string_view name, std::optional<std::uint32_t> id, Grid grid = letter_rows("AB"),
           SheetKind kind = SheetKind::Worksheet) {
    // Sheet takes grid, id, interned name and kind in that order; the name goes through the shared
    // pool so described can resolve ids from either book.
    book.sheets.push_back(Sheet{std::move(grid), id, pool.intern(name), kind});
  }
  // Unless a case says otherwise, a sheet has no id, the default letter grid and the Worksheet
  // kind, so most cases give only a name and an id.
  void old_sheet(std::string_view name, std::optional<std::uint32_t> id = std::nullopt, Grid grid = letter_rows("AB"),
                 SheetKind kind = SheetKind::Worksheet) {
    add(old_book, name, id, std::move(grid), kind);
  }
  void new_sheet(std::string_view name, std::optional<std::uint32_t> id = std::nullopt, Grid grid = letter_rows("AB"),
                 SheetKind kind = SheetKind::Worksheet) {
    add(new_book, name, id, std::move(grid), kind);
  }

  // "+ name", "- name", "name1 > name2" for sheet operations, "name: op" for grid operations.
  Ops described(const std::vector<DiffOp>& ops) const {
    Ops out;
    // Resolves a StringId through the same pool the workbooks used and copies the text out.
    const auto name = [&](StringId id) { return std::string(pool.resolve(id)); };
    for (const DiffOp& op : ops) {
      out.push_back(std::visit(
          [&](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, DiffOp::SheetAdded>) return "+ " + name(x.sheet);
            if constexpr (std::is_same_v<T, DiffOp::SheetRemoved>) return "- " + name(x.sheet);
            // The part in brackets is the operation's own sheet field, which in every expected
            // list below is the new name.
            if constexpr (std::is_same_v<T, DiffOp::SheetRenamed>)
              return name(x.from) + " > " + name(x.to) + " (" + name(x.sheet) + ")";
            // Any other payload with a sheet field is a grid operation and gets the sheet's name
            // in front; payloads without one are rendered by op_text alone.
            if constexpr (requires { x.sheet; }) return name(x.sheet) + ": " + op_text(op);
            return op_text(op);
          },
          op.payload));
    }
    return out;
  }
};

// Puts -1 at row 1, column 0 of a copy, which the cases expect as a single "Edit 1,0 ...->-1" on
// the paired sheet.
Grid edited(Grid g) {
  g.storage.insert(1, 0, num(-1));
  return g;
}

// Eight orders under a header: an id, an item of its own and a paid flag of two values (1, 2). The
// edited version has a column inserted at C (a header and a mark in three rows, 7) and two cells
// typed (5): an item, and a flag beyond the new column.
Grid orders(bool edited) {
  // Row 0 is the header 101, 102, 103; data row r+1 holds the id 1000+r and the item 2000+r.
  std::vector<std::vector<double>> rows{{101, 102, 103}};
  // The flag is 1 for r = 0, 1, 4, 5 and 2 for r = 2, 3, 6, 7, so the flag column repeats only two
  // values.
  for (double r = 0; r < 8; ++r) rows.push_back({1000 + r, 2000 + r, r == 0 || r == 1 || r == 4 || r == 5 ? 1.0 : 2.0});
  if (!edited) return grid_of(rows);
  // The new column lands at index 2: 104 in the header, 7 in rows 2, 5 and 8 (r % 3 == 2), 0
  // elsewhere, which shifts the flag to column 3.
  for (std::size_t r = 0; r < rows.size(); ++r) rows[r].insert(rows[r].begin() + 2, r == 0 ? 104 : r % 3 == 2 ? 7 : 0);
  // Row 2 is data r = 1, so its item 2001 becomes 5, the expected "Edit 2,1 2001->5".
  rows[2][1] = 5;
  // Row 3 is data r = 2 with flag 2, now in column 3 after the insertion, giving "Edit 3,3 2->5".
  rows[3][3] = 5;
  return grid_of(rows);
}

// Sheets pair by name whatever their ids (programs renumber ids on save); among the sheets left,
// contents that agree tell renames, then shared ids, as long as the ids followed their sheets or
// the sheets hold no cells.
TEST(WorkbookDiff, PairsSheetsByNameThenContentThenId) {
  // A case's expected ops are compared in order with the described report, and its warnings
  // exactly; complete must be true just when warnings is empty.
  struct Case {
    const char* name;
    std::function<void(Books&)> build;
    Ops ops;
    Texts warnings;
  };
  const Case cases[] = {
      {"no sheets", [](Books&) {}, {}, {}},
      {"same id, new name: renamed, grid operations under the new name",
       [](Books& b) {
         // The id matches while the name does not, so the pair is a rename and the edit is
         // reported under "Revenue".
         b.old_sheet("Sales", 1);
         b.new_sheet("Revenue", 1, edited(letter_rows("AB")));
       },
       {"Sales > Revenue (Revenue)", "Revenue: Edit 1,0 6600->-1 unchanged"},
       {}},
      {"same id, name differing in case only: renamed, the new name",
       [](Books& b) {
         b.old_sheet("Data", 1);
         b.new_sheet("DATA", 1, edited(letter_rows("AB")));
       },
       {"Data > DATA (DATA)", "DATA: Edit 1,0 6600->-1 unchanged"},
       {}},
      {"no ids: paired by name whatever its case, renamed when the case changed",
       [](Books& b) {
         b.old_sheet("Data");
         b.new_sheet("DATA", std::nullopt, edited(letter_rows("AB")));
       },
       {"Data > DATA (DATA)", "DATA: Edit 1,0 6600->-1 unchanged"},
       {}},
      {"a case-only rename alone is a difference",
       [](Books& b) {
         b.old_sheet("Sales", 1, letter_rows("AB"));
         b.new_sheet("SALES", 1, letter_rows("AB"));
       },
       {"Sales > SALES (SALES)"},
       {}},
      {"deleted and made again under another id: compared with its old self",
       [](Books& b) {
         b.old_sheet("Data", 1);
         // The names agree, so the id change from 1 to 5 decides nothing and no sheet is added or
         // removed.
         b.new_sheet("Data", 5, edited(letter_rows("AB")));
       },
       {"Data: Edit 1,0 6600->-1 unchanged"},
       {}},
      {"the same with the ids the other way round",
       [](Books& b) {
         b.old_sheet("Data", 5);
         b.new_sheet("Data", 1, edited(letter_rows("AB")));
       },
       {"Data: Edit 1,0 6600->-1 unchanged"},
       {}},
      {"ids renumbered in another order: every sheet with its namesake, no rename",
       [](Books& b) {
         b.old_sheet("Math", 1);
         b.old_sheet("Database", 2);
         b.old_sheet("Notes", 3);
         b.new_sheet("Notes", 1);
         b.new_sheet("Math", 2);
         // Every id now belongs to another sheet; names decide, and only Database's edit shows.
         b.new_sheet("Database", 3, edited(letter_rows("AB")));
       },
       {"Database: Edit 1,0 6600->-1 unchanged"},
       {}},
      {"two sheets swapping their ids: no rename",
       [](Books& b) {
         b.old_sheet("Math", 1, letter_rows("XY"));
         b.old_sheet("Database", 2);
         b.new_sheet("Math", 2, edited(letter_rows("XY")));
         // Math and Database carry each other's old ids yet pair by name; only Math's edit
         // remains.
         b.new_sheet("Database", 1);
       },
       {"Math: Edit 1,0 8900->-1 unchanged"},
       {}},
      {"a rename told by its id while a namesake's id changed",
       [](Books& b) {
         b.old_sheet("Sales", 3);
         b.old_sheet("Costs", 2);
         b.new_sheet("Costs", 1);
         // Costs pairs by name despite going from id 2 to 1, which leaves Sales and Revenue to
         // pair by their shared id 3.
         b.new_sheet("Revenue", 3, edited(letter_rows("AB")));
       },
       {"Sales > Revenue (Revenue)", "Revenue: Edit 1,0 6600->-1 unchanged"},
       {}},
      {"a rename under a renumbered id is told by its content",
       [](Books& b) {
         b.old_sheet("Sales", 1);
         // Both sheets hold the default grid, so their contents agree though the ids differ.
         b.new_sheet("Revenue", 2);
       },
       {"Sales > Revenue (Revenue)"},
       {}},
      {"renamed under the id it kept and rewritten whole: nothing else pairs them, so the id does",
       [](Books& b) {
         b.old_sheet("Sales", 1, letter_rows("A", 1));
         // One-cell grids of different letters do not agree in content, so only the shared id 1 is
         // left to pair them, giving the rename plus a cell edit.
         b.new_sheet("Revenue", 1, letter_rows("X", 1));
       },
       {"Sales > Revenue (Revenue)", "Revenue: Edit 0,0 6500->8800 unchanged"},
       {}},
      {"renamed under the id it kept, a column inserted and two cells typed",
       [](Books& b) {
         b.old_sheet("Orders", 1, orders(false));
         b.new_sheet("Orders_v2", 1, orders(true));
       },
       {"Orders > Orders_v2 (Orders_v2)", "Orders_v2: Edit 2,1 2001->5 unchanged", "Orders_v2: Edit 3,3 2->5 unchanged",
        "Orders_v2: ColAdded 2"},
       {}},
      {"... the same with its id handed to an unrelated new sheet: told by content",
       [](Books& b) {
         b.old_sheet("Orders", 1, orders(false));
         // Intro takes id 1 but its cells match nothing of Orders; Orders_v2, under id 2, agrees
         // with Orders by content.
         b.new_sheet("Intro", 1, letter_rows("XY"));
         b.new_sheet("Orders_v2", 2, orders(true));
       },
       {"+ Intro", "Orders > Orders_v2 (Orders_v2)", "Orders_v2: Edit 2,1 2001->5 unchanged",
        "Orders_v2: Edit 3,3 2->5 unchanged", "Orders_v2: ColAdded 2"},
       {}},
      {"ids that followed positions (two sheets moved, their ids swapped) pair no sheets whose contents differ",
       [](Books& b) {
         b.old_sheet("Jan", 1, letter_rows("AB"));
         b.old_sheet("Feb", 2, letter_rows("CD"));
         b.old_sheet("Mar", 3, letter_rows("EF"));
         b.new_sheet("Feb", 1, letter_rows("CD"));
         b.new_sheet("Jan", 2, letter_rows("AB"));
         // Jan and Feb pair by name with swapped ids, showing that ids followed positions here; so
         // id 3 is not taken to pair Mar with Apr, whose contents differ.
         b.new_sheet("Apr", 3, letter_rows("XY"));
       },
       {"+ Apr", "- Mar"},
       {}},
      {"... nor do ids handed on by a rename told by content",
       [](Books& b) {
         b.old_sheet("Feb", 1, letter_rows("CD"));
         b.old_sheet("Mar", 2, letter_rows("EF"));
         b.old_sheet("Jun", 3, letter_rows("GH"));
         b.new_sheet("Apr", 1, letter_rows("XY"));
         b.new_sheet("Notes", 2, letter_rows("CD"));
         // Notes holds Feb's cells, so content makes it Feb's rename; ids 1 to 3, handed on, pair
         // nothing else.
         b.new_sheet("Jul", 3, letter_rows("IJ"));
       },
       {"+ Apr", "+ Jul", "- Jun", "- Mar", "Feb > Notes (Notes)"},
       {}},
      {"... but they still pair sheets without cells",
       [](Books& b) {
         b.old_sheet("Jan", 1, letter_rows("AB"));
         b.old_sheet("Feb", 2, letter_rows("CD"));
         b.old_sheet("Mar", 3, Grid());
         b.new_sheet("Feb", 1, letter_rows("CD"));
         b.new_sheet("Jan", 2, letter_rows("AB"));
         // With no cells to compare, id 3 alone pairs Mar with Apr.
         b.new_sheet("Apr", 3, Grid());
       },
       {"Mar > Apr (Apr)"},
       {}},
      {"contents outweigh ids: two renamed sheets whose ids went to each other",
       [](Books& b) {
         b.old_sheet("A", 1, letter_rows("AB"));
         b.old_sheet("B", 2, letter_rows("XY"));
         b.new_sheet("C", 1, edited(letter_rows("XY")));
         // C holds B's cells edited and D holds A's, so contents pair B with C and A with D
         // against their ids.
         b.new_sheet("D", 2, letter_rows("AB"));
       },
       {"B > C (C)", "C: Edit 1,0 8900->-1 unchanged", "A > D (D)"},
       {}},
      {"the sheet that agrees best is taken first",
       [](Books& b) {
         b.old_sheet("A", 1, letter_rows("ABXY"));
         b.old_sheet("B", 2, letter_rows("ABCD"));
         // B agrees with C cell for cell while A shares only half its rows, so B takes C and A is
         // removed.
         b.new_sheet("C", 3, letter_rows("ABCD"));
       },
       {"- A", "B > C (C)"},
       {}},
      {"contents agreeing equally: a shared id decides",
       [](Books& b) {
         b.old_sheet("A", 1);
         b.old_sheet("B", 2);
         // All three hold the default grid; the tie is broken by id 2, which B and C share.
         b.new_sheet("C", 2);
       },
       {"- A", "B > C (C)"},
       {}},
      {"... and without ids, workbook order",
       [](Books& b) {
         b.old_sheet("A");
         b.old_sheet("B");
         b.new_sheet("D");
         // With equal contents and no ids, the first old sheet A pairs with the first new sheet D,
         // and B with C; the report lists the pairs by new name, C before D.
         b.new_sheet("C");
       },
       {"B > C (C)", "A > D (D)"},
       {}},
      {"sheets without cells: the id tells the rename",
       [](Books& b) {
         b.old_sheet("Sheet1", 1, Grid());
         // Two empty sheets under one id: a rename with no grid operation.
         b.new_sheet("Notes", 1, Grid());
       },
       {"Sheet1 > Notes (Notes)"},
       {}},
      {"an empty sheet filled and renamed under its id: the id pairs them",
       [](Books& b) {
         b.old_sheet("Sheet1", 1, Grid());
         // The empty old sheet and the one-cell new sheet pair by id; filling it shows as a row
         // and a column added.
         b.new_sheet("Data", 1, letter_rows("A", 1));
       },
       {"Sheet1 > Data (Data)", "Data: RowAdded 0", "Data: ColAdded 0"},
       {}},
      {"renamed while a new sheet takes the old name: the name wins, the renamed sheet is new",
       [](Books& b) {
         b.old_sheet("Sales", 1);
         b.new_sheet("Revenue", 1);
         // The new Sales claims the old Sales by name, so Revenue, though it kept id 1, is
         // reported as added.
         b.new_sheet("Sales", 9, edited(letter_rows("AB")));
       },
       {"+ Revenue", "Sales: Edit 1,0 6600->-1 unchanged"},
       {}},
      {"pairs in lower-cased byte order, a prefix first",
       [](Books& b) {
         b.new_sheet("beta");
         b.new_sheet("Alpha");
         // Only additions: lower-cased, "alpha" sorts before "alpha2" as its prefix, and both
         // before "beta".
         b.new_sheet("alpha2");
       },
       {"+ Alpha", "+ alpha2", "+ beta"},
       {}},
      {"names equal under full Unicode lower-casing, final sigma included",
       [](Books& b) {
         b.old_sheet("ÄRGER");
         b.old_sheet("ΣΟΦΙΑΣ");
         b.new_sheet("ärger");
         // Both pairs match only once the names are lower-cased, and both count as renames since
         // their bytes differ.
         b.new_sheet("σοφιας");
       },
       {"ÄRGER > ärger (ärger)", "ΣΟΦΙΑΣ > σοφιας (σοφιας)"},
       {}},
      {"a worksheet and a chart sheet of one name are two sheets",
       [](Books& b) {
         b.old_sheet("Data");
         // The kind is part of a sheet's identity, so this is a removal and an addition.
         b.new_sheet("Data", std::nullopt, letter_rows("AB"), SheetKind::Chart);
       },
       {"- Data", "+ Data"},
       {}},
      {"a sheet id carried twice: warned, and those sheets pair by name",
       [](Books& b) {
         b.old_sheet("A", 7);
         b.old_sheet("B", 7);
         b.old_sheet("C", 9);
         b.old_sheet("D", 9);
         b.new_sheet("A", 1);
         b.new_sheet("B", 2, edited(letter_rows("AB")));
         b.new_sheet("C", 3);
         // Ids 7 and 9 each appear twice in the old book; those four sheets pair by name, and one
         // warning is given per repeated id.
         b.new_sheet("D", 4);
       },
       {"B: Edit 1,0 6600->-1 unchanged"},
       {"duplicate workbook sheetId in old workbook: id=7, falling back to name-based matching for those sheets.",
        "duplicate workbook sheetId in old workbook: id=9, falling back to name-based matching for those sheets."}},
      {"the same in the new workbook",
       [](Books& b) {
         b.old_sheet("A", 1);
         b.old_sheet("B", 2);
         b.new_sheet("A", 4);
         b.new_sheet("B", 4, edited(letter_rows("AB")));
       },
       {"B: Edit 1,0 6600->-1 unchanged"},
       {"duplicate workbook sheetId in new workbook: id=4, falling back to name-based matching for those sheets."}},
      {"an id carried twice tells no rename, even against a unique id",
       [](Books& b) {
         b.old_sheet("A", 7, Grid());
         b.old_sheet("B", 7, Grid());
         // The repeated id 7 pairs nothing, not even with the new sheet's unique 7, and the empty
         // grids give no content to pair by.
         b.new_sheet("C", 7, Grid());
       },
       {"- A", "- B", "+ C"},
       {"duplicate workbook sheetId in old workbook: id=7, falling back to name-based matching for those sheets."}},
      {"two sheets of one identity: the later one takes part",
       [](Books& b) {
         b.old_sheet("Data", std::nullopt, letter_rows("XY"));
         b.old_sheet("DATA");
         // Data and DATA share the identity 'data' as worksheets; the later one, DATA, replaces
         // the earlier, and the warning makes the report incomplete.
         b.new_sheet("data");
       },
       {"DATA > data (data)"},
       {"duplicate sheet identity in old workbook: 'data' (Worksheet); later definition 'DATA' overwrites earlier one "
        "'Data'. The file may be corrupt."}},
      {"the same with ids: the later one pairs by name, the earlier one drops out",
       [](Books& b) {
         b.old_sheet("Data", 1, letter_rows("XY"));
         b.old_sheet("DATA", 2);
         // DATA pairs with data by name though their ids differ; Data drops out and is reported
         // neither as removed nor as paired.
         b.new_sheet("data", 1);
       },
       {"DATA > data (data)"},
       {"duplicate sheet identity in old workbook: 'data' (Worksheet); later definition 'DATA' overwrites earlier one "
        "'Data'. The file may be corrupt."}},
      {"... unless its id pairs it with a sheet left over: a rename",
       [](Books& b) {
         b.old_sheet("Data", 1);
         b.old_sheet("DATA", 2);
         b.new_sheet("data", 2);
         // After DATA pairs with data by name, the dropped Data still pairs with Other by their
         // shared id 1, a rename with an edit.
         b.new_sheet("Other", 1, edited(letter_rows("AB")));
       },
       {"DATA > data (data)", "Data > Other (Other)", "Other: Edit 1,0 6600->-1 unchanged"},
       {"duplicate sheet identity in old workbook: 'data' (Worksheet); later definition 'DATA' overwrites earlier one "
        "'Data'. The file may be corrupt."}},
  };
  // Each case gets fresh workbooks and a fresh pool, so report.strings depends on that case alone.
  for (const Case& c : cases) {
    Books b;
    c.build(b);
    const DiffReport report = wd::diff_workbooks(b.old_book, b.new_book, b.pool, DiffConfig::balanced());
    EXPECT_EQ(b.described(report.ops), c.ops) << c.name;
    EXPECT_EQ(report.warnings, c.warnings) << c.name;
    // complete is expected to be false exactly when the case expects a warning.
    EXPECT_EQ(report.complete, c.warnings.empty()) << c.name;
    EXPECT_EQ(report.version, "1");
    // The report carries the pool's whole string table in pool order, not only the names its
    // operations use.
    EXPECT_EQ(report.strings, Texts(b.pool.strings().begin(), b.pool.strings().end()));
  }
}

// A month's ledger: a header, then rows of a date in that month, a customer, a product, a quantity
// and an amount. Every month draws its customers, products and quantities from the same few, as
// real ledgers do, so two months' columns hold the same kinds of values while no row of one month
// is a row of another.
Grid ledger(StringPool& pool, std::uint32_t month, std::uint32_t rows) {
  static constexpr const char* kHeader[] = {"Date", "Customer", "Product", "Qty", "Amount"};
  static constexpr const char* kCustomers[] = {"Ames", "Brook", "Cole", "Dunn", "Ellis", "Ford", "Grant", "Hale"};
  static constexpr const char* kProducts[] = {"Bolt", "Nut", "Washer", "Gear", "Spring"};
  static constexpr double kPrices[] = {0.25, 0.1, 0.05, 4.5, 1.2};
  const auto text = [&](const char* t) { return Cell(std::nullopt, CellValue::text(pool.intern(t))); };
  // Seeding with the month makes the same month's rows identical across calls, which is how a
  // sheet renamed in the new book still holds its old cells.
  std::mt19937 rng(month);
  Grid g(rows + 1, 5);
  // Dense storage for the rows+1 by 5 grid; every cell is filled below.
  g.storage = GridStorage::dense(rows + 1, 5);
  for (std::uint32_t c = 0; c < 5; ++c) g.storage.insert(0, c, text(kHeader[c]));
  for (std::uint32_t r = 1; r <= rows; ++r) {
    // Draws are taken in a fixed order per row (product, quantity, then customer), so changing
    // that order changes every ledger.
    const std::uint32_t product = rng() % 5;
    const double qty = 1 + rng() % 9;
    // Dates cycle over 28 days within a stride of 31 per month: month 1 gives 45031 to 45058,
    // month 2 gives 45062 to 45089, so no two months share a date and therefore no row.
    g.storage.insert(r, 0, num(45000.0 + 31 * month + (r - 1) % 28));
    g.storage.insert(r, 1, text(kCustomers[rng() % 8]));
    g.storage.insert(r, 2, text(kProducts[product]));
    g.storage.insert(r, 3, num(qty));
    // The amount follows from quantity and price: 3 of product 3 gives 3 * 4.5 = 13.5.
    g.storage.insert(r, 4, num(qty * kPrices[product]));
  }
  return g;
}

// Used by the tests whose outcome must not depend on which preset is chosen.
const DiffConfig kPresets[] = {DiffConfig::fastest(), DiffConfig::balanced(), DiffConfig::most_precise()};

// Jan, Feb, Mar -> Feb deleted, Mar renamed March, Apr added: with the ids a program that numbers
// sheets by position writes (1, 2, 3 again, so Feb's id is March's and Mar's is Apr's) and with
// the ids the spreadsheet keeps (1, 3, 4). Sizes beyond 4096 rows summarise a sample of rows.
TEST(WorkbookDiff, RenameAmongDeletedAndAddedSheetsIsToldByContent) {
  // Each size is run with both id schemes and under every preset, 18 runs in all.
  for (const std::uint32_t rows : {12u, 1200u, 6000u})
    for (const auto& ids : {std::array{1u, 2u, 3u}, std::array{1u, 3u, 4u}})
      for (const DiffConfig& config : kPresets) {
        Books b;
        b.old_sheet("Jan", 1, ledger(b.pool, 1, rows));
        b.old_sheet("Feb", 2, ledger(b.pool, 2, rows));
        b.old_sheet("Mar", 3, ledger(b.pool, 3, rows));
        b.new_sheet("Jan", ids[0], ledger(b.pool, 1, rows));
        // March is month 3's ledger again, the exact cells of Mar; with ids {1, 2, 3} it carries
        // Feb's old id, which its content has to outweigh.
        b.new_sheet("March", ids[1], ledger(b.pool, 3, rows));
        // In the first scheme Apr's id 3 was Mar's, yet it holds month 4's rows, so it must be
        // reported as added.
        b.new_sheet("Apr", ids[2], ledger(b.pool, 4, rows));
        const DiffReport report = wd::diff_workbooks(b.old_book, b.new_book, b.pool, config);
        // The expected order, Apr, Feb, then the Mar pair, follows the lower-cased names.
        EXPECT_EQ(b.described(report.ops), (Ops{"+ Apr", "- Feb", "Mar > March (March)"}))
            << rows << " rows, new ids " << ids[1] << "," << ids[2];
        EXPECT_TRUE(report.complete);
      }
}

// Thousands of sheets, all renamed, each pair of neighbours swapped: too many to compare every old
// sheet with every new one, so those nearest in workbook order are compared first, and each still
// finds its own among sheets that all half agree with it.
TEST(WorkbookDiff, ThousandsOfRenamedSheetsFindTheirOwn) {
  constexpr std::uint32_t kSheets = 2000;
  Books b;
  // Each sheet differs from every other in one cell, the k + 1 at (0,0); its three other cells are
  // the same in all 2000.
  const auto sheet = [](std::uint32_t k) { return grid_of({{k + 1.0, 1}, {2, 3}}); };
  // Old sheet k is "Old k" under id k + 1.
  for (std::uint32_t k = 0; k < kSheets; ++k) b.old_sheet("Old " + std::to_string(k), k + 1, sheet(k));
  for (std::uint32_t p = 0; p < kSheets; ++p) {
    // Position p holds sheet p ^ 1: p = 0 holds sheet 1 and p = 1 holds sheet 0, so "New 1"
    // carries id 1, which was old sheet 0's.
    const std::uint32_t k = p ^ 1;
    b.new_sheet("New " + std::to_string(k), p + 1, sheet(k));
  }
  std::vector<std::string> warnings;
  // pair_sheets is called on its own, with warnings as an output list; no diff is run.
  const std::vector<wd::SheetPair> pairs = wd::pair_sheets(b.old_book, b.new_book, b.pool, warnings);
  // One pair per sheet: no old sheet is left unpaired and none is added.
  ASSERT_EQ(pairs.size(), kSheets);
  for (const wd::SheetPair& p : pairs) {
    ASSERT_TRUE(p.old_sheet != nullptr && p.new_sheet != nullptr) << p.key;
    // Dropping the four-character "Old " and "New " prefixes leaves the number, which must match
    // within each pair.
    EXPECT_EQ(b.pool.resolve(p.old_sheet->name).substr(4), b.pool.resolve(p.new_sheet->name).substr(4));
  }
}

// A renamed sheet whose id went elsewhere (to an unrelated new sheet) is a rename followed by
// exactly the operations it would get under its old name, and they rebuild the new sheet.
TEST(WorkbookDiff, RenamedSheetKeepsItsEdits) {
  struct Change {
    const char* name;
    std::function<Grid(StringPool&, const Grid&)> apply;
  };
  const Change changes[] = {
      {"three cells edited",
       [](StringPool& pool, const Grid& g) {
         // Three overwrites: row 2 column 3, the middle row's column 4, and the last row's
         // customer, which becomes the text "Zed".
         Grid out = g;
         out.storage.insert(2, 3, num(-1));
         out.storage.insert(g.nrows / 2, 4, num(-2));
         out.storage.insert(g.nrows - 1, 1, Cell(std::nullopt, CellValue::text(pool.intern("Zed"))));
         return out;
       }},
      {"a column inserted in front, which changes every row",
       [](StringPool&, const Grid& g) {
         // One column wider; every cell moves one column right.
         Grid out(g.nrows, g.ncols + 1);
         g.for_each_cell(
             [&](std::uint32_t r, std::uint32_t c, const Cell& cell) { out.storage.insert(r, c + 1, cell); });
         // Column 0 gets r + 0.5, a value no two rows share, so no row of the new grid equals a
         // row of the old.
         for (std::uint32_t r = 0; r < g.nrows; ++r) out.storage.insert(r, 0, num(r + 0.5));
         return out;
       }},
      {"a quarter more rows in the middle",
       [](StringPool& pool, const Grid& g) {
         // Month 9's ledger with a quarter as many data rows; its header row is skipped below,
         // hence the - 1 in the sizes.
         const Grid extra = ledger(pool, 9, g.nrows / 4);
         Grid out(g.nrows + extra.nrows - 1, g.ncols);
         // With 30 rows: 31 grid rows, extra has 8, the result 38; old rows 15 to 30 move to 22 to
         // 37 and extra rows 1 to 7 fill rows 15 to 21.
         const std::uint32_t at = g.nrows / 2;
         g.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
           out.storage.insert(r < at ? r : r + extra.nrows - 1, c, cell);
         });
         extra.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
           if (r != 0) out.storage.insert(at + r - 1, c, cell);
         });
         return out;
       }},
  };
  // Two sizes, the larger beyond 4096 rows, three changes and three presets.
  for (const std::uint32_t rows : {30u, 6000u})
    for (const Change& change : changes)
      for (const DiffConfig& config : kPresets) {
        Books b;
        const Grid before = ledger(b.pool, 1, rows);
        const Grid after = change.apply(b.pool, before);
        const Texts expected_sheets{"+ Intro", "Sales > Revenue (Revenue)"};
        // The old sheet's id 2 goes to Intro, an unrelated month-7 ledger, while Revenue takes the
        // new id 3; only content can pair Sales with Revenue.
        b.old_sheet("Sales", 2, before);
        b.new_sheet("Intro", 2, ledger(b.pool, 7, rows));
        b.new_sheet("Revenue", 3, after);
        // The same grids under one name and one id, in a separate pair of workbooks, give the
        // operations the renamed sheet is expected to match.
        Workbook same_old, same_new;
        same_old.sheets.push_back(Sheet{before, 1, b.pool.intern("Sales"), SheetKind::Worksheet});
        same_new.sheets.push_back(Sheet{after, 1, b.pool.intern("Sales"), SheetKind::Worksheet});
        const std::string label = std::string(change.name) + ", " + std::to_string(rows) + " rows";

        const DiffReport renamed = wd::diff_workbooks(b.old_book, b.new_book, b.pool, config);
        const DiffReport same = wd::diff_workbooks(same_old, same_new, b.pool, config);
        // ASSERT ends this pass before the slices below could run past the end of ops.
        ASSERT_GE(renamed.ops.size(), 2u) << label;
        EXPECT_EQ(b.described({renamed.ops.begin(), renamed.ops.begin() + 2}), expected_sheets) << label;
        // Everything after the addition and the rename is the renamed sheet's grid work.
        const std::vector<DiffOp> grid_ops(renamed.ops.begin() + 2, renamed.ops.end());
        Texts renamed_texts, same_texts;
        for (const DiffOp& op : grid_ops) renamed_texts.push_back(op_text(op));
        for (const DiffOp& op : same.ops) same_texts.push_back(op_text(op));
        // Compared through op_text alone, without the sheet-name prefix, since the two reports
        // name the sheet differently.
        EXPECT_EQ(renamed_texts, same_texts) << label;
        EXPECT_FALSE(grid_ops.empty()) << label;
        // check_rebuild must return an empty text for these operations taken from before to after.
        EXPECT_EQ(testing::check_rebuild(before, after, grid_ops), "") << label;
        EXPECT_TRUE(renamed.complete) << label;
      }
}

// A budget: a header, then rows of an item named for itself, one of four categories and four
// amounts in whole units drawn from `seed`; items are numbered from `first_item`. Only the items
// and most amounts are held by one cell each.
Grid budget(StringPool& pool, std::uint32_t seed, std::uint32_t rows, std::uint32_t first_item = 0) {
  static constexpr const char* kHeader[] = {"Item", "Category", "Q1", "Q2", "Q3", "Q4"};
  static constexpr const char* kCategories[] = {"Travel", "Office", "Staff", "Rent"};
  const auto text = [&](const std::string& t) { return Cell(std::nullopt, CellValue::text(pool.intern(t))); };
  // Seeds 1 and 2 give different categories and amounts for the same item names.
  std::mt19937 rng(seed);
  Grid g(rows + 1, 6);
  for (std::uint32_t c = 0; c < 6; ++c) g.storage.insert(0, c, text(kHeader[c]));
  for (std::uint32_t r = 1; r <= rows; ++r) {
    // Item names count on from first_item, so first_item = rows starts at "Item rows+1", no name
    // shared with a first budget of that many rows.
    g.storage.insert(r, 0, text("Item " + std::to_string(first_item + r)));
    g.storage.insert(r, 1, text(kCategories[rng() % 4]));
    // Each amount is a whole number from 100 to 9999.
    for (std::uint32_t c = 2; c < 6; ++c) g.storage.insert(r, c, num(100.0 + rng() % 9900));
  }
  return g;
}

// Last year's budget copied forward: 30 % of its amounts raised 3 %, to the cent, scattered over
// every row and column.
Grid raised(Grid g) {
  // A fixed seed: a given grid is always raised in the same cells.
  std::mt19937 rng(77);
  for (std::uint32_t r = 1; r < g.nrows; ++r)
    for (std::uint32_t c = 2; c < 6; ++c)
      if (rng() % 10 < 3) g.storage.insert(r, c, num(std::round(g.get(r, c)->value()->as_number() * 103) / 100));
  return g;
}

// The grid of the rows given, in that order, each (grid, row) of a source.
Grid stacked(const std::vector<std::pair<const Grid*, std::uint32_t>>& rows, std::uint32_t ncols) {
  // Row r of the result copies row rows[r].second of grid rows[r].first; absent cells stay absent.
  Grid out(static_cast<std::uint32_t>(rows.size()), ncols);
  for (std::uint32_t r = 0; r < rows.size(); ++r)
    for (std::uint32_t c = 0; c < ncols; ++c)
      if (const Cell* cell = rows[r].first->get(rows[r].second, c)) out.storage.insert(r, c, *cell);
  return out;
}

// A renamed sheet with edits in nearly every row and column still pairs by its contents, alone or
// with rows or columns moved besides, whether its id was kept or handed to an unrelated new sheet,
// and gets exactly the operations it would get under its old name.
TEST(WorkbookDiff, RenamedSheetWithScatteredEditsKeepsThem) {
  struct Change {
    const char* name;
    std::function<Grid(StringPool&, const Grid&)> apply;
  };
  const Change changes[] = {
      {"30 % of the amounts raised 3 %", [](StringPool&, const Grid& g) { return raised(g); }},
      {"... and the rows sorted by their first amount",
       [](StringPool&, const Grid& g) {
         const Grid r = raised(g);
         std::vector<std::pair<const Grid*, std::uint32_t>> rows;
         for (std::uint32_t k = 0; k < r.nrows; ++k) rows.emplace_back(&r, k);
         const auto amount = [&](std::uint32_t k) { return r.get(k, 2)->value()->as_number(); };
         // Sorting from the second entry keeps the header at row 0; stable_sort keeps rows with
         // equal amounts in their old order.
         std::stable_sort(rows.begin() + 1, rows.end(),
                          [&](auto a, auto b) { return amount(a.second) < amount(b.second); });
         return stacked(rows, r.ncols);
       }},
      {"... and a column inserted in front",
       [](StringPool&, const Grid& g) {
         const Grid r = raised(g);
         Grid out(r.nrows, r.ncols + 1);
         r.for_each_cell(
             [&](std::uint32_t row, std::uint32_t c, const Cell& cell) { out.storage.insert(row, c + 1, cell); });
         // As in the ledger test, column 0 gets row + 0.5 so every row changes.
         for (std::uint32_t row = 0; row < r.nrows; ++row) out.storage.insert(row, 0, num(row + 0.5));
         return out;
       }},
      {"... and every fifth row deleted, as many others inserted in the middle",
       [](StringPool& pool, const Grid& g) {
         const Grid r = raised(g);
         // A fifth as many budget rows, their items numbered from 1,000,001 so none shares a name
         // with the sheet's own.
         const Grid extra = budget(pool, 9, g.nrows / 5, 1'000'000);
         std::vector<std::pair<const Grid*, std::uint32_t>> rows;
         for (std::uint32_t k = 0; k < r.nrows; ++k) {
           // With 60 rows: 61 grid rows; the 12 extra rows go in where row 30 stood, and rows 5,
           // 10, ..., 60 (12 of them) are dropped, so the result keeps 61 rows.
           if (k == r.nrows / 2)
             for (std::uint32_t e = 1; e < extra.nrows; ++e) rows.emplace_back(&extra, e);
           if (k == 0 || k % 5 != 0) rows.emplace_back(&r, k);
         }
         return stacked(rows, r.ncols);
       }},
  };
  // Two sizes, four changes, id kept or handed on: 16 runs, all under the balanced preset.
  for (const std::uint32_t rows : {60u, 6000u})
    for (const Change& change : changes)
      for (const bool id_kept : {true, false}) {
        Books b;
        const Grid before = budget(b.pool, 1, rows);
        const Grid after = change.apply(b.pool, before);
        b.old_sheet("Budget 2024", 3, before);
        // Notes is the same in both books and pairs by name and id, so it adds no operation.
        b.old_sheet("Notes", 7, letter_rows("N", 1));
        b.new_sheet("Budget 2025", id_kept ? 3 : 4, after);
        // Intro takes id 3 with its own budget and items from rows + 1 on, so the id points away
        // from the renamed sheet.
        if (!id_kept) b.new_sheet("Intro", 3, budget(b.pool, 2, rows, rows));
        b.new_sheet("Notes", 7, letter_rows("N", 1));
        Workbook same_old, same_new;
        same_old.sheets.push_back(Sheet{before, 1, b.pool.intern("Budget"), SheetKind::Worksheet});
        same_new.sheets.push_back(Sheet{after, 1, b.pool.intern("Budget"), SheetKind::Worksheet});
        const std::string label = std::string(change.name) + ", " + std::to_string(rows) + " rows" +
                                  (id_kept ? ", id kept" : ", id handed on");

        const DiffReport renamed = wd::diff_workbooks(b.old_book, b.new_book, b.pool, DiffConfig::balanced());
        const DiffReport same = wd::diff_workbooks(same_old, same_new, b.pool, DiffConfig::balanced());
        Ops expected{"Budget 2024 > Budget 2025 (Budget 2025)"};
        for (const DiffOp& op : same.ops) expected.push_back("Budget 2025: " + op_text(op));
        // Intro's addition comes after the rename's operations, "budget 2025" sorting before
        // "intro" when lower-cased.
        if (!id_kept) expected.push_back("+ Intro");
        EXPECT_EQ(b.described(renamed.ops), expected) << label;
        // The plain diff must hold at least rows / 2 operations, so the match above is not between
        // two near-empty lists.
        EXPECT_GE(same.ops.size(), rows / 2) << label;
        // Those same operations must rebuild after from before.
        EXPECT_EQ(testing::check_rebuild(before, after, same.ops), "") << label;
        EXPECT_TRUE(renamed.complete) << label;
      }
}

// What the pairing relies on: a sheet's summary ignores where its lines are, so rows moved far
// down (a sparse sheet whose extent dwarfs its cells), rows sorted and empty columns inserted
// leave it as it was, and one line changed costs only that line's share.
TEST(WorkbookDiff, ContentLikenessIgnoresPositions) {
  namespace sl = engine::sheet_likeness;
  StringPool pool;
  const Grid base = ledger(pool, 1, 50);
  // far has 1,000,051 rows and 7 columns: base's rows move down by 1,000,000 and its columns 1 to
  // 4 move right by two, leaving columns 1 and 2 empty.
  Grid far(1'000'051, 7), sorted(51, 5);
  base.for_each_cell([&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
    far.storage.insert(r + 1'000'000, c == 0 ? 0 : c + 2, cell);
    // sorted keeps the header and reverses the data rows: row 1 goes to 50, row 50 to 1.
    sorted.storage.insert(r == 0 ? 0 : 51 - r, c, cell);
  });
  const sl::Summary summary = sl::summarize(base);
  for (const Grid* g : {&far, &sorted}) {
    const sl::Likeness l = sl::likeness(summary, sl::summarize(*g));
    // Every cell counts as common and the total is base's cell count, so position plays no part.
    EXPECT_EQ(l.common, base.cell_count());
    EXPECT_EQ(l.total, base.cell_count());
  }
  Grid one_edit = base;
  // One number in row 10's date column changes.
  one_edit.storage.insert(10, 0, num(-1));
  const sl::Likeness l = sl::likeness(summary, sl::summarize(one_edit));
  EXPECT_EQ(l.common, base.cell_count() - 5);  // by rows; every column holds the edit
  EXPECT_TRUE(l.agrees());
  // Another month's ledger holds the same kinds of values but no shared row and must not agree;
  // nor must an empty grid.
  EXPECT_FALSE(sl::likeness(summary, sl::summarize(ledger(pool, 2, 50))).agrees());
  EXPECT_FALSE(sl::likeness(summary, sl::summarize(Grid())).agrees());
}

// A row or column with one cell edited still holds its other cells: edits in most rows and every
// column of a sheet, its rows reversed besides, cost only the cells edited, while a sheet of the
// same items and categories with every amount drawn again does not agree.
TEST(WorkbookDiff, ContentLikenessCountsCellsThatStayed) {
  namespace sl = engine::sheet_likeness;
  StringPool pool;
  const Grid before = budget(pool, 1, 60);
  const Grid after = raised(before);
  // Counts the cells raised changed; raised keeps every cell, so after.get never misses here.
  std::uint64_t edits = 0;
  before.for_each_cell(
      [&](std::uint32_t r, std::uint32_t c, const Cell& cell) { edits += !(*after.get(r, c) == cell); });
  std::vector<std::pair<const Grid*, std::uint32_t>> reversed{{&after, 0}};
  // The header stays first and the data rows follow from last to first.
  for (std::uint32_t r = after.nrows - 1; r > 0; --r) reversed.emplace_back(&after, r);
  const sl::Summary summary = sl::summarize(before);
  for (const Grid& g : {after, stacked(reversed, after.ncols)}) {
    const sl::Likeness l = sl::likeness(summary, sl::summarize(g));
    EXPECT_EQ(l.common, before.cell_count() - edits);  // each edit costs its own cell, no more
    EXPECT_EQ(l.total, before.cell_count());
  }
  // Seed 2 keeps the header and item names but draws every category and amount again.
  const sl::Likeness redrawn = sl::likeness(summary, sl::summarize(budget(pool, 2, 60)));
  EXPECT_FALSE(redrawn.agrees());
}

TEST(WorkbookDiff, LimitsStopTheLoop) {
  Books b;
  b.new_sheet("a");  // added, handled first
  b.old_sheet("b");  // changed
  b.new_sheet("b", std::nullopt, edited(letter_rows("AB")));
  b.old_sheet("c", std::nullopt, letter_rows("XY"));  // removed, never reached
  DiffConfig no_ops = DiffConfig::balanced();
  no_ops.max_ops = 0;
  const DiffReport limited = wd::diff_workbooks(b.old_book, b.new_book, b.pool, no_ops);
  // With max_ops of 0 the report still keeps the first operation, "+ a", and then stops, leaving
  // out b's edit and c's removal.
  EXPECT_EQ(b.described(limited.ops), (Ops{"+ a"}));
  EXPECT_EQ(limited.warnings, (Texts{"op limit reached (0 ops); diff stopped early; results may be incomplete"}));
  EXPECT_FALSE(limited.complete);

  // With a timeout of 0 nothing at all is reported, and the one warning names the timeout.
  DiffConfig no_time = DiffConfig::balanced();
  no_time.timeout_secs = 0;
  const DiffReport timed_out = wd::diff_workbooks(b.old_book, b.new_book, b.pool, no_time);
  EXPECT_TRUE(timed_out.ops.empty());
  EXPECT_EQ(timed_out.warnings, (Texts{"timeout after 0 seconds; diff aborted early; results may be incomplete"}));
}

TEST(WorkbookDiff, ErrorsAndTheStreamingRoad) {
  Books b;
  b.new_sheet("a");
  b.old_sheet("b");
  b.new_sheet("b", std::nullopt, edited(letter_rows("AB")));
  // Beyond the alignment limits under ReturnError: the collecting road keeps only the error's text.
  DiffConfig strict = DiffConfig::balanced();
  // Only one row allowed for alignment, under ReturnError, so diffing b's pair fails.
  strict.max_align_rows = 1;
  strict.on_limit_exceeded = LimitBehavior::ReturnError;
  const auto failed = wd::try_diff_workbooks(b.old_book, b.new_book, b.pool, strict);
  ASSERT_FALSE(failed.has_value());
  // The error must be of the LimitsExceeded kind.
  ASSERT_NE(failed.error().get_if<DiffError::LimitsExceeded>(), nullptr);
  // diff_workbooks on the same input returns a report instead: no operations, the error's display
  // text as its only warning, and incomplete.
  const DiffReport report = wd::diff_workbooks(b.old_book, b.new_book, b.pool, strict);
  EXPECT_TRUE(report.ops.empty());
  EXPECT_EQ(report.warnings, (Texts{failed.error().display()}));
  EXPECT_FALSE(report.complete);

  // Into a sink: begin first, every delivered operation counted, no finish.
  struct Recorder final : DiffSink {
    // Each call appends its name, begin with the string count and emit with the operation's kind
    // name.
    Texts calls;
    // When set, begin returns a SinkError, so nothing after it should be called.
    bool fail_begin = false;
    std::expected<void, DiffError> begin(std::span<const std::string> strings) override {
      calls.push_back("begin " + std::to_string(strings.size()));
      if (fail_begin) return std::unexpected(DiffError(DiffError::SinkError{"closed"}));
      return {};
    }
    std::expected<void, DiffError> emit(DiffOp op) override {
      calls.push_back(std::string(op.kind_name()));
      return {};
    }
    std::expected<void, DiffError> finish() override {
      calls.push_back("finish");
      return {};
    }
  } sink;
  ProgressLog log;
  // With a progress log; its first two reports must be the parse stage at 0 and at 1.
  const auto summary = wd::diff_workbooks_to_sink(b.old_book, b.new_book, b.pool, DiffConfig::balanced(), sink, &log);
  ASSERT_TRUE(summary.has_value());
  // begin sees the pool's full size, then a's addition and b's cell edit arrive, and finish is
  // never called.
  EXPECT_EQ(sink.calls, (Texts{"begin " + std::to_string(b.pool.size()), "SheetAdded", "CellEdited"}));
  EXPECT_EQ(summary->op_count, 2u);
  EXPECT_TRUE(summary->complete);
  ASSERT_GE(log.reports.size(), 2u);
  EXPECT_EQ(log.reports[0], (std::pair<std::string, float>{"parse", 0.0f}));
  EXPECT_EQ(log.reports[1], (std::pair<std::string, float>{"parse", 1.0f}));
  sink.calls.clear();
  sink.fail_begin = true;
  // When begin fails the call returns no value and the sink records nothing after begin.
  EXPECT_FALSE(wd::diff_workbooks_to_sink(b.old_book, b.new_book, b.pool, DiffConfig::balanced(), sink).has_value());
  EXPECT_EQ(sink.calls.size(), 1u);
}

// Several sheets large enough for the pool to split their views, each with another kind of
// change, diffed under every preset.
TEST(WorkbookDiff, SameOperationsOnOneAndEightThreads) {
  Books b;
  std::mt19937 rng(5);
  const auto sheet = [&](std::uint32_t rows, std::uint32_t cols, std::uint32_t seed) {
    Grid g(rows, cols);
    // Each cell is seed * 1e7 + 16r + c; with at most 10 columns no two cells of one sheet are
    // equal.
    for (std::uint32_t r = 0; r < rows; ++r)
      for (std::uint32_t c = 0; c < cols; ++c) g.storage.insert(r, c, num(seed * 1e7 + r * 16.0 + c));
    return g;
  };
  // Row r of the result is row order[r] of g.
  const auto reorder = [](const Grid& g, const std::vector<std::uint32_t>& order) {
    Grid out(static_cast<std::uint32_t>(order.size()), g.ncols);
    for (std::uint32_t r = 0; r < order.size(); ++r)
      for (std::uint32_t c = 0; c < g.ncols; ++c)
        if (const Cell* cell = g.get(order[r], c)) out.storage.insert(r, c, *cell);
    return out;
  };
  const Grid big = sheet(25000, 10, 1);
  std::vector<std::uint32_t> order(25000);
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Rows 1000 to 1199 end up after rows 1200 to 8999, at positions 8800 to 8999.
  std::rotate(order.begin() + 1000, order.begin() + 1200, order.begin() + 9000);  // a moved block
  // Then 50 rows are dropped, leaving 24,950.
  order.erase(order.begin() + 15000, order.begin() + 15050);                      // deleted rows
  Grid big_new = reorder(big, order);
  // 300 random overwrites with -k; two may hit the same cell.
  for (int k = 0; k < 300; ++k) big_new.storage.insert(rng() % big_new.nrows, rng() % 10, num(-k));
  b.old_sheet("Big", 1, big);
  b.new_sheet("Big", 1, big_new);
  const Grid small = sheet(60, 6, 2);
  std::vector<std::uint32_t> small_order(60);
  for (std::uint32_t i = 0; i < 60; ++i) small_order[i] = i;
  // Rows 5 to 9 move to positions 35 to 39; the sheet is also renamed Moved under its kept id 2.
  std::rotate(small_order.begin() + 5, small_order.begin() + 10, small_order.begin() + 40);
  b.old_sheet("Small", 2, small);
  b.new_sheet("Moved", 2, reorder(small, small_order));
  // Gone exists only in the old book, so it adds a removal.
  b.old_sheet("Gone", 3);

  for (const DiffConfig& config : {DiffConfig::fastest(), DiffConfig::balanced(), DiffConfig::most_precise()}) {
    const auto run = [&](int threads) {
      // The global_control lives only inside run, capping TBB parallelism for that one diff.
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      return wd::diff_workbooks(b.old_book, b.new_book, b.pool, config);
    };
    // A second eight-thread run checks that repeated runs agree, not only one thread against
    // eight.
    const DiffReport one = run(1), eight = run(8), again = run(8);
    EXPECT_GT(one.ops.size(), 300u);
    EXPECT_EQ(one.ops, eight.ops);
    EXPECT_EQ(eight.ops, again.ops);
    EXPECT_EQ(one.warnings, eight.warnings);
  }
}

}  // namespace
}  // namespace quorvane
