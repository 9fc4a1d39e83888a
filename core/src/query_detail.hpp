// The records of a query definition change's semantic detail: the step-level diff of the query's
// step model (StepDiff and the snapshots, parameters and column lists under it) and the summary
// of its expression-tree diff (AstDiffSummary). The query diff fills them; the writers only
// serialise them. Texts are StringIds into the comparison's string table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/src/string_pool.hpp"

namespace quorvane {

enum class StepKind : std::uint8_t {
  TableSelectRows = 0,
  TableRemoveColumns = 1,
  TableRenameColumns = 2,
  TableTransformColumnTypes = 3,
  TableNestedJoin = 4,
  TableJoin = 5,
  Other = 6,
};
// Other stays the last kind; the step parameter variants are checked against this count.
inline constexpr std::size_t kStepKindCount = static_cast<std::size_t>(StepKind::Other) + 1;
enum class AstDiffMode : std::uint8_t { SmallExact = 0, LargeHeuristic = 1 };

// Serialised names: "table_select_rows" and so on, "small_exact" or "large_heuristic".
std::string_view step_kind_name(StepKind v);
std::string_view ast_diff_mode_name(AstDiffMode v);
// "SmallExact" or "LargeHeuristic".
std::string_view ast_diff_mode_debug_name(AstDiffMode v);

// A list of column names as far as the query step reveals them: the names, or only a hash.
struct ColumnList {
  struct Unknown {
    std::uint64_t hash = 0;
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  struct Known {
    std::vector<StringId> values;
    friend bool operator==(const Known&, const Known&) = default;
  };
  std::variant<Unknown, Known> list;
  friend bool operator==(const ColumnList&, const ColumnList&) = default;
};

struct ColumnRename {
  StringId from = 0;
  StringId to = 0;
  friend bool operator==(const ColumnRename&, const ColumnRename&) = default;
};
struct RenameList {
  struct Unknown {
    std::uint64_t hash = 0;
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  struct Known {
    std::vector<ColumnRename> pairs;
    friend bool operator==(const Known&, const Known&) = default;
  };
  std::variant<Unknown, Known> list;
  friend bool operator==(const RenameList&, const RenameList&) = default;
};

struct ColumnTypeChange {
  StringId column = 0;
  std::uint64_t ty_hash = 0;
  friend bool operator==(const ColumnTypeChange&, const ColumnTypeChange&) = default;
};
struct TypeChangeList {
  struct Unknown {
    std::uint64_t hash = 0;
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  struct Known {
    std::vector<ColumnTypeChange> changes;
    friend bool operator==(const Known&, const Known&) = default;
  };
  std::variant<Unknown, Known> list;
  friend bool operator==(const TypeChangeList&, const TypeChangeList&) = default;
};

struct NewColumnName {
  struct Unknown {
    std::uint64_t hash = 0;
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  struct Known {
    StringId value = 0;
    friend bool operator==(const Known&, const Known&) = default;
  };
  std::variant<Unknown, Known> name;
  friend bool operator==(const NewColumnName&, const NewColumnName&) = default;
};

// The parameters of a query step; the alternative index equals the StepKind value.
struct StepParamsSnapshot {
  struct TableSelectRows {
    std::uint64_t predicate_hash = 0;
    friend bool operator==(const TableSelectRows&, const TableSelectRows&) = default;
  };
  struct TableRemoveColumns {
    ColumnList columns;
    friend bool operator==(const TableRemoveColumns&, const TableRemoveColumns&) = default;
  };
  struct TableRenameColumns {
    RenameList renames;
    friend bool operator==(const TableRenameColumns&, const TableRenameColumns&) = default;
  };
  struct TableTransformColumnTypes {
    TypeChangeList transforms;
    friend bool operator==(const TableTransformColumnTypes&, const TableTransformColumnTypes&) = default;
  };
  struct TableNestedJoin {
    ColumnList left_keys;
    ColumnList right_keys;
    NewColumnName new_column;
    std::optional<std::uint64_t> join_kind_hash;  // null when absent
    friend bool operator==(const TableNestedJoin&, const TableNestedJoin&) = default;
  };
  struct TableJoin {
    ColumnList left_keys;
    ColumnList right_keys;
    std::optional<std::uint64_t> join_kind_hash;  // null when absent
    friend bool operator==(const TableJoin&, const TableJoin&) = default;
  };
  struct Other {
    std::optional<std::uint64_t> function_name_hash;  // null when absent
    std::optional<std::uint32_t> arity;               // null when absent
    std::uint64_t expr_hash = 0;
    friend bool operator==(const Other&, const Other&) = default;
  };
  std::variant<TableSelectRows, TableRemoveColumns, TableRenameColumns, TableTransformColumnTypes, TableNestedJoin,
               TableJoin, Other>
      params;
  static_assert(std::variant_size_v<decltype(params)> == kStepKindCount);
  StepKind kind() const { return static_cast<StepKind>(params.index()); }
  friend bool operator==(const StepParamsSnapshot&, const StepParamsSnapshot&) = default;
};

struct StepSnapshot {
  StringId name = 0;
  std::uint32_t index = 0;
  StepKind step_type = StepKind::Other;
  std::vector<StringId> source_refs;         // omitted when empty
  std::optional<StepParamsSnapshot> params;  // omitted when absent
  std::optional<std::uint64_t> signature;    // omitted when absent
  friend bool operator==(const StepSnapshot&, const StepSnapshot&) = default;
};

struct StepChange {
  struct Renamed {
    StringId from = 0;
    StringId to = 0;
    friend bool operator==(const Renamed&, const Renamed&) = default;
  };
  struct SourceRefsChanged {
    std::vector<StringId> removed;  // omitted when empty
    std::vector<StringId> added;    // omitted when empty
    friend bool operator==(const SourceRefsChanged&, const SourceRefsChanged&) = default;
  };
  struct ParamsChanged {
    friend bool operator==(const ParamsChanged&, const ParamsChanged&) = default;
  };
  std::variant<Renamed, SourceRefsChanged, ParamsChanged> change;
  friend bool operator==(const StepChange&, const StepChange&) = default;
};

struct StepDiff {
  struct StepAdded {
    StepSnapshot step;
    friend bool operator==(const StepAdded&, const StepAdded&) = default;
  };
  struct StepRemoved {
    StepSnapshot step;
    friend bool operator==(const StepRemoved&, const StepRemoved&) = default;
  };
  struct StepReordered {
    StringId name = 0;
    std::uint32_t from_index = 0;
    std::uint32_t to_index = 0;
    friend bool operator==(const StepReordered&, const StepReordered&) = default;
  };
  struct StepModified {
    StepSnapshot before;
    StepSnapshot after;
    std::vector<StepChange> changes;  // omitted when empty
    friend bool operator==(const StepModified&, const StepModified&) = default;
  };
  std::variant<StepAdded, StepRemoved, StepReordered, StepModified> diff;
  friend bool operator==(const StepDiff&, const StepDiff&) = default;
};

struct AstMoveHint {
  std::uint64_t subtree_hash = 0;
  std::uint32_t from_preorder = 0;
  std::uint32_t to_preorder = 0;
  std::uint32_t subtree_size = 0;
  friend bool operator==(const AstMoveHint&, const AstMoveHint&) = default;
};

struct AstDiffSummary {
  AstDiffMode mode = AstDiffMode::SmallExact;
  std::uint32_t node_count_old = 0;
  std::uint32_t node_count_new = 0;
  std::uint32_t inserted = 0;
  std::uint32_t deleted = 0;
  std::uint32_t updated = 0;
  std::uint32_t moved = 0;
  std::vector<AstMoveHint> move_hints;  // omitted when empty
  friend bool operator==(const AstDiffSummary&, const AstDiffSummary&) = default;
};

// Step-level and expression-level detail of a changed query; both parts may be left out.
struct QuerySemanticDetail {
  std::vector<StepDiff> step_diffs;           // omitted when empty
  std::optional<AstDiffSummary> ast_summary;  // omitted when absent
  friend bool operator==(const QuerySemanticDetail&, const QuerySemanticDetail&) = default;
};

}  // namespace quorvane
