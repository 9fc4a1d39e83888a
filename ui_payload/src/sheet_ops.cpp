/*
 * Sorts each DiffOp alternative as a sheet kind or not at compile time, cuts sheet operations down
 * to SheetOp records, groups those records by resolved sheet name, and derives the sorted
 * touched-id list and the block-move id strings. group_sheet_ops comes first: ops_of and
 * collect_touched_sheets read its groups. Every record points at an operation from the span given
 * to it, so those operations must outlive the groups.
 */
#include "ui_payload/src/sheet_ops.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace quorvane::ui_payload::sheet_ops {

namespace {

// A fold over ||: true when K is the same type as any one of Kinds.
template <class K, class... Kinds>
constexpr bool kOneOf = (std::is_same_v<K, Kinds> || ...);

// Whether operations of a kind belong to one sheet's grid. Every kind is named on one side, so a
// new kind does not compile until it is placed.
template <class K>
constexpr bool is_sheet_kind() {
  using D = DiffOp;
  if constexpr (kOneOf<K, D::SheetAdded, D::SheetRemoved, D::SheetRenamed, D::RowAdded, D::RowRemoved,
                       D::DuplicateKeyCluster, D::RowReplaced, D::ColumnAdded, D::ColumnRemoved, D::BlockMovedRows,
                       D::BlockMovedColumns, D::BlockMovedRect, D::RectReplaced, D::CellEdited>) {
    return true;
  } else if constexpr (kOneOf<K, D::VbaModuleAdded, D::VbaModuleRemoved, D::VbaModuleChanged, D::NamedRangeAdded,
                              D::NamedRangeRemoved, D::NamedRangeChanged, D::ChartAdded, D::ChartRemoved,
                              D::ChartChanged, D::QueryAdded, D::QueryRemoved, D::QueryRenamed,
                              D::QueryDefinitionChanged, D::QueryMetadataChanged, D::TableAdded, D::TableRemoved,
                              D::ModelColumnAdded, D::ModelColumnRemoved, D::ModelColumnTypeChanged,
                              D::ModelColumnPropertyChanged, D::CalculatedColumnDefinitionChanged, D::RelationshipAdded,
                              D::RelationshipRemoved, D::RelationshipPropertyChanged, D::MeasureAdded,
                              D::MeasureRemoved, D::MeasureDefinitionChanged>) {
    return false;
  } else {
    // The condition depends on K, so the assert fires only when this branch is instantiated, for a
    // kind missing from both lists.
    static_assert(sizeof(K) == 0, "place the new operation kind on the sheet side or the other");
  }
}

}  // namespace

// The view points either into `strings` or at the constant, so it stays valid while the table
// lives.
std::string_view name_or_unknown(std::span<const std::string> strings, StringId id) {
  return id < strings.size() ? std::string_view(strings[id]) : kUnknownName;
}

bool is_sheet_op(const DiffOp& op) {
  // remove_cvref_t turns the visited reference back into the alternative's own type, which is what
  // is_sheet_kind tests.
  return std::visit([](const auto& k) { return is_sheet_kind<std::remove_cvref_t<decltype(k)>>(); }, op.payload);
}

StringId sheet_of(const DiffOp& op) {
  return std::visit(
      [](const auto& k) -> StringId {
        // Kinds without a `sheet` member give 0. That is also an ordinary id, so the result means
        // something only for sheet operations.
        if constexpr (requires { k.sheet; })
          return k.sheet;
        else
          return 0;
      },
      op.payload);
}

TouchedSheets collect_touched_sheets(const SheetOpGroups& groups) {
  TouchedSheets touched;
  for (const auto& [name, ops] : groups) {
    for (const SheetOp& op : ops) {
      // A group's ids are mostly one: keep the list near the number of sheets, not of operations.
      if (touched.empty() || touched.back() != op.sheet) touched.push_back(op.sheet);
      // The `to` id of a rename is already the record's sheet, so only `from` needs adding here.
      if (const DiffOp::SheetRenamed* r = rename_of(op)) touched.push_back(r->from);
    }
  }
  // Sorting and removing repeats gives the ascending order that is_touched searches. For example,
  // pushes of 3, 5, 3 and 7 become 3, 5, 7.
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  return touched;
}

// Needs `touched` in ascending order, as collect_touched_sheets returns it.
bool is_touched(const TouchedSheets& touched, StringId id) {
  return std::binary_search(touched.begin(), touched.end(), id);
}

