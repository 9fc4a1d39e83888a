/*
 * Tests the row and column alignment of the preview. build_axis_alignment merges one axis's old
 * and new lines with its insertions, deletions and move ranges into an ordered list of entries,
 * plus a flag saying whether the counts add up. union_count and MoveMap are checked for overlap
 * and saturation. build_alignments is run end to end through a Fixture that groups a report's
 * operations by sheet and pairs the two sides' snapshots by name. Expected lists are written with
 * one small helper per entry kind.
 */
#include "ui_payload/src/alignment.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace quorvane::ui_payload::alignment {
namespace {

// Each helper fills the old index, the new index, the kind and the move id, and leaves empty the
// side or id that the kind lacks; only the two move kinds carry an id.
AlignmentEntry match(std::uint32_t o, std::uint32_t n) { return {o, n, AlignmentKind::Match, std::nullopt}; }
AlignmentEntry ins(std::uint32_t n) { return {std::nullopt, n, AlignmentKind::Insert, std::nullopt}; }
AlignmentEntry del(std::uint32_t o) { return {o, std::nullopt, AlignmentKind::Delete, std::nullopt}; }
AlignmentEntry src(std::uint32_t o, std::string id) { return {o, std::nullopt, AlignmentKind::MoveSrc, id}; }
AlignmentEntry dst(std::uint32_t n, std::string id) { return {std::nullopt, n, AlignmentKind::MoveDst, id}; }

TEST(AxisAlignment, MergedSequences) {
  MoveMap none;
  // These two maps are the halves of one block move under one id: the source names old rows 2 and
  // 3, the destination names new rows 5 and 6.
  MoveMap src_2_2, dst_5_2;
  src_2_2.add(2, 2, "r:2+2->5");
  dst_5_2.add(5, 2, "r:2+2->5");
  MoveMap src_1, dst_1;
  src_1.add(1, 1, "m");
  dst_1.add(1, 1, "m");
  MoveMap src_6;
  src_6.add(6, 1, "m");
  struct Case {
    const char* what;
    std::uint32_t old_count, new_count;
    IndexSet inserted, deleted;
    const MoveMap *sources, *destinations;
    bool both_sides;  // the sheet exists on both sides, so it may grow or shrink
    std::vector<AlignmentEntry> expected;
    bool consistent;
  };
  // Trace of the first case: old 0 and 1 match, old 2 and 3 are sources, old 4 to 6 pair with new
  // 2 to 4, new 5 and 6 are destinations, and old 7 pairs with new 7. When an old-side and a
  // new-side entry fall at the same point, the new-side one comes first, so ins and dst precede
  // del and src in every list.
  const Case cases[] = {
      {"block of two rows moved down",
       8,
       8,
       {},
       {},
       &src_2_2,
       &dst_5_2,
       true,
       {match(0, 0), match(1, 1), src(2, "r:2+2->5"), src(3, "r:2+2->5"), match(4, 2), match(5, 3), match(6, 4),
        dst(5, "r:2+2->5"), dst(6, "r:2+2->5"), match(7, 7)},
       true},
      {"row inserted at the top",
       5,
       6,
       {0},
       {},
       &none,
       &none,
       true,
       {ins(0), match(0, 1), match(1, 2), match(2, 3), match(3, 4), match(4, 5)},
       true},
      {"row deleted, then trailing rows", 3, 2, {}, {1}, &none, &none, true, {match(0, 0), del(1), match(2, 1)}, true},
      {"a destination wins over an insertion, a source over a deletion",
       3,
       3,
       {1},
       {1},
       &src_1,
       &dst_1,
       true,
       {match(0, 0), dst(1, "m"), src(1, "m"), match(2, 2)},
       true},
      // Lines past the other side's that no operation names: the sheet grew or shrank there.
      {"grew past the old lines", 1, 3, {}, {}, &none, &none, true, {match(0, 0), ins(1), ins(2)}, true},
      {"shrank below the old lines", 3, 1, {}, {}, &none, &none, true, {match(0, 0), del(1), del(2)}, true},
      {"grew, with a row inserted and one deleted inside",
       3,
       4,
       {1},
       {2},
       &none,
       &none,
       true,
       {match(0, 0), ins(1), match(1, 2), del(2), ins(3)},
       true},
      {"grew, with a block moved inside",
       8,
       9,
       {},
       {},
       &src_2_2,
       &dst_5_2,
       true,
       {match(0, 0), match(1, 1), src(2, "r:2+2->5"), src(3, "r:2+2->5"), match(4, 2), match(5, 3), match(6, 4),
        dst(5, "r:2+2->5"), dst(6, "r:2+2->5"), match(7, 7), ins(8)},
       true},
      // Any other mismatch stays inconsistent.
      {"a sheet on one side only has no extent to grow", 0, 2, {}, {}, &none, &none, false, {ins(0), ins(1)}, false},
      {"more new than old on one side only", 1, 3, {}, {}, &none, &none, false, {match(0, 0), ins(1), ins(2)}, false},
      {"the unnamed surplus is not the last lines",
       2,
       4,
       {3},
       {},
       &none,
       &none,
       true,
       {match(0, 0), match(1, 1), ins(2), ins(3)},
       false},
      {"the old surplus is not the last lines",
       4,
       2,
       {},
       {3},
       &none,
       &none,
       true,
       {match(0, 0), match(1, 1), del(2), del(3)},
       false},
      {"an insertion past the new sheet",
       2,
       4,
       {9},
       {},
       &none,
       &none,
       true,
       {match(0, 0), match(1, 1), ins(2), ins(3)},
       false},
      {"a move source past the old sheet",
       4,
       2,
       {},
       {},
       &src_6,
       &none,
       true,
       {match(0, 0), match(1, 1), del(2), del(3)},
       false},
      {"more insertions than new lines", 0, 1, {0, 1}, {}, &none, &none, true, {ins(0)}, false},
      {"both empty", 0, 0, {}, {}, &none, &none, false, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With both_sides false, any line left without a partner marks the alignment inconsistent;
    // only the case where both counts are zero stays consistent.
    const AxisAlignment a = build_axis_alignment(c.old_count, c.new_count, c.inserted, c.deleted, *c.sources,
                                                 *c.destinations, c.both_sides);
    EXPECT_EQ(a.entries, c.expected);
    EXPECT_EQ(a.consistent, c.consistent);
  }
}

TEST(UnionCount, DistinctIndicesOfSetAndMap) {
  MoveMap map;
  map.add(2, 3, "a");                          // 2, 3, 4
  map.add(3, 0, "b");                          // maps nothing
  map.add(4, 2, "c");                          // 4, 5
  EXPECT_EQ(union_count({1, 2, 3}, map), 5u);  // 1 to 5
  // find yields the id of the range holding the index, or null. Index 4 lies in both "a" and "c",
  // and the later add is the one returned.
  EXPECT_EQ(*map.find(4), "c");                // the later range wins
  EXPECT_EQ(*map.find(3), "a");
  EXPECT_EQ(map.find(6), nullptr);
  EXPECT_EQ(union_count({}, MoveMap{}), 0u);

  // A block as long as the axis costs one range, and the count saturates.
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  // This range covers 0 to kMax - 1, exactly kMax indices. Adding kMax from the set makes kMax + 1
  // distinct indices, which does not fit in 32 bits, so the count stays at kMax; 5 is already
  // inside the range.
  MoveMap huge;
  huge.add(0, kMax, "h");  // 0 to kMax - 1: the end saturates
  EXPECT_EQ(union_count({}, huge), kMax);
  EXPECT_EQ(union_count({5, kMax}, huge), kMax);
  EXPECT_EQ(huge.find(kMax), nullptr);
}

// Only the name and the extent are set; the alignment tests here drive the result with no cells at
// all.
SheetSnapshot snap(std::string name, std::uint32_t nrows, std::uint32_t ncols) {
  SheetSnapshot s;
  s.name = std::move(name);
  s.nrows = nrows;
  s.ncols = ncols;
  return s;
}

// Set report.strings, report.ops and the two snapshot lists, then call build. groups is recomputed
// from the report on every call, so operations changed between calls are picked up.
struct Fixture {
  DiffReport report;
  sheet_ops::SheetOpGroups groups;
  std::vector<SheetSnapshot> old_sheets, new_sheets;

  std::vector<SheetAlignment> build() {
    groups = sheet_ops::group_sheet_ops(report.ops, report.strings);
    return build_alignments(report.strings, groups, old_sheets, new_sheets);
  }
};

// The messages show caps of 10000 rows and 200 columns. A sheet over both caps reports its rows.
// When a sheet is not skipped, its single cell edit leaves both axes as plain matches, so each
// axis has one entry per line.
TEST(BuildAlignments, CapsAreCheckedRowsFirst) {
  struct Case {
    std::uint32_t rows, cols;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {10000, 200, std::nullopt},
      {10001, 10, "Preview disabled: sheet has 10001 rows (cap is 10000)."},
      {10, 201, "Preview disabled: sheet has 201 columns (cap is 200)."},
      {10001, 201, "Preview disabled: sheet has 10001 rows (cap is 10000)."},
  };
  for (const Case& c : cases) {
    Fixture f;
    // String 0 is empty and sheet id 1 names "S"; every test in this file uses the same layout.
    f.report.strings = {"", "S"};
    f.report.ops = {DiffOp::CellEdited{1, {0, 0}, {}, {}, {}, {}}};
    f.old_sheets = {snap("S", c.rows, c.cols)};
    f.new_sheets = {snap("S", c.rows, c.cols)};
    const auto out = f.build();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].skip_reason, c.reason);
    EXPECT_EQ(out[0].skipped, c.reason.has_value());
    EXPECT_EQ(out[0].rows.size(), c.reason ? 0u : c.rows);
    EXPECT_EQ(out[0].cols.size(), c.reason ? 0u : c.cols);
  }
}

