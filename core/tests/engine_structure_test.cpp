#include "core/src/engine/structure.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/src/engine/grid_diff.hpp"
#include "core/src/engine/grid_primitives.hpp"
#include "core/src/relative_formula.hpp"

#include "core/tests/support/engine_fixture.hpp"
#include "core/tests/support/grid_changes.hpp"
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
using testing::Rows;

// A sales table of the usual shape: a header, then an id, a region (few values), units, a price
// and a note that most rows leave empty.
Rows sales(int n) {
  const char* regions[] = {"North", "South", "East", "West"};
  Rows rows = {{"Id", "Region", "Units", "Price", "Note"}};
  for (int i = 1; i <= n; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "K%04d", i);
    rows.push_back({id, regions[i % 4], std::to_string(10 + (i * 7) % 50), std::to_string(2 + (i % 9)) + ".5",
                    i % 3 == 0 ? "check " + std::to_string(i) : ""});
  }
  return rows;
}

Rows with_row(Rows t, std::size_t at, std::vector<std::string> row) {
  t.insert(t.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
  return t;
}
Rows with_column(Rows t, std::size_t at, const std::string& head, const std::string& value) {
  for (std::size_t r = 0; r < t.size(); ++r) {
    if (t[r].size() < at) t[r].resize(at);
    t[r].insert(t[r].begin() + static_cast<std::ptrdiff_t>(at), r == 0 ? head : value + std::to_string(r % 7));
  }
  return t;
}
Rows with_cell(Rows t, std::size_t r, std::size_t c, std::string v) {
  if (t[r].size() <= c) t[r].resize(c + 1);
  t[r][c] = std::move(v);
  return t;
}
Rows moved_rows(Rows t, std::size_t from, std::size_t count, std::size_t to) {
  std::vector<std::vector<std::string>> block(t.begin() + static_cast<std::ptrdiff_t>(from),
                                              t.begin() + static_cast<std::ptrdiff_t>(from + count));
  t.erase(t.begin() + static_cast<std::ptrdiff_t>(from), t.begin() + static_cast<std::ptrdiff_t>(from + count));
  t.insert(t.begin() + static_cast<std::ptrdiff_t>(to), block.begin(), block.end());
  return t;
}
// The h x w block at (r, c) cut and pasted at (tr, tc).
Rows cut_paste(Rows t, std::size_t r, std::size_t c, std::size_t h, std::size_t w, std::size_t tr, std::size_t tc) {
  Rows block(h, std::vector<std::string>(w));
  for (std::size_t i = 0; i < h; ++i)
    for (std::size_t j = 0; j < w; ++j) {
      block[i][j] = c + j < t[r + i].size() ? t[r + i][c + j] : "";
      if (c + j < t[r + i].size()) t[r + i][c + j] = "";
    }
  for (std::size_t i = 0; i < h; ++i)
    for (std::size_t j = 0; j < w; ++j) {
      if (t.size() <= tr + i) t.resize(tr + i + 1);
      t = with_cell(std::move(t), tr + i, tc + j, block[i][j]);
    }
  return t;
}

const std::pair<const char*, DiffConfig> kPresets[] = {
    {"fastest", DiffConfig::fastest()}, {"balanced", DiffConfig::balanced()}, {"most_precise", DiffConfig::most_precise()}};

// Each case is reported as the edit it was, on every preset, and the report rebuilds NEW.
TEST(SheetStructure, EditsReportedAsTheyWereMade) {
  const Rows table = sales(12);
  const Rows titled = with_row(with_row(table, 0, {}), 0, {"Sales 2023"});
  const Rows noted = with_row(table, table.size(), {"Prices without tax"});
  Rows identical = {{"Item"}};
  for (int i = 0; i < 8; ++i) identical.push_back({"same", "1", "2"});
  Rows thousand = {};
  for (int i = 0; i < 1000; ++i) thousand.push_back({"x", "y"});
  const Rows big = sales(200);
  const struct {
    const char* what;
    Rows old_rows, new_rows;
    Ops want;
  } cases[] = {
      {"a title cell edited above a table", titled, with_cell(titled, 0, 0, "Sales 2024"), {"Edit 0,0"}},
      {"a note row under a table edited", noted, with_cell(noted, noted.size() - 1, 0, "Prices with tax"),
       {"Edit 13,0"}},
      {"an item renamed in a one-column list", {{"a"}, {"b"}, {"c"}, {"d"}}, {{"a"}, {"b2"}, {"c"}, {"d"}},
       {"Edit 1,0"}},
      {"a one-row sheet edited", {{"a", "b", "c"}}, {{"a", "B", "c"}}, {"Edit 0,1"}},
      {"one of several identical rows edited", identical, with_cell(identical, 4, 1, "9"), {"Edit 4,1"}},
      {"one edit among 1000 identical rows", thousand, with_cell(thousand, 500, 1, "z"), {"Edit 500,1"}},
      {"a three-row block moved with its middle row edited", table,
       with_cell(moved_rows(table, 3, 3, 9), 10, 2, "999"), {"MovedRows 3+3>9", "Edit 10,2"}},
      {"one plain row inserted at row 5", table, with_row(table, 5, {"K0099", "North", "3", "1.5", ""}),
       {"RowAdded 5"}},
      {"a column and a row inserted", big, with_row(with_column(big, 2, "Owner", "o"), 50, {"K0999", "East", "o1", "5", "3.5", ""}),
       {"RowAdded 50", "ColAdded 2"}},
      {"a row deleted and a column inserted", big, with_column(moved_rows(big, 40, 1, 40), 1, "Owner", "o"),
       {"ColAdded 1"}},
      {"a column moved and a row inserted", big,
       [&] {
         Rows t = with_row(big, 70, {"K0999", "East", "5", "3.5", "new"});
         for (auto& r : t) {
           r.resize(5);
           std::rotate(r.begin() + 1, r.begin() + 2, r.begin() + 4);
         }
         return t;
       }(),
       {"MovedCols 1+1>3", "RowAdded 70"}},
      {"a block cut into new columns right of the table", table, cut_paste(table, 3, 2, 3, 2, 6, 6),
       {"MovedRect 3+3 2+2>6,6"}},
      {"a block cut into new rows under the table", table, cut_paste(table, 3, 2, 3, 2, 15, 1),
       {"MovedRect 3+3 2+2>15,1"}},
      {"a 2 x 2 block moved inside the table", table, cut_paste(table, 2, 1, 2, 2, 8, 3), {"MovedRect 2+2 1+2>8,3"}},
      {"two rows swapped", table, moved_rows(table, 4, 1, 5), {"MovedRows 4+1>5"}},
  };
  for (const auto& [preset, config] : kPresets) {
    for (const auto& c : cases) {
      const Outcome out = diff_rows(c.old_rows, c.new_rows, config);
      EXPECT_EQ(out.ops, c.want) << c.what << " (" << preset << ")";
      EXPECT_EQ(out.rebuild, "") << c.what << " (" << preset << ")";
    }
  }
}

// A 200-row sales table with its line total as an own-row formula (Units x Price), rendered for
// where each cell stands: after a column or row inserted, each formula names its row's cells.
Rows sales_with_totals(int n, int column_at, int row_at) {
  const char* regions[] = {"North", "South", "East", "West"};
  Rows rows;
  std::vector<int> records;
  for (int i = 1; i <= n; ++i) records.push_back(i);
  if (row_at >= 0) records.insert(records.begin() + row_at, 999);
  const auto letter = [&](int logical) {
    const int c = column_at >= 0 && logical >= column_at ? logical + 1 : logical;
    return std::string(1, static_cast<char>('A' + c));
  };
  std::vector<std::string> head = {"Id", "Region", "Units", "Price", "Total"};
  if (column_at >= 0) head.insert(head.begin() + column_at, "Owner");
  rows.push_back(head);
  for (std::size_t k = 0; k < records.size(); ++k) {
    const int i = records[k];
    const std::string r = std::to_string(k + 2);
    std::vector<std::string> row = {"K" + std::to_string(1000 + i), regions[i % 4], std::to_string(10 + (i * 7) % 50),
                                    std::to_string(2 + (i % 9)) + ".5", "=" + letter(2) + r + "*" + letter(3) + r};
    if (column_at >= 0) row.insert(row.begin() + column_at, "o" + std::to_string(i % 5));
    rows.push_back(row);
  }
  return rows;
}

TEST(SheetStructure, RowsAndColumnsChangedTogether) {
  const Rows big = sales(200);
  Rows mixed = with_row(big, 30, {"K0999", "East", "5", "3.5", "new"});
  mixed.erase(mixed.begin() + 121);
  mixed = with_cell(mixed, 60, 2, "777");
  mixed = moved_rows(mixed, 150, 3, 10);
  mixed = with_column(mixed, 3, "Owner", "o");
  mixed = cut_paste(mixed, 80, 1, 2, 2, 90, 1);
  const struct {
    const char* what;
    Rows old_rows, new_rows;
    Ops want;
  } cases[] = {
      {"a column and a row inserted beside own-row formulas", sales_with_totals(200, -1, -1),
       sales_with_totals(200, 2, 60), {"RowAdded 61", "ColAdded 2"}},
      {"a column inserted left of own-row formulas", sales_with_totals(200, -1, -1), sales_with_totals(200, 0, -1),
       {"ColAdded 0"}},
      {"six edits at once: a row inserted, one deleted, a cell edited, a block moved, a column inserted, "
       "a rectangle moved",
       big, mixed,
       {"MovedRows 150+3>10", "MovedRect 76+2 1+2>90,1", "Edit 63,2", "RowAdded 33", "RowRemoved 120",
        "ColAdded 3"}},
  };
  for (const auto& [preset, config] : kPresets) {
    for (const auto& c : cases) {
      const Outcome out = diff_rows(c.old_rows, c.new_rows, config);
      EXPECT_EQ(out.ops, c.want) << c.what << " (" << preset << ")";
      EXPECT_EQ(out.rebuild, "") << c.what << " (" << preset << ")";
    }
  }
}

// A column deleted and another inserted at its place, rows inserted besides, on a sheet too long
// for its rows to be weighed pair by pair: the two columns are two, and the rows still pair.
TEST(SheetStructure, AColumnReplacedWhileRowsAreInserted) {
  const Rows old_rows = sales(1500);
  Rows new_rows = with_row(with_row(old_rows, 1, {"K9001", "North", "1", "1.5", ""}), 1, {"K9002", "South", "2", "2.5", ""});
  for (std::size_t r = 0; r < new_rows.size(); ++r) new_rows[r][1] = r == 0 ? "Owner" : "owner " + std::to_string(r);
  for (const auto& [preset, config] : kPresets) {
    const Outcome out = diff_rows(old_rows, new_rows, config);
    EXPECT_EQ(out.ops, (Ops{"RowAdded 1", "RowAdded 2", "ColAdded 1", "ColRemoved 1"})) << preset;
    EXPECT_EQ(out.rebuild, "") << preset;
  }
}

// A row rewritten across a wide sheet is one replaced row, four or more in a row one replaced
// rectangle, not an edit per cell.
TEST(SheetStructure, RowsRewrittenAcrossAWideSheetAreReplaced) {
  Rows wide, one, five;
  for (int r = 0; r < 12; ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < 70; ++c) row.push_back(std::to_string(r * 100 + c));
    wide.push_back(row);
  }
  one = wide;
  for (auto& v : one[3]) v = "x" + v;
  five = wide;
  for (int r = 4; r < 9; ++r)
    for (auto& v : five[static_cast<std::size_t>(r)]) v = "y" + v;
  for (const auto& [preset, config] : kPresets) {
    const Outcome a = diff_rows(wide, one, config);
    EXPECT_EQ(a.ops, Ops{"RowReplaced 3"}) << preset;
    EXPECT_EQ(a.rebuild, "") << preset;
    const Outcome b = diff_rows(wide, five, config);
    EXPECT_EQ(b.ops, Ops{"Rect 4+5 0+70"}) << preset;
    EXPECT_EQ(b.rebuild, "") << preset;
  }
}

