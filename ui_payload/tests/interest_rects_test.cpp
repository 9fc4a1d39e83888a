/*
 * Tests build_interest_rects. It turns a report's operations into per-sheet rectangles that each
 * carry an id, a kind, the side they are drawn on, inclusive row and column bounds and, for moves,
 * the move id. The tests use default SnapshotCaps. A whole-row change therefore spans columns 0 to
 * 79 and a whole-column change rows 0 to 199, each widened by one line of context and clamped to
 * the sheet's last row and column. One table covers each operation kind. Another test checks sheet
 * order, per-sheet id numbering and the removal of repeats, and a third checks repeat removal
 * against a set-based reference over thousands of random edits.
 */
#include "ui_payload/src/interest_rects.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace quorvane::ui_payload::interest_rects {
namespace {

using K = InterestKind;
using S = InterestSide;

struct Extent {
  std::uint32_t rows, cols;
};

SheetSnapshot snap(std::string name, Extent e) {
  SheetSnapshot s;
  s.name = std::move(name);
  s.nrows = e.rows;
  s.ncols = e.cols;
  return s;
}

// The bounds are inclusive; for example, a cell at row 4 of a 5-row sheet gives rows 3 to 4, since
// row 5 is clamped away.
InterestRect rect(std::uint32_t n, K kind, S side, std::uint32_t r0, std::uint32_t r1, std::uint32_t c0,
                  std::uint32_t c1, std::optional<std::string> move_id = std::nullopt) {
  return {"ir-" + std::to_string(n), kind, side, r0, r1, c0, c1, std::move(move_id)};
}

// Groups the operations by sheet through the string table, then builds with default caps. Either
// snapshot list may lack a sheet, which models a sheet present on one side only.
std::vector<SheetInterestRects> build(const std::vector<DiffOp>& ops, std::span<const std::string> strings,
                                      const std::vector<SheetSnapshot>& old_sheets,
                                      const std::vector<SheetSnapshot>& new_sheets) {
  const auto groups = sheet_ops::group_sheet_ops(ops, strings);
  return build_interest_rects(groups, old_sheets, new_sheets, snapshot::SnapshotCaps{});
}

TEST(InterestRects, OneOperationEach) {
  struct Case {
    const char* what;
    std::optional<Extent> old_side, new_side;
    DiffOp op;
    std::vector<InterestRect> expected;
  };
  // Trace of the first case: row 0 widens to rows 0 to 1, and columns 0 to 79 widen to 80, all
  // within 300 columns. In the row move, the destination rows 97 to 101 widen to 96 to 102 and
  // clamp at 99. A replaced rectangle is clamped to the 6 rows and 4 columns that both sides
  // share. Several cases give no rectangle: a cell past the smaller sheet, a cell on a one-sided
  // sheet, a zero-count move and a sheet operation.
  const std::vector<Case> cases = {
      {"row added at the top: column window of 80 plus context",
       std::nullopt,
       Extent{5, 300},
       DiffOp::RowAdded{1, 0, {}},
       {rect(1, K::RowAdded, S::New, 0, 1, 0, 80)}},
      {"row removed in a narrow sheet",
       Extent{10, 3},
       Extent{9, 3},
       DiffOp::RowRemoved{1, 9, {}},
       {rect(1, K::RowRemoved, S::Old, 8, 9, 0, 2)}},
      {"row replaced: old, then new",
       Extent{4, 100},
       Extent{4, 5},
       DiffOp::RowReplaced{1, 2},
       {rect(1, K::RowReplaced, S::Old, 1, 3, 0, 80), rect(2, K::RowReplaced, S::New, 1, 3, 0, 4)}},
      {"key cluster: left rows on old, right rows on new",
       Extent{10, 2},
       Extent{10, 2},
       DiffOp::DuplicateKeyCluster{1, {}, {0, 20}, {5}},
       {rect(1, K::RowCluster, S::Old, 0, 1, 0, 1), rect(2, K::RowCluster, S::New, 4, 6, 0, 1)}},
      {"column removed: row window of 200 plus context",
       Extent{1000, 10},
       Extent{1000, 9},
       DiffOp::ColumnRemoved{1, 3, {}},
       {rect(1, K::ColRemoved, S::Old, 0, 200, 2, 4)}},
      {"column added in a short sheet",
       Extent{3, 1},
       Extent{3, 2},
       DiffOp::ColumnAdded{1, 1, {}},
       {rect(1, K::ColAdded, S::New, 0, 2, 0, 1)}},
      {"rows moved: source block and destination block with the move id",
       Extent{100, 4},
       Extent{100, 4},
       DiffOp::BlockMovedRows{1, 10, 5, 97, {}},
       {rect(1, K::MoveSrc, S::Old, 9, 15, 0, 3, "r:10+5->97"),
        rect(2, K::MoveDst, S::New, 96, 99, 0, 3, "r:10+5->97")}},
      {"columns moved",
       Extent{500, 10},
       Extent{500, 10},
       DiffOp::BlockMovedColumns{1, 0, 2, 8, {}},
       {rect(1, K::MoveSrc, S::Old, 0, 200, 0, 2, "c:0+2->8"), rect(2, K::MoveDst, S::New, 0, 200, 7, 9, "c:0+2->8")}},
      {"rectangle moved",
       Extent{20, 20},
       Extent{20, 20},
       DiffOp::BlockMovedRect{1, 2, 3, 4, 2, 10, 18, {}},
       {rect(1, K::MoveSrc, S::Old, 1, 5, 3, 6, "rect:2,4+3x2->10,18"),
        rect(2, K::MoveDst, S::New, 9, 13, 17, 19, "rect:2,4+3x2->10,18")}},
      {"rectangle replaced, clamped to the smaller side",
       Extent{6, 20},
       Extent{30, 4},
       DiffOp::RectReplaced{1, 4, 10, 1, 10},
       {rect(1, K::RectReplaced, S::Both, 3, 5, 0, 3)}},
      {"edited cell in the last row of the smaller sheet",
       Extent{8, 8},
       Extent{5, 8},
       DiffOp::CellEdited{1, {4, 0}, {}, {}, {}, {}},
       {rect(1, K::Cell, S::Both, 3, 4, 0, 1)}},
      {"edited cell beyond the smaller sheet",
       Extent{8, 8},
       Extent{5, 8},
       DiffOp::CellEdited{1, {5, 0}, {}, {}, {}, {}},
       {}},
      {"edited cell of a sheet on one side only",
       std::nullopt,
       Extent{8, 8},
       DiffOp::CellEdited{1, {0, 0}, {}, {}, {}, {}},
       {}},
      {"row added beyond the new sheet", Extent{5, 5}, Extent{5, 5}, DiffOp::RowAdded{1, 5, {}}, {}},
      {"row added to a sheet without columns", Extent{5, 0}, Extent{5, 0}, DiffOp::RowAdded{1, 1, {}}, {}},
      {"moves of nothing", Extent{5, 5}, Extent{5, 5}, DiffOp::BlockMovedRows{1, 0, 0, 2, {}}, {}},
      {"sheet operations", Extent{5, 5}, Extent{5, 5}, DiffOp::SheetAdded{1}, {}},
  };
  const std::vector<std::string> strings = {"", "S"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SheetSnapshot> old_sheets, new_sheets;
    // A missing extent leaves that side with no snapshot named "S".
    if (c.old_side) old_sheets.push_back(snap("S", *c.old_side));
    if (c.new_side) new_sheets.push_back(snap("S", *c.new_side));
    const auto out = build({c.op}, strings, old_sheets, new_sheets);
    // An operation that yields no rectangle must also leave no entry for its sheet.
    if (c.expected.empty()) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].sheet, "S");
    EXPECT_EQ(out[0].rects, c.expected);
  }
}

