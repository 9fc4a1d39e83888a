// Sheet edits made by hand in a spreadsheet program, rebuilt here cell for cell: tables beside
// tables, cells inserted with the cells below shifted down across rows inserted or deleted,
// blocks cut and pasted, tables of few distinct values. Each case names the report the edit
// should give, and on every preset the report must rebuild NEW.
//
// The engine does not yet report every case as the edit made. The cases in kCasesNotYetAsMade
// only print their report as a note; every other case must give the report named. The list
// shrinks as the engine learns each case: take a case off once every preset reports it as made.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/addressing.hpp"
#include "core/src/engine/grid_diff.hpp"

#include "core/tests/support/draw.hpp"
#include "core/tests/support/engine_fixture.hpp"
#include "core/tests/support/rebuild.hpp"
#include "core/tests/support/rows_diff.hpp"
#include "core/tests/support/table_fixture.hpp"

namespace quorvane {
namespace {

using testing::EngineFixture;
using testing::diff_rows;
using testing::grid_of_rows;
using testing::label;
using testing::Ops;
using testing::Outcome;
using Row = std::vector<std::string>;
using testing::Rows;

// Cases whose report is not yet the edit made on every preset (see the top of the file).
const std::vector<std::string_view> kCasesNotYetAsMade = {};

// ---- The engine's report as a summary -------------------------------------------------------

// The operations other than cell edits, then how many cells were edited.
Ops summary(const Ops& ops) {
  Ops out;
  std::size_t edits = 0;
  for (const auto& op : ops) {
    if (op.rfind("Edit ", 0) == 0)
      ++edits;
    else
      out.push_back(op);
  }
  if (edits) out.push_back("Edits " + std::to_string(edits));
  return out;
}

// Which operations a report holds, not the order it emits them in.
bool same_operations(Ops a, Ops b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

std::string joined(const Ops& ops, std::size_t at_most = 12) {
  std::string out;
  for (std::size_t i = 0; i < ops.size() && i < at_most; ++i) out += (i ? ", " : "") + ops[i];
  if (ops.size() > at_most) out += ", ... " + std::to_string(ops.size() - at_most) + " more";
  return "{" + out + "}";
}

const std::pair<const char*, DiffConfig> kPresets[] = {{"fastest", DiffConfig::fastest()},
                                                       {"balanced", DiffConfig::balanced()},
                                                       {"most_precise", DiffConfig::most_precise()}};

// ---- Edits as a spreadsheet program makes them ----------------------------------------------

Rows with_row(Rows t, std::size_t at, Row row) {
  t.insert(t.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
  return t;
}
Rows without_row(Rows t, std::size_t at) {
  t.erase(t.begin() + static_cast<std::ptrdiff_t>(at));
  return t;
}
Rows moved_rows(Rows t, std::size_t from, std::size_t count, std::size_t to) {
  Rows block(t.begin() + static_cast<std::ptrdiff_t>(from), t.begin() + static_cast<std::ptrdiff_t>(from + count));
  t.erase(t.begin() + static_cast<std::ptrdiff_t>(from), t.begin() + static_cast<std::ptrdiff_t>(from + count));
  t.insert(t.begin() + static_cast<std::ptrdiff_t>(to), block.begin(), block.end());
  return t;
}
// A column inserted at `at`, holding values[r] on row r (none past the values given).
Rows with_column(Rows t, std::size_t at, const Row& values) {
  for (std::size_t r = 0; r < t.size(); ++r) {
    if (t[r].size() < at) t[r].resize(at);
    t[r].insert(t[r].begin() + static_cast<std::ptrdiff_t>(at), r < values.size() ? values[r] : "");
  }
  return t;
}
Rows without_column(Rows t, std::size_t at) {
  for (Row& row : t)
    if (at < row.size()) row.erase(row.begin() + static_cast<std::ptrdiff_t>(at));
  return t;
}
// The column at `from` cut and inserted before the column now at `to`.
Rows moved_column(Rows t, std::size_t from, std::size_t to) {
  for (Row& row : t) {
    row.resize(std::max({row.size(), from + 1, to + 1}));
    std::string cell = std::move(row[from]);
    row.erase(row.begin() + static_cast<std::ptrdiff_t>(from));
    row.insert(row.begin() + static_cast<std::ptrdiff_t>(to), std::move(cell));
  }
  return t;
}
// Empty cells inserted at (row, col .. col + width - 1), the cells below shifted down a row:
// the sheet grows a row when its last row had cells there.
Rows cells_inserted(Rows t, std::size_t row, std::size_t col, std::size_t width) {
  const auto has_cells = [&](const Row& r) {
    for (std::size_t c = col; c < col + width && c < r.size(); ++c)
      if (!r[c].empty()) return true;
    return false;
  };
  if (has_cells(t.back())) t.emplace_back();
  for (std::size_t r = t.size() - 1; r > row; --r) {
    if (!has_cells(t[r]) && !has_cells(t[r - 1])) continue;
    t[r].resize(std::max(t[r].size(), col + width));
    for (std::size_t c = col; c < col + width; ++c) t[r][c] = c < t[r - 1].size() ? t[r - 1][c] : "";
  }
  for (std::size_t c = col; c < col + width && c < t[row].size(); ++c) t[row][c] = "";
  return t;
}
// The cells at (row, col .. col + width - 1) deleted, the cells below them shifted up a row.
Rows cells_deleted_up(Rows t, std::size_t row, std::size_t col, std::size_t width) {
  for (std::size_t r = row; r < t.size(); ++r)
    for (std::size_t c = col; c < col + width; ++c) {
      std::string below = r + 1 < t.size() && c < t[r + 1].size() ? t[r + 1][c] : "";
      if (t[r].size() <= c) t[r].resize(c + 1);
      t[r][c] = std::move(below);
    }
  return t;
}
// Values typed two to a row into columns col and col + 1, from row `row` down.
Rows typed(Rows t, std::size_t row, std::size_t col, const Row& values) {
  for (std::size_t k = 0; k < values.size(); ++k) {
    Row& r = t[row + k / 2];
    if (r.size() <= col + k % 2) r.resize(col + k % 2 + 1);
    r[col + k % 2] = values[k];
  }
  return t;
}
// In rows [row, row + height), the cells at col .. col + width - 1 deleted, the cells right of them
// shifted left.
Rows cells_deleted_left(Rows t, std::size_t row, std::size_t height, std::size_t col, std::size_t width) {
  for (std::size_t r = row; r < row + height; ++r) {
    Row& cells = t[r];
    const std::size_t end = std::min(cells.size(), col + width);
    if (col < end)
      cells.erase(cells.begin() + static_cast<std::ptrdiff_t>(col), cells.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return t;
}
// The h x w block at (r, c) cut and pasted at (tr, tc).
Rows cut_paste(Rows t, std::size_t r, std::size_t c, std::size_t h, std::size_t w, std::size_t tr, std::size_t tc) {
  Rows block(h, Row(w));
  for (std::size_t i = 0; i < h; ++i)
    for (std::size_t j = 0; j < w && c + j < t[r + i].size(); ++j) block[i][j] = std::exchange(t[r + i][c + j], "");
  for (std::size_t i = 0; i < h; ++i)
    for (std::size_t j = 0; j < w; ++j) {
      if (t.size() <= tr + i) t.resize(tr + i + 1);
      if (t[tr + i].size() <= tc + j) t[tr + i].resize(tc + j + 1);
      t[tr + i][tc + j] = block[i][j];
    }
  return t;
}

// ---- The sheets -----------------------------------------------------------------------------

// An orders table: a header and up to 20 records of an id, a name, a region (four values), an
// amount, a quantity and a status (three values).
Rows orders(std::size_t n) {
  static const Rows kRecords = {
      {"1001", "Gus Brown", "East", "3248.08", "481", "Open"},
      {"1002", "Femi Diaz", "West", "2195.37", "16", "Open"},
      {"1003", "Femi Adams", "West", "4066.94", "412", "Closed"},
      {"1004", "Gus Brown", "East", "2105.17", "204", "Pending"},
      {"1005", "Anna Chen", "South", "858.41", "294", "Closed"},
      {"1006", "Gus Brown", "West", "833.6", "59", "Open"},
      {"1007", "Anna Brown", "North", "4130.77", "349", "Closed"},
      {"1008", "Dev Diaz", "South", "916.93", "230", "Closed"},
      {"1009", "Ben Brown", "North", "2546.84", "264", "Pending"},
      {"1010", "Carla Adams", "West", "3458.83", "89", "Closed"},
      {"1011", "Elif Chen", "East", "4483.13", "292", "Open"},
      {"1012", "Gus Adams", "East", "3302.89", "16", "Pending"},
      {"1013", "Dev Adams", "North", "2186.41", "180", "Closed"},
      {"1014", "Femi Brown", "West", "3148.75", "418", "Closed"},
      {"1015", "Anna Diaz", "East", "2340.22", "119", "Pending"},
      {"1016", "Anna Brown", "South", "580.07", "476", "Pending"},
      {"1017", "Dev Diaz", "South", "78.04", "451", "Open"},
      {"1018", "Elif Brown", "South", "3208.38", "287", "Closed"},
      {"1019", "Gus Diaz", "North", "3683.39", "30", "Open"},
      {"1020", "Dev Adams", "East", "632.71", "140", "Pending"},
  };
  Rows t = {{"ID", "Name", "Region", "Amount", "Qty", "Status"}};
  t.insert(t.end(), kRecords.begin(), kRecords.begin() + static_cast<std::ptrdiff_t>(n));
  return t;
}

// A header over 4,999 records of an id, a name, an amount, a grade (three values), an empty
// column, a key and a reference: tall enough for the preflight to judge it.
Rows tall_records() {
  Rows t = {{"ID", "Name", "Amount", "Grade", "", "Key", "Ref"}};
  for (std::size_t r = 1; r < 5000; ++r)
    t.push_back({std::to_string(r), "name" + std::to_string(r * 7919 % 5000), std::to_string(r * 37 % 9000) + ".5",
                 std::string(1, "ABC"[r * 7 % 3]), "", "k" + std::to_string(r), std::to_string(r * 104729 % 1000003)});
  return t;
}

// Ids 1 to `rows` down column A, three columns of distinct numbers beside the first `table`: a
// table, and under it the rest of the ids as a list of rows holding only their id.
Rows ids_over_list(int rows = 60, int table = 20) {
  Rows t;
  for (int r = 0; r < rows; ++r) {
    t.push_back({std::to_string(r + 1)});
    if (r < table)
      for (int c = 1; c < 4; ++c) t.back().push_back(std::to_string(-(r * 10 + c)));
  }
  return t;
}

// Two cells inserted at A4 shifting the ids down, two values typed there, then three rows of the
// list moved up.
Rows ids_over_list_edited() {
  Rows t = cells_inserted(cells_inserted(ids_over_list(), 3, 0, 1), 3, 0, 1);
  t[3][0] = "9001", t[4][0] = "9002";
  return moved_rows(moved_rows(moved_rows(t, 40, 1, 30), 50, 1, 44), 57, 1, 52);
}

// 128 orders of an id, a category (three values) and an amount under a title, a note under them.
Rows long_orders_with_note() {
  static const char* const kCategories[] = {"Food", "Toys", "Tools"};
  Rows t = {{"Orders"}, {}, {"Order", "Category", "Amount"}};
  for (int r = 0; r < 128; ++r)
    t.push_back(
        {"O-" + std::to_string(1000 + r), kCategories[(r * 7 + r / 3) % 3], std::to_string(100 + r * 37 % 997) + ".5"});
  t.emplace_back();
  t.push_back({"Amounts in EUR"});
  return t;
}

// Two tables side by side: A:E of 1,000 rows of distinct numbers, G:I on every fourth of those
// rows, and two rows across both under them.
Rows side_tables() {
  Rows t(1002, Row(9));
  for (int r = 0; r < 1000; ++r) {
    Row& row = t[static_cast<std::size_t>(r)];
    for (int c = 0; c < 5; ++c) row[static_cast<std::size_t>(c)] = std::to_string(r * 10 + c);
    if (r % 4 == 0)
      for (int c = 0; c < 3; ++c) row[6 + static_cast<std::size_t>(c)] = std::to_string(-(r * 10 + c));
  }
  for (int k = 0; k < 2; ++k)
    for (int c = 0; c < 9; ++c)
      t[1000 + static_cast<std::size_t>(k)][static_cast<std::size_t>(c)] = std::to_string((k + 1) * 100000000 + c);
  return t;
}

// A1:E1 inserted with the left table's cells shifted down and 7.5 typed in each; the two rows
// under both tables swapped, a row lower since the left table grew.
Rows side_tables_edited() {
  Rows t = with_row(side_tables(), 1000, Row(9));
  std::swap(t[1001], t[1002]);
  for (std::size_t r = 1000; r > 0; --r)
    for (std::size_t c = 0; c < 5; ++c) t[r][c] = t[r - 1][c];
  for (std::size_t c = 0; c < 5; ++c) t[0][c] = "7.5";
  return t;
}

// 53 rows of six columns of two or three values each. A row code gives H0 (A, B or C), H1 (TRUE
// or FALSE), H2 (0, 1 or 2), H3 (x or y), H4 (1 for 10, 2 for 20) and H5 (n for "note", . for none).
Rows few_values() {
  static const char* const kCodes[] = {
      "BF1x1n", "BT2x1.", "AF0y1.", "CF1y1.", "AF2x1.", "CT0y2n", "CF1x2.", "CT1y1.", "BF0y2n", "BT0y2n", "AT1y2n",
      "BF0y1n", "AT0x2n", "BT0y1.", "BT0y2n", "BF2y1n", "CF2y2.", "BF2y2n", "CT1x2n", "BF2x1n", "CF0y1.", "BT0x1n",
      "CF1y1n", "AT2y1.", "CT1x2n", "AT0x2.", "BT1x1.", "AT2y1.", "CF1x2n", "CF1y1n", "AF0y2n", "AT0x1n", "AT2y1.",
      "BT1x1.", "CT2x1n", "CF2x1.", "CT0y2n", "CF1y2.", "AT0x2n", "AT2y1.", "AF1x2.", "AT2y1n", "CF1y1.", "AF2y1.",
      "CF1y1.", "CF2y2n", "AF1x1.", "CF0x2n", "AF1x1.", "CF0x2.", "CF0y2n", "BT0x1.", "AT0y1n"};
  Rows t = {{"H0", "H1", "H2", "H3", "H4", "H5"}};
  for (const std::string_view code : kCodes)
    t.push_back({std::string(1, code[0]), code[1] == 'T' ? "TRUE" : "FALSE", std::string(1, code[2]),
                 std::string(1, code[3]), code[4] == '1' ? "10" : "20", code[5] == 'n' ? "note" : ""});
  return t;
}

// Rows 9-10 moved to 2-3, column C deleted, a column of 1s and 2s inserted at B, column F moved to C.
Rows few_values_edited() {
  Row typed = {"New1"};
  for (const char v : std::string_view("21112211222211121221222212112211121112212122212122211"))
    typed.emplace_back(1, v);
  return moved_column(with_column(without_column(moved_rows(few_values(), 8, 2, 1), 2), 1, typed), 5, 2);
}

// A side table H1:K11 two empty columns right of a 14-row table A:E.
Rows table_with_side_table() {
  return {
      {"ID", "Rate", "Code", "Paid", "Qty", "", "", "Key", "Rate", "Limit", "Owner"},
      {"6995", "0.051", "PR-00091", "Yes", "417", "", "", "K000", "0.313", "1989", "Rosa"},
      {"6997", "0.085", "PR-00092", "Yes", "140", "", "", "West1", "0.279", "702", "Carla"},
      {"6999", "0.158", "PR-00093", "No", "257", "", "", "West2", "0.065", "2800", "Zane"},
      {"7001", "0.381", "PR-00094", "Yes", "237", "", "", "North3", "0.833", "5175", "Sven"},
      {"7002", "0.024", "PR-00095", "Yes", "292", "", "", "South4", "0.004", "8776", "Marco"},
      {"7003", "0.652", "PR-00096", "Yes", "176", "", "", "Central5", "0.02", "686", "Jun"},
      {"7005", "0.54", "PR-00097", "No", "61", "", "", "K006", "0.13", "5875", "Vera"},
      {"7006", "0.473", "PR-00098", "No", "303", "", "", "East7", "0.651", "9096", "Dev"},
      {"7007", "0.469", "PR-00099", "No", "56", "", "", "North8", "0.154", "2240", "Gus"},
      {"7008", "0.93", "PR-00100", "No", "3", "", "", "South9", "0.333", "9182", "Xiu"},
      {"7009", "0.56", "PR-00101", "Yes", "56", "", "", "", "", "", ""},
      {"7010", "0.179", "PR-00102", "Yes", "272", "", "", "", "", "", ""},
      {"7012", "0.245", "PR-00103", "Yes", "254", "", "", "", "", "", ""},
  };
}

// The orders table over a two-column table of months, an empty row between them.
Rows orders_over_budget() {
  Rows t = orders(10);
  t.emplace_back();
  t.push_back({"Month", "Budget"});
  for (int m = 1; m <= 6; ++m) t.push_back({"M0" + std::to_string(m), std::to_string(963 + 37 * m)});
  return t;
}

// A header row of ten numbers over a 4 x 4 block at B2:E5.
Rows block_under_header() {
  return {
      {"485499", "643003", "391446", "280111", "145270", "195188", "908656", "709513", "6748", "354761"},
      {"", "653160", "267854", "777821", "375952"},
      {"", "833821", "723986", "988231", "882389"},
      {"", "775840", "683705", "967128", "555788"},
      {"", "30415", "881169", "488241", "813652"},
  };
}

// A 10 x 4 table and a 10 x 2 one beside it at G1:H10.
Rows table_beside_small_table() {
  return {
      {"172963", "438299", "723274", "438337", "", "", "854043", "196775"},
      {"665846", "294920", "502374", "884242", "", "", "100688", "314797"},
      {"226508", "831137", "497704", "847097", "", "", "969298", "697100"},
      {"537350", "192499", "529620", "553175", "", "", "765904", "913950"},
      {"247524", "826702", "3336", "14808", "", "", "269841", "779510"},
      {"389071", "978089", "613798", "448991", "", "", "448250", "944043"},
      {"72630", "151962", "832309", "787817", "", "", "35806", "687359"},
      {"243535", "966258", "243999", "727627", "", "", "154446", "928193"},
      {"44392", "458077", "774571", "808140", "", "", "683093", "420177"},
      {"917546", "426529", "645808", "463304", "", "", "809699", "695509"},
  };
}

// Cells drawn from a few values, one character each: '.' no cell, 'a'-'p' the numbers 0-15,
// '0'-'7' the texts t0-t7.
std::string few_value_cell(char code) {
  if (code == '.') return "";
  if (code >= 'a' && code <= 'p') return std::to_string(code - 'a');
  return std::string("t") + code;
}

// 160 rows of four sparse cells of few values, 24 rows to a line.
Rows sparse_few_values() {
  static const char kCells[] =
      ".c.omdmaihd0.a6nhpl..j6d.4..ng.pmbmf.5.dm.p.mfahl5ia.2gblg6lakaff4.1...h.f...fjkd..g..g6a...7nh7"
      ".mkn..0.44ne.0g7.0...np.ja.4...2..m57h....ii...7.d.m2k.m.c51i...a..0.n.h.n6jp....jkk...o..pi...."
      "c7.k60..j..c....cajle.k.2...4.j..bg.f.3..6o7.f..n0.....mfhfo3.p6.i3..l.g.l.od6...bml.bcd.21h66.7"
      ".3.n4..ga.3g....ofpdm.a.j2..nlk.o.kp.6...g7n4og...m.chjnemfa..j.p.in..ffmigh4.lb.i.mfi5i3a6.hg.o"
      "eif..l.dj...2.a3po.df..mh..m.kd1.p..g.2a..bi.j0e.....igm...h.2.b6n1c.2..b..pd0..mo.c...0kid4.g.."
      "p.oa4g.deb.kk..ae.ko7l6c0.ik.5okf.....big.c3fn..j..hlgciamp.n.7.0jk4njeef..b.a1m..pmdea4..n.nn.3"
      "p6c...d.d.a.bn.1nd4.bc1jp1p..3..j3k1.54.jd..n..be4.ip.k.obeg.k.4";
  Rows t;
  for (std::size_t r = 0; r < 160; ++r) {
    Row& row = t.emplace_back();
    for (std::size_t c = 0; c < 4; ++c) row.push_back(few_value_cell(kCells[r * 4 + c]));
  }
  return t;
}

// A row of 100s inserted at the top (B1 left empty once column B is in), then column B inserted
// and filled with values of the same few.
Rows sparse_few_values_edited() {
  static const char kColumnB[] =
      ".bd..jajh..k.m....b..4......3...1.eipm....d..a..p.l.5aoe.gk...oe.aa2.dnn..o.badllh3.2..n5.bn..oh"
      "e.fp10g.f...5olgmp2......j210hm32kcf.gb3c.db.p.a.7.e5o6mgi..fck4.";
  Row column_b;
  for (const char code : std::string_view(kColumnB)) column_b.push_back(few_value_cell(code));
  return with_column(with_row(sparse_few_values(), 0, {"100", "100", "100", "100"}), 1, column_b);
}

// Ids, two amounts and a constant 3.14 on every row: the constant column matches itself at any
// shift.
Rows constant_column_table(int n) {
  Rows t;
  for (int r = 0; r < n; ++r)
    t.push_back({std::to_string(5000 + r), std::to_string((r * 7919) % 100003) + ".5",
                 std::to_string((r * 104729) % 99991) + ".25", "3.14"});
  return t;
}

// Runs of `run` rows inserted (new ids) and deleted in turn, one every `every` rows from row 40, and
// the report that names them.
std::pair<Rows, Ops> rows_inserted_and_deleted(const Rows& old_rows, int runs, int run, int every) {
  Rows t;
  Ops rows;
  int fresh = 90000;
  for (int o = 0, k = 0; o < static_cast<int>(old_rows.size()); ++o) {
    if (k < runs && o == 40 + k * every) {
      if (k++ % 2 == 0) {
        for (int i = 0; i < run; ++i) {
          rows.push_back("RowAdded " + std::to_string(t.size()));
          t.push_back({std::to_string(fresh++), std::to_string(fresh) + ".75", std::to_string(fresh) + ".5", "3.14"});
        }
      } else {
        for (int i = 0; i < run; ++i) rows.push_back("RowRemoved " + std::to_string(o + i));
        o += run - 1;
        continue;
      }
    }
    t.push_back(old_rows[static_cast<std::size_t>(o)]);
  }
  return {t, rows};
}

// Invoices of an id, an amount, a tax formula that holds no value, a status (three values) and a
// flag (TRUE or FALSE, mostly FALSE).
Rows invoices_with_flags() {
  static const char* const kStatuses[] = {"open", "closed", "pending"};
  Rows t = {{"Invoice", "Amount", "Tax", "Status", "Flag"}};
  for (int r = 1; r <= 40; ++r)
    t.push_back({"INV-" + std::to_string(600 + r * 15), std::to_string(20 + r * 37 % 480) + ".5",
                 "=ROUND(B" + std::to_string(r + 1) + "*0.2,2)", kStatuses[(r * 5) % 3],
                 r % 5 == 2 ? "TRUE" : "FALSE"});
  return t;
}

// Keys k0, k1, ... beside a number each, in the order given.
Rows keyed(const std::vector<int>& order) {
  static const char* const kNumbers[] = {"1", "8", "2", "9", "3", "10", "4", "11"};
  Rows t;
  for (const int k : order) t.push_back({"k" + std::to_string(k), kNumbers[k]});
  return t;
}

// A header over six items and their amounts.
Rows items() {
  Rows t = {{"Item", "Amt"}};
  for (int i = 1; i <= 6; ++i) t.push_back({"i" + std::to_string(i), std::to_string(10 * i)});
  return t;
}

// Labels and their values under a title and a blank row.
Rows summary_block() {
  return {{"Summary"}, {}, {"Qty", "1"}, {"Price", "2"}, {"Line total", "3"}, {"Amount", "4"}, {"Rows", "5"}};
}

// A list of 21 records under a header, numbered from 1 in column A.
Rows numbered_list() {
  static const char* const kRegions[] = {"kelp", "quartz", "mesa", "umber", "jade", "lumen", "zinc"};
  Rows t = {{"ID", "Name", "Region", "Amount", "Qty"}};
  for (int r = 1; r <= 21; ++r)
    t.push_back({std::to_string(r), "Name " + std::to_string(r * 37 % 101), kRegions[r * 3 % 7],
                 std::to_string(1000 + r * 419 % 3700) + ".25", std::to_string(r * 53 % 431)});
  return t;
}

// Records 10 and 20 deleted, the rest numbered again, two amounts edited.
Rows numbered_list_edited() {
  Rows t = without_row(without_row(numbered_list(), 20), 10);
  for (std::size_t r = 1; r < t.size(); ++r) t[r][0] = std::to_string(r);
  t[12][3] = "975.1", t[16][3] = "2621.8";
  return t;
}

// A title, a blank row, and 19 records of an id, a code and a date.
Rows report_under_title() {
  Rows t = {{"Sales report"}, {}, {"ID", "Code", "Date"}};
  for (int r = 1; r <= 19; ++r) t.push_back({std::to_string(r), "P" + std::to_string(r), std::to_string(40000 + r)});
  return t;
}

// The date column deleted and a sparse note column inserted in its place.
Rows report_under_title_edited() {
  static const char* const kNotes[] = {"damaged", "",   "ok", "call back", "ok", "", "", "",   "", "",
                                       "damaged", "ok", "",   "ok",        "",   "", "", "ok", ""};
  Row notes = {"", "", "Note"};
  notes.insert(notes.end(), std::begin(kNotes), std::end(kNotes));
  return with_column(without_column(report_under_title(), 2), 2, notes);
}

// A plan of 30 line items: a name, a department, 20 months and a total.
Rows monthly_plan() {
  static const char* const kDepts[] = {"Finance", "R&D", "HR", "Sales"};
  Rows t = {{"Line item", "Dept"}};
  for (int m = 0; m < 20; ++m) t[0].push_back("M" + std::to_string(m + 1));
  t[0].push_back("Total");
  for (int r = 0; r < 30; ++r) {
    Row row = {"Item " + std::to_string(r), kDepts[r % 4]};
    for (int m = 0; m < 20; ++m) row.push_back(std::to_string(1000 + (r * 7919 + m * 104729) % 9000) + ".25");
    row.push_back("=SUM(C" + std::to_string(r + 2) + ":V" + std::to_string(r + 2) + ")");
    t.push_back(std::move(row));
  }
  return t;
}

// Month 9 (column K) deleted and another month inserted in its place, one of its values the same
// as the deleted month's by chance; two amounts elsewhere edited.
Rows monthly_plan_edited() {
  Row month = {"New-9"};
  for (int r = 0; r < 30; ++r) month.push_back(std::to_string(20000 + r * 31) + ".5");
  month[8] = monthly_plan()[8][10];
  Rows t = with_column(without_column(monthly_plan(), 10), 10, month);
  t[12][7] = "1.5", t[25][3] = "2.5";
  return t;
}

// A product list: ID, Name, Category, Price, Qty.
Rows products(int n) {
  static const char* const kCategories[] = {"A", "B", "C"};
  Rows t = {{"ID", "Name", "Category", "Price", "Qty"}};
  for (int r = 1; r <= n; ++r)
    t.push_back({std::to_string(r), "Item " + std::to_string(r), kCategories[r % 3],
                 std::to_string(20 + (r * 7919) % 480) + "." + std::to_string(10 + r % 90),
                 std::to_string(1 + (static_cast<std::uint32_t>(r) * 2654435761u >> 9) % 50)});
  return t;
}
// Every price raised 3 % (and, with `quantities`, every quantity raised by one).
Rows repriced(Rows t, bool quantities) {
  for (std::size_t r = 1; r < t.size(); ++r) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", std::stod(t[r][3]) * 1.03);
    t[r][3] = buf;
    if (quantities) t[r][4] = std::to_string(std::stoi(t[r][4]) + 1);
  }
  return t;
}

// ID and a year on every row.
Rows inventory() {
  Rows t = {{"ID", "Year"}};
  for (int r = 0; r < 29; ++r) t.push_back({"INV-" + std::to_string(20000 + r), "2024"});
  return t;
}
// The cells (row .. end, col) inserted with the cells right of them shifted one column right.
Rows cells_inserted_right(Rows t, std::size_t row, std::size_t col) {
  for (std::size_t r = row; r < t.size(); ++r) {
    if (t[r].size() <= col) continue;
    t[r].insert(t[r].begin() + static_cast<std::ptrdiff_t>(col), "");
  }
  return t;
}

// Amounts in one currency, the currency column filled on the first 20 rows only.
Rows amounts_in_one_currency() {
  Rows t;
  for (int r = 0; r < 30; ++r) t.push_back({std::to_string(5000 + r * 37), r < 20 ? "USD" : ""});
  return t;
}

// A headerless table of 20 rows: a row number, four amounts and a formula of the row's own cells.
Rows numbered_amounts() {
  Rows t;
  for (int r = 1; r <= 20; ++r) {
    const std::string row = std::to_string(r);
    t.push_back({row, std::to_string(100 + r * 379 % 900), std::to_string(20 + r * 577 % 850),
                 std::to_string(r * 7919 % 9973) + ".5", std::to_string(1 + r * 31 % 97),
                 "=A" + row + "+B" + row + "*C" + row});
  }
  return t;
}
// The formulas of numbered_amounts() written for the rows they stand on now.
Rows renumbered_formulas(Rows t) {
  for (std::size_t r = 0; r < t.size(); ++r)
    if (t[r].size() > 5 && !t[r][5].empty()) {
      const std::string row = std::to_string(r + 1);
      t[r][5] = "=A" + row + "+B" + row + "*C" + row;
    }
  return t;
}

// A number as a cached value: two decimals, no trailing zeros.
std::string value_text(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", x);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// 13 orders without a header (an id, a name, a date, a status, a quantity and a price), each
// order's amount, a running total of the amounts and a size label read off the amount, as
// formulas holding their values; a totals row under them.
Rows orders_with_running_total() {
  static const char* const kStatuses[] = {"Closed", "Open", "Pending"};
  Rows t;
  double total = 0, quantities = 0;
  for (int r = 1; r <= 13; ++r) {
    const std::string row = std::to_string(r);
    const int qty = 5 + r * 17 % 36;
    const double price = 10 + (r * 7919 % 45000) / 100.0, amount = qty * price;
    total += amount, quantities += qty;
    t.push_back({std::to_string(5000 + r), "Name " + std::to_string(r * 37 % 101), std::to_string(45288 + r),
                 kStatuses[r * 5 % 3], std::to_string(qty), value_text(price),
                 "=E" + row + "*F" + row + "→" + value_text(amount),
                 (r == 1 ? "=G1" : "=H" + std::to_string(r - 1) + "+G" + row) + "→" + value_text(total),
                 "=IF(G" + row + ">2000,\"Large\",\"Small\")→" + (amount > 2000 ? "Large" : "Small")});
  }
  t.push_back({"Total", "", "", "", "=SUM(E1:E13)→" + value_text(quantities), "", "=SUM(G1:G13)→" + value_text(total)});
  return t;
}

// 30 rows without a header of an id, a name, a date, a status, a quantity, a price, two codes and
// each row's amount as a formula holding its value; with `taxed`, a formula of the price taxed
// inserted before the amount.
Rows orders_with_amounts(bool taxed) {
  static const char* const kStatuses[] = {"Closed", "Open", "Pending"};
  Rows t;
  for (int r = 1; r <= 30; ++r) {
    const std::string row = std::to_string(r);
    const int qty = 5 + r * 17 % 36;
    const double price = 10 + (r * 7919 % 45000) / 100.0;
    t.push_back({std::to_string(5000 + r), "Name " + std::to_string(r * 37 % 101), std::to_string(45288 + r),
                 kStatuses[r * 5 % 3], std::to_string(qty), value_text(price), std::to_string(r * 7 % 9),
                 std::to_string(r * 13 % 100), "=E" + row + "*F" + row + "→" + value_text(qty * price)});
    if (taxed) t.back().insert(t.back().begin() + 8, "=F" + row + "*1.2→" + value_text(price * 1.2));
  }
  return t;
}

// Five orders without a header: an id, a name, a region, a status, an amount and a quantity.
Rows five_orders() {
  return {{"1001", "Gus Brown", "East", "Open", "3248.5", "48"},
          {"1002", "Femi Diaz", "West", "Open", "2195.5", "16"},
          {"1003", "Anna Chen", "East", "Closed", "858.5", "29"},
          {"1004", "Dev Diaz", "South", "Open", "916.5", "23"},
          {"1005", "Ben Brown", "North", "Closed", "2546.5", "26"}};
}
// A note column inserted at D beside the statuses, each moved on to the next status.
Rows five_orders_noted_statuses_moved_on() {
  Rows t = five_orders();
  for (Row& row : t) row[3] = row[3] == "Open" ? "Closed" : row[3] == "Closed" ? "Pending" : "Open";
  return with_column(t, 3, {"call back", "ok", "damaged", "check", "late"});
}

struct Case {
  const char* what;
  Rows old_rows, new_rows;
  std::vector<Ops> want;  // any of these reports is the edit as made
};

std::vector<Case> cases() {
  return {
      {"left table shifted down beside a sparse right one, the rows under both swapped",
       side_tables(),
       side_tables_edited(),
       // Every row in place: the left table moved down, its typed row edits, and the row under
       // both moved as the block it is, no row claimed added. Or row 1 added and the right table
       // moved up a row against the rows' pairing; or the left table moved down, its typed row
       // edits, and a row added under it. An added row brings its own cells, so the rectangle
       // stops short of it: the right table's rows from row 2 (to row 998, which its last cells
       // leave empty), or the left table's rows but its last, which the added row 1001 brings.
       {{"MovedRect 0+1000 0+6>1,0", "MovedRect 1000+1 0+9>1002,0", "Edits 5"},
        {"MovedRows 1000+1>1002", "MovedRect 1+997 6+3>1,6", "RowAdded 0"},
        {"MovedRows 1000+1>1002", "MovedRect 0+999 0+5>1,0", "RowAdded 1000", "Edits 5"}}},
      {"columns deleted, inserted and moved and two rows moved in a table of few values",
       few_values(),
       few_values_edited(),
       {{"MovedCols 5+1>2", "MovedRows 8+2>1", "ColAdded 1", "ColRemoved 2"}}},
      // C:D under row 10 end where they were, so against the rows paired after the deletion they
      // moved down a row.
      {"a row deleted, then cells inserted further down shifting down",
       orders(12),
       cells_inserted(without_row(orders(12), 5), 9, 2, 2),
       {{"MovedRect 10+3 2+2>10,2", "RowRemoved 5"}}},
      // C:D shift down on both sides of the inserted row, whose own C:D are pushed to the next
      // row: two rectangles and two cells.
      {"a row inserted, then cells inserted above it shifting down across it",
       orders(20),
       cells_inserted(with_row(orders(20), 16, {"9001", "New Row", "North", "1.5", "3", "Open"}), 4, 2, 2),
       // The inserted row brings its own cells: the upper rectangle ends above it.
       {{"MovedRect 4+11 2+2>5,2", "MovedRect 16+5 2+2>18,2", "RowAdded 16", "Edits 2"}}},
      {"a column inserted right after a table and the side table shifted down",
       table_with_side_table(),
       cells_inserted(with_column(table_with_side_table(), 5,
                                  {"New pct 1", "0.108", "0.739", "0.991", "0.135", "0.064", "0.678", "0.662", "0.772",
                                   "0.445", "0.393", "0.796", "0.975", "0.872"}),
                      0, 8, 4),
       {{"MovedRect 0+11 7+4>1,8", "ColAdded 5"}}},
      // Against the rows paired after the move, A:B from row 10 stand three rows lower, the typed
      // cells edits: no row is added where the cells were inserted.
      {"rows moved down, then cells typed in above shifting down",
       orders(20),
       typed(
           cells_inserted(cells_inserted(cells_inserted(moved_rows(orders(20), 2, 3, 15), 9, 0, 2), 9, 0, 2), 9, 0, 2),
           9, 0, {"9001", "New Row", "9002", "New Row", "9003", "New Row"}),
       {{"MovedRows 2+3>15", "MovedRect 12+6 0+2>12,0", "MovedRect 2+3 0+2>18,0", "MovedRect 18+3 0+2>21,0",
         "Edits 6"}}},
      // The amounts and the rest beside the shifted cells stood still: the rows pair by them, and
      // the moved rows' ids, names and regions are a piece of the shift.
      {"rows moved down, then cells inserted in the first three columns shifting down",
       orders(20),
       cells_inserted(moved_rows(orders(20), 3, 2, 12), 4, 0, 3),
       {{"MovedRows 3+2>12", "MovedRect 6+8 0+3>5,0", "MovedRect 3+2 0+3>13,0", "MovedRect 14+7 0+3>15,0"}}},
      // The rows whose cells shifted are no longer equal to what they were, yet moved with the
      // block: it is one move, the shifted cells one rectangle within it.
      {"rows moved up, then cells deleted in their last three rows shifting left",
       orders(20),
       moved_rows(cells_deleted_left(orders(20), 11, 3, 1, 2), 8, 6, 2),
       {{"MovedRows 8+6>2", "MovedRect 11+3 3+3>5,1"}}},
      {"rows moved up, then cells deleted in their first two rows shifting left",
       orders(20),
       moved_rows(cells_deleted_left(orders(20), 8, 2, 1, 2), 8, 5, 2),
       {{"MovedRows 8+5>2", "MovedRect 8+2 3+3>2,1"}}},
      // Four of six columns shift down, and the rows follow them; the ids and names stood still, and
      // the rows paired over them keep the moved row apart from the shift.
      {"a row moved down, then cells inserted in the last four columns shifting down",
       orders(20),
       cells_inserted(moved_rows(orders(20), 15, 1, 17), 11, 2, 4),
       {{"MovedRows 15+1>17", "MovedRect 11+4 2+4>12,2", "MovedRect 16+2 2+4>16,2", "MovedRect 15+1 2+4>18,2",
         "MovedRect 18+3 2+4>19,2"}}},
      // The moved row's id, pushed a row down out of it, is one cell of the shift, not an edit.
      {"a row moved up, then cells inserted in the first column shifting down across it",
       orders(20),
       cells_inserted(moved_rows(orders(20), 16, 1, 10), 5, 0, 1),
       {{"MovedRows 16+1>10", "MovedRect 5+5 0+1>6,0", "MovedRect 16+1 0+1>11,0", "MovedRect 10+6 0+1>12,0",
         "MovedRect 17+4 0+1>18,0"}}},
      // The moved row took along the name and region the shift brought into it; the region is the
      // one it held (South), which the shift cut all the same: the piece holds both columns.
      {"cells inserted in the name and region columns shifting down, then a row moved up across them",
       orders(20),
       moved_rows(cells_inserted(orders(20), 4, 1, 2), 18, 1, 8),
       {{"MovedRows 18+1>8", "MovedRect 4+3 1+2>5,1", "MovedRect 17+1 1+2>8,1", "MovedRect 7+10 1+2>9,1",
         "MovedRect 18+3 1+2>19,1"}}},
      // The region beside the piece repeats as well, but did not shift: the piece keeps to the
      // shifted columns.
      {"cells inserted in the id and name columns shifting down, then a row moved up across them",
       with_row(with_row(orders(20), 21, {}), 22, {"Amounts in EUR"}),
       moved_rows(cells_inserted(with_row(with_row(orders(20), 21, {}), 22, {"Amounts in EUR"}), 4, 0, 2), 18, 1, 8),
       {{"MovedRows 18+1>8", "MovedRect 4+3 0+2>5,0", "MovedRect 17+1 0+2>8,0", "MovedRect 7+10 0+2>9,0",
         "MovedRect 18+5 0+2>19,0"}}},
      // The moved row holds more of the cells shifted into it than of its own; the rows paired by
      // the amounts alone find it, and the note under the table stays at the shift of its last row.
      {"cells inserted and typed in two of three columns shifting down, then a row moved up across them",
       long_orders_with_note(),
       moved_rows(
           typed(cells_inserted(cells_inserted(cells_inserted(long_orders_with_note(), 60, 0, 2), 60, 0, 2), 60, 0, 2),
                 60, 0, {"O-9001", "Food", "O-9002", "Toys", "O-9003", "Food"}),
           97, 1, 51),
       {{"MovedRows 97+1>51", "MovedRect 94+1 0+2>51,0", "MovedRect 60+34 0+2>64,0", "MovedRect 95+38 0+2>98,0",
         "Edits 6"}}},
      // The list rows followed their ids down; each moved row is one move, not a row removed and
      // one added. The two rows the shift grew the table by are added under it, with the ids the
      // shift carried there.
      {"cells inserted at the top of ids beside a table shifting down over a list, then list rows moved up",
       ids_over_list(),
       ids_over_list_edited(),
       {{"MovedRect 3+15 0+1>5,0", "RowAdded 20", "RowAdded 21", "MovedRows 38+1>30", "MovedRows 48+1>44",
         "MovedRows 55+1>52", "Edits 2"}}},
      // The list row moved up past three others is the one moved, not the three it passed.
      {"a cell inserted in a list of ids under a table shifting down, then a row of the list moved up",
       ids_over_list(15, 3),
       moved_rows(typed(cells_inserted(ids_over_list(15, 3), 3, 0, 1), 3, 0, {"9001"}), 7, 1, 3),
       {{"MovedRows 6+1>3", "RowAdded 4"}}},
      {"a column moved and a row inserted above a second table",
       orders_over_budget(),
       with_row(moved_column(orders_over_budget(), 5, 2), 5, {"9000", "New", "Open", "North", "1", "2"}),
       {{"MovedCols 5+1>2", "RowAdded 5"}}},
      {"a block cut and pasted across a row inserted before",
       orders(20),
       cut_paste(with_row(orders(20), 10, {"9001", "New Row", "North", "1.5", "3", "Open"}), 3, 1, 6, 2, 7, 8),
       // The added row 11 brings its own cells, those pasted into it too: the rectangle is the
       // rows pasted above it and those pasted below it, and the two cells cut from the row whose
       // cells went into the new one are emptied where they stood.
       {{"MovedRect 3+3 1+2>7,8", "MovedRect 7+2 1+2>11,8", "RowAdded 10", "Edits 2"}}},
      {"a block under a header nudged down and right over its own place",
       block_under_header(),
       cut_paste(block_under_header(), 1, 1, 4, 4, 2, 2),
       {{"MovedRect 1+4 1+4>2,2"}}},
      {"a table cut and pasted below, the small table beside it staying",
       table_beside_small_table(),
       cut_paste(table_beside_small_table(), 0, 0, 10, 4, 25, 0),
       {{"MovedRect 0+10 0+4>25,0"}}},
      // Every row below changed, yet A:E stand in place: the shift is one rectangle, not an
      // edit of each shifted cell.
      {"cells deleted in two columns of a tall table shifting up",
       tall_records(),
       cells_deleted_up(tall_records(), 9, 5, 2),
       {{"MovedRect 10+4990 5+2>9,5"}}},
      {"a row and a column inserted among sparse rows of few values",
       sparse_few_values(),
       sparse_few_values_edited(),
       {{"RowAdded 0", "ColAdded 1"}}},
      {"rows inserted and deleted in runs beside a constant column",
       constant_column_table(1000),
       rows_inserted_and_deleted(constant_column_table(1000), 20, 10, 45).first,
       {rows_inserted_and_deleted(constant_column_table(1000), 20, 10, 45).second}},
      // The tax formulas the flags were pasted over hold no value: nothing showed there.
      {"flags cut and pasted where nothing showed",
       invoices_with_flags(),
       cut_paste(invoices_with_flags(), 25, 4, 11, 1, 5, 2),
       {{"MovedRect 25+11 4+1>5,2"}}},
      // A longest run kept in order holds three rows: five move, and the one that stood at its own
      // index is among those kept.
      {"eight rows sorted",
       keyed({0, 1, 2, 3, 4, 5, 6, 7}),
       keyed({2, 0, 4, 7, 6, 5, 1, 3}),
       {{"MovedRows 0+1>1", "MovedRows 1+1>6", "MovedRows 3+1>7", "MovedRows 6+1>4", "MovedRows 7+1>3"},
        {"MovedRows 1+1>6", "MovedRows 2+1>0", "MovedRows 3+1>7", "MovedRows 6+1>4", "MovedRows 7+1>3"}}},
      // k3 stands at its own index: kept in order, not moved onto its place.
      {"seven rows reordered, one at its own place",
       keyed({0, 1, 2, 3, 4, 5, 6}),
       keyed({4, 2, 5, 3, 6, 0, 1}),
       {{"MovedRows 0+2>5", "MovedRows 4+1>0", "MovedRows 5+1>2"}}},
      // The rows the cells were cut from stay, blank: no row is added.
      {"two rows of cells cut and pasted below a table",
       items(),
       cut_paste(items(), 2, 0, 2, 2, 12, 0),
       {{"MovedRect 2+2 0+2>12,0"}}},
      {"three labels and values cut and pasted further down",
       summary_block(),
       cut_paste(summary_block(), 3, 0, 3, 2, 9, 0),
       {{"MovedRect 3+3 0+2>9,0"}}},
      // The ids stayed where they stood while the records around them went up a row: told as the
      // block that stayed in place, the id of the first record after the deleted one typed.
      {"two records deleted from a numbered list and the ids numbered again",
       numbered_list(),
       numbered_list_edited(),
       {{"RowRemoved 10", "RowRemoved 20", "MovedRect 11+9 0+1>11,0", "Edits 3"}}},
      // The note column pairs with no old column: it is added, not typed over the date column's place.
      {"a column replaced by a sparse one under a title",
       report_under_title(),
       report_under_title_edited(),
       {{"ColAdded 2", "ColRemoved 2"}}},
      // The header stays: the column is the same column, its values edited.
      {"every price of a list raised", products(60), repriced(products(60), false), {{"Edits 60"}}},
      {"every price and every quantity of a list raised", products(30), repriced(products(30), true), {{"Edits 60"}}},
      // A block of one value cut from places left empty and pasted where nothing stood is a move,
      // however often its value repeats.
      {"cells of a column of one year shifted right", inventory(), cells_inserted_right(inventory(), 5, 1),
       {{"MovedRect 5+25 1+1>5,2"}}},
      {"cells of a currency column cut and pasted lower in it", amounts_in_one_currency(),
       cut_paste(amounts_in_one_currency(), 5, 1, 5, 1, 23, 1),
       {{"MovedRect 5+5 1+1>23,1"}}},
      // Told as the rows below moving up over the deleted one, its values would show nowhere.
      {"a row deleted and a blank row inserted further down",
       numbered_amounts(),
       renumbered_formulas(with_row(without_row(numbered_amounts(), 2), 10, {})),
       {{"RowRemoved 2", "RowAdded 10"}}},
      {"a blank column inserted and the amount column deleted",
       orders(20),
       with_column(without_column(orders(20), 3), 1, {}),
       {{"ColAdded 1", "ColRemoved 3"}}},
      // A column is the same column by its values and their kinds: the running totals, numbers,
      // are not the size labels, texts; the labels' formulas read what they read before.
      {"a running total deleted from a table without a header",
       orders_with_running_total(),
       without_column(orders_with_running_total(), 7),
       {{"ColRemoved 7"}}},
      // Both formula columns hold numbers; the amounts moved on a column with their formulas.
      {"a formula column inserted before the amounts of a table without a header",
       orders_with_amounts(false),
       orders_with_amounts(true),
       {{"ColAdded 8"}}},
      {"a column inserted beside the statuses of a small table without a header, every status changed",
       five_orders(),
       five_orders_noted_statuses_moved_on(),
       {{"ColAdded 3", "Edits 5"}}},
      // A line at the sheet's end holding one cell, now empty, is that cell cleared: the line
      // removed would tell nothing more, and hide its value. One holding more is removed.
      {"the last cell cleared, alone on its row and its column", {{"note"}, {"", "42"}}, {{"note"}}, {{"Edits 1"}}},
      {"a note cleared, the only cell of its column",
       {{"Name", "Score"}, {"ann", "3"}, {"bob", "5", "", "check bob again"}, {"cy", "7"}, {"di", "9"}},
       {{"Name", "Score"}, {"ann", "3"}, {"bob", "5"}, {"cy", "7"}, {"di", "9"}},
       {{"Edits 1"}}},
      {"the last row of a block of labels and values cleared", summary_block(), without_row(summary_block(), 6),
       {{"RowRemoved 6"}}},
      {"a month column of a plan replaced, two amounts edited",
       monthly_plan(),
       monthly_plan_edited(),
       {{"ColAdded 10", "ColRemoved 10", "Edits 2"}}},
  };
}

bool not_yet_as_made(std::string_view what) {
  return std::find(std::begin(kCasesNotYetAsMade), std::end(kCasesNotYetAsMade), what) != std::end(kCasesNotYetAsMade);
}

// A name on the list that no case carries would silently stand for nothing.
TEST(CasePairs, EveryCaseNotYetAsMadeIsACase) {
  const std::vector<Case> all = cases();
  for (const std::string_view what : kCasesNotYetAsMade)
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const Case& c) { return c.what == what; })) << what;
}

TEST(CasePairs, EditsMadeInASpreadsheetProgram) {
  const std::vector<Case> all = cases();
  for (const auto& [preset, config] : kPresets) {
    for (const Case& c : all) {
      const Outcome out = diff_rows(c.old_rows, c.new_rows, config);
      EXPECT_EQ(out.rebuild, "") << c.what << " (" << preset << ")";
      const Ops got = summary(out.ops);
      const bool as_made =
          std::any_of(c.want.begin(), c.want.end(), [&](const Ops& want) { return same_operations(got, want); });
      if (!not_yet_as_made(c.what)) {
        EXPECT_TRUE(as_made) << c.what << " (" << preset << "): got " << joined(got) << ", want "
                             << joined(c.want.front());
      } else if (as_made) {
        std::printf("[   NOTE   ] %s (%s): reported as made; take it off kCasesNotYetAsMade once every preset is\n",
                    c.what, preset);
      } else {
        std::printf("[   NOTE   ] %s (%s): not yet as made: %s, want %s\n", c.what, preset, joined(got).c_str(),
                    joined(c.want.front()).c_str());
      }
    }
  }
}

// ---- Generated tables ------------------------------------------------------------------------

using testing::Draw;

// A staff table of 40 rows: a name, a category, eight months and each row's total as a formula.
// Then, as one save: May moved to D, the rows sorted by name, March deleted, and the totals'
// values pasted over their formulas. The column move, the column removed, the rows moved and the
// 40 totals edited from formula to value, not the total column removed and added.
TEST(CasePairs, ValuesPastedOverAColumnAfterASort) {
  constexpr int kRows = 40, kMonths = 8;
  Draw d{7};
  struct Record {
    std::string name, category;
    std::vector<int> months;
  };
  static const char* const kCategories[] = {"Dairy", "Food", "Bakery", "Frozen"};
  std::vector<Record> records;
  for (int r = 0; r < kRows; ++r) {
    Record rec{"Person " + std::to_string(d.below(1000000)), kCategories[d.below(4)], {}};
    for (int m = 0; m < kMonths; ++m) rec.months.push_back(static_cast<int>(5 * d.below(20000)));
    records.push_back(std::move(rec));
  }
  const auto total = [](int row) { return "=SUM(C" + std::to_string(row + 1) + ":J" + std::to_string(row + 1) + ")"; };
  Rows old_rows = {{"Name", "Category", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Row total"}};
  for (int r = 0; r < kRows; ++r) {
    Row row = {records[r].name, records[r].category};
    for (const int v : records[r].months) row.push_back(std::to_string(v));
    row.push_back(total(r + 1));
    old_rows.push_back(std::move(row));
  }
  std::vector<int> order(kRows);
  for (int r = 0; r < kRows; ++r) order[r] = r;
  std::sort(order.begin(), order.end(), [&](int a, int b) { return records[a].name < records[b].name; });
  Rows new_rows = {{"Name", "Category", "Jan", "May", "Feb", "Apr", "Jun", "Jul", "Aug", "Row total"}};
  for (const int r : order) {
    const std::vector<int>& m = records[r].months;
    const int kept = m[0] + m[4] + m[1] + m[3] + m[5] + m[6] + m[7];
    new_rows.push_back({records[r].name, records[r].category, std::to_string(m[0]), std::to_string(m[4]),
                        std::to_string(m[1]), std::to_string(m[3]), std::to_string(m[5]), std::to_string(m[6]),
                        std::to_string(m[7]), std::to_string(kept)});
  }
  // Rows kept in order at most: the longest rising run of the sort's order; the rest move, in
  // blocks of one or more.
  std::vector<int> ends;
  for (const int r : order) {
    const auto at = std::lower_bound(ends.begin(), ends.end(), r);
    if (at == ends.end()) ends.push_back(r);
    else *at = r;
  }
  const std::size_t most_moves = kRows - ends.size();
  for (const auto& [preset, config] : kPresets) {
    const Outcome out = diff_rows(old_rows, new_rows, config);
    EXPECT_EQ(out.rebuild, "") << preset;
    Ops others;
    std::size_t row_moves = 0;
    for (const auto& op : summary(out.ops)) (op.starts_with("MovedRows") ? ++row_moves : (others.push_back(op), 0));
    EXPECT_TRUE(same_operations(others, {"MovedCols 6+1>3", "ColRemoved 4", "Edits 40"})) << preset << ": got "
                                                                                          << joined(others);
    EXPECT_LE(row_moves, most_moves) << preset;
  }
}

std::string amount(std::uint64_t cents) { return std::to_string(cents / 100) + "." + std::to_string(10 + cents % 90); }

// A table as people keep one: a header, then ids, names, dates, amounts, quantities, categories
// and a formula of each row's own cells.
Rows ledger(Draw& d, std::uint32_t n) {
  static const char* const kCategories[] = {"Food", "Drinks", "Snacks", "Frozen", "Dairy"};
  Rows t = {{"ID", "Name", "Date", "Amount", "Qty", "Category", "Total"}};
  for (std::uint32_t r = 1; r <= n; ++r)
    t.push_back({std::to_string(1000 + r), "Client " + std::to_string(d.below(100000)),
                 std::to_string(44000 + d.below(1500)), amount(100 + d.below(1000000)), std::to_string(1 + d.below(40)),
                 kCategories[d.below(5)], "=D" + std::to_string(r + 1) + "*E" + std::to_string(r + 1)});
  return t;
}

// Every value of column `col` (not the ids) replaced by another of its kind, row by row.
void edit_throughout(Rows& t, std::size_t col) {
  for (std::size_t r = 1; r < t.size(); ++r) {
    std::string& v = t[r][col];
    switch (col) {
      case 1: v = "Client no. " + v.substr(7); break;                          // names corrected
      case 2: v = std::to_string(std::stoi(v) + 365); break;                   // every date a year on
      case 3: v = amount(static_cast<std::uint64_t>(std::stod(v) * 103)); break;  // prices raised 3 %
      case 4: v = std::to_string(std::stoi(v) * 2); break;                     // quantities doubled
      case 5: v = v == "Food" ? "Food & Drink" : v + " goods"; break;          // categories renamed
      case 6: v += "*1.2"; break;                                              // a rate applied
      default: break;
    }
  }
}

// One to three columns edited throughout, nothing else: the report is those cells' edits, on
// every preset, not the columns removed and added nor blocks moved among their values. The same
// tables with a column replaced under a new header are one column removed and one added.
// Fewer seeds and shorter sheets under the sanitizers, which run about ten times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kEditedColumnSeeds = 20;
constexpr std::uint32_t kCodeRowsDivisor = 10;
#else
constexpr int kEditedColumnSeeds = 200;
constexpr std::uint32_t kCodeRowsDivisor = 1;
#endif

TEST(CasePairs, ColumnsEditedThroughoutAreCellEdits) {
  constexpr int kSeeds = kEditedColumnSeeds;
  for (int seed = 0; seed < kSeeds; ++seed) {
    Draw d{static_cast<std::uint64_t>(seed)};
    // Heights spread from 10 to 20,000 rows, most of them short.
    const std::uint32_t n = static_cast<std::uint32_t>(10 * std::pow(2000.0, std::pow(d.below(1000) / 1000.0, 2)));
    const Rows old_rows = ledger(d, n);
    Rows new_rows = old_rows;
    std::vector<std::size_t> cols = {1, 2, 3, 4, 5, 6};
    const std::uint32_t edited = 1 + d.below(3);
    for (std::uint32_t k = 0; k < edited; ++k) std::swap(cols[k], cols[k + d.below(6 - k)]);
    for (std::uint32_t k = 0; k < edited; ++k) edit_throughout(new_rows, cols[k]);
    std::uint32_t changed = 0;
    for (std::size_t r = 1; r < old_rows.size(); ++r)
      for (std::size_t c = 0; c < old_rows[r].size(); ++c) changed += old_rows[r][c] != new_rows[r][c];
    Rows replaced = old_rows;
    replaced[0][cols[0]] = "Remarks";
    for (std::size_t r = 1; r < replaced.size(); ++r) {
      replaced[r][cols[0]] = r % 3 == 0 ? "see mail" : "";
      // The Total read the column deleted: the spreadsheet wrote #REF! in its place.
      const std::string row = std::to_string(r + 1);
      if (cols[0] == 3) replaced[r][6] = "=#REF!*E" + row;
      if (cols[0] == 4) replaced[r][6] = "=D" + row + "*#REF!";
    }
    const std::string what = "seed " + std::to_string(seed) + ", " + std::to_string(n) + " rows";
    for (const auto& [preset, config] : kPresets) {
      const Outcome out = diff_rows(old_rows, new_rows, config);
      EXPECT_EQ(out.rebuild, "") << what << " (" << preset << ")";
      EXPECT_EQ(summary(out.ops), Ops{"Edits " + std::to_string(changed)}) << what << " (" << preset << ")";
      const Outcome other = diff_rows(old_rows, replaced, config);
      const std::string c = std::to_string(cols[0]);
      EXPECT_TRUE(same_operations(other.ops, {"ColAdded " + c, "ColRemoved " + c}))
          << what << " (" << preset << "): got " << joined(other.ops);
    }
  }
}

// The ledger's Total formulas written for where Amount and Qty stand in `header` (the spreadsheet
// rewrites them when columns are inserted, deleted or moved).
void rewrite_totals(Rows& t, const Row& header, int shift = 0) {
  const auto letter = [&](const char* name) {
    std::string s;
    addressing::append_column_letters(s, std::find(header.begin(), header.end(), name) - header.begin());
    return s;
  };
  const auto total = std::find(header.begin(), header.end(), "Total") - header.begin();
  const std::string amount = letter("Amount"), qty = letter("Qty");
  for (std::size_t r = 1; r < t.size(); ++r)
    if (static_cast<std::size_t>(total) < t[r].size() && t[r][total].starts_with("="))
      t[r][total] = "=" + amount + std::to_string(r + 1 + shift) + "*" + qty + std::to_string(r + 1 + shift);
}

// One to three columns edited throughout and, in the same save, a column inserted, deleted or
// moved, in tables with and without a header row: the report is the column's operation and the
// cells edited, on every preset; the edited columns are never removed and added.
TEST(CasePairs, ColumnsEditedThroughoutBesideAColumnInsertedDeletedOrMoved) {
  constexpr int kSeeds = kEditedColumnSeeds;
  for (int seed = 0; seed < kSeeds; ++seed) {
    Draw d{static_cast<std::uint64_t>(1000 + seed)};
    const std::uint32_t n = 10 + d.below(300);
    const bool headed = seed % 2 == 0;
    Rows old_rows = ledger(d, n), new_rows = old_rows;
    std::vector<std::size_t> cols = {1, 2, 3, 4, 5};
    const std::uint32_t edited = 1 + d.below(3);
    for (std::uint32_t k = 0; k < edited; ++k) std::swap(cols[k], cols[k + d.below(5 - k)]);
    for (std::uint32_t k = 0; k < edited; ++k) edit_throughout(new_rows, cols[k]);
    std::uint32_t changed = 0;
    for (std::size_t r = 1; r < old_rows.size(); ++r)
      for (std::size_t c = 0; c < old_rows[r].size(); ++c) changed += old_rows[r][c] != new_rows[r][c];
    // A column the edits left alone, for deleting or moving.
    std::vector<std::size_t> kept = {1, 2, 5};
    std::erase_if(kept, [&](std::size_t c) { return std::find(cols.begin(), cols.begin() + edited, c) != cols.begin() + edited; });
    const std::uint32_t kind = kept.empty() ? 0 : d.below(3);
    std::string what = "seed " + std::to_string(seed) + ", " + std::to_string(n) + " rows, " +
                       (headed ? "headed" : "no header") + ", " + std::to_string(edited) + " columns edited; ";
    Ops want;
    if (kind == 0) {
      const std::size_t at = 1 + d.below(7);
      Row fresh = {"Region"};
      for (std::uint32_t r = 0; r < n; ++r) fresh.push_back(r % 4 == 0 ? "North" : r % 4 == 1 ? "South" : "East");
      new_rows = with_column(new_rows, at, fresh);
      want = {"ColAdded " + std::to_string(at)};
      what += "column inserted at " + std::to_string(at);
    } else if (kind == 1) {
      const std::size_t at = kept[d.below(static_cast<std::uint32_t>(kept.size()))];
      for (std::size_t r = 1; r < old_rows.size(); ++r) changed -= old_rows[r][at] != new_rows[r][at];
      new_rows = without_column(new_rows, at);
      want = {"ColRemoved " + std::to_string(at)};
      what += "column " + std::to_string(at) + " deleted";
    } else {
      const std::size_t from = kept[d.below(static_cast<std::uint32_t>(kept.size()))];
      std::size_t to = d.below(6);
      if (to == from) to = (to + 2) % 6;
      new_rows = moved_column(new_rows, from, to);
      what += "column " + std::to_string(from) + " moved to " + std::to_string(to);
    }
    rewrite_totals(new_rows, new_rows[0]);
    if (!headed) {
      old_rows.erase(old_rows.begin());
      new_rows.erase(new_rows.begin());
    }
    for (const auto& [preset, config] : kPresets) {
      const Outcome out = diff_rows(old_rows, new_rows, config);
      EXPECT_EQ(out.rebuild, "") << what << " (" << preset << ")";
      Ops got = summary(out.ops), expected = want;
      expected.push_back("Edits " + std::to_string(changed));
      if (kind == 2) {  // a column moved: one move, told from either side
        const auto moves = std::count_if(got.begin(), got.end(), [](const std::string& op) { return op.starts_with("MovedCols"); });
        EXPECT_EQ(moves, 1) << what << " (" << preset << "): got " << joined(got);
        std::erase_if(got, [](const std::string& op) { return op.starts_with("MovedCols"); });
      }
      EXPECT_TRUE(same_operations(got, expected))
          << what << " (" << preset << "): got " << joined(got) << ", want " << joined(expected);
    }
  }
}

// The ledger sorted by a column, with one column edited throughout or a few cells edited in the
// same save: the rows moved and the edits, never rows added and removed nor rectangles moved.
TEST(CasePairs, SortsMadeWithEditsAreRowMovesAndTheEdits) {
  constexpr int kSeeds = kEditedColumnSeeds / 2;
  for (int seed = 0; seed < kSeeds; ++seed) {
    Draw d{static_cast<std::uint64_t>(5000 + seed)};
    const std::uint32_t n = 20 + d.below(200);
    const Rows old_rows = ledger(d, n);
    // Sorted by Category, then by Qty (stable), as a user sorts a list.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{1});
    const std::size_t by = d.below(2) == 0 ? 5 : 4;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return by == 4 ? std::stoi(old_rows[a][4]) < std::stoi(old_rows[b][4]) : old_rows[a][by] < old_rows[b][by];
    });
    Rows new_rows = {old_rows[0]};
    for (const std::size_t r : order) new_rows.push_back(old_rows[r]);
    rewrite_totals(new_rows, new_rows[0]);
    // Rows kept in order at most: the longest rising run of the sort's order.
    std::vector<std::size_t> ends;
    for (const std::size_t r : order) {
      const auto at = std::lower_bound(ends.begin(), ends.end(), r);
      if (at == ends.end()) ends.push_back(r);
      else *at = r;
    }
    const std::size_t most_moves = n - ends.size();
    Rows edited = new_rows;
    std::string what = "seed " + std::to_string(seed) + ", " + std::to_string(n) + " rows sorted by column " +
                       std::to_string(by);
    if (seed % 2 == 0) {
      const std::size_t col = 1 + d.below(3);
      edit_throughout(edited, col);
      what += ", column " + std::to_string(col) + " edited throughout";
    } else {
      for (std::uint32_t k = 1 + d.below(3); k > 0; --k) edited[1 + d.below(n)][3] = amount(7 + d.below(1000));
      what += ", a few amounts edited";
    }
    std::uint32_t changed = 0;
    for (std::size_t r = 1; r < edited.size(); ++r)
      for (std::size_t c = 0; c < edited[r].size(); ++c) changed += edited[r][c] != new_rows[r][c];
    for (const auto& [preset, config] : kPresets) {
      const Outcome out = diff_rows(old_rows, edited, config);
      EXPECT_EQ(out.rebuild, "") << what << " (" << preset << ")";
      Ops others;
      std::size_t row_moves = 0;
      for (const auto& op : summary(out.ops)) (op.starts_with("MovedRows") ? ++row_moves : (others.push_back(op), 0));
      const Ops want = changed ? Ops{"Edits " + std::to_string(changed)} : Ops{};
      EXPECT_TRUE(same_operations(others, want)) << what << " (" << preset << "): got " << joined(others);
      EXPECT_LE(row_moves, most_moves) << what << " (" << preset << ")";
    }
  }
}

// A ledger whose last column is a running total (`=SUM($D$2:Dr)`), sorted: every total is re-based
// to its new row and shows another sum, save the last, which reads the whole column on both sides.
// That last cell stood still while its row moved: it is its row's edit, no block that stayed.
TEST(CasePairs, ARunningTotalsLastCellIsItsRowsEditThroughASort) {
  for (int seed = 0; seed < 6; ++seed) {
    Draw d{static_cast<std::uint64_t>(7000 + seed)};
    const std::uint32_t n = 20 + d.below(80);
    Rows old_rows = ledger(d, n);
    for (Row& row : old_rows) row.pop_back();
    old_rows[0].push_back("Running");
    const auto with_running = [](Rows t) {
      double sum = 0;
      for (std::size_t r = 1; r < t.size(); ++r) {
        sum += std::stod(t[r][3]);
        t[r].push_back("=SUM($D$2:D" + std::to_string(r + 1) + ")→" + value_text(sum));
      }
      return t;
    };
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{1});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return std::stoi(old_rows[a][4]) < std::stoi(old_rows[b][4]); });
    Rows new_rows = {old_rows[0]};
    for (const std::size_t r : order) new_rows.push_back(old_rows[r]);
    old_rows = with_running(std::move(old_rows));
    new_rows = with_running(std::move(new_rows));
    for (const auto& [preset, config] : kPresets) {
      const Outcome out = diff_rows(old_rows, new_rows, config);
      EXPECT_EQ(out.rebuild, "") << "seed " << seed << " (" << preset << ")";
      for (const auto& op : out.ops)
        EXPECT_TRUE(op.starts_with("MovedRows") || op.starts_with("Edit ")) << "seed " << seed << " (" << preset
                                                                            << "): " << op;
    }
  }
}

