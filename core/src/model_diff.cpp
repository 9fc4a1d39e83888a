/*
 * Diffs two models by building, for each element kind, a sorted map from lower-cased name keys to
 * list indexes on each side, then merge-walking the two maps so that each key is old-only,
 * new-only or shared. One Run object owns the growing operation list and the truncated flag, and
 * every emission goes through push_op. Shared elements are compared field by field, and
 * definitions go through compare_expressions, which prefers the DAX semantic hash and falls back
 * to text hashes.
 */
#include "core/src/model_diff.hpp"

#ifndef XXH_STATIC_LINKING_ONLY
#define XXH_STATIC_LINKING_ONLY  // stack-allocated streaming state
#endif
#include <algorithm>
#include <array>
#include <xxhash.h>

#include "core/src/dax.hpp"
#include "core/src/support/unicode_case.hpp"

namespace quorvane::model_diff {
namespace {

// The elements of one side by key: ascending keys, one entry per key, holding the index of the
// first element in list order that has it. Keys are lower-case forms kept in one arena.
template <std::size_t N>
struct KeyMap {
  using Key = std::array<std::string_view, N>;
  struct Entry {
    Key key;
    std::uint32_t index;
  };
  std::string arena;
  std::vector<Entry> entries;
};

// `ids(i)` gives the N name ids whose keys, compared in order, make element i's key.
template <std::size_t N, class Ids>
KeyMap<N> build_key_map(std::size_t count, Ids ids, const StringPool& pool) {
  KeyMap<N> map;
  // Offsets are recorded instead of views while the arena grows, because appending can reallocate
  // it; views are cut only once every key is in. Key k of element i spans cuts[i][k] to
  // cuts[i][k+1]: for N = 2 with "Sales" then "Amount", the arena gains "salesamount" and the cuts
  // are {0, 5, 11}.
  std::vector<std::array<std::uint32_t, N + 1>> cuts(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::array<StringId, N> names = ids(i);
    for (std::size_t k = 0; k < N; ++k) {
      cuts[i][k] = static_cast<std::uint32_t>(map.arena.size());
      unicode_case::append_lower(pool.resolve(names[k]), map.arena);
    }
    cuts[i][N] = static_cast<std::uint32_t>(map.arena.size());
  }
  const std::string_view arena = map.arena;
  map.entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    typename KeyMap<N>::Entry e{};
    // Components stay separate, so the keys ("ab", "c") and ("a", "bc") differ even though their
    // arena bytes are alike.
    for (std::size_t k = 0; k < N; ++k) e.key[k] = arena.substr(cuts[i][k], cuts[i][k + 1] - cuts[i][k]);
    e.index = static_cast<std::uint32_t>(i);
    map.entries.push_back(e);
  }
  // Built models arrive in name order already, which is key order; sort only what is not.
  const auto by_key = [](const auto& a, const auto& b) { return a.key < b.key; };
  if (!std::is_sorted(map.entries.begin(), map.entries.end(), by_key))
    std::stable_sort(map.entries.begin(), map.entries.end(), by_key);
  const auto same_key = [](const auto& a, const auto& b) { return a.key == b.key; };
  // Stable sorting keeps equal keys in list order, so unique keeps the first element of each key
  // and later duplicates are never visited.
  map.entries.erase(std::unique(map.entries.begin(), map.entries.end(), same_key), map.entries.end());
  return map;
}

KeyMap<1> table_map(const std::vector<ModelTable>& tables, const StringPool& pool) {
  return build_key_map<1>(
      tables.size(), [&](std::size_t i) { return std::array<StringId, 1>{tables[i].name}; }, pool);
}

KeyMap<1> column_map(const std::vector<ModelColumn>& columns, const StringPool& pool) {
  return build_key_map<1>(
      columns.size(), [&](std::size_t i) { return std::array<StringId, 1>{columns[i].name}; }, pool);
}

// The relationship's name takes no part in its key.
KeyMap<4> relationship_map(const std::vector<ModelRelationship>& rels, const StringPool& pool) {
  return build_key_map<4>(
      rels.size(),
      [&](std::size_t i) {
        const ModelRelationship& r = rels[i];
        return std::array<StringId, 4>{r.from_table, r.from_column, r.to_table, r.to_column};
      },
      pool);
}

KeyMap<1> measure_map(const std::vector<ModelMeasure>& measures, const StringPool& pool) {
  return build_key_map<1>(
      measures.size(), [&](std::size_t i) { return std::array<StringId, 1>{measures[i].name}; }, pool);
}

// The hash reported for a calculated column's side that has no definition, so that adding or
// dropping a definition still yields two hashes.
constexpr std::uint64_t kEmptyTextHash = 10764519495013463364ULL;

// State of one diff call: the operations emitted so far and whether the limit cut them off.
// diff_models builds it fresh each time.
class Run {
 public:
  Run(StringPool& pool, const DiffConfig& config) : pool_(pool), config_(config) {}

