// The report's sheet operations (kinds 0 to 13, each naming its sheet) as the payload steps see
// them: the touched sheet ids, the operations grouped by sheet name, and the texts the steps
// share (the "<unknown>" name of an id outside the string table, the ids of block moves).
// Groups are keyed by name bytes, so every step that walks them does so in one fixed order.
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

// Ascending, without repeats: every `sheet` of a sheet operation, and the `from` of a rename so
// that both names of a renamed sheet count as touched.
using TouchedSheets = std::vector<StringId>;
TouchedSheets collect_touched_sheets(std::span<const DiffOp> ops);
bool is_touched(const TouchedSheets& touched, StringId id);

// Sheet name text -> that sheet's operations in report order. A rename is grouped under its new
// name only. The pointers borrow the operations given to group_sheet_ops.
using SheetOpGroups = std::map<std::string, std::vector<const DiffOp*>, std::less<>>;
SheetOpGroups group_sheet_ops(std::span<const DiffOp> ops, std::span<const std::string> strings);
// The group of `name`, empty when it has none.
std::span<const DiffOp* const> ops_of(const SheetOpGroups& groups, std::string_view name);

// "r:{src}+{count}->{dst}", "c:..." and "rect:{row},{col}+{rows}x{cols}->{row},{col}": one id
// per move, shared by the alignment moves and the interest rectangles.
std::string row_move_id(const DiffOp::BlockMovedRows& m);
std::string column_move_id(const DiffOp::BlockMovedColumns& m);
std::string rect_move_id(const DiffOp::BlockMovedRect& m);

}  // namespace quorvane::ui_payload::sheet_ops