TEST(BuildAlignments, NamesRenamesAndOneSidedSheets) {
  Fixture f;
  // 1 "Sales" (renamed from 2 "Old Sales"), 3 "Added", 4 "Empty", 5 "Kept"; 9 is outside the table.
  f.report.strings = {"", "Sales", "Old Sales", "Added", "Empty", "Kept"};
  f.report.ops = {
      DiffOp::SheetRenamed{1, 2, 1},
      DiffOp::RowAdded{1, 1, {}},
      DiffOp::SheetAdded{3},
      DiffOp::SheetAdded{4},
      DiffOp::BlockMovedColumns{9, 0, 1, 2, {}},
  };
  f.old_sheets = {snap("Old Sales", 2, 1), snap("Kept", 1, 1)};
  f.new_sheets = {snap("Sales", 3, 1), snap("Added", 3, 2), snap("Empty", 0, 0), snap("Kept", 1, 1)};
  const auto out = f.build();
  // Sorted by name bytes; "Old Sales" is aligned only under its new name.
  ASSERT_EQ(out.size(), 5u);
  // Sheet id 9 has no string, so it is named "<unknown>". It sorts first because '<' lies below
  // every letter in byte order.
  EXPECT_EQ(out[0].sheet, "<unknown>");
  EXPECT_EQ(out[1].sheet, "Added");
  EXPECT_EQ(out[2].sheet, "Empty");
  EXPECT_EQ(out[3].sheet, "Kept");
  EXPECT_EQ(out[4].sheet, "Sales");

  // No snapshot on either side, but its moves are listed even though the alignment is skipped.
  EXPECT_TRUE(out[0].skipped);
  EXPECT_EQ(out[0].skip_reason, "Preview disabled: alignment inconsistent.");
  // The fields follow BlockMovedColumns{9, 0, 1, 2}: the id, the axis, the source start 0, the
  // destination start 2 and the count 1.
  EXPECT_EQ(out[0].moves, (std::vector<AlignmentMove>{{"c:0+1->2", "col", 0, 2, 1}}));
  // A sheet on one side only, with no row or column operations, does not add up.
  EXPECT_EQ(out[1].skip_reason, "Preview disabled: alignment inconsistent.");
  EXPECT_TRUE(out[1].rows.empty());
  // An added sheet with no cells has nothing to align and is not skipped.
  EXPECT_FALSE(out[2].skipped);
  EXPECT_TRUE(out[2].rows.empty());
  EXPECT_TRUE(out[2].cols.empty());
  // A sheet without operations on both sides matches itself.
  EXPECT_EQ(out[3].rows, std::vector<AlignmentEntry>{match(0, 0)});
  // The renamed sheet against the old sheet of its old name.
  EXPECT_FALSE(out[4].skipped);
  // The row added at new index 1 splits the pairing: old 0 goes to new 0 and old 1 goes to new 2,
  // so the old sheet's 2 rows meet the new sheet's 3.
  EXPECT_EQ(out[4].rows, (std::vector<AlignmentEntry>{match(0, 0), ins(1), match(1, 2)}));
  EXPECT_EQ(out[4].cols, std::vector<AlignmentEntry>{match(0, 0)});
}