// Two rows of the same sixteen values at other columns, chosen so that the layout hash these rows
// once had (a multiply-add per column) agreed on them: the diff must see the values move.
// Tables of ids and amounts beside columns that say little (a constant column, a column of few
// values, a formula column that reads the same on every row), rows only inserted and deleted in
// runs: the report is exactly those rows, on every preset, whatever a run of equal values matches
// at another shift. (A row replaced differs in two cells at least, so that the rows are the
// shortest report.) Sizes from 1,000 to 2,000 rows, every tenth seed's up to 20,000 (a tenth of
// that under the sanitizers).
TEST(SheetStructure, RowsOnlyInsertedAndDeletedAreThoseRows) {
  constexpr std::uint64_t kSeeds = 200;
#if defined(__SANITIZE_ADDRESS__)
  constexpr double kScale = 0.1;
#else
  constexpr double kScale = 1;
#endif
  const char* const kConstants[] = {"3.14", "USD", "TRUE"};
  const char* const kStatuses[] = {"Open", "Closed", "Pending"};
  for (std::uint64_t seed = 1; seed <= kSeeds; ++seed) {
    std::mt19937_64 rng(seed);
    const auto pick = [&](std::uint64_t n) { return rng() % n; };
    const std::string constant = kConstants[pick(3)];
    int next_id = 1000;
    const auto row = [&] {
      return std::vector<std::string>{std::to_string(next_id++), std::to_string(pick(1000000)) + ".25", constant,
                                      kStatuses[pick(3)], ""};
    };
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    const double size = 1000 * std::pow(seed % 10 == 0 ? 20.0 : 2.0, u) * kScale;
    Rows old_rows;
    for (int r = 0; r < static_cast<int>(size); ++r) old_rows.push_back(row());
    // Runs at places at least two rows apart, each inserted before old row `at` or deleting from it.
    struct Run {
      std::size_t at, count;
      bool inserted;
    };
    const std::size_t runs = 1 + pick(30);
    std::vector<Run> chosen;
    for (std::size_t tries = 0; chosen.size() < runs && tries < 1000; ++tries) {
      const Run r{1 + pick(old_rows.size() - 25), 1 + pick(20), pick(2) == 0};
      if (std::all_of(chosen.begin(), chosen.end(), [&](const Run& o) {
            return r.at + r.count + 2 <= o.at || o.at + o.count + 2 <= r.at;
          }))
        chosen.push_back(r);
    }
    std::sort(chosen.begin(), chosen.end(), [](const Run& a, const Run& b) { return a.at < b.at; });
    Rows new_rows;
    Ops want;
    for (std::size_t o = 0, k = 0; o <= old_rows.size(); ++o) {
      if (k < chosen.size() && chosen[k].at == o) {
        const Run& r = chosen[k++];
        for (std::size_t i = 0; i < r.count; ++i) {
          if (r.inserted) {
            want.push_back("RowAdded " + std::to_string(new_rows.size()));
            new_rows.push_back(row());
          } else {
            want.push_back("RowRemoved " + std::to_string(o + i));
          }
        }
        if (!r.inserted) {
          o += r.count - 1;
          continue;
        }
      }
      if (o < old_rows.size()) new_rows.push_back(old_rows[o]);
    }
    std::sort(want.begin(), want.end());
    // The formula reads its own row's amount, wherever the row stands.
    for (Rows* t : {&old_rows, &new_rows})
      for (std::size_t r = 0; r < t->size(); ++r) (*t)[r][4] = "=B" + std::to_string(r + 1) + "*2";
    for (const auto& [preset, config] : kPresets) {
      const Outcome out = diff_rows(old_rows, new_rows, config);
      Ops got = out.ops;
      std::sort(got.begin(), got.end());
      const std::string at = "seed " + std::to_string(seed) + " (" + preset + "), " + std::to_string(old_rows.size()) +
                             " rows, " + std::to_string(chosen.size()) + " runs, constant " + constant;
      EXPECT_EQ(out.rebuild, "") << at;
      EXPECT_EQ(got, want) << at;
    }
  }
}

TEST(SheetStructure, RowsBuiltToAgreeOnAWeakLayoutHashStillDiffer) {
  const std::uint32_t old_cols[] = {11, 51, 72, 98, 147, 167, 206, 239, 261, 295, 321, 361, 390, 423, 463, 491};
  const std::uint32_t new_cols[] = {10, 42, 74, 106, 138, 170, 202, 234, 266, 298, 330, 362, 394, 426, 458, 490};
  const auto weak_layout = [](std::span<const std::uint32_t> cols) {
    std::uint64_t h = cols.size();
    for (const std::uint32_t c : cols) h = (h + c + 1) * 0x9e3779b97f4a7c15ull;
    return h;
  };
  ASSERT_EQ(weak_layout(old_cols), weak_layout(new_cols));
  for (const auto& [preset, config] : kPresets) {
    EngineFixture f(config);
    Grid a(3, 500), b(3, 500);
    for (std::uint32_t k = 0; k < 16; ++k) {
      a.insert_cell(1, old_cols[k], testing::num(k + 1));
      b.insert_cell(1, new_cols[k], testing::num(k + 1));
    }
    for (Grid* g : {&a, &b}) {
      g->insert_cell(0, 0, testing::num(-1));
      g->insert_cell(2, 0, testing::num(-2));
    }
    const GridView va = GridView::from_grid_with_config(a, config), vb = GridView::from_grid_with_config(b, config);
    EXPECT_EQ(va.row_meta[1].signature, vb.row_meta[1].signature);
    EXPECT_FALSE(engine::grid_primitives::view_rows_equal(va, 1, vb, 1));
    ASSERT_TRUE(engine::grid_diff::diff_grids(f.sheet, a, b, f.config, f.pool, f.sink, f.op_count, f.warnings, f.cache,
                                              f.controller));
    EXPECT_FALSE(f.sink.ops.empty()) << preset;
    EXPECT_EQ(testing::check_rebuild(a, b, f.sink.ops, &f.pool), "") << preset;
  }
}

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

Rows filled_rows(int rows, int cols, const std::function<std::string(int, int)>& value) {
  Rows t(static_cast<std::size_t>(rows), std::vector<std::string>(static_cast<std::size_t>(cols)));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) t[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = value(r, c);
  return t;
}