// Orders as a shop keeps them: a header, then an id, a customer (seven names), a whole price and a
// quantity; with_totals adds each order's total and the tax on it, formulas of their row holding
// their values (`reads[r]` names the row that row r's total reads, when another).
Rows shop_orders(Draw& d, std::uint32_t n) {
  static const char* const kCustomers[] = {"Acme", "Borealis", "Cobalt", "Dunmore", "Elgin", "Fairfax", "Granite"};
  Rows t = {{"OrderID", "Customer", "Price", "Qty", "Total", "Tax"}};
  for (std::uint32_t r = 1; r <= n; ++r)
    t.push_back({std::to_string(999 + r), kCustomers[d.below(7)], std::to_string(10 + d.below(490)),
                 std::to_string(1 + d.below(40)), "", ""});
  return t;
}
Rows with_totals(Rows t, const std::map<std::size_t, std::size_t>& reads = {}) {
  for (std::size_t r = 1; r < t.size(); ++r) {
    const auto other = reads.find(r);
    const std::size_t read = other == reads.end() ? r : other->second;
    const double total = std::stod(t[read][2]) * std::stod(t[read][3]);
    t[r][4] = "=C" + std::to_string(read + 1) + "*D" + std::to_string(read + 1) + "→" + value_text(total);
    t[r][5] = "=E" + std::to_string(r + 1) + "*0.2→" + value_text(total * 0.2);
  }
  return t;
}

