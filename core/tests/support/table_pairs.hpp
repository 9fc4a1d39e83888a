// Realistic table pairs for scoring the grid diff. The base sheet is shaped like the tables people
// keep (a title, a header row, ids, dates, amounts, quantities, categories, sparse notes, own-row
// formulas, a running total, a total row, a note row, duplicate or identical rows); the new sheet
// is the same table after edits people make. The pair comes with its truth: which old rows and
// columns became which new ones, the blocks and rectangles moved, and the size of the ideal
// report. The sheet is kept as records and logical columns and rendered to a Grid, so formulas
// read as a spreadsheet shows them wherever their cells end up (a SUM over the data grows when a
// row is inserted inside it). Every choice comes from a Choices source; nothing depends on hash
// order.
#pragma once
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/diff.hpp"
#include "core/src/string_pool.hpp"
#include "core/src/workbook.hpp"

#include "core/tests/support/grid_changes.hpp"

namespace quorvane::testing {

enum class TableEdit : std::uint8_t {
  CellEdited,                // a text, number or date changed; a note filled or cleared
  CellsSwapped,              // two values of one column swapped
  RowInserted,               // one or two fresh rows
  RowDeleted,                // one or two adjacent rows
  RowsMoved,                 // a block of one to six rows
  RowsMovedWithEdit,         // a block of two to six rows, one cell of one of them edited
  ColumnInserted,            // a filled column inside the table
  ColumnDeleted,             // a column no formula reads
  ColumnMoved,               // one or two adjacent columns
  RectMovedInside,           // 2x2 to 4x3 values cut and pasted elsewhere in the table
  RectMovedRight,            // ... into empty columns right of the table
  RectMovedBelow,            // ... into empty rows below it
  TitleOrNoteEdited,         // the text above or below the table
  DuplicateEdited,           // one of several equal rows edited
  DuplicateInsertedOrMoved,  // a copy of a row inserted, or one of two equal rows moved
};
inline constexpr std::uint32_t kTableEditKinds = 15;
std::string_view table_edit_name(TableEdit edit);

// What the pairs of one mode carry: the listed edits in that order, or (mixed) 3 to 8 edits of
// different kinds.
struct TablePairMode {
  std::string name;
  std::vector<TableEdit> edits;
  bool mixed = false;
};
// One mode per edit kind, the mixed mode, then a row and a column inserted together, a row
// deleted and a column inserted, a column moved and a row inserted.
std::vector<TablePairMode> table_pair_modes();

// The structural operations of a report (or of the truth), by kind.
struct StructureCounts {
  std::uint32_t rows_added = 0;
  std::uint32_t rows_removed = 0;
  std::uint32_t columns_added = 0;
  std::uint32_t columns_removed = 0;
  std::uint32_t row_blocks_moved = 0;
  std::uint32_t column_blocks_moved = 0;
  std::uint32_t rects_moved = 0;
  std::uint64_t total() const;
  friend bool operator==(const StructureCounts&, const StructureCounts&) = default;
};
StructureCounts structure_of(std::span<const DiffOp> ops);
// "RowAdded 1, BlockMovedRect 1", or "none".
std::string structure_text(const StructureCounts& counts);

inline constexpr std::uint32_t kNoIndex = UINT32_MAX;

struct MovedLines {
  std::uint32_t src = 0;  // first old index
  std::uint32_t count = 0;
  std::uint32_t dst = 0;  // first new index
};

// Lines paired by identity: old line i and new line j are one line when old_ids[i] ==
// new_ids[j] (ids below id_count, each at most once a side). The lines on both sides fall into
// runs that stay together; the runs that keep their order are the most runs in increasing new
// position (then the most lines, then the earliest), the others are moved, one block each.
// Removed and added lines are those of one side only; all lists ascend.
struct LineAlignment {
  std::vector<std::uint32_t> new_of_old;  // kNoIndex for a line NEW lacks
  std::vector<std::uint32_t> removed, added;
  std::vector<MovedLines> moves;
};
LineAlignment align_lines(std::span<const std::uint32_t> old_ids, std::span<const std::uint32_t> new_ids,
                          std::uint32_t id_count);

struct MovedRect {
  std::uint32_t src_row = 0, src_col = 0;  // old sheet
  std::uint32_t rows = 0, cols = 0;
  std::uint32_t dst_row = 0, dst_col = 0;  // new sheet
};

// What the edits did. Rows and columns map by identity; the moves are the fewest blocks that
// explain the order (one per moved block however the edits were done, the larger part staying
// put). Removed, added and moved lines are exactly what a report's structural operations name, so
// applying them as the rebuild check does pairs every remaining old row and column with its new
// one. The changed cells are those of paired rows and columns (or of lines the sheet grew by)
// that still differ (under Cell equality) once the structure and the moved rectangles are
// applied: edited values, text typed past the old extent, and formulas whose meaning changed,
// such as a SUM that grew or a reference to a row that moved away.
struct TableTruth {
  std::vector<std::uint32_t> new_row_of_old;                                      // kNoIndex for a removed row
  std::vector<std::uint32_t> new_col_of_old;                                      // kNoIndex for a removed column
  std::vector<std::uint32_t> removed_rows, added_rows, removed_cols, added_cols;  // ascending
  std::vector<MovedLines> moved_rows, moved_cols;
  std::vector<MovedRect> moved_rects;
  std::uint64_t changed_cells = 0;
  StructureCounts structure;
  // The pool the pair's formulas were read into: a formula whose references the edits rewrote
  // as a spreadsheet does (formula_carry) is no changed cell. None: formulas compare as cells do.
  const StringPool* pool = nullptr;
  // The structures of the other ways of telling the same edits that leave the same NEW (cells
  // inserted with the rest shifting told as whole lines, and the other way round): a report
  // telling the edits any of these ways tells them as made. Empty where there is one way.
  std::vector<StructureCounts> other_tellings;
  bool told_as_made(const StructureCounts& s) const {
    return s == structure || std::find(other_tellings.begin(), other_tellings.end(), s) != other_tellings.end();
  }
  // One operation per structural change and per changed cell.
  std::uint64_t ideal_ops() const { return structure.total() + changed_cells; }
};

struct TablePair {
  Grid old_grid;
  Grid new_grid;
  // The base's shape and each edit, for a failing case's message; positions are zero-based
  // sheet rows and columns at the time of the edit (a move's target counts without the block).
  std::string steps;
  TableTruth truth;
};

// A 5-300 row table and the same table after the mode's edits; texts and formulas go to `pool`.
// An edit that finds nothing to act on (say, a swap in a column of equal values) is left out of
// the steps; the truth always describes the pair as generated.
TablePair random_table_pair(Choices& choices, StringPool& pool, const TablePairMode& mode);

// Fills in a truth whose line maps, line lists, moves and rectangles are set: its structure
// counts and its changed cells. Old lines past NEW's extent that map nowhere and are not listed
// as removed are the sheet shrinking, as new ones past OLD's extent are it growing.
void settle_truth(const Grid& old_grid, const Grid& new_grid, TableTruth& truth);

// The ideal report of a pair, all naming `sheet`: the truth's structural operations, then one
// cell edit per changed cell. It rebuilds NEW from OLD.
std::vector<DiffOp> truth_report(const TablePair& pair, StringId sheet);

}  // namespace quorvane::testing