// Sheet shapes beyond one plain table: each edit is reported as made (no move where nothing moved,
// nothing added past the table for a note typed there), on every preset, and rebuilds NEW.
TEST(SheetStructure, ShapesReportedAsTheyWereMade) {
  // 400 x 20 where rows 11-390 each get one cell edited and a row is inserted at 201.
  const Rows wide = filled_rows(400, 20, [](int r, int c) { return std::to_string(r * 37 + c * 1009); });
  Rows wide_edited = wide;
  for (std::size_t r = 10; r < 390; ++r) wide_edited[r][r % 20] = "e" + std::to_string(r);
  wide_edited = with_row(wide_edited, 200, std::vector<std::string>(20, "new"));
  // Two tables side by side (A:B and D:F, 7 rows); D3:F3 deleted with the cells below shifted up.
  const Rows side = filled_rows(7, 6, [](int r, int c) {
    return c == 2 ? std::string() : c < 2 ? std::to_string(r * 2 + c + 1) : "r" + std::to_string(r * 10 + c);
  });
  Rows shifted_up = side;
  for (std::size_t r = 2; r < 7; ++r)
    for (std::size_t c = 3; c < 6; ++c) shifted_up[r][c] = r + 1 < 7 ? side[r + 1][c] : "";
  // A4:B4 inserted in the left-hand table with the cells below shifted down, and A4 typed.
  Rows shifted_down = side;
  shifted_down.resize(8, std::vector<std::string>(6));
  for (std::size_t r = 7; r > 3; --r)
    for (std::size_t c = 0; c < 2; ++c) shifted_down[r][c] = side[r - 1][c];
  shifted_down[3][0] = "typed";
  shifted_down[3][1] = "";
  // B3:B4 inserted with the cells right of them shifted right.
  Rows shifted_right = side;
  for (auto& row : shifted_right) row.resize(7);
  for (std::size_t r = 2; r < 4; ++r) {
    for (std::size_t c = 6; c > 1; --c) shifted_right[r][c] = side[r][c - 1];
    shifted_right[r][1] = "";
  }
  // A Yes/No survey without ids: two answers changed and two rows of answers appended.
  const Rows survey = filled_rows(8, 3, [](int r, int c) { return (r * 3 + c * 5 + r / 3) % 3 ? "Y" : "N"; });
  Rows survey_new = with_cell(with_cell(survey, 2, 2, survey[2][2] == "Y" ? "N" : "Y"), 3, 2, survey[3][2] == "Y" ? "N" : "Y");
  survey_new.push_back({"Y", "N", "Y"});
  survey_new.push_back({"N", "N", "Y"});
  // A 20 x 4 table.
  const Rows small = filled_rows(20, 4, [](int r, int c) { return "v" + std::to_string(r * 4 + c); });
  Rows long_small = small;
  long_small.resize(23);
  // Four columns of distinct values: C11:D11 deleted with the cells below shifted up, then A16:C16.
  const Rows four_wide = filled_rows(30, 4, [](int r, int c) { return std::to_string(r * 100 + c * 7 + 3); });
  Rows shifted_twice = four_wide;
  for (std::size_t r = 10; r < 30; ++r)
    for (std::size_t c = 2; c < 4; ++c) shifted_twice[r][c] = r + 1 < 30 ? four_wide[r + 1][c] : "";
  const Rows shifted_once = shifted_twice;
  for (std::size_t r = 15; r < 30; ++r)
    for (std::size_t c = 0; c < 3; ++c) shifted_twice[r][c] = r + 1 < 30 ? shifted_once[r + 1][c] : "";
  // The same table with a cell inserted at the start of rows 6-25, typed there, the rest of each
  // row shifted right; and with a column inserted at C, three of its cells typed, two of them as
  // the cell beside them.
  Rows inserted_in_rows = four_wide;
  for (std::size_t r = 5; r < 25; ++r) inserted_in_rows[r].insert(inserted_in_rows[r].begin(), "n" + std::to_string(r));
  Rows column_few_typed = four_wide;
  for (std::size_t r = 0; r < 30; ++r)
    column_few_typed[r].insert(column_few_typed[r].begin() + 2,
                               r == 3 ? "typed" : r == 7 || r == 12 ? four_wide[r][2] : "");
  // A region and a flag beside three columns of distinct values and a note: A11:B13 deleted with the cells
  // below shifted up, then a cell inserted at A26 with the rest of its row shifted right.
  std::uint32_t region_seed = 7;
  const Rows flagged_regions = filled_rows(40, 6, [&](int r, int c) {
    const char* regions[] = {"North", "South", "East", "West"};
    const std::uint32_t x = (region_seed = region_seed * 1103515245u + 12345u) >> 16;
    if (c == 5) return r % 4 ? std::string() : "note " + std::to_string(r);
    return c == 0 ? std::string(regions[x % 4]) : c == 1 ? std::string(x % 2 ? "Y" : "N")
                                                          : std::to_string(r * 100 + c * 7 + 3);
  });
  Rows up_then_right = flagged_regions;
  for (std::size_t r = 10; r < 40; ++r)
    for (std::size_t c = 0; c < 2; ++c) up_then_right[r][c] = r + 3 < 40 ? flagged_regions[r + 3][c] : "";
  up_then_right[25].insert(up_then_right[25].begin(), "");
  up_then_right[25].pop_back();
  // Ids, a region and an amount: B11:C11 deleted with the cells below shifted up, then B26 inserted
  // with the rest of its row shifted right to the row's end; rows 26 and 27 of one region, so that
  // the region shifted right stands where the shift up put the next one.
  Rows regions = filled_rows(40, 3, [](int r, int c) {
    const char* names[] = {"North", "South", "East", "West"};
    return c == 0 ? "id" + std::to_string(r) : c == 1 ? std::string(names[(r * r) % 4]) : std::to_string(r * 37 % 101);
  });
  regions[27][1] = regions[26][1];
  Rows up_then_row_right = regions;
  for (std::size_t r = 10; r < 40; ++r)
    for (std::size_t c = 1; c < 3; ++c) up_then_row_right[r][c] = r + 1 < 40 ? regions[r + 1][c] : "";
  up_then_row_right[25].insert(up_then_row_right[25].begin() + 1, "");
  // Ids beside a Yes/No column and an amount, a note below: B16:B18 deleted with the last two
  // answers shifted up, the column ending three rows sooner.
  std::uint32_t answer_seed = 7;
  Rows answers = filled_rows(20, 3, [&](int r, int c) {
    const bool yes = ((answer_seed = answer_seed * 1103515245u + 12345u) >> 16) % 3 != 0;
    return c == 0 ? "id" + std::to_string(r) : c == 1 ? std::string(yes ? "Yes" : "No") : std::to_string(r * 31 + 7);
  });
  answers.push_back({"", "", ""});
  answers.push_back({"Figures as of May", "", ""});
  Rows answers_shifted = answers;
  for (std::size_t r = 15; r < 20; ++r) answers_shifted[r][1] = r + 3 < 20 ? answers[r + 3][1] : "";
  // Sales with a note two rows below: A31:C31 inserted with the cells below shifted down (the note
  // with them) and a record typed there, then rows 34-36 moved above row 11.
  Rows noted = sales(50);
  noted.push_back({"", "", "", "", ""});
  noted.push_back({"Figures as of May", "", "", "", ""});
  Rows noted_shifted = noted;
  noted_shifted.push_back({"", "", "", "", ""});
  for (std::size_t r = noted_shifted.size() - 1; r > 30; --r)
    for (std::size_t c = 0; c < 3; ++c) noted_shifted[r][c] = noted_shifted[r - 1][c];
  noted_shifted[30][0] = "K7001", noted_shifted[30][1] = "West", noted_shifted[30][2] = "12";
  noted_shifted = moved_rows(noted_shifted, 33, 3, 10);
  // Sales: rows 17-19 moved up to row 7, a row inserted at 14, then D10:E20 inserted with the cells
  // right of them shifted right, in every row the moved ones passed.
  Rows moved_up_then_shifted = with_row(moved_rows(sales(30), 16, 3, 6), 13, {"K8001", "East", "5", "1.5", ""});
  for (std::size_t r = 9; r < 20; ++r) moved_up_then_shifted[r].insert(moved_up_then_shifted[r].begin() + 3, 2, "");
  // Ids, a category and an amount: B6 deleted with the cells below shifted up, then rows 16-19
  // moved below row 38; the categories of rows 14-16 alike.
  Rows categories = filled_rows(40, 3, [](int r, int c) {
    return c == 0 ? "id" + std::to_string(r) : c == 1 ? ((r * r) % 7 < 3 ? "Red" : "Blue") : std::to_string(r * 31 + 7);
  });
  for (std::size_t r = 14; r < 17; ++r) categories[r][1] = "Green";
  Rows categories_moved = categories;
  for (std::size_t r = 5; r < 40; ++r) categories_moved[r][1] = r + 1 < 40 ? categories[r + 1][1] : "";
  categories_moved = moved_rows(categories_moved, 15, 4, 35);
  // 32 identical template rows under a header.
  Rows templ = {{"Name", "Qty", "Price"}};
  for (int i = 0; i < 32; ++i) templ.push_back({"item", "0", "1.5"});
  // A log of six distinct rows, 308 long, with 18 rows moved.
  std::vector<int> kinds;
  for (std::uint32_t x = 12345; kinds.size() < 308;) kinds.push_back(static_cast<int>((x = x * 1103515245u + 12345u) >> 16) % 6);
  const auto log_of = [](const std::vector<int>& ks) {
    return filled_rows(static_cast<int>(ks.size()), 3, [&](int r, int c) {
      return "ev" + std::to_string(ks[static_cast<std::size_t>(r)]) + "-" + std::to_string(c);
    });
  };
  const Rows log = log_of(kinds);
  // The same log where the two rows before the moved block's destination repeat its last two.
  std::vector<int> rotated = kinds;
  rotated[266] = kinds[116];
  rotated[267] = kinds[117];
  // Lines typed far from a table: a row at 5,000 under 21 rows of two columns; a value at
  // A100000 and one at XFD1 beside a one-row sheet.
  const Rows items = filled_rows(21, 2, [](int r, int c) { return std::to_string(c == 0 ? r : r * 3 + 1000); });
  Rows far_row = items;
  far_row.resize(5000);
  far_row[4999] = {"late", "99"};
  const Rows one_row = {{"a", "1", "2"}};
  Rows far_below = one_row, far_right = one_row;
  far_below.resize(100000);
  far_below[99999] = {"far"};
  far_right[0].resize(16384);
  far_right[0][16383] = "far";
  // A column headed "Flag" appended to a 120-row table, an "x" on every fourth row.
  const Rows ledger = filled_rows(121, 4, [](int r, int c) { return r == 0 ? "head" + std::to_string(c) : std::to_string(r * 10 + c); });
  Rows flagged = ledger;
  flagged[0].push_back("Flag");
  for (std::size_t r = 4; r < flagged.size(); r += 4) flagged[r].resize(5), flagged[r][4] = "x";
  // 120 rows with an id in A and a number in L; C10:G29 of distinct values nudged down 8 rows onto
  // its own place.
  const Rows ids = filled_rows(120, 12, [](int r, int c) {
    return c == 0 ? "id" + std::to_string(r) : c == 11 ? std::to_string(r * 7) : (c >= 2 && c <= 6 && r >= 9 && r < 29) ? std::to_string(r * 100 + c) : std::string();
  });
  // A 3 x 8 table whose last two columns go 18 columns right and two rows down, with and without
  // a marker beyond them; D2:E4 of a 6 x 5 table pasted at H2:I4.
  const Rows eight = filled_rows(3, 8, [](int r, int c) { return "c" + std::to_string(r * 10 + c); });
  Rows marked = eight;
  marked[0].resize(33);
  marked[0][32] = "marker";
  const Rows six = filled_rows(6, 5, [](int r, int c) { return std::to_string(r * 10 + c + 1); });
  // Column C of a table of three values re-typed and its header renamed.
  const Rows few = {{"A", "B", "C", "D", "E"}, {"1", "0", "2", "1", "0"}, {"0", "1", "1", "1", "1"},
                    {"1", "1", "1", "0", "0"}, {"0", "0", "0", "1", "1"}};
  Rows few_retyped = few;
  for (std::size_t r = 0; r < few.size(); ++r) few_retyped[r][2] = std::vector<std::string>{"C2", "1", "2", "2", "2"}[r];
  // 300 rows of five columns of three values, column C re-typed at random: the cells that changed.
  std::uint32_t seed = 5;
  const auto draw = [&](int k) { return std::to_string(((seed = seed * 1103515245u + 12345u) >> 16) % k); };
  const Rows three = filled_rows(300, 5, [&](int, int) { return draw(3); });
  Rows three_retyped = three;
  std::size_t retyped = 0;
  for (auto& row : three_retyped) retyped += (row[2] = draw(3)) != three[&row - &three_retyped[0]][2];
  // A table of booleans, one row deleted and two cells toggled.
  const Rows flags = filled_rows(30, 4, [&](int, int) { return draw(2) == "0" ? "TRUE" : "FALSE"; });
  Rows flags_new = flags;
  flags_new.erase(flags_new.begin() + 12);
  flags_new[5][1] = flags_new[5][1] == "TRUE" ? "FALSE" : "TRUE";
  flags_new[20][3] = flags_new[20][3] == "TRUE" ? "FALSE" : "TRUE";
  // The left one of two tables of 1,000 rows shifted down a row from row 400, a row typed there.
  const Rows long_side = filled_rows(1000, 5, [](int r, int c) {
    return c == 2 ? std::string() : c < 2 ? "L" + std::to_string(r * 2 + c) : std::to_string(r * 10 + c);
  });
  Rows side_shifted = long_side;
  side_shifted.resize(1001, std::vector<std::string>(5));
  for (std::size_t r = 1000; r > 400; --r)
    for (std::size_t c = 0; c < 2; ++c) side_shifted[r][c] = long_side[r - 1][c];
  side_shifted[400][0] = "typed";
  side_shifted[400][1] = "7";
  // 250 bookings (a region of four, a date that repeats, a distinct amount, a note on half the
  // rows); the amounts and notes from row 159 shifted down a row, two cells typed there: rows
  // matched by their amounts would pair a line off.
  std::uint32_t booking = 11;
  const auto next = [&](std::uint32_t k) { return ((booking = booking * 1103515245u + 12345u) >> 16) % k; };
  int day = 45300;
  const Rows bookings = filled_rows(250, 4, [&](int, int c) {
    const char* notes[] = {"paid late", "check total", "backorder", "urgent", "see email", "returned"};
    return c == 0 ? std::vector<std::string>{"North", "South", "East", "West"}[next(4)]
         : c == 1 ? std::to_string(day += static_cast<int>(next(3)))
         : c == 2 ? std::to_string(100 + next(90000)) + "." + std::to_string(10 + next(90))
                  : (next(2) ? notes[next(6)] : "");
  });
  Rows bookings_shifted = bookings;
  bookings_shifted.resize(251, std::vector<std::string>(4));
  for (std::size_t r = 250; r > 159; --r)
    for (std::size_t c = 2; c < 4; ++c) bookings_shifted[r][c] = bookings[r - 1][c];
  bookings_shifted[159][2] = "12.5";
  bookings_shifted[159][3] = "new";
  // The left table 1,000 rows long and the right one 600, the left shifted down from row 590.
  Rows tall_left = long_side;
  for (std::size_t r = 600; r < tall_left.size(); ++r) tall_left[r].resize(2);
  Rows tall_left_shifted = tall_left;
  tall_left_shifted.resize(1001, std::vector<std::string>(2));
  for (std::size_t r = 1000; r > 590; --r)
    for (std::size_t c = 0; c < 2; ++c) tall_left_shifted[r][c] = tall_left[r - 1][c];
  tall_left_shifted[590][0] = "typed";
  tall_left_shifted[590][1] = "7";
  // Ids in A beside three columns of amounts: row 4 deleted, then B7:D8 inserted with the amounts
  // below shifted down, so that the wider part of the table ends two rows lower than the ids.
  const Rows keyed = filled_rows(16, 4, [](int r, int c) {
    return c == 0 ? "id" + std::to_string(r) : std::to_string(r * 100 + c * 7 + 3);
  });
  Rows amounts_shifted = keyed;
  amounts_shifted.erase(amounts_shifted.begin() + 3);
  amounts_shifted.resize(17, std::vector<std::string>(4));
  for (std::size_t r = 16; r >= 8; --r)
    for (std::size_t c = 1; c < 4; ++c) amounts_shifted[r][c] = amounts_shifted[r - 2][c];
  for (std::size_t r = 6; r < 8; ++r)
    for (std::size_t c = 1; c < 4; ++c) amounts_shifted[r][c] = "";
  // Ids and amounts beside a Yes/No column in runs of one to five; C11 inserted with the cells below
  // shifted down, so that most shifted cells equal the ones they cover.
  const Rows flagged_runs = filled_rows(60, 3, [](int r, int c) {
    return c == 0 ? "id" + std::to_string(r) : c == 1 ? std::to_string(r * 37 % 101) : (r * r / 7) % 2 ? "Yes" : "No";
  });
  Rows flags_shifted = flagged_runs;
  flags_shifted.push_back({"", "", ""});
  for (std::size_t r = 60; r > 10; --r) flags_shifted[r][2] = flagged_runs[r - 1][2];
  flags_shifted[10][2] = "";
  // A table of 10 rows beside a longer one of 30 in D:E: D6:E7 inserted with the cells below shifted
  // down, then row 21 deleted, where only the longer table has cells.
  const Rows beside_longer = filled_rows(30, 5, [](int r, int c) {
    return c == 2 || (c < 2 && r >= 10) ? std::string() : std::to_string(r * 10 + c + (c < 2 ? 5000 : 0));
  });
  Rows longer_shifted = beside_longer;
  longer_shifted.resize(32, std::vector<std::string>(5));
  for (std::size_t r = 31; r >= 7; --r)
    for (std::size_t c = 3; c < 5; ++c) longer_shifted[r][c] = longer_shifted[r - 2][c];
  for (std::size_t r = 5; r < 7; ++r)
    for (std::size_t c = 3; c < 5; ++c) longer_shifted[r][c] = "";
  longer_shifted.erase(longer_shifted.begin() + 20);
  // Ids and channels beside amounts and notes: a row inserted at 21, then A9:B9 inserted with the
  // cells below shifted down across the new row.
  const char* const channels[] = {"Retail", "Online", "Partner"};
  const Rows invoices = filled_rows(30, 4, [&](int r, int c) -> std::string {
    if (c == 0) return "INV-" + std::to_string(1000 + r);
    if (c == 1) return channels[(r * r) % 3];
    if (c == 2) return std::to_string(r * 131 % 997) + ".5";
    return r % 4 == 1 ? "note " + std::to_string(r) : "";
  });
  Rows ids_shifted = with_row(invoices, 20, {"INV-2000", "Online", "77.5", "new"});
  ids_shifted.push_back({"", "", "", ""});
  for (std::size_t r = ids_shifted.size() - 1; r > 8; --r)
    for (std::size_t c = 0; c < 2; ++c) ids_shifted[r][c] = ids_shifted[r - 1][c];
  ids_shifted[8][0] = ids_shifted[8][1] = "";
  // Sales with a row inserted at 12, then C41:D42 inserted with the cells below shifted down and a
  // record typed there: the ids, regions and notes beside them stand a row lower than in OLD.
  Rows typed_below_insert = with_row(sales(60), 12, {"K9001", "North", "33", "4.5", ""});
  typed_below_insert.resize(64, std::vector<std::string>(5));
  for (std::size_t r = 63; r >= 42; --r)
    for (std::size_t c = 2; c < 4; ++c) typed_below_insert[r][c] = typed_below_insert[r - 2][c];
  typed_below_insert[40][2] = "71", typed_below_insert[40][3] = "8.5";
  typed_below_insert[41][2] = "72", typed_below_insert[41][3] = "9.5";
  // Sales whose row 31 has the region of row 30: row 30 deleted, then C11:D12 inserted with the
  // cells below shifted down across it. The region of the deleted row stands where it stood, by
  // chance: it is the next row's.
  const Rows east_twice = with_cell(sales(60), 31, 1, "East");
  Rows shifted_across_deleted = east_twice;
  shifted_across_deleted.erase(shifted_across_deleted.begin() + 30);
  shifted_across_deleted.resize(62, std::vector<std::string>(5));
  for (std::size_t r = 61; r >= 12; --r)
    for (std::size_t c = 2; c < 4; ++c) shifted_across_deleted[r][c] = shifted_across_deleted[r - 2][c];
  for (std::size_t r = 10; r < 12; ++r)
    for (std::size_t c = 2; c < 4; ++c) shifted_across_deleted[r][c] = "";
  // A table of 40 rows in A:B beside one of 20 in D:E: A6:B7 inserted with the cells below shifted
  // down, then a row inserted at 13 across both, so that the rows past the right table's end hold
  // only cells of the shifted left one.
  const Rows left_longer = filled_rows(40, 5, [](int r, int c) {
    return c == 2 || (c > 2 && r >= 20) ? std::string() : std::to_string(r * 10 + c + (c < 2 ? 7000 : 0));
  });
  Rows left_shifted = left_longer;
  left_shifted.resize(42, std::vector<std::string>(5));
  for (std::size_t r = 41; r >= 7; --r)
    for (std::size_t c = 0; c < 2; ++c) left_shifted[r][c] = left_shifted[r - 2][c];
  for (std::size_t r = 5; r < 7; ++r)
    for (std::size_t c = 0; c < 2; ++c) left_shifted[r][c] = "";
  left_shifted = with_row(left_shifted, 12, {"n1", "n2", "", "n4", "n5"});
  // A table of 20 rows in A:B beside one of 40 in D:E: row 4 deleted across both, then D11:E12
  // inserted with the cells below shifted down, past the left table's end.
  const Rows right_longer = filled_rows(40, 5, [](int r, int c) {
    return c == 2 || (c < 2 && r >= 20) ? std::string() : std::to_string(r * 10 + c + (c < 2 ? 7000 : 0));
  });
  Rows right_shifted = right_longer;
  right_shifted.erase(right_shifted.begin() + 3);
  right_shifted.resize(41, std::vector<std::string>(5));
  for (std::size_t r = 40; r >= 12; --r)
    for (std::size_t c = 3; c < 5; ++c) right_shifted[r][c] = right_shifted[r - 2][c];
  for (std::size_t r = 10; r < 12; ++r)
    for (std::size_t c = 3; c < 5; ++c) right_shifted[r][c] = "";
  // The same tables: D6:E6 inserted with the cells below shifted down, then two records of the
  // left table inserted as rows at 31, past its end, where the shift put the right one's row 30.
  Rows right_shifted_rows_beside = right_longer;
  right_shifted_rows_beside.resize(41, std::vector<std::string>(5));
  for (std::size_t r = 40; r >= 6; --r)
    for (std::size_t c = 3; c < 5; ++c) right_shifted_rows_beside[r][c] = right_shifted_rows_beside[r - 1][c];
  for (std::size_t c = 3; c < 5; ++c) right_shifted_rows_beside[5][c] = "";
  right_shifted_rows_beside = with_row(with_row(right_shifted_rows_beside, 30, {"n1", "n2", "", "", ""}), 31,
                                       {"n3", "n4", "", "", ""});
  // Ids beside three columns of amounts: row 10 deleted, then B31:D31 inserted with the cells below
  // shifted down and a record typed there. The amounts below stand where they stood; the ids
  // moved up a row.
  const Rows ids_amounts = filled_rows(60, 4, [](int r, int c) {
    return c == 0 ? "id" + std::to_string(r) : std::to_string(r * 100 + c * 7 + 3);
  });
  Rows typed_below_delete = ids_amounts;
  typed_below_delete.erase(typed_below_delete.begin() + 10);
  typed_below_delete.push_back(std::vector<std::string>(4));
  for (std::size_t r = 59; r >= 31; --r)
    for (std::size_t c = 1; c < 4; ++c) typed_below_delete[r][c] = typed_below_delete[r - 1][c];
  typed_below_delete[30][1] = "71", typed_below_delete[30][2] = "8.5", typed_below_delete[30][3] = "9";
  // Ids beside three columns of amounts: a row inserted at 11, then B41:D41 inserted with the cells
  // below shifted down and a record typed there, then an amount typed in the middle of their first
  // column.
  Rows typed_inside_shift = with_row(filled_rows(80, 4, [](int r, int c) {
    return c == 0 ? "id" + std::to_string(r) : std::to_string(r * 100 + c * 7 + 3);
  }), 10, {"idnew", "1", "2", "3"});
  typed_inside_shift.push_back(std::vector<std::string>(4));
  for (std::size_t r = 81; r >= 41; --r)
    for (std::size_t c = 1; c < 4; ++c) typed_inside_shift[r][c] = typed_inside_shift[r - 1][c];
  typed_inside_shift[40][1] = "71", typed_inside_shift[40][2] = "8.5", typed_inside_shift[40][3] = "9";
  typed_inside_shift[61][1] = "typed";
  // Six columns of distinct values: rows 21-22 deleted, then C31:D32 inserted with the cells below
  // shifted down, back where they stood.
  const Rows six_wide = filled_rows(60, 6, [](int r, int c) { return std::to_string(r * 100 + c * 7 + 3); });
  Rows back_where_they_stood = six_wide;
  back_where_they_stood.erase(back_where_they_stood.begin() + 20, back_where_they_stood.begin() + 22);
  back_where_they_stood.resize(60, std::vector<std::string>(6));
  for (std::size_t r = 59; r >= 32; --r)
    for (std::size_t c = 2; c < 4; ++c) back_where_they_stood[r][c] = back_where_they_stood[r - 2][c];
  for (std::size_t r = 30; r < 32; ++r)
    for (std::size_t c = 2; c < 4; ++c) back_where_they_stood[r][c] = "";
  // Ids beside three columns of amounts: a row inserted at 51, then A21:A22 inserted with the ids
  // below shifted down across it; one id lands between the new row and the ids beyond it.
  const Rows ids_seventy = filled_rows(70, 4, [](int r, int c) {
    return c == 0 ? "id" + std::to_string(r) : std::to_string(r * 100 + c * 7 + 3);
  });
  Rows ids_across_insert = with_row(ids_seventy, 50, {"idnew", "1", "2", "3"});
  ids_across_insert.resize(73, std::vector<std::string>(4));
  for (std::size_t r = 72; r >= 22; --r) ids_across_insert[r][0] = ids_across_insert[r - 2][0];
  ids_across_insert[20][0] = ids_across_insert[21][0] = "";
  // Dates and channels beside distinct amounts, rows 61 and 63 alike but for the amount: row 21
  // deleted, then C41:C42 inserted with the amounts below shifted down. Row 61 paired by all its
  // cells with the row the amount went to breaks the stretch of rows paired across the deletion.
  const char* const sales_channels[] = {"Retail", "Online", "Partner"};
  Rows dated = filled_rows(100, 3, [&](int r, int c) -> std::string {
    if (c == 0) return std::to_string(45000 + r / 2);
    if (c == 1) return sales_channels[r % 3];
    return std::to_string(r * 37 + 1000) + ".25";
  });
  dated[62][0] = dated[60][0], dated[62][1] = dated[60][1];
  Rows amounts_past_deleted = dated;
  amounts_past_deleted.erase(amounts_past_deleted.begin() + 20);
  amounts_past_deleted.resize(101, std::vector<std::string>(3));
  for (std::size_t r = 100; r >= 42; --r) amounts_past_deleted[r][2] = amounts_past_deleted[r - 2][2];
  amounts_past_deleted[40][2] = amounts_past_deleted[41][2] = "";
  // Ids beside three columns of amounts: B32:D33 inserted with the cells below shifted down past the
  // table's end, then rows 6-7 moved to the end, below the rows that hold only shifted cells.
  Rows shifted_past_end = ids_amounts;
  shifted_past_end.resize(62, std::vector<std::string>(4));
  for (std::size_t r = 61; r >= 33; --r)
    for (std::size_t c = 1; c < 4; ++c) shifted_past_end[r][c] = shifted_past_end[r - 2][c];
  for (std::size_t r = 31; r < 33; ++r)
    for (std::size_t c = 1; c < 4; ++c) shifted_past_end[r][c] = "";
  shifted_past_end = moved_rows(shifted_past_end, 5, 2, 60);
  // Ids beside three columns of amounts: B21:B22 inserted with the amounts below shifted down past
  // the table's end, then row 41 moved up to row 11, taking the amount the shift put there along.
  Rows one_carried = ids_amounts;
  one_carried.resize(62, std::vector<std::string>(4));
  for (std::size_t r = 61; r >= 22; --r) one_carried[r][1] = one_carried[r - 2][1];
  one_carried[20][1] = one_carried[21][1] = "";
  one_carried = moved_rows(one_carried, 40, 1, 10);
  // The other way round: row 11 moved down to row 41, then B21 inserted, shifting the amounts
  // below down one, the moved row's own amount with them to the row below it.
  Rows carried_after = moved_rows(ids_amounts, 10, 1, 40);
  carried_after.resize(61, std::vector<std::string>(4));
  for (std::size_t r = 60; r >= 21; --r) carried_after[r][1] = carried_after[r - 1][1];
  carried_after[20][1] = "";
  // B60:C61 inserted in the last row of a table six wide, pushing two amounts past its end, and a
  // record's two amounts typed in each row opened; the first typed may equal the one pushed, which
  // hides that cell's move. Where the table is four wide, the rows past its end hold as many cells
  // as a record: as rows added they are told in fewer.
  const auto ids_wide = [](int width) {
    return filled_rows(60, width, [](int r, int c) {
      return c == 0 ? "id" + std::to_string(r) : std::to_string(r * 100 + c * 7 + 3);
    });
  };
  const auto typed_at_end = [&](int width, bool hidden) {
    Rows t = ids_wide(width);
    t.resize(62, std::vector<std::string>(static_cast<std::size_t>(width)));
    t[61][1] = t[59][1], t[61][2] = t[59][2];
    t[59][2] = "81", t[60][1] = "82", t[60][2] = "83";
    if (!hidden) t[59][1] = "80";
    return t;
  };
  // A title, ids beside three columns of amounts, and a note under them in the ids' column: A16
  // inserted with the ids below (the note too) shifted down and an id typed there, then row 39
  // moved up to row 26.
  Rows ids_noted = filled_rows(40, 4, [](int r, int c) {
    return c == 0 ? "INV-" + std::to_string(1000 + r) : std::to_string(r * 7 + c * 13);
  });
  ids_noted.insert(ids_noted.begin(), {"", "", "", ""});
  ids_noted.insert(ids_noted.begin(), {"Invoices 2024", "", "", ""});
  ids_noted.push_back({"", "", "", ""});
  ids_noted.push_back({"Amounts in EUR", "", "", ""});
  Rows ids_note_shifted = ids_noted;
  ids_note_shifted.push_back({"", "", "", ""});
  for (std::size_t r = ids_note_shifted.size() - 1; r > 15; --r) ids_note_shifted[r][0] = ids_note_shifted[r - 1][0];
  ids_note_shifted[15][0] = "INV-0999";
  ids_note_shifted = moved_rows(ids_note_shifted, 38, 1, 25);
  // Two tables side by side, the left one longer: rows 8-9 moved down to row 15 across both, then
  // two rows of cells inserted at A4:C5 and typed, shifting the left table down.
  Rows two_tables = filled_rows(40, 7, [](int r, int c) {
    if (c == 3 || (c > 3 && r >= 20)) return std::string();
    return c == 0 || c == 4 ? "ID-" + std::to_string(c * 100 + r) : std::to_string(r * 29 + c * 11);
  });
  Rows two_moved_shifted = moved_rows(two_tables, 8, 2, 15);
  two_moved_shifted.resize(two_tables.size() + 2, std::vector<std::string>(7));
  for (std::size_t r = two_moved_shifted.size() - 1; r >= 5; --r)
    for (std::size_t c = 0; c < 3; ++c) two_moved_shifted[r][c] = two_moved_shifted[r - 2][c];
  for (std::size_t r = 3; r < 5; ++r)
    for (std::size_t c = 0; c < 3; ++c) two_moved_shifted[r][c] = "typed " + std::to_string(r * 3 + c);
  // Orders approved Yes or No: row 22 moved up to row 20, then two rows of cells inserted at
  // A9:C10, shifting the first three columns down. The moved row's "No" shifted into the row it
  // displaced, which held "No" as well, so only the cut of that row's own cells tells it moved.
  Rows approved = filled_rows(30, 6, [](int r, int c) {
    if (c == 2) return std::string(r % 4 == 2 || r == 21 ? "No" : "Yes");
    return c == 0 ? "ORD-" + std::to_string(100 + r) : std::to_string(r * 37 + c * 19);
  });
  Rows approved_shifted = moved_rows(approved, 22, 1, 20);
  approved_shifted.resize(approved.size() + 2, std::vector<std::string>(6));
  for (std::size_t r = approved_shifted.size() - 1; r >= 10; --r)
    for (std::size_t c = 0; c < 3; ++c) approved_shifted[r][c] = approved_shifted[r - 2][c];
  for (std::size_t r = 8; r < 10; ++r)
    for (std::size_t c = 0; c < 3; ++c) approved_shifted[r][c] = "";
  // The same two tables: three rows of cells inserted at A6:C8, shifting the left table down, then
  // the right table's last two rows moved down below it, where only the left table runs on.
  Rows last_rows_moved = two_tables;
  last_rows_moved.resize(two_tables.size() + 3, std::vector<std::string>(7));
  for (std::size_t r = last_rows_moved.size() - 1; r >= 8; --r)
    for (std::size_t c = 0; c < 3; ++c) last_rows_moved[r][c] = last_rows_moved[r - 3][c];
  for (std::size_t r = 5; r < 8; ++r)
    for (std::size_t c = 0; c < 3; ++c) last_rows_moved[r][c] = "";
  last_rows_moved = moved_rows(last_rows_moved, 18, 2, 30);
  // Orders under a title with a note under them: rows 10-12 moved down to row 30, then two rows of
  // cells inserted at A14:C15, shifting the first three columns down (the note and the moved rows'
  // cells there too); the amounts column stays.
  Rows orders = filled_rows(40, 4, [](int r, int c) {
    return c == 0 ? "ORD-" + std::to_string(100 + r) : std::to_string(r * 31 + c * 17);
  });
  orders.insert(orders.begin(), {"", "", "", ""});
  orders.insert(orders.begin(), {"Orders 2024", "", "", ""});
  orders.push_back({"", "", "", ""});
  orders.push_back({"Amounts in EUR", "", "", ""});
  Rows orders_moved_shifted = moved_rows(orders, 10, 3, 30);
  orders_moved_shifted.resize(orders.size() + 2, std::vector<std::string>(4));
  for (std::size_t r = orders_moved_shifted.size() - 1; r >= 16; --r)
    for (std::size_t c = 0; c < 3; ++c) orders_moved_shifted[r][c] = orders_moved_shifted[r - 2][c];
  for (std::size_t r = 14; r < 16; ++r)
    for (std::size_t c = 0; c < 3; ++c) orders_moved_shifted[r][c] = "";
  // 100 x 30 distinct values: a 60 x 20 block and then a 3 x 3 block cut and pasted right of them.
  const Rows grid30 = filled_rows(100, 30, [](int r, int c) { return std::to_string(r * 100 + c); });
  // Seven columns of distinct values: A21:B25 deleted with the cells right of them shifted left,
  // then B6:C7 cut and pasted at A25, then D25 typed; what the paste left of row 25 stands at the
  // shift, a cell typed among it.
  const Rows seven = filled_rows(30, 7, [](int r, int c) { return std::to_string(r * 100 + c * 7 + 3); });
  Rows pasted_over_shift = seven;
  for (std::size_t r = 20; r < 25; ++r) {
    pasted_over_shift[r].erase(pasted_over_shift[r].begin(), pasted_over_shift[r].begin() + 2);
    pasted_over_shift[r].resize(7);
  }
  pasted_over_shift = with_cell(cut_paste(pasted_over_shift, 5, 1, 2, 2, 24, 0), 24, 3, "typed");
  // A table in A:C and one in E:H: B9:C11 deleted with the cells right of them shifted left (the
  // empty column D with them), then column B moved before A.
  const Rows gapped_tables = filled_rows(20, 8, [](int r, int c) {
    return c == 3 ? std::string() : (c < 3 ? "t" : "") + std::to_string(r * 100 + c * 7 + 3);
  });
  Rows gap_shifted = gapped_tables;
  for (std::size_t r = 8; r < 11; ++r) {
    gap_shifted[r].erase(gap_shifted[r].begin() + 1, gap_shifted[r].begin() + 3);
    gap_shifted[r].resize(8);
  }
  for (auto& row : gap_shifted) std::swap(row[0], row[1]);
  // Values pasted over a formula column: the same numbers, no formulas.
  Rows formulas = filled_rows(12, 3, [](int r, int c) { return c == 1 ? "=A" + std::to_string(r + 1) + "*2" : std::to_string(r + c); });
  const struct {
    const char* what;
    Rows old_rows, new_rows;
    Ops want;
  } cases[] = {
      {"every row edited once and a row inserted", wide, wide_edited, {"RowAdded 200", "Edits 380"}},
      {"cells shifted up in the right-hand table", side, shifted_up, {"MovedRect 3+4 3+3>2,3"}},
      {"cells shifted down in the left-hand table, one typed", side, shifted_down,
       {"MovedRect 3+4 0+2>4,0", "Edits 1"}},
      {"cells shifted right", side, shifted_right, {"MovedRect 2+2 1+5>2,2"}},
      {"two answers changed and two rows appended", survey, survey_new, {"RowAdded 8", "RowAdded 9", "Edits 2"}},
      {"a note typed right of a table", small, with_cell(small, 1, 7, "checked"), {"Edits 1"}},
      {"a note typed under a table", small, with_cell(long_small, 22, 1, "checked"), {"Edits 1"}},
      {"a rectangle cut into empty columns right of the table", small, cut_paste(small, 1, 3, 3, 1, 1, 7),
       {"MovedRect 1+3 3+1>1,7"}},
      {"two of 32 identical rows edited", templ, with_cell(with_cell(templ, 27, 1, "5"), 30, 2, "2"),
       {"Edits 2"}},
      {"18 rows of a repetitive log moved", log, moved_rows(log, 100, 18, 250), {"MovedRows 100+18>250"}},
      {"a row typed far below a table", items, far_row, {"RowAdded 4999"}},
      {"a value typed far below a one-row sheet", one_row, far_below, {"Edits 1"}},
      {"a value typed in the last column beside a one-row sheet", one_row, far_right, {"ColAdded 16383"}},
      {"a sparse column appended under a header", ledger, flagged, {"ColAdded 4"}},
      // The last column held one cell and is now empty: that cell cleared, as a note typed is an
      // edit.
      {"every cell of a one-row sheet changed, the last emptied", {{"hello", "42", "7"}}, {{"1", "43"}},
       {"Edits 3"}},
      {"a block nudged down onto its own place", ids, cut_paste(ids, 9, 2, 20, 5, 17, 2), {"MovedRect 9+20 2+5>17,2"}},
      {"columns of a table pasted far right and down", eight, cut_paste(eight, 0, 6, 3, 2, 2, 26),
       {"MovedRect 0+3 6+2>2,26"}},
      {"the same with a marker beyond them", marked, cut_paste(marked, 0, 6, 3, 2, 2, 26), {"MovedRect 0+3 6+2>2,26"}},
      {"a block pasted right of its table", six, cut_paste(six, 1, 3, 3, 2, 1, 7), {"MovedRect 1+3 3+2>1,7"}},
      {"a column of three values re-typed", few, few_retyped, {"Edits 5"}},
      {"a column of a long table of three values re-typed", three, three_retyped,
       {"Edits " + std::to_string(retyped)}},
      {"a row of booleans deleted and two toggled", flags, flags_new, {"RowRemoved 12", "Edits 2"}},
      {"the left of two long tables shifted down a row, one typed", long_side, side_shifted,
       {"MovedRect 400+600 0+2>401,0", "Edits 2"}},
      {"amounts and notes shifted down a row beside regions and dates that repeat", bookings, bookings_shifted,
       {"MovedRect 159+91 2+2>160,2", "Edits 2"}},
      {"the left of a long and a short table shifted down", tall_left, tall_left_shifted,
       {"MovedRect 590+410 0+2>591,0", "Edits 2"}},
      {"the same with a column inserted before the tables", tall_left, with_column(tall_left_shifted, 0, "Owner", "o"),
       {"MovedRect 590+410 0+2>591,1", "ColAdded 0", "Edits 2"}},
      {"the same with a column inserted inside the shifted table", tall_left,
       with_column(tall_left_shifted, 1, "Owner", "o"),
       {"MovedRect 590+410 0+1>591,0", "MovedRect 590+410 1+1>591,2", "ColAdded 1", "Edits 2"}},
      {"a row deleted, then the wider part of the table shifted down under it", keyed, amounts_shifted,
       {"MovedRect 7+9 1+3>8,1", "RowRemoved 3"}},
      {"a Yes/No column shifted down a row", flagged_runs, flags_shifted, {"MovedRect 10+50 2+1>11,2"}},
      {"a row inserted, then ids and channels shifted down across it", invoices, ids_shifted,
       {"MovedRect 8+11 0+2>9,0", "MovedRect 20+10 0+2>22,0", "RowAdded 20", "Edits 2"}},
      {"the longer of two tables shifted down, a row deleted below the other", beside_longer, longer_shifted,
       {"MovedRect 5+13 3+2>7,3", "MovedRect 19+11 3+2>20,3"}},
      {"the longer of two tables shifted down, then a row inserted across both", left_longer, left_shifted,
       {"MovedRect 5+5 0+2>7,0", "MovedRect 10+30 0+2>13,0", "RowAdded 12"}},
      {"the longer of two tables shifted down, then rows inserted past the other's end", right_longer,
       right_shifted_rows_beside, {"MovedRect 5+24 3+2>6,3", "MovedRect 29+11 3+2>32,3", "RowAdded 30", "RowAdded 31"}},
      {"a row deleted across two tables, then the longer shifted down past the other's end", right_longer,
       right_shifted, {"MovedRect 11+29 3+2>12,3", "RowRemoved 3"}},
      {"a row deleted, then cells shifted down below it with a record typed there", ids_amounts, typed_below_delete,
       {"MovedRect 31+29 1+3>31,1", "RowRemoved 10", "Edits 3"}},
      {"a row inserted, then ids shifted down across it", ids_seventy, ids_across_insert,
       {"MovedRect 20+28 0+1>22,0", "MovedRect 49+1 0+1>51,0", "MovedRect 50+20 0+1>53,0", "RowAdded 50", "Edits 1"}},
      {"a row deleted, then amounts shifted down past rows alike by chance", dated, amounts_past_deleted,
       {"MovedRect 41+59 2+1>42,2", "RowRemoved 20"}},
      {"two rows deleted, then cells shifted down as far, back where they stood", six_wide, back_where_they_stood,
       {"MovedRect 32+28 2+2>32,2", "RowRemoved 20", "RowRemoved 21"}},
      {"a row inserted, then cells shifted down with a record typed there and an amount typed among them",
       filled_rows(80, 4, [](int r, int c) {
         return c == 0 ? "id" + std::to_string(r) : std::to_string(r * 100 + c * 7 + 3);
       }),
       typed_inside_shift, {"MovedRect 39+41 1+3>41,1", "RowAdded 10", "Edits 4"}},
      {"a row inserted, then cells shifted down below it with a record typed there", sales(60), typed_below_insert,
       {"MovedRect 39+22 2+2>42,2", "RowAdded 12", "Edits 4"}},
      {"a row deleted, then cells shifted down across it beside a region repeated by chance", east_twice,
       shifted_across_deleted, {"MovedRect 10+20 2+2>12,2", "MovedRect 31+30 2+2>32,2", "RowRemoved 30"}},
      {"cells shifted down past the table's end, then rows moved below them", ids_amounts, shifted_past_end,
       {"MovedRows 5+2>60", "MovedRect 31+29 1+3>31,1"}},
      {"ids shifted down over the note under them, then a row moved up across them", ids_noted, ids_note_shifted,
       {"MovedRows 38+1>25", "MovedRect 15+9 0+1>16,0", "MovedRect 37+1 0+1>25,0", "MovedRect 24+13 0+1>26,0",
        "MovedRect 38+6 0+1>39,0", "Edits 1"}},
      {"rows moved down, then cells shifted down across them over the note under them", orders,
       orders_moved_shifted,
       {"MovedRows 10+3>30", "MovedRect 17+16 0+3>16,0", "MovedRect 10+3 0+3>32,0", "MovedRect 33+11 0+3>35,0"}},
      {"rows moved down across two tables, then cells shifted down in the longer one", two_tables,
       two_moved_shifted,
       {"MovedRows 8+2>15", "MovedRect 3+5 0+3>5,0", "MovedRect 10+7 0+3>10,0", "MovedRect 8+2 0+3>17,0",
        "MovedRect 17+23 0+3>19,0", "Edits 6"}},
      {"a row moved up, then cells shifted down across it onto a value it holds", approved, approved_shifted,
       {"MovedRows 22+1>20", "MovedRect 8+12 0+3>10,0", "MovedRect 22+1 0+3>22,0", "MovedRect 20+2 0+3>23,0",
        "MovedRect 23+7 0+3>25,0"}},
      {"cells shifted down in the longer of two tables, then the shorter one's last rows moved below it",
       two_tables, last_rows_moved,
       {"MovedRows 18+2>30", "MovedRect 5+10 0+3>8,0", "MovedRect 17+12 0+3>18,0", "MovedRect 15+2 0+3>30,0",
        "MovedRect 29+11 0+3>32,0"}},
      {"cells shifted down, then a row moved out of them carrying one", ids_amounts, one_carried,
       {"MovedRows 40+1>10", "MovedRect 38+1 1+1>10,1", "MovedRect 20+18 1+1>23,1", "MovedRect 39+21 1+1>41,1"}},
      {"a row moved, then cells shifted down over it carrying its cell to the row below", ids_amounts, carried_after,
       {"MovedRows 10+1>40", "MovedRect 21+20 1+1>21,1", "MovedRect 10+1 1+1>41,1", "MovedRect 41+19 1+1>42,1"}},
      {"cells inserted in the last row, records typed in them", ids_wide(6), typed_at_end(6, false),
       {"MovedRect 59+1 1+2>61,1", "RowAdded 60", "Edits 2"}},
      {"cells inserted in the last row, one typed as the cell pushed down", ids_wide(6), typed_at_end(6, true),
       {"MovedRect 59+1 1+2>61,1", "RowAdded 60", "Edits 2"}},
      {"cells inserted in the last row of a narrow table, one typed as the cell pushed down", ids_amounts,
       typed_at_end(4, true), {"RowAdded 60", "RowAdded 61", "Edits 1"}},
      {"cells shifted up in two columns, then in one of them and two beside it further below", four_wide,
       shifted_twice,
       {"MovedRect 11+5 2+1>10,2", "MovedRect 11+19 3+1>10,3", "MovedRect 16+14 0+2>15,0", "MovedRect 17+13 2+1>15,2"}},
      {"cells shifted up in two columns, then a row's cells shifted right across them", flagged_regions,
       up_then_right,
       {"MovedRect 13+15 0+2>10,0", "MovedRect 28+1 0+2>25,1", "MovedRect 25+1 2+3>25,3", "MovedRect 29+11 0+2>26,0"}},
      {"cells shifted up, then a row's cells shifted right to its end, its first like the next row's", regions,
       up_then_row_right, {"MovedRect 11+15 1+2>10,1", "MovedRect 26+1 1+2>25,2", "MovedRect 27+13 1+2>26,1"}},
      {"the last answers of a Yes/No column shifted up over three deleted", answers, answers_shifted,
       {"MovedRect 18+4 1+1>15,1"}},
      {"cells shifted down with a note below and a record typed, then rows moved", noted, noted_shifted,
       {"MovedRows 33+3>10", "MovedRect 32+3 0+3>10,0", "MovedRect 30+2 0+3>34,0", "MovedRect 35+18 0+3>36,0", "Edits 3"}},
      {"rows moved up past a row inserted, then cells shifted right in every row they passed", sales(30),
       moved_up_then_shifted,
       {"MovedRows 16+3>6", "MovedRect 6+4 3+2>9,5", "MovedRect 10+6 3+2>14,5", "RowAdded 13"}},
      // The first moved row's category, shifted up a row, repeats the one it lands on, which the
      // pairing explains in place; but the shift cut that one away, and carries this one there.
      {"a column of categories shifted up a row, then rows moved where it repeats", categories, categories_moved,
       {"MovedRows 15+4>35", "MovedRect 6+10 1+1>5,1", "MovedRect 20+20 1+1>15,1", "MovedRect 16+4 1+1>35,1"}},
      {"three whole rows cut and pasted over three others", small, cut_paste(small, 2, 0, 3, 4, 15, 0),
       {"MovedRect 2+3 0+4>15,0"}},
      {"a large block and a small one cut right of the table", grid30,
       cut_paste(cut_paste(grid30, 10, 5, 60, 20, 10, 35), 80, 2, 3, 3, 90, 40),
       {"MovedRect 10+60 5+20>10,35", "MovedRect 80+3 2+3>90,40"}},
      {"18 rows moved where the rows before their destination repeat their last", log_of(rotated),
       moved_rows(log_of(rotated), 100, 18, 250), {"MovedRows 100+18>250"}},
      {"cells shifted left, then a block pasted over the start of their last row and a cell typed there", seven,
       pasted_over_shift,
       {"MovedRect 20+4 2+5>20,0", "MovedRect 5+2 1+2>24,0", "MovedRect 24+1 4+3>24,2", "Edits 1"}},
      {"cells shifted left with the empty column beside them, then a column moved", gapped_tables, gap_shifted,
       {"MovedCols 0+1>1", "MovedRect 8+3 3+1>8,0", "MovedRect 8+3 4+4>8,2"}},
      // Told as a column added, the rows around the inserted cells would have their cells moved
      // back onto their own places.
      {"cells inserted at the start of twenty rows of a table, typed", four_wide, inserted_in_rows,
       {"MovedRect 5+20 0+4>5,1", "Edits 20"}},
      {"a column inserted, three of its cells typed, two as the cell beside them", four_wide, column_few_typed,
       {"ColAdded 2"}},
  };
  for (const auto& [preset, config] : kPresets) {
    for (const auto& c : cases) {
      const Outcome out = diff_rows(c.old_rows, c.new_rows, config);
      EXPECT_EQ(summary(out.ops), c.want) << c.what << " (" << preset << ")";
      EXPECT_EQ(out.rebuild, "") << c.what << " (" << preset << ")";
    }
  }
}