// Sheets come out by name bytes, so "Renamed" sorts before "a" and "b", and ids restart at ir-1 in
// each sheet.
TEST(InterestRects, RepeatsAreDroppedAndIdsCountPerSheetInNameOrder) {
  const std::vector<std::string> strings = {"", "b", "a", "quiet", "Renamed", "Before"};
  const std::vector<DiffOp> ops = {
      DiffOp::CellEdited{1, {3, 3}, {}, {}, {}, {}},
      DiffOp::CellEdited{1, {3, 3}, {}, {}, {}, {}},  // the same cell again
      DiffOp::RectReplaced{1, 3, 1, 3, 1},        // the same bounds under another kind: kept
      DiffOp::CellEdited{1, {0, 0}, {}, {}, {}, {}},
      DiffOp::CellEdited{2, {1, 1}, {}, {}, {}, {}},
      DiffOp::SheetAdded{3},
      DiffOp::SheetRenamed{4, 5, 4},
      DiffOp::RowRemoved{4, 0, {}},
      DiffOp::RowAdded{4, 0, {}},
  };
  // The renamed sheet's old snapshot is stored only as "Before", so its RowRemoved finds no old
  // side under "Renamed" and draws nothing.
  const std::vector<SheetSnapshot> old_sheets = {snap("b", {10, 10}), snap("a", {10, 10}), snap("Before", {3, 3})};
  const std::vector<SheetSnapshot> new_sheets = {snap("b", {10, 10}), snap("a", {10, 10}), snap("quiet", {3, 3}),
                                                 snap("Renamed", {3, 3})};
  const auto out = build(ops, strings, old_sheets, new_sheets);
  // "quiet" gives no rectangle and no entry. A renamed sheet finds no old snapshot under its new
  // name, so only its "new" rectangles appear.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].sheet, "Renamed");
  // Row 0 of a 3-column sheet: rows 0 to 1 and columns 0 to 2.
  EXPECT_EQ(out[0].rects, std::vector<InterestRect>{rect(1, K::RowAdded, S::New, 0, 1, 0, 2)});
  EXPECT_EQ(out[1].sheet, "a");
  EXPECT_EQ(out[1].rects, std::vector<InterestRect>{rect(1, K::Cell, S::Both, 0, 2, 0, 2)});
  EXPECT_EQ(out[2].sheet, "b");
  // Cell (3,3) widens to rows and columns 2 to 4, and its repeat is dropped. The replaced
  // rectangle with the same bounds is kept because its kind differs. Cell (0,0) clamps to 0 to 1.
  EXPECT_EQ(out[2].rects, (std::vector<InterestRect>{rect(1, K::Cell, S::Both, 2, 4, 2, 4),
                                                     rect(2, K::RectReplaced, S::Both, 2, 4, 2, 4),
                                                     rect(3, K::Cell, S::Both, 0, 1, 0, 1)}));
}

