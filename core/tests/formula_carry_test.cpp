#include "core/src/formula_carry.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "core/src/engine/grid_primitives.hpp"
#include "core/src/string_pool.hpp"

namespace quorvane {
namespace {

using formula_carry::kGone;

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
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(carried(c.old_text, c.rewritten, c.edit)) << c.what;
    if (!c.kept.empty()) EXPECT_FALSE(carried(c.old_text, c.kept, c.edit)) << c.what;
  }
}

TEST(FormulaCarry, LinesThatAreGoneAndSheetsRenamed) {
  // A reference to a deleted column reads #REF! in the spreadsheet: a change, whatever the text.
  EXPECT_FALSE(carried("=C2*D2", "=#REF!*C2", {"", "-2"}));
  EXPECT_FALSE(carried("=C2*D2", "=C2*C2", {"", "-2"}));
  // A range whose every line is gone.
  EXPECT_FALSE(carried("=SUM(C2:C2)", "=SUM(#REF!)", {"-1", ""}));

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

}  // namespace
}  // namespace quorvane