// Cells shifted right in some rows of a table and a column deleted: the columns paired after
// the rows that shifted or those that did not, a column left with a few cells where it was
// deleted, pieces of one shift on both sides of the deleted column (one of them a single cell);
// and the like beside a column inserted.
// Each is reported as made, on every preset, and rebuilds NEW.
TEST(SheetStructure, CellsShiftedRightBesideAColumnDeleted) {
  // k empty cells inserted at column c of rows [r0, r0 + m), the rest of those rows shifting
  // right; column c deleted from every row. A column deleted before cells shifted right takes the
  // same cells from every row; deleted after, the shifted rows lose another.
  const auto shifted_right = [](Rows t, std::size_t r0, std::size_t m, std::size_t c, std::size_t k) {
    for (std::size_t r = r0; r < r0 + m; ++r)
      if (t[r].size() > c) t[r].insert(t[r].begin() + static_cast<std::ptrdiff_t>(c), k, "");
    return t;
  };
  const auto without_column = [](Rows t, std::size_t c) {
    for (auto& row : t)
      if (row.size() > c) row.erase(row.begin() + static_cast<std::ptrdiff_t>(c));
    return t;
  };
  // A column of codes inserted at c in every row.
  const auto with_column = [](Rows t, std::size_t c) {
    for (std::size_t r = 0; r < t.size(); ++r)
      if (t[r].size() >= c) t[r].insert(t[r].begin() + static_cast<std::ptrdiff_t>(c), "code " + std::to_string(r));
    return t;
  };
  const char* const channels[] = {"Online", "Retail", "Partner"};
  const char* const notes[] = {"urgent", "paid late", "see email", "returned"};
  // Orders: an id, a date, a channel of three values, a distinct price.
  const Rows orders = filled_rows(15, 4, [&](int r, int c) -> std::string {
    if (r == 0) return std::vector<std::string>{"Order", "Date", "Channel", "Price"}[static_cast<std::size_t>(c)];
    if (c == 0) return "ORD-" + std::to_string(1000 + r);
    if (c == 1) return std::to_string(45300 + r * 2);
    if (c == 2) return channels[(r * r) % 3];
    return std::to_string(r * 173 % 991) + ".25";
  });
  // Invoices: an id, a channel, a distinct amount and notes on about half the rows.
  const Rows invoices = filled_rows(61, 4, [&](int r, int c) -> std::string {
    if (r == 0) return std::vector<std::string>{"Invoice", "Channel", "Amount", "Notes"}[static_cast<std::size_t>(c)];
    if (c == 0) return "INV-" + std::to_string(2000 + r);
    if (c == 1) return channels[(r * 7) % 3];
    if (c == 2) return std::to_string(r * 131 % 997) + ".5";
    return r % 2 ? notes[(r / 2) % 4] : "";
  });
  // The notes emptied but in rows 21 and 23: what cells shifted right and the column deleted
  // left of them.
  Rows notes_left = invoices;
  for (std::size_t r = 0; r < notes_left.size(); ++r)
    if (r != 21 && r != 23) notes_left[r][3] = "";
  // Flags, channels, distinct prices and notes; rows 20 to 25 shifted right two columns with the
  // notes deleted, the two cells typed repeating the row above's flag and channel (so that each
  // row shares more with the row above than with itself).
  const Rows flagged = filled_rows(61, 4, [&](int r, int c) -> std::string {
    if (r == 0) return std::vector<std::string>{"Paid", "Channel", "Price", "Notes"}[static_cast<std::size_t>(c)];
    if (c == 0) return (r * r) % 3 ? "Yes" : "No";
    if (c == 1) return channels[(r * 5) % 3];
    if (c == 2) return std::to_string(r * 131 % 997) + ".5";
    return r % 2 ? notes[(r / 2) % 4] : "";
  });
  Rows typed_in = shifted_right(without_column(flagged, 3), 20, 6, 0, 2);
  for (std::size_t r = 20; r < 26; ++r) typed_in[r][0] = flagged[r - 1][0], typed_in[r][1] = flagged[r - 1][1];
  // Regions (few values), dates, units and distinct amounts.
  const Rows regions = filled_rows(61, 4, [&](int r, int c) -> std::string {
    if (r == 0) return std::vector<std::string>{"Region", "Booked", "Units", "Net"}[static_cast<std::size_t>(c)];
    if (c == 0) return std::vector<std::string>{"North", "South", "East", "West", "Central"}[(r * 3) % 5];
    if (c == 1) return std::to_string(45300 + r);
    if (c == 2) return std::to_string(1 + r * 7 % 60);
    return std::to_string(r * 211 % 983) + ".75";
  });
  // Parts in A:C, a dash over the empty column D, orders in E:H half as long.
  const Rows side = filled_rows(61, 8, [&](int r, int c) -> std::string {
    if (r == 0)
      return std::vector<std::string>{
          "Part", "Item", "Qty", "-", "Date", "Customer", "Amount", "Status"}[static_cast<std::size_t>(c)];
    if (c < 3)
      return c == 0   ? "P-" + std::to_string(3000 + r)
             : c == 1 ? "item " + std::to_string(r % 9)
                      : std::to_string(r % 40 + 1);
    if (c == 3 || r > 30) return "";
    return c == 4   ? std::to_string(45400 + r)
           : c == 5 ? "cust " + std::to_string(r % 5)
           : c == 6 ? std::to_string(r * 97 % 887) + ".5"
                    : notes[r % 4];
  });
  // Invoices with an owner, a flag and a date in runs and a distinct amount; C21:C27 inserted with
  // the cells right of them shifted right and flags typed there, then the ids deleted. The flags
  // typed make some shifted rows more like their neighbours than like themselves.
  const char* const owners[] = {"Team A", "Team B", "Team C", "Team D"};
  const Rows owned = filled_rows(41, 5, [&](int r, int c) -> std::string {
    if (r == 0) return std::vector<std::string>{"Invoice", "Owner", "Paid", "Booked", "Amount"}[static_cast<std::size_t>(c)];
    if (c == 0) return "INV-" + std::to_string(3000 + r);
    if (c == 1) return owners[r / 4 % 4];
    if (c == 2) return (r * r + r / 3) % 3 ? "Yes" : "No";
    if (c == 3) return std::to_string(46600 + r / 3);
    return std::to_string(r * 173 % 991) + ".25";
  });
  Rows owned_typed = shifted_right(owned, 20, 7, 2, 1);
  for (std::size_t r = 20; r < 27; ++r) owned_typed[r][2] = owned[r + 1][2];
  // Parts in A:D beside orders in F:I half as long; a column inserted at C, then A41:B47 deleted
  // with the cells right of them shifted left: the quantities land in the inserted column.
  const Rows parts = filled_rows(61, 9, [&](int r, int c) -> std::string {
    if (c == 4 || (c > 4 && r > 30)) return "";
    if (r == 0) return "head " + std::to_string(c);
    return c == 0 ? "P-" + std::to_string(3000 + r) : std::to_string(r * 31 % 97 + c * 1000) + ".5";
  });
  Rows parts_shifted_left = with_column(parts, 2);
  for (std::size_t r = 40; r < 47; ++r) {
    parts_shifted_left[r].erase(parts_shifted_left[r].begin(), parts_shifted_left[r].begin() + 2);
    parts_shifted_left[r].resize(10);
  }
  const struct {
    const char* what;
    Rows old_rows, new_rows;
    Ops want;
  } cases[] = {
      {"rows shifted left two columns into the place of a column inserted",
       parts,
       parts_shifted_left,
       {"MovedRect 40+7 4+2>40,3", "MovedRect 40+7 2+1>40,1", "ColAdded 2", "Edits 7"}},
      {"rows shifted right and typed where they were, the ids deleted",
       owned,
       without_column(owned_typed, 0),
       {"MovedRect 20+7 2+3>20,2", "ColRemoved 0", "Edits 7"}},
      {"most rows of a table shifted right beside a column deleted",
       orders,
       without_column(shifted_right(orders, 4, 8, 2, 1), 1),
       {"MovedRect 4+8 2+2>4,2", "ColRemoved 1"}},
      {"a few rows shifted right two columns, the first column deleted",
       invoices,
       without_column(shifted_right(invoices, 20, 3, 0, 2), 0),
       {"MovedRect 0+20 1+3>0,0", "MovedRect 20+3 0+4>20,1", "MovedRect 23+38 1+3>23,0"}},
      {"a notes column deleted, two notes shifted back to its place",
       invoices,
       notes_left,
       {"ColRemoved 3", "Edits 2"}},
      {"rows shifted right two columns and typed, the notes deleted",
       flagged,
       typed_in,
       {"MovedRect 20+6 0+3>20,2", "ColRemoved 3", "Edits 12"}},
      {"rows shifted right across a column deleted among their cells",
       regions,
       shifted_right(without_column(regions, 1), 40, 3, 0, 1),
       {"MovedRect 40+3 0+1>40,1", "MovedRect 40+3 2+2>40,2", "ColRemoved 1"}},
      {"a row shifted right two columns across a column deleted among its cells",
       regions,
       shifted_right(without_column(regions, 1), 40, 1, 0, 2),
       {"MovedRect 40+1 0+1>40,2", "MovedRect 40+1 2+2>40,3", "ColRemoved 1"}},
      {"rows of the left of two tables shifted right across the empty column between them",
       side,
       shifted_right(without_column(side, 4), 40, 5, 0, 2),
       {"MovedRect 40+5 0+3>40,2", "ColRemoved 4"}},
      {"channels shifted to the rows' ends past the last column, deleted",
       orders,
       shifted_right(without_column(orders, 3), 5, 3, 2, 1),
       {"MovedRect 5+3 2+1>5,3", "ColRemoved 3"}},
      {"rows shifted right two columns, the last of them from its second column only",
       regions,
       shifted_right(shifted_right(regions, 40, 4, 0, 2), 44, 1, 1, 2),
       {"MovedRect 40+4 0+4>40,2", "MovedRect 44+1 1+3>44,3"}},
      {"a row shifted right two columns, then a column inserted among its shifted cells",
       regions,
       with_column(shifted_right(regions, 40, 1, 1, 2), 4),
       {"MovedRect 40+1 1+1>40,3", "MovedRect 40+1 2+2>40,5", "ColAdded 4"}},
  };
  for (const auto& [preset, config] : kPresets) {
    for (const auto& c : cases) {
      const Outcome out = diff_rows(c.old_rows, c.new_rows, config);
      EXPECT_EQ(summary(out.ops), c.want) << c.what << " (" << preset << ")";
      EXPECT_EQ(out.rebuild, "") << c.what << " (" << preset << ")";
    }
  }
}

