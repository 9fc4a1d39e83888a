// The report's sheet operations (kinds 0 to 13, each naming its sheet) as the payload steps see
// them: the touched sheet ids, the operations grouped by sheet name, and the texts the steps
// share (the "<unknown>" name of an id outside the string table, the ids of block moves).
// Groups are keyed by name bytes, so every step that walks them does so in one fixed order, and
// hold each operation's kind and indices only: a sheet can carry an operation per edited cell,
// and each later step walks them all.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/diff.hpp"

namespace quorvane::ui_payload::sheet_ops {

inline constexpr std::string_view kUnknownName = "<unknown>";

// The text at `id`, or "<unknown>" when the table has no such entry.
std::string_view name_or_unknown(std::span<const std::string> strings, StringId id);

// Kinds 0 to 13: the sheet and grid operations, whose `sheet` names the sheet they belong to.
bool is_sheet_op(const DiffOp& op);
// The `sheet` of a sheet operation; must only be called when is_sheet_op(op).
StringId sheet_of(const DiffOp& op);

// A sheet operation reduced to what the payload steps read of it: a few dozen bytes where the
// operation takes over a hundred.
struct SheetOp {
  enum class Kind : std::uint8_t {
    Sheet,  // added, removed or renamed: no cells of its own
    RowAdded,
    RowRemoved,
    RowReplaced,
    DuplicateKeyCluster,
    ColumnAdded,
    ColumnRemoved,
    BlockMovedRows,
    BlockMovedColumns,
    BlockMovedRect,
    RectReplaced,
    CellEdited,
  };
  Kind kind = Kind::Sheet;
  StringId sheet = 0;  // the operation's `sheet`
  // The row and column of the index, the start or the source start; the counts of blocks and
  // rectangles (a rectangle move's source counts); the destination starts of moves.
  std::uint32_t row = 0, col = 0, row_count = 0, col_count = 0, dst_row = 0, dst_col = 0;
  const DiffOp* op = nullptr;  // the operation, for the row lists of a duplicate-key cluster
};
// `op` must be a sheet operation.
SheetOp sheet_op(const DiffOp& op);
// The rename behind a record of kind Sheet, or null.
const DiffOp::SheetRenamed* rename_of(const SheetOp& op);

// Sheet name text -> that sheet's operations in report order. A rename is grouped under its new
// name only. The records borrow the operations given to group_sheet_ops.
using SheetOpGroups = std::map<std::string, std::vector<SheetOp>, std::less<>>;
SheetOpGroups group_sheet_ops(std::span<const DiffOp> ops, std::span<const std::string> strings);
// The group of `name`, empty when it has none.
std::span<const SheetOp> ops_of(const SheetOpGroups& groups, std::string_view name);

// Ascending, without repeats: every `sheet` of a sheet operation, and the `from` of a rename so
// that both names of a renamed sheet count as touched.
using TouchedSheets = std::vector<StringId>;
TouchedSheets collect_touched_sheets(const SheetOpGroups& groups);
bool is_touched(const TouchedSheets& touched, StringId id);

// "r:{src}+{count}->{dst}", "c:..." and "rect:{row},{col}+{rows}x{cols}->{row},{col}": one id
// per move, shared by the alignment moves and the interest rectangles. `m` must be a move of
// that kind.
std::string row_move_id(const SheetOp& m);
std::string column_move_id(const SheetOp& m);
std::string rect_move_id(const SheetOp& m);

}  // namespace quorvane::ui_payload::sheet_ops