// The shop's orders at size, 600 to 3,000 rows (a tenth under the sanitizers), sorted by quantity
// or by customer, with every price raised or a few totals typed to read the next row (each
// total's tax following), in the same save: the rows moved and the edits, never rows added and
// removed. Told in operations alone, a row moved with two cells edited would be dearer than the
// row removed and added.
TEST(CasePairs, LongSortsMadeWithEditsAreRowMovesAndTheEdits) {
  constexpr int kSeeds = kEditedColumnSeeds / 20;
  for (int seed = 0; seed < kSeeds; ++seed) {
    Draw d{static_cast<std::uint64_t>(9000 + seed)};
    const std::uint32_t n = (600 + d.below(2401)) / kCodeRowsDivisor;
    const Rows old_rows = shop_orders(d, n);
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{1});
    const bool by_qty = d.below(2) == 0;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return by_qty ? std::stoi(old_rows[a][3]) < std::stoi(old_rows[b][3]) : old_rows[a][1] < old_rows[b][1];
    });
    Rows sorted = {old_rows[0]};
    for (const std::size_t r : order) sorted.push_back(old_rows[r]);
    std::string what = "seed " + std::to_string(seed) + ", " + std::to_string(n) + " orders sorted by " +
                       (by_qty ? "quantity" : "customer");
    Rows edited = sorted;
    std::map<std::size_t, std::size_t> reads;
    if (seed % 2 == 0) {
      // Raised to end in 99 cents: no price raised equals one of the whole ones (a row whose
      // price, quantity and total all came to equal another row's would be cells moved).
      for (std::size_t r = 1; r < edited.size(); ++r) edited[r][2] += ".99";
      what += ", every price raised";
    } else {
      for (std::uint32_t k = 1 + d.below(3); k > 0; --k) {
        const std::size_t r = 1 + d.below(n);
        reads[r] = r < n ? r + 1 : r - 1;
      }
      what += ", a few totals re-pointed";
    }
    const Rows old_told = with_totals(old_rows), sorted_told = with_totals(sorted), new_told = with_totals(edited, reads);
    std::uint32_t changed = 0;
    for (std::size_t r = 1; r < new_told.size(); ++r)
      for (std::size_t c = 0; c < new_told[r].size(); ++c) changed += new_told[r][c] != sorted_told[r][c];
    for (const auto& [preset, config] : kPresets) {
      const Outcome out = diff_rows(old_told, new_told, config);
      EXPECT_EQ(out.rebuild, "") << what << " (" << preset << ")";
      Ops others;
      for (const auto& op : summary(out.ops))
        if (!op.starts_with("MovedRows")) others.push_back(op);
      EXPECT_TRUE(same_operations(others, {"Edits " + std::to_string(changed)}))
          << what << " (" << preset << "): got " << joined(others);
    }
  }
}