// A wide sheet whose every column changed in part, with four columns deleted and four inserted
// further on: too many changed columns to weigh every pair, they still pair in place around them.
TEST(SheetStructure, ColumnsOfAWideSheetAllChangedStayInPlace) {
  std::uint32_t x = 11;
  Rows wide = filled_rows(40, 200, [](int r, int c) { return std::to_string(r * 1000 + c); });
  Rows changed = wide;
  std::size_t edits = 0;
  for (auto& row : changed)
    for (std::size_t c = 0; c < row.size(); ++c)
      if ((c < 30 || c > 33) && (x = x * 1103515245u + 12345u) >> 16 & 1 && (x >> 20) % 3 == 0) row[c] += ".5", ++edits;
  for (auto& row : changed) {
    row.erase(row.begin() + 30, row.begin() + 34);
    for (const int at : {120, 130, 140, 150}) row.insert(row.begin() + at, "new" + std::to_string(at));
  }
  const Ops want = {"ColAdded 120", "ColAdded 130", "ColAdded 140", "ColAdded 150", "ColRemoved 30",
                    "ColRemoved 31", "ColRemoved 32", "ColRemoved 33", "Edits " + std::to_string(edits)};
  for (const auto& [preset, config] : kPresets) {
    const Outcome out = diff_rows(wide, changed, config);
    EXPECT_EQ(summary(out.ops), want) << preset;
    EXPECT_EQ(out.rebuild, "") << preset;
  }
}

