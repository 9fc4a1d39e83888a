// The steps of a let query: one QueryStep per binding of the root let of a canonical tree, with
// a typed summary of the arguments of six table functions, the earlier steps it reads, and a
// 64-bit signature that depends on no step's name, so that a step keeps its signature when it or
// the steps it reads are renamed. Built afresh for each use; texts are owned copies (no string
// pool). All hashes are XXH64 with seed 0.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/m_ast.hpp"
#include "core/src/query_detail.hpp"

namespace quorvane::m_ast::step_model {

// A list of column names: known (in argument order, duplicates kept), or unknown with the
// argument hash of the whole argument. The alternative index is the form's ordinal in the feeds.
struct ColumnList {
  struct Known {
    std::vector<std::string> names;
    friend bool operator==(const Known&, const Known&) = default;
  };
  struct Unknown {
    std::uint64_t hash = 0;
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  std::variant<Known, Unknown> form;
  friend bool operator==(const ColumnList&, const ColumnList&) = default;
};

struct RenameList {
  struct Known {
    std::vector<std::pair<std::string, std::string>> pairs;  // (from, to)
    friend bool operator==(const Known&, const Known&) = default;
  };
  struct Unknown {
    std::uint64_t hash = 0;
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  std::variant<Known, Unknown> form;
  friend bool operator==(const RenameList&, const RenameList&) = default;
};

struct TypeTransformList {
  struct Known {
    std::vector<std::pair<std::string, std::uint64_t>> entries;  // (column, hash of the type)
    friend bool operator==(const Known&, const Known&) = default;
  };
  struct Unknown {
    std::uint64_t hash = 0;
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  std::variant<Known, Unknown> form;
  friend bool operator==(const TypeTransformList&, const TypeTransformList&) = default;
};

struct NewColumnName {
  struct Known {
    std::string name;
    friend bool operator==(const Known&, const Known&) = default;
  };
  struct Unknown {
    std::uint64_t hash = 0;
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  std::variant<Known, Unknown> form;
  friend bool operator==(const NewColumnName&, const NewColumnName&) = default;
};

// The typed arguments of a step. The alternative index is the StepKind value. extra_arg_hashes
// holds the argument hashes of the call's arguments after the last one the variant reads.
struct StepParams {
  // No default member initialisers here: they would keep the variant from being default
  // constructible inside this class. Value-initialisation zeroes the hashes.
  struct TableSelectRows {
    std::uint64_t predicate_hash;
    std::vector<std::uint64_t> extra_arg_hashes;
    friend bool operator==(const TableSelectRows&, const TableSelectRows&) = default;
  };
  struct TableRemoveColumns {
    ColumnList columns;
    std::vector<std::uint64_t> extra_arg_hashes;
    friend bool operator==(const TableRemoveColumns&, const TableRemoveColumns&) = default;
  };
  struct TableRenameColumns {
    RenameList renames;
    std::vector<std::uint64_t> extra_arg_hashes;
    friend bool operator==(const TableRenameColumns&, const TableRenameColumns&) = default;
  };
  struct TableTransformColumnTypes {
    TypeTransformList transforms;
    std::vector<std::uint64_t> extra_arg_hashes;
    friend bool operator==(const TableTransformColumnTypes&, const TableTransformColumnTypes&) = default;
  };
  struct TableNestedJoin {
    ColumnList left_keys;
    ColumnList right_keys;
    NewColumnName new_column;
    std::optional<std::uint64_t> join_kind_hash;
    std::vector<std::uint64_t> extra_arg_hashes;
    friend bool operator==(const TableNestedJoin&, const TableNestedJoin&) = default;
  };
  struct TableJoin {
    ColumnList left_keys;
    ColumnList right_keys;
    std::optional<std::uint64_t> join_kind_hash;
    std::vector<std::uint64_t> extra_arg_hashes;
    friend bool operator==(const TableJoin&, const TableJoin&) = default;
  };
  struct Other {
    std::optional<std::uint64_t> function_name_hash;  // for a call: of its lower-cased name
    std::optional<std::uint64_t> arity;               // for a call: its argument count
    std::uint64_t expr_hash = 0;
    friend bool operator==(const Other&, const Other&) = default;
  };
  std::variant<TableSelectRows, TableRemoveColumns, TableRenameColumns, TableTransformColumnTypes, TableNestedJoin,
               TableJoin, Other>
      params;
  static_assert(std::variant_size_v<decltype(params)> == kStepKindCount);

  StepKind kind() const { return static_cast<StepKind>(params.index()); }
  friend bool operator==(const StepParams&, const StepParams&) = default;
};

struct QueryStep {
  std::string name;
  StepParams params;
  std::vector<std::string> source_refs;  // earlier steps read, each once, by ascending position
  std::uint64_t signature = 0;
};

struct StepModel {
  std::vector<QueryStep> steps;  // one per binding of the root let, in binding order
};

// The binding names of a query's root let; names compare as bytes.
using StepNameSet = std::unordered_set<std::string_view>;

// Feeds the fields of params in the order of their declaration: argument forms as 0 and the known
// content or 1 and the hash, optional values as 0 or 1 and the value, lists of hashes as their
// count and items. The signature feeds every field; the alignment of step lists leaves out
// extra_arg_hashes and the expr_hash of Other.
enum class ParamsFeed : std::uint8_t { Signature, Alignment };
void feed_params_fields(HashFeed& h, const StepParams& params, ParamsFeed which);

// The model of a canonical tree; none when its root is not a let.
std::optional<StepModel> build_step_model(const MExpr& expr);

// The argument hashes of args[first..]: each argument fed as a step expression (step names as a
// class of their own, names bound inside the argument by their text) into a fresh XXH64 state.
std::vector<std::uint64_t> hash_args_from(std::span<const MExpr> args, std::size_t first, const StepNameSet& steps);

// The known form of a column-list argument (a text literal, or a list of text literals); none
// means unknown.
std::optional<std::vector<std::string>> column_list_from_expr(const MExpr& expr);

}  // namespace quorvane::m_ast::step_model