// A line deleted and a blank line inserted elsewhere in the same save, rows or columns, in tables
// with and without a header: the report is the line removed and the line added, never the lines
// between moved over the deleted one (which would show its values nowhere).
TEST(CasePairs, ALineDeletedAndABlankLineInsertedElsewhereAreThoseTwoLines) {
  constexpr int kSeeds = kEditedColumnSeeds / 2;
  for (int seed = 0; seed < kSeeds; ++seed) {
    Draw d{static_cast<std::uint64_t>(7000 + seed)};
    const bool headed = seed % 2 == 0, rows = seed % 4 < 2;
    const std::uint32_t n = 10 + d.below(200);
    Rows old_rows = ledger(d, n), new_rows;
    Ops want;
    std::string what = "seed " + std::to_string(seed) + ", " + std::to_string(n) + " rows, " +
                       (headed ? "headed" : "no header") + ", ";
    if (rows) {
      // Not the header, and the blank row a row or more away from where the deleted one stood,
      // inside the table (a blank row at its end is no row).
      const std::size_t gone = 1 + d.below(n);
      std::size_t blank = 1 + d.below(n - 1);
      if (blank == gone || blank + 1 == gone) blank = blank + 3 < n ? blank + 3 : 1;
      if (blank == gone || blank + 1 == gone) continue;
      new_rows = with_row(without_row(old_rows, gone), blank, Row(7));
      want = {"RowRemoved " + std::to_string(gone - !headed), "RowAdded " + std::to_string(blank - !headed)};
      what += "row " + std::to_string(gone) + " deleted, a blank row inserted at " + std::to_string(blank);
    } else {
      // A column the totals do not read (ID, Name, Date or Category), and the blank one inserted
      // elsewhere.
      static const std::size_t kDeletable[] = {0, 1, 2, 5};
      const std::size_t gone = kDeletable[d.below(4)];
      std::size_t blank = d.below(6);
      if (blank == gone) blank = (blank + 2) % 6;
      new_rows = with_column(without_column(old_rows, gone), blank, {});
      want = {"ColRemoved " + std::to_string(gone), "ColAdded " + std::to_string(blank)};
      what += "column " + std::to_string(gone) + " deleted, a blank column inserted at " + std::to_string(blank);
    }
    rewrite_totals(new_rows, new_rows[0]);
    if (!headed) {
      // Without the header, each Total reads its own row still.
      rewrite_totals(old_rows, old_rows[0], -1);
      rewrite_totals(new_rows, new_rows[0], -1);
      old_rows.erase(old_rows.begin());
      new_rows.erase(new_rows.begin());
    }
    for (const auto& [preset, config] : kPresets) {
      const Outcome out = diff_rows(old_rows, new_rows, config);
      EXPECT_EQ(out.rebuild, "") << what << " (" << preset << ")";
      EXPECT_TRUE(same_operations(out.ops, want))
          << what << " (" << preset << "): got " << joined(summary(out.ops)) << ", want " << joined(want);
    }
  }
}

