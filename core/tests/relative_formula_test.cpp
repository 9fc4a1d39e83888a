#include "core/src/relative_formula.hpp"

#include <gtest/gtest.h>
#include <string>

namespace quorvane {
namespace {

using relative_formula::shift_text;
using relative_formula::write_relative_form;

std::string form(std::string_view text, std::uint32_t row, std::uint32_t col, std::string_view own = "Sheet1") {
  std::string out;
  write_relative_form(text, row, col, out, own);
  return out;
}

// Formulas that moved with their cells keep their form; any other change of the text changes it.
TEST(RelativeForm, SameFormExactlyWhenTheFormulaMovedWithItsCell) {
  const struct {
    std::string_view a;
    std::uint32_t a_row, a_col;
    std::string_view b;
    std::uint32_t b_row, b_col;
    bool same;
  } cases[] = {
      // (row, col) zero-based: C8 is (7, 2).
      {"C8*D8", 7, 4, "C9*D9", 8, 4, true},            // own-row formula one row down
      {"C8*D8", 7, 4, "C8*D8", 8, 4, false},           // same text in another row: other cells
      {"B3+C2", 2, 2, "B4+C3", 3, 2, true},            // running total
      {"B2*$C$1", 1, 3, "B9*$C$1", 8, 3, true},        // absolute parts stay
      {"B2*C$1", 1, 3, "C2*D$1", 1, 4, true},          // mixed, moved one column right
      {"B2*C$1", 1, 3, "B3*C$2", 2, 3, false},         // an absolute row that moved is a change
      {"SUM(B2:B13)", 13, 1, "SUM(B2:B14)", 14, 1, false},  // a range that grew
      {"SUM(B2:B13)", 13, 1, "SUM(B3:B14)", 14, 1, true},
      {"SUM(A:A)", 0, 1, "SUM(B:B)", 0, 2, true},      // whole columns move with the cell
      {"SUM(1:3)", 4, 0, "SUM(2:4)", 5, 0, true},      // whole rows too
      {"Sheet1!A1", 0, 1, "Sheet1!A2", 1, 1, true},    // the formula's own sheet, named
      {"A1+B1", 0, 2, "A1 + B1", 0, 2, false},         // formatting is part of the text
      {"A1", 0, 2, "a1", 0, 2, false},                 // so is letter case
      {"A1", 0, 2, "A01", 0, 2, false},
      {"\"A1\"&A1", 0, 2, "\"A2\"&A2", 1, 2, false},   // text literals stay text
      {"\"A1\"&A1", 0, 2, "\"A1\"&A2", 1, 2, true},
      {"LOG10(A1)", 0, 2, "LOG10(A2)", 1, 2, true},    // a function name is not a reference
      {"TAX2024*2", 0, 2, "TAX2025*2", 1, 2, true},    // TAX2024 is a cell in a spreadsheet
      {"XFE1*2", 0, 2, "XFE2*2", 1, 2, false},         // past XFD: a name
      {"Table1[Qty]*A1", 0, 2, "Table1[Qty]*A2", 1, 2, true},
      {"1E5+A1", 0, 2, "1E5+A2", 1, 2, true},
      {"_xlfn.XLOOKUP(A1,B:B,C:C)", 0, 3, "_xlfn.XLOOKUP(A2,B:B,C:C)", 1, 3, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(form(c.a, c.a_row, c.a_col) == form(c.b, c.b_row, c.b_col), c.same)
        << c.a << " at (" << c.a_row << "," << c.a_col << ") vs " << c.b << " at (" << c.b_row << "," << c.b_col
        << ")";
  }
  // A formula without relative parts is its own form.
  EXPECT_EQ(form("$A$1+\"x\"", 5, 5), "$A$1+\"x\"");
}

// A reference into another sheet or workbook does not move when the formula's own rows do: it
// keeps its text, whatever cell the formula stands in. References naming the own sheet (in any
// letter case, quoted or not) still move.
TEST(RelativeForm, ReferencesIntoOtherSheetsStayAsWritten) {
  const struct {
    std::string_view own;
    std::string_view a;  // at (0, 1)
    std::string_view b;  // at (1, 1)
    bool same;
  } cases[] = {
      {"Sheet1", "Inputs!B1", "Inputs!B1", true},
      {"Sheet1", "Inputs!B1", "Inputs!B2", false},
      {"Sheet1", "Inputs!B1:C3*A1", "Inputs!B1:C3*A2", true},  // the whole range stays, A1 moves
      {"Sheet1", "Inputs!A:A", "Inputs!A:A", true},
      {"Sheet1", "Inputs!1:1", "Inputs!1:1", true},
      {"Sheet1", "'My Sheet'!A1", "'My Sheet'!A1", true},
      {"Sheet1", "'My Sheet'!A1", "'My Sheet'!A2", false},
      {"Sheet1", "Sheet2:Sheet1!A1", "Sheet2:Sheet1!A1", true},  // 3-D, even when it ends at the own sheet
      {"Sheet1", "'Sheet 2:Sheet1'!A1", "'Sheet 2:Sheet1'!A1", true},
      {"Sheet1", "[1]Sheet1!A1", "[1]Sheet1!A1", true},  // the same name in another workbook
      {"Sheet1", "'[1]Sheet1'!A1", "'[1]Sheet1'!A1", true},
      {"Sheet1", "sheet1!A1", "sheet1!A2", true},
      {"Sheet1", "'Sheet1'!A1", "'Sheet1'!A2", true},
      {"Sheet1", "Sheet10!A1", "Sheet10!A1", true},
      {"Sheet10", "Sheet1!A1", "Sheet1!A1", true},
      {"It's", "'It''s'!A1", "'It''s'!A2", true},
      {"It's", "'It''s x'!A1", "'It''s x'!A1", true},
      {"", "Sheet1!A1", "Sheet1!A1", true},  // no own sheet known: every named sheet is another
  };
  for (const auto& c : cases) {
    EXPECT_EQ(form(c.a, 0, 1, c.own) == form(c.b, 1, 1, c.own), c.same)
        << c.a << " vs " << c.b << " on " << c.own;
  }
  // Whether the form survives moving the text with shift_text: not when a kept reference has
  // relative parts.
  std::string out;
  EXPECT_FALSE(write_relative_form("Inputs!B1+A1", 0, 0, out, "Sheet1"));
  EXPECT_TRUE(write_relative_form("Inputs!$B$1+A1", 0, 0, out, "Sheet1"));
  EXPECT_TRUE(write_relative_form("Sheet1!B1+A1", 0, 0, out, "Sheet1"));
}

TEST(RelativeForm, ShiftedTextIsWhatTheCellShows) {
  const struct {
    std::string_view text;
    std::int64_t dr, dc;
    std::string_view want;
    bool kept;
  } cases[] = {
      {"A2*B2", 3, 0, "A5*B5", true},
      {"$A$2*B$2+$C3", 2, 1, "$A$2*C$2+$C5", true},
      {"SUM(B2:B9)/COUNT(A:A)", 1, 1, "SUM(C3:C10)/COUNT(B:B)", true},
      {"ROUND(A2*B2,0)&\"A2\"", 1, 0, "ROUND(A3*B3,0)&\"A2\"", true},
      {"Z1048576+1", 1, 0, "#REF!+1", false},
      {"SUM(A1048575:A1048576)", 1, 0, "SUM(#REF!)", false},
      {"XFD1+A1", 0, 1, "#REF!+B1", false},
      {"Sheet2!A1", -1, 0, "Sheet2!#REF!", false},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(shift_text(c.text, c.dr, c.dc, out), c.kept) << c.text;
    EXPECT_EQ(out, c.want) << c.text;
  }
}

// A formula shows its cell's place when it calls ROW or COLUMN, in any letter case and inside
// other functions; names, texts and quoted sheet names that merely spell them do not.
TEST(RelativeForm, FormulasThatReadTheirOwnPlace) {
  const struct {
    std::string_view text;
    bool place;
  } cases[] = {
      {"ROW()-1", true},
      {"row()", true},
      {"IF(A2=\"\",\"\",ROW(D5))", true},
      {"COLUMN()*2+SUM(B2:B9)", true},
      {"INDEX(A:A,ROW())", true},
      {"ROWS(A1:A9)", false},
      {"COLUMNS(A1:C1)", false},
      {"\"ROW()\"&A1", false},
      {"'ROW(1)'!A1+1", false},
      {"MYROW(1)", false},
      {"ROWID+1", false},
      {"SUM(B2:B9)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_formula::reads_own_place(c.text), c.place) << c.text;
}

}  // namespace
}  // namespace quorvane
