#include "ui_payload/src/sheet_ops.hpp"

#include <algorithm>
#include <variant>

namespace quorvane::ui_payload::sheet_ops {

namespace {
constexpr std::size_t kLastSheetKind = 13;
}  // namespace

std::string_view name_or_unknown(std::span<const std::string> strings, StringId id) {
  return id < strings.size() ? std::string_view(strings[id]) : kUnknownName;
}

bool is_sheet_op(const DiffOp& op) { return op.kind_index() <= kLastSheetKind; }

StringId sheet_of(const DiffOp& op) {
  return std::visit(
      [](const auto& k) -> StringId {
        if constexpr (requires { k.sheet; })
          return k.sheet;
        else
          return 0;
      },
      op.payload);
}

TouchedSheets collect_touched_sheets(std::span<const DiffOp> ops) {
  TouchedSheets touched;
  for (const DiffOp& op : ops) {
    if (!is_sheet_op(op)) continue;
    touched.push_back(sheet_of(op));
    if (const auto* r = op.get_if<DiffOp::SheetRenamed>()) touched.push_back(r->from);
  }
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  return touched;
}

bool is_touched(const TouchedSheets& touched, StringId id) {
  return std::binary_search(touched.begin(), touched.end(), id);
}

SheetOpGroups group_sheet_ops(std::span<const DiffOp> ops, std::span<const std::string> strings) {
  SheetOpGroups groups;
  for (const DiffOp& op : ops) {
    if (!is_sheet_op(op)) continue;
    const std::string_view name = name_or_unknown(strings, sheet_of(op));
    auto it = groups.find(name);
    if (it == groups.end()) it = groups.emplace(std::string(name), std::vector<const DiffOp*>{}).first;
    it->second.push_back(&op);
  }
  return groups;
}

std::span<const DiffOp* const> ops_of(const SheetOpGroups& groups, std::string_view name) {
  const auto it = groups.find(name);
  if (it == groups.end()) return {};
  return it->second;
}

std::string row_move_id(const DiffOp::BlockMovedRows& m) {
  return "r:" + std::to_string(m.src_start_row) + "+" + std::to_string(m.row_count) + "->" +
         std::to_string(m.dst_start_row);
}

std::string column_move_id(const DiffOp::BlockMovedColumns& m) {
  return "c:" + std::to_string(m.src_start_col) + "+" + std::to_string(m.col_count) + "->" +
         std::to_string(m.dst_start_col);
}

std::string rect_move_id(const DiffOp::BlockMovedRect& m) {
  return "rect:" + std::to_string(m.src_start_row) + "," + std::to_string(m.src_start_col) + "+" +
         std::to_string(m.src_row_count) + "x" + std::to_string(m.src_col_count) + "->" +
         std::to_string(m.dst_start_row) + "," + std::to_string(m.dst_start_col);
}

}  // namespace quorvane::ui_payload::sheet_ops