// Rows of a few codes, none unique, with rows inserted or deleted throughout: the report is the
// rows added and removed, not every row removed and added.
TEST(CasePairs, RowsInsertedAmongRowsOfFewValuesAreRowsAdded) {
  struct Shape {
    std::uint32_t rows, width, values, every;
    bool deleted;
  };
  // `every` 0: one row in fifty inserted at places drawn at random (stretches of rows of two
  // codes then meet their twins far off by chance).
  const Shape kShapes[] = {{1000, 2, 2, 10, false},  {20000, 6, 3, 10, false}, {100000, 6, 3, 100, false},
                           {150000, 3, 5, 10, true}, {50000, 4, 2, 20, true},  {150000, 2, 5, 100, false},
                           {22168, 2, 2, 0, false}};
  for (Shape s : kShapes) {
    s.rows /= kCodeRowsDivisor;
    Draw d{s.rows + s.width};
    const auto row = [&] {
      std::vector<std::string> r;
      for (std::uint32_t c = 0; c < s.width; ++c) r.push_back(std::to_string(1 + d.below(s.values)));
      return r;
    };
    Rows old_rows, new_rows;
    std::uint32_t changed = 0;
    for (std::uint32_t r = 0; r < s.rows; ++r) {
      old_rows.push_back(row());
      const bool hit = s.every == 0 ? d.below(50) == 0 : r % s.every == s.every - 1;
      changed += hit;
      if (!(hit && s.deleted)) new_rows.push_back(old_rows.back());
      if (hit && !s.deleted) new_rows.push_back(row());
    }
    const Outcome out = diff_rows(old_rows, new_rows, DiffConfig::balanced());
    const std::string what = std::to_string(s.rows) + " rows of " + std::to_string(s.width) + " codes";
    EXPECT_EQ(out.rebuild, "") << what;
    std::uint32_t lines = 0, others = 0;
    for (const auto& op : out.ops) (op.starts_with("RowAdded") || op.starts_with("RowRemoved") ? lines : others) += 1;
    EXPECT_EQ(others, 0u) << what << ": " << joined(summary(out.ops));
    EXPECT_LE(lines, changed * 3 / 2) << what;
  }
}