SheetOpGroups group_sheet_ops(std::span<const DiffOp> ops, std::span<const std::string> strings) {
  SheetOpGroups groups;
  // The group of the previous operation's sheet id, looked up again only when the id changes.
  // A sheet's operations mostly come in one run, so a new group gets room for every operation
  // left and gives back what its run did not use when the run ends: one copy of each group
  // instead of a copy per doubling. A group met again grows as usual.
  std::vector<SheetOp>* group = nullptr;
  StringId group_sheet = 0;
  const auto end_run = [&] {
    // A run counts as spent when its group uses under half its room. For example, a group that
    // reserved 1000 but got 10 operations (1000 > 20) is shrunk.
    if (group != nullptr && group->capacity() > 2 * group->size()) group->shrink_to_fit();
  };
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const DiffOp& op = ops[i];
    if (!is_sheet_op(op)) continue;
    const SheetOp record = sheet_op(op);
    // Ids that resolve to one name share a group. Two ids outside the table, for instance, both
    // fall under "<unknown>".
    if (group == nullptr || record.sheet != group_sheet) {
      end_run();
      const std::string_view name = name_or_unknown(strings, record.sheet);
      auto it = groups.find(name);
      // With std::less<> the lookup takes the string_view as it is, so a std::string is built only
      // for a new group.
      if (it == groups.end()) it = groups.emplace(std::string(name), std::vector<SheetOp>{}).first;
      // Map nodes do not move when others are added, so this pointer stays valid across later
      // emplaces.
      group = &it->second;
      group_sheet = record.sheet;
      // Only a group still empty reserves, for example 60 places when it starts at the 41st of 100
      // operations. A group met again grows by push_back.
      if (group->empty()) group->reserve(ops.size() - i);
    }
    group->push_back(record);
  }
  end_run();
  return groups;
}

// The span views the map's vector and is valid only while `groups` is left unchanged.
std::span<const SheetOp> ops_of(const SheetOpGroups& groups, std::string_view name) {
  const auto it = groups.find(name);
  if (it == groups.end()) return {};
  return it->second;
}

// Fields that a kind does not set stay 0. A duplicate-key cluster keeps only its kind, sheet and
// op, and its row lists are read through op.
SheetOp sheet_op(const DiffOp& op) {
  using K = SheetOp::Kind;
  SheetOp out;
  out.op = &op;
  std::visit(
      [&out](const auto& k) {
        using T = std::decay_t<decltype(k)>;
        if constexpr (requires { k.sheet; }) out.sheet = k.sheet;
        if constexpr (std::is_same_v<T, DiffOp::RowAdded>) {
          out.kind = K::RowAdded;
          out.row = k.row_idx;
        } else if constexpr (std::is_same_v<T, DiffOp::RowRemoved>) {
          out.kind = K::RowRemoved;
          out.row = k.row_idx;
        } else if constexpr (std::is_same_v<T, DiffOp::RowReplaced>) {
          out.kind = K::RowReplaced;
          out.row = k.row_idx;
        } else if constexpr (std::is_same_v<T, DiffOp::DuplicateKeyCluster>) {
          out.kind = K::DuplicateKeyCluster;
        } else if constexpr (std::is_same_v<T, DiffOp::ColumnAdded>) {
          out.kind = K::ColumnAdded;
          out.col = k.col_idx;
        } else if constexpr (std::is_same_v<T, DiffOp::ColumnRemoved>) {
          out.kind = K::ColumnRemoved;
          out.col = k.col_idx;
        } else if constexpr (std::is_same_v<T, DiffOp::BlockMovedRows>) {
          out.kind = K::BlockMovedRows;
          out.row = k.src_start_row;
          out.row_count = k.row_count;
          out.dst_row = k.dst_start_row;
        } else if constexpr (std::is_same_v<T, DiffOp::BlockMovedColumns>) {
          out.kind = K::BlockMovedColumns;
          out.col = k.src_start_col;
          out.col_count = k.col_count;
          out.dst_col = k.dst_start_col;
        } else if constexpr (std::is_same_v<T, DiffOp::BlockMovedRect>) {
          out.kind = K::BlockMovedRect;
          out.row = k.src_start_row;
          out.row_count = k.src_row_count;
          out.dst_row = k.dst_start_row;
          out.col = k.src_start_col;
          out.col_count = k.src_col_count;
          out.dst_col = k.dst_start_col;
        } else if constexpr (std::is_same_v<T, DiffOp::RectReplaced>) {
          out.kind = K::RectReplaced;
          out.row = k.start_row;
          out.row_count = k.row_count;
          out.col = k.start_col;
          out.col_count = k.col_count;
        } else if constexpr (std::is_same_v<T, DiffOp::CellEdited>) {
          out.kind = K::CellEdited;
          out.row = k.addr.row;
          out.col = k.addr.col;
        }
        // Anything else is a sheet addition, removal or rename: kind Sheet.
      },
      op.payload);
  return out;
}

// Additions and removals are kind Sheet as well; for them get_if gives null, as it does for every
// other kind.
const DiffOp::SheetRenamed* rename_of(const SheetOp& op) {
  return op.kind == SheetOp::Kind::Sheet ? op.op->get_if<DiffOp::SheetRenamed>() : nullptr;
}

// For example, row 4, row_count 3 and dst_row 10 give "r:4+3->10".
std::string row_move_id(const SheetOp& m) {
  return "r:" + std::to_string(m.row) + "+" + std::to_string(m.row_count) + "->" + std::to_string(m.dst_row);
}

std::string column_move_id(const SheetOp& m) {
  return "c:" + std::to_string(m.col) + "+" + std::to_string(m.col_count) + "->" + std::to_string(m.dst_col);
}

// For example, a 3x4 block moved from row 2, col 1 to row 8, col 5 gives "rect:2,1+3x4->8,5".
std::string rect_move_id(const SheetOp& m) {
  return "rect:" + std::to_string(m.row) + "," + std::to_string(m.col) + "+" + std::to_string(m.row_count) + "x" +
         std::to_string(m.col_count) + "->" + std::to_string(m.dst_row) + "," + std::to_string(m.dst_col);
}

}  // namespace quorvane::ui_payload::sheet_ops
