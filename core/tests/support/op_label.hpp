// Test support: one short line per operation with its texts resolved through a string table, so
// that tests of whole diffs compare readable lists and see an id the table cannot resolve.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "core/src/addressing.hpp"
#include "core/src/diff.hpp"
#include "core/src/support/overload.hpp"

#include "core/tests/support/strings.hpp"

namespace quorvane::testing {

inline std::string text_of(StringId id, std::span<const std::string> strings) {
  return id < strings.size() ? strings[id] : cat({"<unresolved ", std::to_string(id), ">"});
}

// "Kind", then the container ("sheet/" or "table/") and the name or the row or column index;
// renames and reference changes add "from->to"; cell edits their A1 address.
inline std::string op_label(const DiffOp& op, std::span<const std::string> strings) {
  std::string out(op.kind_name());
  const auto t = [&](StringId id) { return text_of(id, strings); };
  std::visit(Overload{
                 [&](const DiffOp::NamedRangeChanged& k) {
                   out += cat({" ", t(k.name), " ", t(k.old_ref), "->", t(k.new_ref)});
                 },
                 [&](const DiffOp::SheetRenamed& k) {
                   out += cat({" ", t(k.from), "->", t(k.to)});
                 },
                 [&](const DiffOp::QueryRenamed& k) {
                   out += cat({" ", t(k.from), "->", t(k.to)});
                 },
                 [&](const DiffOp::CellEdited& k) {
                   out += cat({" ", t(k.sheet), "!", addressing::index_to_address(k.addr.row, k.addr.col)});
                 },
                 [&](const auto& k) {
                   out += " ";
                   if constexpr (requires { k.sheet; }) out.append(t(k.sheet)).append("/");
                   if constexpr (requires { k.table; }) out.append(t(k.table)).append("/");
                   if constexpr (requires { k.name; }) out += t(k.name);
                   if constexpr (requires { k.row_idx; }) out += cat({"row ", std::to_string(k.row_idx)});
                   if constexpr (requires { k.col_idx; }) out += cat({"col ", std::to_string(k.col_idx)});
                 },
             },
             op.payload);
  return out;
}

inline std::vector<std::string> op_labels(std::span<const DiffOp> ops, std::span<const std::string> strings) {
  std::vector<std::string> out;
  for (const DiffOp& op : ops) out.push_back(op_label(op, strings));
  return out;
}

}  // namespace quorvane::testing