  // Sections run in the fixed order tables, relationships, measures, and once truncated a section
  // is skipped entirely, since push_op would drop everything it produced.
  ModelDiffResult diff(const TabularModel& old_model, const TabularModel& new_model) {
    diff_tables(old_model.tables, new_model.tables);
    if (!truncated_) diff_relationships(old_model.relationships, new_model.relationships);
    if (!truncated_) diff_measures(old_model.measures, new_model.measures);
    ModelDiffResult result;
    result.ops = std::move(ops_);
    if (truncated_) {
      result.complete = false;
      // value_or only guards the formatting, because truncated_ is set only when max_ops has a
      // value.
      result.warnings.push_back("model-diff: max ops limit (" + std::to_string(config_.max_ops.value_or(0)) +
                                ") reached; model ops truncated");
    }
    return result;
  }

 private:
  // Offers one fully built operation: dropped once the limit has been hit, and the one that finds
  // the list full sets the truncated flag.
  void push_op(DiffOp op) {
    if (truncated_) return;
    // With max_ops = 3 the first three operations are kept and the fourth sets the flag and is
    // dropped; with max_ops = 0 the very first operation truncates.
    if (config_.max_ops && ops_.size() >= *config_.max_ops) {
      truncated_ = true;
      return;
    }
    ops_.push_back(std::move(op));
  }

  // Visits the union of both maps' keys in key order, stopping before a key once truncated.
  template <std::size_t N, class OnlyOld, class OnlyNew, class Both>
  void visit(const KeyMap<N>& old_map, const KeyMap<N>& new_map, OnlyOld only_old, OnlyNew only_new, Both both) {
    // Merge join of two ascending, duplicate-free key lists: the smaller key is one-sided and
    // equal keys pair, so each key is visited once.
    std::size_t i = 0, j = 0;
    const auto& a = old_map.entries;
    const auto& b = new_map.entries;
    while (i < a.size() || j < b.size()) {
      // Checked per key, so a long section stops as soon as an inner call, such as a table's
      // columns, hits the limit.
      if (truncated_) return;
      if (j == b.size() || (i < a.size() && a[i].key < b[j].key)) {
        only_old(a[i++].index);
      } else if (i == a.size() || b[j].key < a[i].key) {
        only_new(b[j++].index);
      } else {
        both(a[i++].index, b[j++].index);
      }
    }
  }

  void diff_tables(const std::vector<ModelTable>& old_tables, const std::vector<ModelTable>& new_tables) {
    // The maps are temporaries that live until visit returns; the callbacks receive indexes into
    // the original vectors.
    visit(
        table_map(old_tables, pool_), table_map(new_tables, pool_),
        [&](std::uint32_t o) { push_op(DiffOp::TableRemoved{old_tables[o].name}); },
        [&](std::uint32_t n) { push_op(DiffOp::TableAdded{new_tables[n].name}); },
        [&](std::uint32_t o, std::uint32_t n) { diff_columns(old_tables[o], new_tables[n]); });
  }

  // Every operation names the new table, also for a removed column.
  void diff_columns(const ModelTable& old_table, const ModelTable& new_table) {
    const StringId table = new_table.name;
    const auto& old_cols = old_table.columns;
    const auto& new_cols = new_table.columns;
    visit(
        column_map(old_cols, pool_), column_map(new_cols, pool_),
        [&](std::uint32_t o) {
          push_op(DiffOp::ModelColumnRemoved{table, old_cols[o].name});
        },
        [&](std::uint32_t n) {
          push_op(DiffOp::ModelColumnAdded{table, new_cols[n].name, new_cols[n].data_type});
        },
        [&](std::uint32_t o, std::uint32_t n) { diff_column(table, old_cols[o], new_cols[n]); });
  }