// Columns that keep their values while their formulas go, or that change on every other row,
// stay the columns they were: the cells that changed are edits.
TEST(SheetStructure, ColumnsChangedInPartStayPaired) {
  for (const auto& [preset, config] : kPresets) {
    EngineFixture f(config);
    // Values pasted over a filled formula column.
    Grid formulas(12, 3), values(12, 3);
    for (std::uint32_t r = 0; r < 12; ++r) {
      const std::string text = "=A" + std::to_string(r + 1) + "*2";
      Cell with = testing::with_formula(f.pool.intern(text), 2.0 * r);
      std::string scratch;
      with.set_formula(*with.formula(), relative_formula::intern_form(f.pool, text, r, 1, scratch));
      for (Grid* g : {&formulas, &values}) {
        g->insert_cell(r, 0, testing::num(r));
        g->insert_cell(r, 2, testing::num(100 + r));
      }
      formulas.insert_cell(r, 1, with);
      values.insert_cell(r, 1, testing::num(2.0 * r));
    }
    // Column B negated on every other row of 4,096.
    Grid plain(4096, 5), negated(4096, 5);
    for (std::uint32_t r = 0; r < 4096; ++r)
      for (std::uint32_t c = 0; c < 5; ++c) {
        const double x = r * 7.0 + c * 1000.0 + 1;
        plain.insert_cell(r, c, testing::num(x));
        negated.insert_cell(r, c, testing::num(c == 1 && r % 2 == 0 ? -x : x));
      }
    for (const auto& [a, b, want] : {std::tuple{&formulas, &values, Ops{"Edits 12"}},
                                     std::tuple{&plain, &negated, Ops{"Edits 2048"}}}) {
      EngineFixture g(config);
      ASSERT_TRUE(engine::grid_diff::diff_grids(g.sheet, *a, *b, g.config, f.pool, g.sink, g.op_count, g.warnings,
                                                g.cache, g.controller));
      Ops ops;
      for (const DiffOp& op : g.sink.ops) ops.push_back(label(op));
      EXPECT_EQ(summary(ops), want) << preset;
      EXPECT_EQ(testing::check_rebuild(*a, *b, g.sink.ops, &f.pool), "") << preset;
    }
  }
}

