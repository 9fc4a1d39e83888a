// Blank lines on every road: sheets with blank rows and columns inside, edited by whole lines
// inserted, deleted and moved, on every preset; every report rebuilds NEW, and no report of the
// whole sheet diff, row-aligned, positional or keyed roads adds or removes a line that is blank on
// its side (but the pairs named below; those the search road still tells are counted and printed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "core/src/database_alignment.hpp"
#include "core/src/engine/grid_diff.hpp"
#include "core/src/engine/grid_primitives.hpp"
#include "core/src/engine/search_road.hpp"

#include "core/tests/support/engine_fixture.hpp"
#include "core/tests/support/rebuild.hpp"

namespace quorvane {
namespace {

using testing::EngineFixture;
using testing::grid_of;
using Rows = std::vector<std::vector<double>>;

// A line holding no cell on its side.
bool blank_line(const Rows& t, bool rows, std::uint32_t i) {
  if (rows) {
    if (i >= t.size()) return false;
    for (const double v : t[i])
      if (v != 0) return false;
    return true;
  }
  bool inside = false;
  for (const auto& r : t) {
    if (i < r.size()) inside = true;
    if (i < r.size() && r[i] != 0) return false;
  }
  return inside;
}

std::vector<std::string> blank_lines_told(const Rows& old_rows, const Rows& new_rows, const std::vector<DiffOp>& ops) {
  std::vector<std::string> out;
  for (const DiffOp& op : ops) {
    bool told = false;
    if (const auto* e = std::get_if<DiffOp::RowAdded>(&op.payload)) told = blank_line(new_rows, true, e->row_idx);
    if (const auto* e = std::get_if<DiffOp::RowRemoved>(&op.payload)) told = blank_line(old_rows, true, e->row_idx);
    if (const auto* e = std::get_if<DiffOp::ColumnAdded>(&op.payload)) told = blank_line(new_rows, false, e->col_idx);
    if (const auto* e = std::get_if<DiffOp::ColumnRemoved>(&op.payload))
      told = blank_line(old_rows, false, e->col_idx);
    if (told) out.push_back(testing::op_text(op));
  }
  return out;
}

// A table of distinct ids in its first column beside columns of distinct numbers, of few values
// and of one value, some of its rows and columns blank, its first and last lines filled; then 1
// to 3 edits of whole lines: lines holding cells inserted or deleted, blocks of lines (blank ones
// among them) moved. No edit adds or removes a blank line, so no report need tell one.
struct Generated {
  Rows old_rows, new_rows;
  std::string steps;
};

std::optional<Generated> generate(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  const std::uint32_t nrows = 4 + pick(20), ncols = 1 + pick(5);
  std::vector<int> kind(ncols);
  std::vector<bool> blank_col(ncols);
  for (std::uint32_t c = 0; c < ncols; ++c) {
    kind[c] = c == 0 ? 0 : static_cast<int>(pick(3));
    blank_col[c] = c > 0 && c + 1 < ncols && pick(5) == 0;
  }
  double next_id = 1;
  const auto fresh = [&] { return 50000 + next_id++; };
  Generated g;
  for (std::uint32_t r = 0; r < nrows; ++r) {
    std::vector<double> row(ncols, 0);
    const double id = next_id++;
    if (r == 0 || r + 1 == nrows || pick(5) != 0)
      for (std::uint32_t c = 0; c < ncols; ++c)
        if (!blank_col[c]) row[c] = kind[c] == 0 ? id * 100 + c + 1 : kind[c] == 1 ? 1 + pick(3) : 7;
    g.old_rows.push_back(row);
  }
  // Where each line of the table being edited stood in OLD; -1 for one inserted.
  std::vector<int> row_from(nrows), col_from(ncols);
  for (std::uint32_t r = 0; r < nrows; ++r) row_from[r] = static_cast<int>(r);
  for (std::uint32_t c = 0; c < ncols; ++c) col_from[c] = static_cast<int>(c);
  const auto filled_in_old = [&](bool rows, int from) {
    return from < 0 || !blank_line(g.old_rows, rows, static_cast<std::uint32_t>(from));
  };
  const auto move_within = [&](auto& v, std::uint32_t from, std::uint32_t k, std::uint32_t to) {
    std::vector<std::remove_reference_t<decltype(v[0])>> block(v.begin() + from, v.begin() + from + k);
    v.erase(v.begin() + from, v.begin() + from + k);
    v.insert(v.begin() + to, block.begin(), block.end());
  };
  Rows t = g.old_rows;
  const std::uint32_t edits = 1 + pick(3);
  for (std::uint32_t e = 0; e < edits; ++e) {
    const auto n = static_cast<std::uint32_t>(t.size());
    const auto w = static_cast<std::uint32_t>(t.front().size());
    const std::uint32_t k = 1 + pick(3);
    switch (pick(6)) {
      case 0: {
        const std::uint32_t at = pick(n + 1);
        for (std::uint32_t i = 0; i < k; ++i) {
          std::vector<double> r(w);
          for (double& v : r) v = pick(4) == 0 ? 0 : fresh();
          r[pick(w)] = fresh();
          t.insert(t.begin() + at, r);
          row_from.insert(row_from.begin() + at, -1);
        }
        g.steps += " rows+" + std::to_string(k) + "@" + std::to_string(at);
        break;
      }
      case 1: {
        if (n <= k) break;
        const std::uint32_t at = pick(n - k + 1);
        bool filled = true;
        for (std::uint32_t i = at; i < at + k; ++i) filled = filled && filled_in_old(true, row_from[i]);
        if (!filled) break;
        t.erase(t.begin() + at, t.begin() + at + k);
        row_from.erase(row_from.begin() + at, row_from.begin() + at + k);
        g.steps += " rows-" + std::to_string(k) + "@" + std::to_string(at);
        break;
      }
      case 2: {
        if (n <= k) break;
        const std::uint32_t from = pick(n - k + 1), to = pick(n - k + 1);
        move_within(t, from, k, to);
        move_within(row_from, from, k, to);
        g.steps += " rows" + std::to_string(from) + "+" + std::to_string(k) + ">" + std::to_string(to);
        break;
      }
      case 3: {
        // Rows left blank as separators stay blank.
        const std::uint32_t at = pick(w + 1);
        std::vector<std::uint32_t> filled;
        for (std::uint32_t r = 0; r < n; ++r) {
          const bool blank = blank_line(t, true, r);
          t[r].insert(t[r].begin() + at, blank || pick(3) == 0 ? 0 : fresh());
          if (!blank) filled.push_back(r);
        }
        t[filled[pick(static_cast<std::uint32_t>(filled.size()))]][at] = fresh();
        col_from.insert(col_from.begin() + at, -1);
        g.steps += " col+@" + std::to_string(at);
        break;
      }
      case 4: {
        if (w < 2) break;
        const std::uint32_t at = pick(w);
        if (!filled_in_old(false, col_from[at])) break;
        Rows after = t;
        for (auto& r : after) r.erase(r.begin() + at);
        // Nor does it leave an inserted row blank.
        bool blanked = false;
        for (std::uint32_t r = 0; r < n; ++r) blanked = blanked || (row_from[r] < 0 && blank_line(after, true, r));
        if (blanked) break;
        t = std::move(after);
        col_from.erase(col_from.begin() + at);
        g.steps += " col-@" + std::to_string(at);
        break;
      }
      case 5: {
        if (w < 2) break;
        const std::uint32_t from = pick(w), to = pick(w);
        for (auto& r : t) move_within(r, from, 1, to);
        move_within(col_from, from, 1, to);
        g.steps += " col" + std::to_string(from) + ">" + std::to_string(to);
        break;
      }
    }
  }
  g.new_rows = t;
  // A blank line moved to an edge of NEW would be past its last cell there, which takes it out of
  // the sheet: such a pair needs a blank line told, and is not generated.
  const auto n = static_cast<std::uint32_t>(t.size()), w = static_cast<std::uint32_t>(t.front().size());
  if (blank_line(t, true, 0) || blank_line(t, true, n - 1) || blank_line(t, false, w - 1)) return std::nullopt;
  return g;
}

const std::pair<const char*, DiffConfig> kPresets[] = {
    {"fastest", DiffConfig::fastest()}, {"balanced", DiffConfig::balanced()}, {"most_precise", DiffConfig::most_precise()}};

using Road = std::function<void(EngineFixture&, const Grid&, const Grid&)>;

// The views a road reads, built as the sheet diff builds them.
void with_state(EngineFixture& f, const Grid& a, const Grid& b,
                const std::function<std::expected<void, DiffError>(SheetDiffState&)>& road) {
  EmitContext ctx = f.ctx();
  const GridView va = GridView::from_grid_with_config(a, f.config), vb = GridView::from_grid_with_config(b, f.config);
  SheetDiffState state{ctx, a, b, va, vb};
  EXPECT_TRUE(road(state).has_value());
}

struct RoadCase {
  const char* name;
  Road run;
  bool rebuilds;    // keyed rows are compared by key, not rebuilt in place
  bool blank_free;  // asserted; the others' blank lines are counted and printed
  // Pairs known to tell a blank line on this road, and why.
  std::vector<std::uint64_t> known = {};
};

const RoadCase kRoads[] = {
    {"sheet diff",
     [](EngineFixture& f, const Grid& a, const Grid& b) {
       EXPECT_TRUE(engine::grid_diff::diff_grids(f.sheet, a, b, f.config, f.pool, f.sink, f.op_count, f.warnings,
                                                 f.cache, f.controller));
     },
     true, true,
     // Rows deleted at the top and as many inserted beside a blank column pair as edited rows, and
     // the cells they bring to that column cost more as edits than the column added and removed.
     {989}},
    {"search road",
     [](EngineFixture& f, const Grid& a, const Grid& b) {
       with_state(f, a, b, engine::search_road::diff_without_structure);
     },
     true, false},
    {"row alignment",
     [](EngineFixture& f, const Grid& a, const Grid& b) {
       with_state(f, a, b, engine::search_road::diff_by_row_alignment);
     },
     true, true},
    {"positional",
     [](EngineFixture& f, const Grid& a, const Grid& b) {
       EmitContext ctx = f.ctx();
       EXPECT_TRUE(engine::grid_primitives::diff_positional(ctx, a, b).has_value());
     },
     true, true},
    {"database",
     [](EngineFixture& f, const Grid& a, const Grid& b) {
       EmitContext ctx = f.ctx();
       const std::uint32_t keys[] = {0};
       EXPECT_TRUE(database_alignment::diff_sheet_by_keys(ctx, a, b, keys).has_value());
     },
     false, true},
};

TEST(BlankLines, NoRoadAddsOrRemovesABlankLine) {
  std::map<std::string, int> still_told;
  std::uint32_t pairs = 0;
  for (std::uint64_t seed = 0; seed < 1000; ++seed) {
    const std::optional<Generated> made = generate(seed);
    if (!made) continue;
    ++pairs;
    const Generated& g = *made;
    const Grid a = grid_of(g.old_rows), b = grid_of(g.new_rows);
    for (const auto& [preset, config] : kPresets)
      for (const RoadCase& road : kRoads) {
        EngineFixture f(config);
        road.run(f, a, b);
        const std::string where = std::string(road.name) + " (" + preset + "), seed " + std::to_string(seed) + ":" +
                                  g.steps;
        const std::vector<std::string> blank = blank_lines_told(g.old_rows, g.new_rows, f.sink.ops);
        if (!road.blank_free || std::ranges::find(road.known, seed) != road.known.end())
          still_told[road.name] += !blank.empty();
        else
          EXPECT_TRUE(blank.empty()) << where << ": blank lines told " << ::testing::PrintToString(blank)
                                     << "\nOLD:\n" << testing::grid_text(a, f.pool) << "NEW:\n"
                                     << testing::grid_text(b, f.pool);
        if (road.rebuilds) {
          EXPECT_EQ(testing::check_rebuild(a, b, f.sink.ops), "") << where;
        }
      }
  }
  EXPECT_GE(pairs, 800u);
  for (const auto& [road, n] : still_told) std::printf("  %s: %d reports of %u tell a blank line\n", road.c_str(), n, 3 * pairs);
}

// The aligned emitters given an alignment that tells blank lines: what they report instead.
TEST(BlankLines, AlignedEmittersPairOrMoveBlankLines) {
  using alignment::AmrAlignment;
  using alignment::BlockMove;
  struct Case {
    const char* what;
    Rows old_rows, new_rows;
    AmrAlignment alignment;
    std::vector<std::string> want;
  };
  const std::vector<double> a = {1, 2, 3}, b = {4, 5, 6}, c = {7, 8, 9}, d = {10, 11, 12}, e = {13, 14, 15};
  const std::vector<double> blank = {0, 0, 0};
  const Case cases[] = {
      {"a blank row removed and one added in one gap pair", {a, blank, b}, {a, blank, b},
       {{{0, 0}, {2, 2}}, {1}, {1}, {}}, {}},
      {"a blank row against a row of one cell is that cell", {a, blank, b}, {a, {20, 0, 0}, b},
       {{{0, 0}, {2, 2}}, {1}, {1}, {}}, {"Edit 1,0 -->20 unchanged"}},
      {"against a row of three cells, longer told as its cells, the rows stay", {a, blank, b}, {a, {20, 21, 22}, b},
       {{{0, 0}, {2, 2}}, {1}, {1}, {}}, {"RowAdded 1", "RowRemoved 1"}},
      {"blank rows on the two sides of one matched row: that row moved", {a, blank, b, c}, {a, b, blank, c},
       {{{0, 0}, {2, 1}, {3, 3}}, {2}, {1}, {}}, {"MovedRows 2+1>1"}},
      {"blank rows matched out of place are weighed again", {a, blank, b, blank, c}, {a, b, blank, blank, c},
       {{{0, 0}, {1, 2}, {4, 4}}, {1, 3}, {2, 3}, {}}, {"RowAdded 1", "RowRemoved 2"}},
      {"blank rows in gaps apart: the blank row moved, with the equal row beside it", {a, blank, b, c, d, e},
       {a, c, d, blank, b, e}, {{{0, 0}, {3, 1}, {4, 2}, {5, 5}}, {3, 4}, {1, 2}, {}}, {"MovedRows 1+2>3"}},
  };
  for (const Case& k : cases) {
    EngineFixture f;
    EmitContext ctx = f.ctx();
    const Grid og = grid_of(k.old_rows), ng = grid_of(k.new_rows);
    const GridView ov = GridView::from_grid_with_config(og, f.config), nv = GridView::from_grid_with_config(ng, f.config);
    ASSERT_TRUE(engine::grid_primitives::diff_aligned_rows_chunked(ctx, ov, nv, k.alignment).has_value());
    EXPECT_EQ(testing::ops_text(f.sink.ops), k.want) << k.what;
    EXPECT_EQ(testing::check_rebuild(og, ng, f.sink.ops), "") << k.what;
  }
  // Columns likewise: a blank column removed and one added in one gap pair, and a blank column
  // against a column of one cell is that cell.
  const Rows old_cols = {{1, 0, 3}, {4, 0, 6}};
  const struct {
    Rows new_cols;
    std::vector<std::string> want;
  } columns[] = {{{{1, 0, 3}, {4, 0, 6}}, {}}, {{{1, 9, 3}, {4, 0, 6}}, {"Edit 0,1 -->9 unchanged"}}};
  for (const auto& [new_cols, want] : columns) {
    EngineFixture f;
    EmitContext ctx = f.ctx();
    const Grid og = grid_of(old_cols), ng = grid_of(new_cols);
    const AmrAlignment by_columns{{{0, 0}, {2, 2}}, {1}, {1}, {}};
    ASSERT_TRUE(engine::grid_primitives::emit_column_aligned_diff(ctx, og, ng, by_columns).has_value());
    EXPECT_EQ(testing::ops_text(f.sink.ops), want);
    EXPECT_EQ(testing::check_rebuild(og, ng, f.sink.ops), "");
  }
}

}  // namespace
}  // namespace quorvane