  // Offers at most one operation per property, in the order type, hidden, format string, sort-by,
  // summarize-by, definition.
  void diff_column(StringId table, const ModelColumn& o, const ModelColumn& n) {
    const StringId name = n.name;
    if (o.data_type != n.data_type) push_op(DiffOp::ModelColumnTypeChanged{table, name, o.data_type, n.data_type});
    if (o.is_hidden != n.is_hidden) {
      // Bound first because argument evaluation order is unspecified; this interns the old flag's
      // text before the new one's, which keeps the order in which pool ids are given out fixed.
      const auto old_value = flag_text(o.is_hidden);
      push_op(DiffOp::ModelColumnPropertyChanged{table, name, ModelColumnProperty::Hidden, old_value,
                                                 flag_text(n.is_hidden)});
    }
    // Pointers to member let the three optional text properties share one comparison. A property
    // going from absent to present reports none on the absent side.
    const std::pair<ModelColumnProperty, std::optional<StringId> ModelColumn::*> texts[] = {
        {ModelColumnProperty::FormatString, &ModelColumn::format_string},
        {ModelColumnProperty::SortBy, &ModelColumn::sort_by_column},
        {ModelColumnProperty::SummarizeBy, &ModelColumn::summarize_by},
    };
    for (const auto& [field, member] : texts)
      if (o.*member != n.*member) push_op(DiffOp::ModelColumnPropertyChanged{table, name, field, o.*member, n.*member});
    // The definition comparison may parse both texts, so it is skipped once truncated. Equal
    // optionals mean both definitions are absent or both have the same text.
    if (truncated_ || o.expression == n.expression) return;
    if (o.expression && n.expression) {
      if (const auto change = compare(*o.expression, *n.expression))
        push_op(DiffOp::CalculatedColumnDefinitionChanged{table, name, change->change_kind, change->old_hash,
                                                          change->new_hash});
    } else {
      // A definition added or dropped changes what the column is.
      const std::uint64_t old_hash = o.expression ? text_hash(pool_.resolve(*o.expression)) : kEmptyTextHash;
      const std::uint64_t new_hash = n.expression ? text_hash(pool_.resolve(*n.expression)) : kEmptyTextHash;
      push_op(DiffOp::CalculatedColumnDefinitionChanged{table, name, ModelChangeKind::Semantic, old_hash, new_hash});
    }
  }

  // Keyed by both endpoints, so a renamed relationship still pairs with itself, while one whose
  // endpoint changed shows as a removal plus an addition.
  void diff_relationships(const std::vector<ModelRelationship>& old_rels,
                          const std::vector<ModelRelationship>& new_rels) {
    visit(
        relationship_map(old_rels, pool_), relationship_map(new_rels, pool_),
        [&](std::uint32_t o) {
          const ModelRelationship& r = old_rels[o];
          push_op(DiffOp::RelationshipRemoved{r.from_table, r.from_column, r.to_table, r.to_column});
        },
        [&](std::uint32_t n) {
          const ModelRelationship& r = new_rels[n];
          push_op(DiffOp::RelationshipAdded{r.from_table, r.from_column, r.to_table, r.to_column});
        },
        [&](std::uint32_t o, std::uint32_t n) { diff_relationship(old_rels[o], new_rels[n]); });
  }

  void diff_relationship(const ModelRelationship& o, const ModelRelationship& n) {
    const auto changed = [&](RelationshipProperty field, std::optional<StringId> old_value,
                             std::optional<StringId> new_value) {
      push_op(DiffOp::RelationshipPropertyChanged{n.from_table, n.from_column, n.to_table, n.to_column, field,
                                                  old_value, new_value});
    };
    if (o.cross_filtering_behavior != n.cross_filtering_behavior)
      changed(RelationshipProperty::CrossFilteringBehavior, o.cross_filtering_behavior, n.cross_filtering_behavior);
    if (o.cardinality != n.cardinality) changed(RelationshipProperty::Cardinality, o.cardinality, n.cardinality);
    // Same interning order as for Hidden: the old flag's text goes in before the new one's.
    if (o.is_active != n.is_active) {
      const auto old_value = flag_text(o.is_active);
      changed(RelationshipProperty::IsActive, old_value, flag_text(n.is_active));
    }
  }