// Long sheets of few distinct rows and no ids: a few rows deleted and inserted are found whatever
// the length (no edit everywhere after them).
TEST(SheetStructure, FewRowsChangedInLongRepetitiveSheets) {
  std::uint32_t x = 7;
  const auto next = [&] { return (x = x * 1103515245u + 12345u) >> 16; };
  Rows two_values, survey;
  for (int r = 0; r < 10000; ++r) two_values.push_back({next() % 2 ? "a" : "b", "x"});
  for (int r = 0; r < 12000; ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < 6; ++c) row.push_back(next() % 3 ? "Yes" : "No");
    survey.push_back(row);
  }
  Rows two_new = two_values;
  two_new.erase(two_new.begin() + 100);
  two_new.insert(two_new.begin() + 9000, {"c", "x"});
  Rows survey_new = survey;
  survey_new.erase(survey_new.begin() + 11000);
  survey_new.erase(survey_new.begin() + 500);
  survey_new.insert(survey_new.begin() + 3000, {"No", "No", "No", "Yes", "No", "No"});
  survey_new.insert(survey_new.begin() + 8000, {"No", "No", "No", "No", "No", "No"});
  // A log of four kinds of row, so long that most windows of six rows repeat, with 60 blocks of 20
  // rows moved: more edits than a common subsequence of the whole affords.
  Rows log;
  for (int r = 0; r < 30000; ++r) log.push_back({"kind" + std::to_string(next() % 4), "x"});
  Rows log_new = log;
  for (int k = 0; k < 60; ++k) log_new = moved_rows(log_new, next() % 29980, 20, next() % 29980);
  for (const auto& [preset, config] : kPresets) {
    const Outcome out = diff_rows(log, log_new, config);
    EXPECT_LE(out.ops.size(), 2u * 60) << preset;
    EXPECT_EQ(out.rebuild, "") << preset;
  }
  for (const auto& [preset, config] : kPresets) {
    for (const auto& [a, b, ideal] : {std::tuple{&two_values, &two_new, 2}, std::tuple{&survey, &survey_new, 4}}) {
      const Outcome out = diff_rows(*a, *b, config);
      EXPECT_LE(out.ops.size(), 2u * ideal) << preset << " " << a->size();
      EXPECT_EQ(out.rebuild, "") << preset;
    }
  }
}