TEST(InterestRects, RepeatsAmongManyRectanglesKeepTheFirstInOrder) {
  // Enough rectangles that repeats are looked for slice by slice; edits in no particular order,
  // a third of them repeated. Checked against keeping the first of each key by a plain search.
  std::mt19937 rng(11);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> cells;
  for (int i = 0; i < 6000; ++i) {
    // About one draw in three copies an earlier cell, so repeats are scattered through the list
    // rather than adjacent.
    if (!cells.empty() && rng() % 3 == 0)
      cells.push_back(cells[rng() % cells.size()]);
    else
      cells.emplace_back(rng() % 1000, rng() % 50);
  }
  std::vector<DiffOp> ops;
  for (auto [r, c] : cells) ops.push_back(DiffOp::CellEdited{1, {r, c}, {}, {}, {}, {}});
  std::vector<InterestRect> expected;
  std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
  // This is the reference: the first edit of each cell is kept in edit order, ids are numbered in
  // that order, and the bounds are one line around the cell, clamped to rows 0 to 999 and columns
  // 0 to 49.
  for (auto [r, c] : cells) {
    if (!seen.insert({r, c}).second) continue;
    expected.push_back(rect(static_cast<std::uint32_t>(expected.size() + 1), K::Cell, S::Both, r == 0 ? 0 : r - 1,
                            std::min(999u, r + 1), c == 0 ? 0 : c - 1, std::min(49u, c + 1)));
  }
  // Guarantees more than 1000 repeats, so the comparison really exercises repeat removal.
  ASSERT_GT(cells.size() - expected.size(), 1000u);

  const std::vector<std::string> strings = {"", "S"};
  // One 1000 by 50 sheet on both sides, so every cell rectangle is drawn on both.
  const auto out = build(ops, strings, {snap("S", {1000, 50})}, {snap("S", {1000, 50})});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].rects, expected);
}

}  // namespace
}  // namespace quorvane::ui_payload::interest_rects