  // For a shared measure only the definition is compared.
  void diff_measures(const std::vector<ModelMeasure>& old_measures, const std::vector<ModelMeasure>& new_measures) {
    visit(
        measure_map(old_measures, pool_), measure_map(new_measures, pool_),
        [&](std::uint32_t o) { push_op(DiffOp::MeasureRemoved{old_measures[o].name}); },
        [&](std::uint32_t n) { push_op(DiffOp::MeasureAdded{new_measures[n].name}); },
        [&](std::uint32_t o, std::uint32_t n) {
          const ModelMeasure& nm = new_measures[n];
          if (const auto change = compare(old_measures[o].expression, nm.expression))
            push_op(DiffOp::MeasureDefinitionChanged{nm.name, change->change_kind, change->old_hash, change->new_hash});
        });
  }

  // Ids of one pool are equal exactly when their texts are byte-equal.
  std::optional<ExpressionChange> compare(StringId old_text, StringId new_text) const {
    // The same id means byte-equal text, so neither text is resolved or parsed.
    if (old_text == new_text) return std::nullopt;
    return compare_expressions(pool_.resolve(old_text), pool_.resolve(new_text), config_.enable_dax_semantic_diff,
                               config_.report_formatting_only_changes);
  }

  // A present flag becomes the interned text "true" or "false", which may add that string to the
  // pool.
  std::optional<StringId> flag_text(std::optional<bool> flag) {
    if (!flag) return std::nullopt;
    return pool_.intern(*flag ? "true" : "false");
  }

  StringPool& pool_;
  const DiffConfig& config_;
  std::vector<DiffOp> ops_;
  bool truncated_ = false;
};

}  // namespace

// Uses the stack-allocated streaming state exposed by XXH_STATIC_LINKING_ONLY: seed 0, then the
// text, then the single end byte.
std::uint64_t text_hash(std::string_view text) {
  static constexpr unsigned char kEnd = 0xFF;
  XXH64_state_t state;
  XXH64_reset(&state, 0);
  XXH64_update(&state, text.data(), text.size());
  XXH64_update(&state, &kEnd, 1);
  return XXH64_digest(&state);
}

std::optional<ExpressionChange> compare_expressions(std::string_view old_text, std::string_view new_text, bool semantic,
                                                    bool report_formatting_only) {
  if (old_text == new_text) return std::nullopt;
  if (semantic) {
    const auto old_hash = dax::semantic_hash(old_text);
    // The new text is parsed only when the old one parsed. Otherwise new_hash copies the empty
    // old_hash, and the call falls through to text hashes without a second parse.
    const auto new_hash = old_hash ? dax::semantic_hash(new_text) : old_hash;
    if (old_hash && new_hash) {
      if (*old_hash != *new_hash) return ExpressionChange{ModelChangeKind::Semantic, *old_hash, *new_hash};
      // Equal semantic hashes with different bytes mean a formatting-only change, which is
      // returned only when it is asked for.
      if (!report_formatting_only) return std::nullopt;
      return ExpressionChange{ModelChangeKind::FormattingOnly, *old_hash, *new_hash};
    }
  }
  // Reached when semantic comparison is off or either text failed to parse. For example, with
  // semantic on and an unparsable old text, the result is unknown with the text_hash of both
  // texts.
  return ExpressionChange{ModelChangeKind::Unknown, text_hash(old_text), text_hash(new_text)};
}

ModelDiffResult diff_models(const TabularModel& old_model, const TabularModel& new_model, StringPool& pool,
                            const DiffConfig& config) {
  // A fresh Run per call, so no operations or truncation state carry over between diffs.
  return Run(pool, config).diff(old_model, new_model);
}

}  // namespace quorvane::model_diff