// A column inserted inside every row's SUM range while a row is inserted: every total's range
// grows as the spreadsheet rewrote it, so no row moved and no total changed.
TEST(SheetStructure, AColumnInsertedInsideEveryRowsRangeMovesNoRow) {
  const auto sheet = [](bool changed) {
    Rows t;
    for (int i = 0; i < 702; ++i) {
      if (changed && i == 300) t.push_back({"new", "1", "x", "2", "3", "4", "=SUM(B301:F301)"});
      const int r = static_cast<int>(t.size()) + 1;
      std::vector<std::string> row = {"id" + std::to_string(i), std::to_string(i % 17), std::to_string(i * 3 % 23),
                                      std::to_string(i % 5), std::to_string(i * 7 % 31)};
      if (changed) row.insert(row.begin() + 3, "c" + std::to_string(i % 3));
      const std::string last = changed ? "F" : "E";
      row.push_back("=SUM(B" + std::to_string(r) + ":" + last + std::to_string(r) + ")");
      t.push_back(row);
    }
    return t;
  };
  for (const auto& [preset, config] : kPresets) {
    const Outcome out = diff_rows(sheet(false), sheet(true), config);
    const Ops s = summary(out.ops);
    EXPECT_TRUE(std::none_of(s.begin(), s.end(), [](const std::string& op) { return op.rfind("Moved", 0) == 0; }))
        << preset << ": " << s.front();
    EXPECT_EQ(s, (Ops{"RowAdded 300", "ColAdded 3"})) << preset;
    EXPECT_EQ(out.rebuild, "") << preset;
  }
}

// The fewest row moves a reordering of rows allows, and whether as few can leave every moved
// block off its own index: the runs of rows that kept their neighbours are moved whole or not at
// all, so every choice of runs left in order is tried (a table of at most a dozen rows).
struct FewestMoves {
  std::size_t moves = 0;
  bool without_self_move = false;
};
FewestMoves fewest_moves(const std::vector<std::size_t>& old_of_new) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // (first new row, old row there), in new order
  std::vector<std::size_t> lengths;
  for (std::size_t j = 0; j < old_of_new.size(); ++j) {
    if (j > 0 && old_of_new[j] == old_of_new[j - 1] + 1) {
      ++lengths.back();
      continue;
    }
    runs.emplace_back(j, old_of_new[j]);
    lengths.push_back(1);
  }
  FewestMoves best{runs.size(), false};
  for (std::uint32_t kept = 0; kept < (1u << runs.size()); ++kept) {
    std::size_t moves = 0, last_old = 0;
    bool in_order = true, first = true, self_move = false;
    for (std::size_t k = 0; k < runs.size(); ++k) {
      if (kept >> k & 1) {
        in_order = in_order && (first || runs[k].second > last_old);
        last_old = runs[k].second, first = false;
      } else {
        ++moves;
        self_move = self_move || runs[k].first == runs[k].second;
      }
    }
    if (!in_order) continue;
    if (moves < best.moves || (moves == best.moves && !self_move)) best = {moves, !self_move};
  }
  return best;
}

// Rows off a longest run of rows kept in order.
std::size_t rows_off_longest_run(const std::vector<std::size_t>& old_of_new) {
  std::vector<std::size_t> tails;
  for (const std::size_t o : old_of_new) {
    const auto at = std::lower_bound(tails.begin(), tails.end(), o);
    if (at == tails.end())
      tails.push_back(o);
    else
      *at = o;
  }
  return old_of_new.size() - tails.size();
}

// A small table only reordered (3 to 12 rows of 1 to 4 columns, under a header or not, each row a
// key and a few numbers from a short range) is its row moves and nothing else: no row added or
// removed, no cell typed, no rectangle; no more moves than the rows off a longest run kept in
// order, and none onto its own index where as few moves without one tell it.
TEST(SheetStructure, SmallTablesOnlyReorderedAreTheirRowMoves) {
  constexpr std::uint64_t kSeeds = 150;
  for (std::uint64_t seed = 1; seed <= kSeeds; ++seed) {
    testing::SeededChoices pick(seed);
    const std::size_t n = 3 + pick.pick(10), width = 1 + pick.pick(4);
    const bool header = pick.pick(2) == 1;
    Rows table;
    if (header) {
      table.push_back({"Key"});
      for (std::size_t c = 1; c < width; ++c) table.back().push_back("V" + std::to_string(c));
    }
    for (std::size_t r = 0; r < n; ++r) {
      table.push_back({"k" + std::to_string(r)});
      for (std::size_t c = 1; c < width; ++c) table.back().push_back(std::to_string(pick.pick(12)));
    }
    std::vector<std::size_t> order(n);
    for (std::size_t r = 0; r < n; ++r) order[r] = r;
    for (std::size_t r = n; r > 1; --r) std::swap(order[r - 1], order[pick.pick(static_cast<std::uint32_t>(r))]);
    if (std::is_sorted(order.begin(), order.end())) std::swap(order[0], order[1]);
    const std::size_t top = header ? 1 : 0;
    std::vector<std::size_t> old_of_new(top);
    for (std::size_t k = 0; k < top; ++k) old_of_new[k] = k;
    Rows sorted(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(top));
    for (const std::size_t o : order) {
      sorted.push_back(table[top + o]);
      old_of_new.push_back(top + o);
    }
    const FewestMoves fewest = fewest_moves(old_of_new);
    const std::size_t off_run = rows_off_longest_run(old_of_new);
    for (const auto& [preset, config] : kPresets) {
      const std::string where = std::string(preset) + ", seed " + std::to_string(seed) + ", " + std::to_string(n) +
                                " x " + std::to_string(width) + (header ? " under a header" : "");
      EngineFixture f(config);
      const Grid a = grid_of_rows(f.pool, table), b = grid_of_rows(f.pool, sorted);
      ASSERT_TRUE(engine::grid_diff::diff_grids(f.sheet, a, b, f.config, f.pool, f.sink, f.op_count, f.warnings,
                                                f.cache, f.controller));
      EXPECT_EQ(testing::check_rebuild(a, b, f.sink.ops, &f.pool), "") << where;
      std::size_t moves = 0, self_moves = 0;
      for (const DiffOp& op : f.sink.ops) {
        const auto* m = std::get_if<DiffOp::BlockMovedRows>(&op.payload);
        EXPECT_NE(m, nullptr) << where << ": " << testing::op_text(op);
        if (m == nullptr) continue;
        ++moves;
        self_moves += m->src_start_row == m->dst_start_row;
      }
      EXPECT_LE(moves, off_run) << where;
      if (fewest.without_self_move) {
        EXPECT_EQ(self_moves, 0u) << where;
      }
    }
  }
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// Six tables of three columns side by side, an empty column after each; in the new sheet table t
// shifted down t rows from its third row, t rows typed there: five rectangles moved against the
// rows, each a reading of its own. Every step of every reading (the searches for rectangles, their
// weighing, each reading finished and counted) is charged to the sheet pair's budget: twice the
// rows cost about twice the steps, not four times.
TEST(SheetStructure, TheReadingsOfSideBySideTablesCostInProportionToTheRows) {
  constexpr std::uint32_t kTables = 6, kWidth = 3, kCols = kTables * (kWidth + 1);
  std::uint64_t previous = 0;
  for (const std::uint32_t rows : {1000u, 2000u, 4000u}) {
    Grid old_grid(rows, kCols), new_grid(rows + kTables - 1, kCols);
    for (std::uint32_t t = 0; t < kTables; ++t)
      for (std::uint32_t c = 0; c < kWidth; ++c) {
        const std::uint32_t col = t * (kWidth + 1) + c;
        const auto value = [&](std::uint32_t r) { return (t + 1) * 1e8 + r * 10.0 + c; };
        for (std::uint32_t r = 0; r < rows; ++r) old_grid.insert_cell(r, col, testing::num(value(r)));
        for (std::uint32_t r = 0; r < rows + t; ++r)
          new_grid.insert_cell(r, col, testing::num(r < 2 ? value(r) : r < 2 + t ? -(t * 1e6 + r * 10.0 + c) : value(r - t)));
      }
    const DiffConfig config = DiffConfig::balanced();
    const GridView old_view = GridView::from_grid_with_config(old_grid, config);
    const GridView new_view = GridView::from_grid_with_config(new_grid, config);
    std::uint64_t steps = 0;
    const std::optional<SheetStructure> s =
        engine::structure::align_sheet(old_view, new_view, config, nullptr, &steps);
    ASSERT_TRUE(s.has_value()) << rows;
    EXPECT_EQ(s->rects.size(), kTables - 1) << rows;
    if (previous != 0) {
      EXPECT_LE(steps, 5 * previous / 2) << rows << " rows: " << steps << " after " << previous;
    }
    previous = steps;
  }
}

}  // namespace
}  // namespace quorvane