// A move id is the axis letter, the source start, "+" and the count, then "->" and the destination
// start, e.g. "r:0+1->2".
TEST(BuildAlignments, MovesAndTheirIds) {
  Fixture f;
  f.report.strings = {"", "S"};
  f.report.ops = {
      DiffOp::BlockMovedRows{1, 0, 1, 2, {}},
      DiffOp::BlockMovedRows{1, 1, 0, 0, {}},  // a count of 0 is no move
      DiffOp::BlockMovedColumns{1, 1, 1, 0, {}},
      DiffOp::RowReplaced{1, 1},  // rows replaced, rectangles and cells do not shape the axes
      DiffOp::BlockMovedRect{1, 0, 1, 0, 1, 2, 1, {}},
  };
  f.old_sheets = {snap("S", 3, 2)};
  f.new_sheets = {snap("S", 3, 2)};
  const auto out = f.build();
  ASSERT_EQ(out.size(), 1u);
  // The zero-count row move appears neither here nor among the row entries.
  EXPECT_EQ(out[0].moves, (std::vector<AlignmentMove>{{"r:0+1->2", "row", 0, 2, 1}, {"c:1+1->0", "col", 1, 0, 1}}));
  EXPECT_EQ(out[0].rows,
            (std::vector<AlignmentEntry>{src(0, "r:0+1->2"), match(1, 0), match(2, 1), dst(2, "r:0+1->2")}));
  // Column 1 moves to 0. New column 0 is the destination and comes first, then old 0 pairs with
  // new 1, then old 1 is the source.
  EXPECT_EQ(out[0].cols, (std::vector<AlignmentEntry>{dst(0, "c:1+1->0"), match(0, 1), src(1, "c:1+1->0")}));
}

}  // namespace
}  // namespace quorvane::ui_payload::alignment