// A ledger numbered by =ROW()-1, with a running total and a Total row or as a plain list, as a
// spreadsheet holds it (each formula with the value it shows), after `amounts` were entered.
Rows numbered_ledger(const std::vector<int>& amounts, bool totals) {
  Rows t = {{"No.", "Item", "Amount", "Running"}};
  int running = 0, sum = 0;
  for (std::size_t k = 0; k < amounts.size(); ++k) {
    const std::string r = std::to_string(k + 2);
    running += amounts[k];
    sum += amounts[k];
    t.push_back({"=ROW()-1→" + std::to_string(k + 1), "item" + std::to_string(amounts[k]), std::to_string(amounts[k]),
                 totals ? (k == 0 ? "=C2" : "=D" + std::to_string(k + 1) + "+C" + r) + "→" + std::to_string(running)
                        : ""});
  }
  if (!totals) return t;
  t.push_back({});
  t.push_back({"Total", "", "=SUM(C2:C" + std::to_string(amounts.size() + 1) + ")→" + std::to_string(sum), ""});
  return t;
}

// Rows numbered by their place (=ROW()-1) change the number they show when a row is deleted or
// inserted above them: the numbers are recalculations, no evidence of what moved. A row deleted is
// that row removed, and one inserted that row added, with the value edits (each number that
// changed, told) and the running total repaired by hand after the line: no block of the other
// columns moved, nothing kept in place.
TEST(CasePairs, RowsNumberedByTheirPlacePairAsTheRowsTheyAre) {
  for (const auto& [n, totals] : {std::pair<std::size_t, bool>{8, true}, {40, true}, {20, false}}) {
    std::vector<int> amounts;
    for (std::size_t k = 0; k < n; ++k) amounts.push_back(static_cast<int>(17 + (k * 37) % 90));
    const Rows old_rows = numbered_ledger(amounts, totals);
    for (const bool deleted : {true, false}) {
      for (const std::size_t at : {std::size_t{1}, n / 2, n - 1}) {
        std::vector<int> changed = amounts;
        if (deleted)
          changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(at));
        else
          changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(at), 500);
        const Rows new_rows = numbered_ledger(changed, totals);
        const std::string line = std::to_string(at + 1);
        const std::string what = std::to_string(n) + " rows" + (totals ? "" : " of a list") + ", row " + line +
                                 (deleted ? " deleted" : " inserted");
        for (const auto& [preset, config] : kPresets) {
          const Outcome out = diff_rows(old_rows, new_rows, config);
          EXPECT_EQ(out.rebuild, "") << what << " (" << preset << ")";
          std::size_t lines = 0, edits = 0, other = 0;
          for (const std::string& op : out.ops) {
            if (op == (deleted ? "RowRemoved " : "RowAdded ") + line)
              ++lines;
            else if (op.starts_with("Edit "))
              ++edits;
            else
              ++other;
          }
          EXPECT_EQ(lines, 1u) << what << " (" << preset << "): " << joined(summary(out.ops));
          EXPECT_EQ(other, 0u) << what << " (" << preset << "): " << joined(summary(out.ops));
          // In a plain list the numbers below the line are all that changed.
          if (!totals) {
            EXPECT_EQ(edits, n - at - (deleted ? 1 : 0)) << what << " (" << preset << ")";
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorvane
