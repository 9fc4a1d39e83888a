#include "core/src/formula_carry.hpp"

#include <gtest/gtest.h>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/engine/grid_diff.hpp"
#include "core/src/engine/grid_primitives.hpp"
#include "core/src/string_pool.hpp"
#include "core/tests/support/rows_diff.hpp"

namespace quorvane {
namespace {

using formula_carry::kGone;

// An old text and a new one, and whether the carrier takes the new one for the old carried.
struct SameCase {
  const char* old_text;
  const char* new_text;
  bool same;
};
void expect_same(const formula_carry::Carrier& carry, std::span<const SameCase> cases) {
  formula_carry::Scratch scratch;
  for (const SameCase& c : cases)
    EXPECT_EQ(carry.same(c.old_text, c.new_text, scratch), c.same) << c.old_text << " -> " << c.new_text;
}

// Where each of `n` old lines went after `edit`: "" none, "+k" a line inserted at k, "-k" line k
// deleted, "k>t" line k moved before line t (t counted without it), "+k*c" c lines inserted at k.
std::vector<std::uint32_t> lines_after(std::uint32_t n, const std::string& edit, std::uint32_t& new_count) {
  std::vector<std::uint32_t> order(n);
  for (std::uint32_t i = 0; i < n; ++i) order[i] = i;  // new line -> old line (kGone: inserted)
  if (!edit.empty()) {
    const std::size_t star = edit.find('*'), arrow = edit.find('>');
    if (edit[0] == '+') {
      const std::uint32_t at = std::stoul(edit.substr(1, star)),
                          count = star == std::string::npos ? 1 : std::stoul(edit.substr(star + 1));
      order.insert(order.begin() + at, count, kGone);
    } else if (edit[0] == '-') {
      order.erase(order.begin() + std::stoul(edit.substr(1)));
    } else {
      const std::uint32_t from = std::stoul(edit.substr(0, arrow)), to = std::stoul(edit.substr(arrow + 1));
      const std::uint32_t line = order[from];
      order.erase(order.begin() + from);
      order.insert(order.begin() + to, line);
    }
  }
  std::vector<std::uint32_t> old_to_new(n, kGone);
  for (std::uint32_t k = 0; k < order.size(); ++k)
    if (order[k] != kGone) old_to_new[order[k]] = k;
  new_count = static_cast<std::uint32_t>(order.size());
  return old_to_new;
}

struct Edit {
  std::string rows, cols;  // as lines_after reads them, over a 50 x 12 sheet
};

bool carried(const std::string& old_text, const std::string& new_text, const Edit& e,
             const formula_carry::SheetRenames* renames = nullptr, std::string_view old_sheet = "Orders",
             std::string_view new_sheet = "Orders") {
  std::uint32_t nr = 0, nc = 0;
  const std::vector<std::uint32_t> rows = lines_after(50, e.rows, nr), cols = lines_after(12, e.cols, nc);
  const formula_carry::Carrier carry({old_sheet, new_sheet, renames}, formula_carry::Axis(rows, nr),
                                     formula_carry::Axis(cols, nc));
  formula_carry::Scratch scratch;
  return carry.same(old_text, new_text, scratch);
}

// References carried through one edit of the sheet's rows or columns, as a spreadsheet rewrites
// them: the text it writes reads the same, the text kept (where it should have moved) does not.
TEST(FormulaCarry, ReferencesFollowTheLinesTheyRead) {
  const struct {
    const char* what;
    Edit edit;
    std::string old_text, rewritten, kept;  // kept: "" when the text should stay as it is
  } cases[] = {
      {"column inserted before the references", {"", "+0"}, "=C2*D2", "=D2*E2", "=C2*D2"},
      {"column inserted between references and formula", {"", "+4"}, "=C2*D2", "=C2*D2", ""},
      {"column inserted inside the references", {"", "+3"}, "=C2*D2", "=C2*E2", "=C2*D2"},
      {"column deleted before the references", {"", "-0"}, "=C2*D2", "=B2*C2", "=C2*D2"},
      {"column moved past a reference", {"", "1>5"}, "=C2*D2", "=B2*C2", "=C2*D2"},
      {"row inserted inside a range", {"+20", ""}, "=SUM(C2:C41)", "=SUM(C2:C42)", "=SUM(C2:C41)"},
      {"row inserted at a range's first row", {"+1", ""}, "=SUM(C2:C41)", "=SUM(C3:C42)", "=SUM(C2:C42)"},
      {"row inserted right below a range", {"+41", ""}, "=SUM(C2:C41)", "=SUM(C2:C41)", ""},
      {"range's last row deleted", {"-40", ""}, "=SUM(C2:C41)", "=SUM(C2:C40)", "=SUM(C2:C41)"},
      {"range's first row deleted", {"-1", ""}, "=SUM(C2:C41)", "=SUM(C2:C40)", "=SUM(C3:C41)"},
      {"column inserted inside a range of columns", {"", "+2"}, "=SUM(B2:F2)", "=SUM(B2:G2)", "=SUM(B2:F2)"},
      {"absolute and mixed references move too", {"", "+0"}, "=$C$2*D$2+$E3", "=$D$2*E$2+$F3", "=$C$2*D$2+$E3"},
      {"whole columns", {"", "+1"}, "=SUM(A:C)", "=SUM(A:D)", "=SUM(A:C)"},
      {"whole rows", {"+0", ""}, "=SUM(2:4)", "=SUM(3:5)", "=SUM(2:4)"},
      {"the own sheet named", {"+0", ""}, "='Orders'!C5", "=Orders!C6", "=Orders!C5"},
      {"a text that looks like a reference stays", {"", "+0"}, "=\"C2\"&C2", "=\"C2\"&D2", "=\"C2\"&C2"},
      {"a range past the sheet's last row", {"+20", ""}, "=SUM($C$2:$C$1000)", "=SUM($C$2:$C$1001)", ""},
      {"rows typed past the last, a range beyond", {"+50*4", ""}, "=SUM(C2:C1000)", "=SUM(C2:C1000)", ""},
      {"another sheet's rows are not this sheet's", {"+0", ""}, "=Inputs!B2*C2", "=Inputs!B2*C3", "=Inputs!B3*C3"},
      {"a range to the last row keeps reaching it", {"+1", ""}, "=SUM(B2:B1048576)", "=SUM(B3:B1048576)", "=SUM(B2:B1048576)"},
      {"...on a delete too", {"-1", ""}, "=SUM(B5:B1048576)", "=SUM(B4:B1048576)", "=SUM(B4:B1048575)"},
      {"a range's far end stops at the last row", {"+1", ""}, "=SUM(B9:B1048575)", "=SUM(B10:B1048576)", ""},
      {"the last row pushed off the sheet", {"+1", ""}, "=B1048576+1", "=#REF!+1", "=B1048576+1"},
      {"a range over every row is its whole column", {"-0", ""}, "=SUM($B2:$B1048576)", "=SUM($B:$B)", "=SUM($B2:$B1048576)"},
      {"columns: to the last", {"", "+1"}, "=SUM(C2:XFD2)", "=SUM(D2:XFD2)", "=SUM(C2:XFD2)"},
      {"columns: the last pushed off", {"", "+1"}, "=XFD2", "=#REF!", "=XFD2"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(carried(c.old_text, c.rewritten, c.edit)) << c.what;
    if (!c.kept.empty()) {
      EXPECT_FALSE(carried(c.old_text, c.kept, c.edit)) << c.what;
    }
  }
}

TEST(FormulaCarry, LinesThatAreGoneAndSheetsRenamed) {
  // A reference whose every line was deleted: the spreadsheet writes #REF! in its place (after
  // its sheet prefix), and that text is the carried one; any other is a change.
  EXPECT_TRUE(carried("=C2*D2", "=#REF!*C2", {"", "-2"}));
  EXPECT_FALSE(carried("=C2*D2", "=C2*C2", {"", "-2"}));
  EXPECT_FALSE(carried("=C2*D2", "=C2*D2", {"", "-2"}));
  // A range whose every line is gone.
  EXPECT_TRUE(carried("=SUM(C2:C2)", "=SUM(#REF!)", {"-1", ""}));
  EXPECT_TRUE(carried("=Orders!C2", "=Orders!#REF!", {"-1", ""}));

  formula_carry::SheetRenames renames;
  renames.add("Data", "Sales");
  EXPECT_TRUE(carried("='Data'!B2*2", "=Sales!B2*2", {}, &renames, "Summary", "Summary"));
  EXPECT_TRUE(carried("=data!B2*2", "='Sales'!B2*2", {}, &renames, "Summary", "Summary"));
  EXPECT_FALSE(carried("=Data!B2*2", "=Sales!B2*2", {}, nullptr, "Summary", "Summary"));
  EXPECT_FALSE(carried("=Data!B2*2", "=Data!B2*2", {}, &renames, "Summary", "Summary"));
  // The renamed sheet's own references move with its rows as well.
  EXPECT_TRUE(carried("=Data!C5+C6", "=Sales!C6+C7", {"+0", ""}, &renames, "Data", "Sales"));
  // Another workbook's sheet of that name is not the renamed one.
  EXPECT_TRUE(carried("=[1]Data!B2", "=[1]Data!B2", {}, &renames, "Summary", "Summary"));
  // A 3-D span follows a rename of either end, quoted or not.
  EXPECT_TRUE(carried("=SUM(Data:Other!B1)", "=SUM(Sales:Other!B1)", {}, &renames, "Summary", "Summary"));
  EXPECT_TRUE(carried("=SUM(First:Data!B1)", "=SUM('First:Sales'!B1)", {}, &renames, "Summary", "Summary"));
  EXPECT_FALSE(carried("=SUM(Data:Other!B1)", "=SUM(Data:Other!B1)", {}, &renames, "Summary", "Summary"));
  EXPECT_TRUE(carried("=SUM(Other:Last!B1)", "=SUM(Other:Last!B1)", {}, &renames, "Summary", "Summary"));
}

// Prefixes read as the spreadsheet reads them: a prefix on both corners of a range, a reference
// and a ':' before a prefix (no 3-D span), spans with either end quoted; the carried text quotes a
// sheet's name only where the name needs it, each end of a span on its own.
TEST(FormulaCarry, PrefixesAreReadAsWritten) {
  std::uint32_t nr = 0, nc = 0;
  const std::vector<std::uint32_t> data_rows = lines_after(30, "+0", nr), data_cols = lines_after(8, "", nc);
  formula_carry::SheetPairings pairings;
  pairings.add("Data", data_rows, nr, data_cols, nc, {});
  pairings.add("Price List", data_rows, nr, data_cols, nc, {});
  formula_carry::SheetRenames renames;
  renames.add("Jan", "Jan 24");
  std::uint32_t own_r = 0, own_c = 0;
  const std::vector<std::uint32_t> own_rows = lines_after(120, "-99", own_r), own_cols = lines_after(12, "", own_c);
  const formula_carry::Carrier carry({"Sum", "Sum", &renames, &pairings}, formula_carry::Axis(own_rows, own_r),
                                     formula_carry::Axis(own_cols, own_c));
  formula_carry::Scratch scratch;
  const struct {
    const char* old_text;
    const char* new_text;
    const char* carried;  // the carried old text, as it is told
  } cases[] = {
      {"=SUM(Data!B1:Data!B5)", "=SUM(Data!B2:Data!B6)", "=SUM(Data!B2:Data!B6)"},
      {"=$A$100:Sheet2!B2", "=#REF!:Sheet2!B2", "=#REF!:Sheet2!B2"},
      {"=$A1:Data!B2", "=$A1:Data!B3", "=$A1:Data!B3"},
      {"=SUM(S1:S3!A1)+S1", "=SUM(S1:S3!A1)+S1", "=SUM(S1:S3!A1)+S1"},  // a sheet S1 opens the span
      {"=SUM(S1:Jan!A1)", "=SUM(S1:'Jan 24'!A1)", "=SUM(S1:'Jan 24'!A1)"},
      {"=SUM(Jan:Mar!B1)", "=SUM('Jan 24':Mar!B1)", "=SUM('Jan 24':Mar!B1)"},
      {"=SUM(Jan:Mar!B1)", "=SUM('Jan 24:Mar'!B1)", "=SUM('Jan 24':Mar!B1)"},
      {"=SUM(Feb:Jan!B1)", "=SUM(Feb:'Jan 24'!B1)", "=SUM(Feb:'Jan 24'!B1)"},
      {"='Price List'!C2+Data!C2", "='Price List'!C3+Data!C3", "='Price List'!C3+Data!C3"},
      {"='A1'!B2+'R2C3'!B2+'2x'!B2", "=A1!B2+R2C3!B2+'2x'!B2", "=A1!B2+R2C3!B2+'2x'!B2"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(carry.same(c.old_text, c.new_text, scratch)) << c.old_text << " -> " << c.new_text;
    EXPECT_EQ(carry.carried_text(c.old_text), c.carried) << c.old_text;
  }
  // The span's other end, a prefix on one corner: kept text reads otherwise.
  EXPECT_FALSE(carry.same("=SUM(Data!B1:Data!B5)", "=SUM(Data!B1:Data!B5)", scratch));
  EXPECT_FALSE(carry.same("=SUM(Jan:Mar!B1)", "=SUM(Jan:Mar!B1)", scratch));
}

// A sheet whose pairing the deadline left unfound: what reads it, by name or at either end of a
// span, quoted or not, in any case, cannot be judged; what reads other sheets can.
TEST(FormulaCarry, ReadersOfUnjudgedSheets) {
  formula_carry::SheetPairings pairings;
  EXPECT_FALSE(pairings.reads_unjudged("=Data!B1"));
  pairings.mark_unjudged("Price List");
  pairings.mark_unjudged("DATA");
  const struct {
    const char* text;
    bool reads;
  } cases[] = {
      {"=data!B1", true},          {"='Price List'!$B$2:$B$9", true}, {"=SUM(Jan:Data!B1)", true},
      {"=SUM(Data:Mar!B1)", true}, {"=Other!B1+B2", false},           {"=SUM(Jan:Mar!B1)", false},
      {"=B1*2", false},            {"=\"Data!B1\"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pairings.reads_unjudged(c.text), c.reads) << c.text;
  pairings.mark_unjudged_all();
  EXPECT_TRUE(pairings.reads_unjudged("=Other!B1"));
  EXPECT_FALSE(pairings.reads_unjudged("=B1*2"));
}

// References into other sheets follow those sheets' pairings; references inside a block cut and
// pasted follow the block; a reference past the sheet's end follows lines inserted or typed
// there, never the move of the last line.
TEST(FormulaCarry, OtherSheetsBlocksAndTheSheetsEnd) {
  std::uint32_t nr = 0, nc = 0;
  const std::vector<std::uint32_t> data_rows = lines_after(30, "+1", nr), data_cols = lines_after(8, "", nc);
  formula_carry::SheetPairings pairings;
  pairings.add("Data", data_rows, nr, data_cols, nc, {});
  const std::vector<std::uint32_t> same_rows = lines_after(30, "", nr), same_cols = lines_after(8, "", nc);
  pairings.add("Kept", same_rows, nr, same_cols, nc, {});
  ASSERT_TRUE(pairings.find("kept") == std::nullopt);  // a pairing that moved nothing is not kept

  std::uint32_t own_r = 0, own_c = 0;
  const std::vector<std::uint32_t> own_rows = lines_after(50, "", own_r), own_cols = lines_after(12, "", own_c);
  const formula_carry::Cut cut{3, 1, 6, 2, 7, 8};  // B4:C9 cut and pasted at I8:J13
  const formula_carry::Carrier carry({"Summary", "Summary", nullptr, &pairings}, formula_carry::Axis(own_rows, own_r),
                                     formula_carry::Axis(own_cols, own_c), std::span(&cut, 1));
  const SameCase cases[] = {
      {"=Data!C2*2", "=Data!C3*2", true},
      {"=Data!C2*2", "=Data!C2*2", false},  // kept where the spreadsheet rewrote it
      {"=SUMIF(Data!$B$2:$B$21,A2,Data!$E$2:$E$21)", "=SUMIF(Data!$B$3:$B$22,A2,Data!$E$3:$E$22)", true},
      {"=SUM(Data!E1:E21)", "=SUM(Data!E1:E22)", true},
      {"=Kept!C2", "=Kept!C2", true},
      {"=B4*2", "=I8*2", true},
      {"=SUM(B4:C9)", "=SUM(I8:J13)", true},
      {"=SUM(A4:C9)", "=SUM(A4:C9)", true},  // partly inside the block: stays
      {"=B4*2", "=B4*2", false},
      {"=A1+B4", "=A1+I8", true},
  };
  expect_same(carry, cases);
  EXPECT_EQ(carry.carried_text("=Data!C2*2+B4"), "=Data!C3*2+I8");

  // The last row moved to the top: the first row moves down under it, and a corner past the
  // sheet's end stays where it was.
  EXPECT_TRUE(carried("=COUNTA(A1:A100)", "=COUNTA(A2:A100)", {"49>0", ""}));
  EXPECT_FALSE(carried("=COUNTA(A1:A100)", "=COUNTA(A2:A51)", {"49>0", ""}));
  EXPECT_FALSE(carried("=COUNTA(A1:A100)", "=COUNTA(A2:A92)", {"49>0", ""}));
}

// How programs spell what the spreadsheet wrote, and what a sort or a shift of cells leaves: a
// #REF! with or without its sheet's name, a range of one cell spelt as a range, references into a
// sorted table left as they were (or following the rows, had they been cut and inserted), a range
// over cells shifted down that grows with them.
TEST(FormulaCarry, SortsShiftsAndSpellings) {
  // Rows 1-4 of 10 reordered (4, 1, 3, 2), the rest in place: moved blocks of one row.
  std::vector<std::uint32_t> rows = {0, 4, 2, 3, 1, 5, 6, 7, 8, 9};
  std::vector<std::uint8_t> moved = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0};
  const std::vector<std::uint32_t> kept = formula_carry::kept_in_place(rows, moved);
  EXPECT_EQ(kept, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_TRUE(formula_carry::kept_in_place(rows, std::vector<std::uint8_t>(10, 0)).empty());
  std::vector<std::uint32_t> cols(6);
  std::iota(cols.begin(), cols.end(), 0u);
  formula_carry::SheetPairings pairings;
  pairings.add("Data", rows, 10, cols, 6, {}, kept, {});
  // C5:C9 of Summary shifted down two rows (cells inserted at C5:C6).
  const formula_carry::Cut shift{4, 2, 5, 1, 6, 2, formula_carry::CutKind::Shifted};
  std::uint32_t nr = 0, nc = 0;
  const std::vector<std::uint32_t> own_rows = lines_after(12, "", nr), own_cols = lines_after(4, "", nc);
  const formula_carry::Carrier carry({"Summary", "Summary", nullptr, &pairings}, formula_carry::Axis(own_rows, nr),
                                     formula_carry::Axis(own_cols, nc), std::span(&shift, 1));
  const SameCase cases[] = {
      {"=Data!B2", "=Data!B2", true},  // sorted: left as it was
      {"=Data!B2", "=Data!B5", true},  // or followed, as a cut and insert does
      {"=Data!B2", "=Data!B4", false},
      {"=SUM(Data!B2:B5)", "=SUM(Data!B2:B5)", true},
      {"=Data!$B$3", "=Data!$B$3:$B$3", true},
      {"=SUM(C1:C9)", "=SUM(C1:C11)", true},  // grows with the cells shifted down
      {"=SUM(C1:C9)", "=SUM(C1:C9)", false},
      {"=SUM(B1:C9)", "=SUM(B1:C9)", true},  // reaches past the shifted column: as the rows carry it
  };
  expect_same(carry, cases);
  // A reference whose every line was deleted is #REF!, with its sheet's name or without.
  EXPECT_TRUE(carried("=Orders!C2+1", "=#REF!+1", {"-1", ""}));
  EXPECT_TRUE(carried("='Orders'!C2+1", "=Orders!#REF!+1", {"-1", ""}));
}

// One row moved as a spreadsheet moves it, read each way: followed (a range by its corners),
// reinserted (the row deleted where it stood and inserted where it went: a range that only reaches
// into it keeps the rows around it), sorted (references kept, a formula the sort carried re-based
// as if copied). Decided, a reading carries what it writes and no other reading's text.
TEST(FormulaCarry, EachReadingOfAMoveCarriesItsOwnTexts) {
  std::uint32_t nr = 0, nc = 0;
  const std::vector<std::uint32_t> rows = lines_after(50, "35>2", nr), cols = lines_after(12, "", nc);
  std::vector<std::uint8_t> moved(50, 0);
  moved[35] = 1;
  const std::vector<std::uint32_t> kept = formula_carry::kept_in_place(rows, moved);
  std::vector<std::uint32_t> blocks(50, 0);
  blocks[35] = 1;
  using formula_carry::Reading;
  constexpr unsigned F = 1, R = 2, S = 4;  // followed, reinserted, sorted: the readings that carry it
  const struct {
    const char* old_text;
    const char* new_text;
    std::uint32_t old_row, new_row;  // the formula's cell (column J)
    unsigned carried_by;
  } cases[] = {
      {"=E36", "=E3", 40, 40, F | R},  // a single cell follows its row, but for a sort
      {"=SUM(E2:E36)", "=SUM(E2:E3)", 40, 40, F},
      {"=SUM(E2:E36)", "=SUM(E2:E36)", 40, 40, R | S},
      {"=SUM(E36:E40)", "=SUM(E37:E40)", 45, 45, R},
      {"=SUM(E36:E36)", "=SUM(E3:E3)", 45, 45, F | R},  // wholly in the moved row
      {"=E36*2", "=E3*2", 35, 2, F | R | S},           // in the moved row, reading it
      {"=E35+E37", "=E36+E37", 35, 2, F | R},          // ... and its neighbours
      {"=E35+E37", "=E2+E4", 35, 2, S},                // copied 33 rows up
      {"=E3*2", "=E3*2", 45, 45, S},                   // kept where a move rewrites it
      {"=E3*2", "=E4*2", 45, 45, F | R},
      {"=E36*2", "=E36*2", 35, 2, 0},                  // kept in the moved row: no reading writes it
  };
  for (const auto& c : cases) {
    const formula_carry::Place place{c.old_row, 9, c.new_row, 9};
    for (std::size_t k = 0; k < 3; ++k) {
      formula_carry::Carrier carry({"S", "S", nullptr}, formula_carry::Axis(rows, nr, kept, blocks),
                                   formula_carry::Axis(cols, nc));
      carry.set_reading(formula_carry::kReadings[k], formula_carry::kReadings[k]);
      formula_carry::Scratch scratch;
      EXPECT_EQ(carry.same(c.old_text, c.new_text, scratch, &place), (c.carried_by >> k & 1) != 0)
          << c.old_text << " -> " << c.new_text << " read " << k;
    }
    // Undecided, any reading carries it.
    const formula_carry::Carrier either({"S", "S", nullptr}, formula_carry::Axis(rows, nr, kept, blocks),
                                        formula_carry::Axis(cols, nc));
    formula_carry::Scratch scratch;
    EXPECT_EQ(either.same(c.old_text, c.new_text, scratch, &place), c.carried_by != 0) << c.old_text;
  }
}

// Removed sheets and cells shifted: a reference into a removed sheet is #REF! (one program writes
// #REF!B2), a 3-D span narrows past a removed end; cells deleted with those below shifted up carry
// the references within the shifted columns as deleted rows would, those reaching beside them
// keep their lines; a block cut and pasted moves only what lies wholly inside it.
TEST(FormulaCarry, RemovedSheetsShiftedCellsAndPastedBlocks) {
  formula_carry::SheetRenames sheets;
  for (const char* name : {"Sum", "Jan", "Feb", "Mar", "Gone"})
    sheets.add_sheet(name, std::string_view(name) == "Mar" || std::string_view(name) == "Gone");
  std::uint32_t nr = 0, nc = 0;
  const std::vector<std::uint32_t> rows = lines_after(30, "", nr), cols = lines_after(8, "", nc);
  // C5:D6 deleted, C7:D20 shifted up to C5:D18; and E36:E36 of a taller sheet is not concerned.
  const formula_carry::Cut cuts[] = {{6, 2, 14, 2, 4, 2, formula_carry::CutKind::Shifted},
                                     {27, 5, 1, 1, 29, 5, formula_carry::CutKind::Pasted}};
  const formula_carry::Carrier carry({"Sum", "Sum", &sheets}, formula_carry::Axis(rows, nr),
                                     formula_carry::Axis(cols, nc), cuts);
  const SameCase cases[] = {
      {"=Gone!B2+Jan!B2", "=#REF!+Jan!B2", true},
      {"=Gone!B2+Jan!B2", "=#REF!B2+Jan!B2", true},
      {"=Gone!B2", "=Gone!B2", false},
      {"=SUM(Jan:Mar!B1)", "=SUM(Jan:Feb!B1:B1)", true},
      {"=SUM(Feb:Mar!B1)", "=SUM(Feb!B1:B1)", true},
      {"=SUM(Mar:Gone!B1)", "=SUM(#REF!)", true},
      {"=SUM(Jan:Mar!B1)", "=SUM(Jan:Mar!B1)", false},
      {"=SUM(Jan:Jan!B1)", "=SUM(Jan:Jan!B1)", true},  // one sheet at both ends, none removed
      {"=C5+D6", "=#REF!+#REF!", true},
      {"=C7+$C$20", "=C5+$C$18", true},
      {"=SUM(C2:C20)+SUM(C6:C10)+SUM(C2:C5)", "=SUM(C2:C18)+SUM(C5:C8)+SUM(C2:C4)", true},
      {"=SUM(B2:E20)+E5+B7", "=SUM(B2:E20)+E5+B7", true},  // reaching beside the shifted columns
      {"=SUM(C5:D6)", "=SUM(#REF!)", true},
      {"=F28", "=F30", true},                  // inside the pasted block
      {"=SUM(F2:F28)", "=SUM(F2:F28)", true},  // only its corner: kept
  };
  expect_same(carry, cases);
  EXPECT_EQ(carry.carried_text("=SUM(Jan:Mar!B1)+Gone!B2"), "=SUM(Jan:Feb!B1)+#REF!");

  // Cells inserted in C from row 5, those below shifted down 3, and a block pasted at the sheet's
  // last rows: nothing is carried past the end (a single cell is gone, a range stops at the end).
  const formula_carry::Cut at_end[] = {{4, 2, 10, 1, 7, 2, formula_carry::CutKind::Shifted},
                                       {0, 5, 4, 1, 1048574, 5, formula_carry::CutKind::Pasted}};
  const formula_carry::Carrier end_carry({"Sum", "Sum", nullptr}, formula_carry::Axis(rows, nr),
                                         formula_carry::Axis(cols, nc), at_end);
  EXPECT_EQ(end_carry.carried_text("=C1048575+SUM(C10:C1048576)+SUM(C1048575:C1048576)+C6"),
            "=#REF!+SUM(C13:C1048576)+SUM(#REF!)+C9");
  EXPECT_EQ(end_carry.carried_text("=F1+F4"), "=F1048575+#REF!");
}

// The cuts' index answers as walking them in order does: the first cut holding a reference, and
// the first shift of each kind whose strip holds its span; on cuts that nest, overlap and repeat.
TEST(FormulaCarry, TheCutIndexFindsTheFirstCutAWalkFinds) {
  std::uint64_t seed = 7;
  const auto below = [&](std::uint32_t n) {
    return static_cast<std::uint32_t>((seed = seed * 6364136223846793005u + 1442695040888963407u) >> 33) % n;
  };
  using formula_carry::Cut;
  using formula_carry::CutKind;
  for (int round = 0; round < 40; ++round) {
    std::vector<Cut> cuts;
    for (std::uint32_t n = 1 + below(30); n > 0; --n) {
      Cut c{below(40), below(12), 1 + below(below(2) ? 4 : 30), 1 + below(4), 0, 0, static_cast<CutKind>(below(3))};
      switch (below(3)) {
        case 0: c.dst_row = c.src_row, c.dst_col = below(12); break;  // along its rows
        case 1: c.dst_col = c.src_col, c.dst_row = below(40); break;  // along its columns
        default: c.dst_row = below(40), c.dst_col = below(12); break;
      }
      cuts.push_back(c);
    }
    const formula_carry::CutIndex index(cuts);
    for (int q = 0; q < 200; ++q) {
      const std::uint32_t r_lo = below(45), r_hi = r_lo + below(4), c_lo = below(14), c_hi = c_lo + below(3);
      std::optional<std::size_t> want;
      for (std::size_t k = 0; k < cuts.size() && !want; ++k)
        if (r_lo >= cuts[k].src_row && r_hi < cuts[k].src_row + cuts[k].rows && c_lo >= cuts[k].src_col &&
            c_hi < cuts[k].src_col + cuts[k].cols)
          want = k;
      EXPECT_EQ(index.holding(cuts, r_lo, r_hi, c_lo, c_hi), want) << round << " " << q;
      for (const bool down : {true, false})
        for (const bool with_either : {true, false}) {
          const std::uint32_t lo = down ? c_lo : r_lo, hi = down ? c_hi : r_hi;
          std::optional<std::size_t> first;
          for (std::size_t k = 0; k < cuts.size() && !first; ++k) {
            const Cut& c = cuts[k];
            const bool is_down = c.src_col == c.dst_col && c.src_row != c.dst_row;
            const bool is_right = c.src_row == c.dst_row && c.src_col != c.dst_col;
            const bool kind = c.kind == CutKind::Shifted || (with_either && c.kind == CutKind::Either);
            const std::uint32_t strip = down ? c.src_col : c.src_row, width = down ? c.cols : c.rows;
            if (kind && (down ? is_down : is_right) && lo >= strip && hi < strip + width) first = k;
          }
          EXPECT_EQ(index.first_shift(down, with_either, lo, hi), first) << round << " " << q;
        }
    }
  }
}

// Two formulas of one relative form are compared at the cost of a scan, and give what comparing
// the carried texts gives: a formula that kept its form where the lines it reads moved otherwise
// than its cell reads other cells.
TEST(FormulaCarry, EqualFormsAreJudgedAsTheCarriedTexts) {
  std::uint32_t nr = 0, nc = 0;
  const std::vector<std::uint32_t> rows = lines_after(50, "+2", nr), cols = lines_after(12, "+1", nc);
  formula_carry::SheetRenames renames;
  renames.add("Old", "New");
  const formula_carry::Carrier carry({"S", "S", &renames}, formula_carry::Axis(rows, nr), formula_carry::Axis(cols, nc));
  formula_carry::Scratch scratch;
  const struct {
    const char* old_text;
    const char* new_text;
    std::int64_t dr, dc;  // the cell's move; the texts have equal relative forms for it
  } cases[] = {
      {"=A2", "=A3", 1, 0},                     // re-pointed at the inserted row: A2 stays A2
      {"=A1", "=A1", 0, 0},                     // above the insert, the cell too
      {"=A4", "=A5", 1, 0},                     // below it, with the cell
      {"=C5*$F$1", "=D6*$F$1", 1, 1},           // the absolute row stays, its column moves
      {"=C5*$G$1", "=D6*$G$1", 1, 1},           // kept where the column insert moved it
      {"=SUM(C2:C9)", "=SUM(D3:D10)", 1, 1},    // the insert lies inside: the range grows
      {"=Other!B2", "=Other!B2", 1, 1},         // another sheet's cells stay
      {"=Old!B2", "=Old!B2", 1, 1},             // a renamed sheet's name kept
      {"=SUM(A:A)", "=SUM(B:B)", 0, 1},
      {"=A100", "=B101", 1, 1},                 // past the end
  };
  for (std::uint32_t k = 0; k < std::size(cases); ++k) {
    const auto& c = cases[k];
    const bool want = carry.same(c.old_text, c.new_text, scratch);
    EXPECT_EQ(carry.same_moved(c.old_text, c.new_text, true, c.dr, c.dc, scratch), want)
        << c.old_text << " -> " << c.new_text;
    // Read once for the form (here: the case), then from the thread's cache.
    for (int again = 0; again < 2; ++again)
      EXPECT_EQ(carry.same_form_moved(c.old_text, c.new_text, k, 6, 7, c.dr, c.dc, scratch), want)
          << c.old_text << " -> " << c.new_text;
  }
  // One form at other cells: its relative parts read from each cell.
  EXPECT_TRUE(carry.same_form_moved("=A4", "=A5", 99, 3, 1, 1, 0, scratch));   // B4 reads A4, below the insert
  EXPECT_FALSE(carry.same_form_moved("=A2", "=A3", 99, 1, 1, 1, 0, scratch));  // B2 reads A2 ... re-pointed
  EXPECT_TRUE(carry.same_form_moved("=A2", "=A2", 99, 1, 1, 0, 0, scratch));   // above the insert

  // Every row moved alike (one inserted at the top): relative references move with the cell,
  // absolute ones were rewritten too.
  const std::vector<std::uint32_t> shifted = lines_after(50, "+0", nr), same_cols = lines_after(12, "", nc);
  const formula_carry::Carrier down({"S", "S", nullptr}, formula_carry::Axis(shifted, nr),
                                    formula_carry::Axis(same_cols, nc));
  EXPECT_TRUE(down.same_form_moved("=A5*B5", "=A6*B6", 1, 4, 2, 1, 0, scratch));
  EXPECT_FALSE(down.same_form_moved("=A5*$B$1", "=A6*$B$1", 2, 4, 2, 1, 0, scratch));
  EXPECT_TRUE(down.same_form_moved("=A5*$B$1", "=A6*$B$2", 3, 4, 2, 1, 0, scratch));
  EXPECT_FALSE(carry.same_moved("=A2", "=A3", true, 1, 0, scratch));
  EXPECT_TRUE(carry.same_moved("=A4", "=A5", true, 1, 0, scratch));
}

// The formula change an edit carries is told against what the spreadsheet would have written.
TEST(FormulaCarry, TheChangeIsToldAgainstTheCarriedFormula) {
  StringPool pool;
  FormulaCache cache;
  DiffConfig config = DiffConfig::balanced();
  config.enable_formula_semantic_diff = true;
  std::uint32_t nr = 0, nc = 0;
  const std::vector<std::uint32_t> rows = lines_after(50, "", nr), cols = lines_after(12, "+3", nc);
  const formula_carry::Carrier carry({"S", "S", nullptr}, formula_carry::Axis(rows, nr), formula_carry::Axis(cols, nc));
  const struct {
    const char* old_text;
    const char* new_text;
    FormulaDiffResult want;
  } cases[] = {
      {"C2*D2", "C2*E2", FormulaDiffResult::Unchanged},
      {"C2*D2", "C2*D2", FormulaDiffResult::SemanticChange},  // kept: it reads the inserted column now
      {"C2*D2", "E2*C2", FormulaDiffResult::FormattingOnly},
      {"C2*D2", "C2+E2", FormulaDiffResult::SemanticChange},
  };
  for (const auto& c : cases) {
    const Cell a(pool.intern(c.old_text), CellValue::number(1)), b(pool.intern(c.new_text), CellValue::number(1));
    EXPECT_EQ(engine::grid_primitives::compute_formula_diff(pool, cache, &a, &b, 0, 1, config, "S", &carry), c.want)
        << c.old_text << " -> " << c.new_text;
  }
}

// A formula kept word for word where a column insert would have rewritten it is one edit, told
// with the text the insert would have made; the formulas the spreadsheet rewrote are none.
TEST(FormulaCarry, AKeptFormulaIsToldWithItsCarriedText) {
  testing::EngineFixture f;
  const testing::Rows old_rows = {{"Qty", "Price", "Total"}, {"2", "5", "=A2*B2"}, {"3", "4", "=A3*B3"}, {"7", "1", "=A4*B4"}};
  const testing::Rows new_rows = {
      {"Qty", "Tax", "Price", "Total"}, {"2", "", "5", "=A2*C2"}, {"3", "", "4", "=A3*B3"}, {"7", "", "1", "=A4*C4"}};
  const Grid old_grid = testing::grid_of_rows(f.pool, old_rows), new_grid = testing::grid_of_rows(f.pool, new_rows);
  ASSERT_TRUE(engine::grid_diff::diff_grids(f.sheet, old_grid, new_grid, f.config, f.pool, f.sink, f.op_count,
                                            f.warnings, f.cache, f.controller));
  std::vector<const DiffOp::CellEdited*> edits;
  for (const DiffOp& op : f.sink.ops)
    if (const auto* e = std::get_if<DiffOp::CellEdited>(&op.payload)) edits.push_back(e);
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0]->addr, (CellAddress{2, 3}));
  EXPECT_EQ(edits[0]->carried, "=A3*C3");  // the fixture keeps the "=" in the formula text
  EXPECT_EQ(edits[0]->formula_diff, FormulaDiffResult::SemanticChange);
}

}  // namespace
}  // namespace quorvane
