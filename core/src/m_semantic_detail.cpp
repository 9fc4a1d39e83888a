/*
 * Builds the step-level or tree-level detail of a changed query definition. Each side is parsed
 * once, canonicalized and turned into a step model. When both sides have a model, steps pair in
 * three passes: an edit-distance alignment, then signatures unique on both sides, then names
 * unique on both sides. Unpaired steps become removals or additions, and each pair is compared
 * field by field. When no step differs, or a side has no model, a tree-edit summary of the two
 * canonical trees is built instead: exact for small trees, pruned by unique-subtree matching for
 * large ones. Every name placed in the result is interned into the caller's pool.
 */
#include "core/src/m_semantic_detail.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "core/src/m_ast_diff.hpp"
#include "core/src/m_ast_diff/apted.hpp"
#include "core/src/m_ast_diff/gumtree.hpp"
#include "core/src/support/hash_feed.hpp"
#include "core/src/support/overload.hpp"
#include "core/src/support/saturating.hpp"

namespace quorvane::m_semantic_detail {
namespace {

namespace sm = m_ast::step_model;

// Whole trees up to this many nodes get the exact distance; larger ones are pruned first, and a
// pruned tree up to kExactPrunedNodes still gets it.
constexpr std::uint32_t kExactNodes = 240;
constexpr std::uint32_t kExactPrunedNodes = 320;

// ---- snapshots ----

ColumnList column_list_snapshot(const sm::ColumnList& c, StringPool& pool) {
  // A known list interns its names in list order; any other form is read as unknown, and only its
  // hash is carried over.
  if (const auto* k = std::get_if<sm::ColumnList::Known>(&c.form)) {
    ColumnList::Known known;
    for (const auto& n : k->names) known.values.push_back(pool.intern(n));
    return ColumnList{std::move(known)};
  }
  return ColumnList{ColumnList::Unknown{std::get<sm::ColumnList::Unknown>(c.form).hash}};
}

// ---- alignment ----

enum class Move : std::uint8_t { None, Diagonal, Insert, Delete };

// One cell of the alignment table. cost is the edit cost up to this cell, and matches counts the
// diagonal moves on that path, which breaks ties between paths of equal cost.
struct Cell {
  std::uint32_t cost = 0;
  std::uint32_t matches = 0;
};

// What the alignment compares of one step.
struct AlignedStep {
  const sm::QueryStep* step;
  std::uint64_t params_hash;
  bool kept;  // the other side holds a step of the same name and signature
};

// The other side's (name, signature) keys are gathered into a set once, so each step's kept flag
// costs one lookup rather than a scan.
std::vector<AlignedStep> aligned_steps(std::span<const sm::QueryStep> steps, std::span<const sm::QueryStep> other) {
  std::set<std::pair<std::string_view, std::uint64_t>> other_keys;
  for (const auto& s : other) other_keys.emplace(s.name, s.signature);
  std::vector<AlignedStep> out;
  out.reserve(steps.size());
  for (const auto& s : steps)
    out.push_back(AlignedStep{&s, hash_step_params(s.params), other_keys.contains({s.name, s.signature})});
  return out;
}

// The cost of aligning two steps on the diagonal, or none when they may not be aligned. A step
// kept unchanged on the other side never aligns with a step of another name: two swapped steps
// of one kind (two literals, two calls of other functions) would otherwise read as two renames,
// where the signature pairing afterwards finds the move.
std::optional<std::uint32_t> substitution_cost(const AlignedStep& a, const AlignedStep& b) {
  // Worked costs: same parameter kind and equal params hash gives 0, same kind with other params
  // gives 1, and different kinds with the same name give 2. A cost of 2 ties with a delete plus an
  // insert, and the diagonal then wins on its extra match.
  const bool same_name = a.step->name == b.step->name;
  if (!same_name && (a.kept || b.kept)) return std::nullopt;
  if (a.step->params.kind() == b.step->params.kind()) return a.params_hash == b.params_hash ? 0 : 1;
  if (same_name) return 2;
  return std::nullopt;
}

// Pairs the steps of one side with those of the other whose key is unique on both sides.
template <class Key, class KeyOf>
void pair_unique(std::span<const sm::QueryStep> olds, std::span<const sm::QueryStep> news, std::vector<bool>& old_used,
                 std::vector<bool>& new_used, KeyOf key_of, std::vector<StepPair>& out) {
  // For each key, count is the number of still unused steps carrying it and index is the first of
  // them. Only a count of 1 on both sides pairs, so old steps with signatures S, S and new steps
  // with S leave all three unpaired.
  struct Group {
    std::uint32_t count = 0;
    std::uint32_t index = 0;
  };
  std::unordered_map<Key, Group> old_groups;
  std::unordered_map<Key, Group> new_groups;
  for (std::uint32_t i = 0; i < olds.size(); ++i) {
    if (old_used[i]) continue;
    Group& g = old_groups[key_of(olds[i])];
    if (g.count++ == 0) g.index = i;
  }
  for (std::uint32_t j = 0; j < news.size(); ++j) {
    if (new_used[j]) continue;
    Group& g = new_groups[key_of(news[j])];
    if (g.count++ == 0) g.index = j;
  }
  // Pairs are emitted in hash-map order; step_level_diffs sorts them afterwards, so this order
  // never reaches the result.
  for (const auto& [key, g] : old_groups) {
    if (g.count != 1) continue;
    const auto it = new_groups.find(key);
    if (it == new_groups.end() || it->second.count != 1) continue;
    out.emplace_back(g.index, it->second.index);
    old_used[g.index] = true;
    new_used[it->second.index] = true;
  }
}

// Additions, moves and modifications sort by their position on the new side; removals sort by
// their old position, so they interleave with the others.
std::uint32_t sort_key(const StepDiff& d) {
  return std::visit(Overload{
                        [](const StepDiff::StepAdded& x) { return x.step.index; },
                        [](const StepDiff::StepRemoved& x) { return x.step.index; },
                        [](const StepDiff::StepReordered& x) { return x.to_index; },
                        [](const StepDiff::StepModified& x) { return x.after.index; },
                    },
                    d.diff);
}

std::vector<StepDiff> step_level_diffs(std::span<const sm::QueryStep> olds, std::span<const sm::QueryStep> news,
                                       StringPool& pool) {
  // The alignment pairs steps in order; the unique-key passes then catch moved steps among those
  // the alignment left over.
  std::vector<StepPair> pairs = align_steps(olds, news);
  const std::vector<StepPair> more = pair_remaining_steps(olds, news, pairs);
  pairs.insert(pairs.end(), more.begin(), more.end());
  // Sorting removes the dependence on hash-map order and on which pass found each pair, so
  // modified and reordered entries are always emitted in one order.
  std::sort(pairs.begin(), pairs.end());

  std::vector<bool> old_paired(olds.size(), false);
  std::vector<bool> new_paired(news.size(), false);
  for (const auto& [i, j] : pairs) {
    old_paired[i] = true;
    new_paired[j] = true;
  }
  std::vector<StepDiff> diffs;
  for (std::uint32_t i = 0; i < olds.size(); ++i) {
    if (old_paired[i]) continue;
    auto params = step_params_snapshot(olds[i].params, pool);
    diffs.push_back(StepDiff{StepDiff::StepRemoved{step_snapshot(olds[i], i, std::move(params), pool)}});
  }
  for (std::uint32_t j = 0; j < news.size(); ++j) {
    if (new_paired[j]) continue;
    auto params = step_params_snapshot(news[j].params, pool);
    diffs.push_back(StepDiff{StepDiff::StepAdded{step_snapshot(news[j], j, std::move(params), pool)}});
  }
  for (const auto& [i, j] : pairs) {
    if (auto d = compare_step_pair(olds[i], i, news[j], j, pool)) diffs.push_back(std::move(*d));
  }
  // Diffs are pushed as removals, then additions, then pairs, and the stable sort keeps that order
  // among equal keys. For example, a step removed at old index 2 precedes one added at new index
  // 2.
  std::stable_sort(diffs.begin(), diffs.end(),
                   [](const StepDiff& a, const StepDiff& b) { return sort_key(a) < sort_key(b); });
  return diffs;
}

struct Parsed {
  MExpr expr;
  std::optional<sm::StepModel> model;
};

// None when the text does not parse. A parsed side can still lack a step model, and it then keeps
// only its canonical tree for the summary.
std::optional<Parsed> parse_side(std::string_view text) {
  auto expr = m_ast::parse_m_expression(text);
  if (!expr) return std::nullopt;
  m_ast::canonicalize_expr(*expr);
  auto model = sm::build_step_model(*expr);
  return Parsed{std::move(*expr), std::move(model)};
}

}  // namespace

std::optional<QuerySemanticDetail> build_semantic_detail(std::string_view old_text, std::string_view new_text,
                                                         StringPool& pool) {
  // Each tree is parsed once and kept for the summary; the result is the same as parsing again.
  const auto old_side = parse_side(old_text);
  const auto new_side = parse_side(new_text);
  // With both models present, any step difference becomes the whole detail and no tree summary is
  // built.
  if (old_side && new_side && old_side->model && new_side->model) {
    auto diffs = step_level_diffs(old_side->model->steps, new_side->model->steps, pool);
    if (!diffs.empty()) return QuerySemanticDetail{std::move(diffs), std::nullopt};
  }
  // Reached when the step diffs were empty or a model was missing; both trees are needed for the
  // summary.
  if (!old_side || !new_side) return std::nullopt;
  return QuerySemanticDetail{{}, build_ast_summary(old_side->expr, new_side->expr)};
}

std::vector<StepPair> align_steps(std::span<const sm::QueryStep> olds, std::span<const sm::QueryStep> news) {
  const std::size_t n = olds.size();
  const std::size_t m = news.size();
  if (n == 0 || m == 0) return {};
  // Too large a table builds no alignment, and pair_remaining_steps then does all the pairing. The
  // cell count is multiplied in 64 bits.
  if (static_cast<std::uint64_t>(n + 1) * (m + 1) > kMaxAlignmentCells) return {};
  const std::vector<AlignedStep> old_steps = aligned_steps(olds, news);
  const std::vector<AlignedStep> new_steps = aligned_steps(news, olds);

  // Costs and match counts need only the previous row; the moves are kept for the walk back.
  const std::size_t w = m + 1;
  // The move table is row-major, (n+1) by (m+1). The first row is all Insert and the first column
  // all Delete, so the walk back from any cell reaches the origin.
  std::vector<Move> moves((n + 1) * w, Move::None);
  std::vector<Cell> prev(w);
  std::vector<Cell> row(w);
  for (std::size_t j = 1; j <= m; ++j) {
    prev[j] = Cell{static_cast<std::uint32_t>(j), 0};
    moves[j] = Move::Insert;
  }
  for (std::size_t i = 1; i <= n; ++i) {
    row[0] = Cell{static_cast<std::uint32_t>(i), 0};
    moves[i * w] = Move::Delete;
    for (std::size_t j = 1; j <= m; ++j) {
      // Saturating adds keep long sequences from wrapping a cost back to a small value.
      const Cell del{saturating::add(prev[j].cost, 1u), prev[j].matches};
      const Cell ins{saturating::add(row[j - 1].cost, 1u), row[j - 1].matches};
      Cell best = del;
      Move move = Move::Delete;
      // An insert replaces the delete only on a lower cost, or on an equal cost with more matches;
      // on a full tie the delete stays.
      if (ins.cost < del.cost || (ins.cost == del.cost && ins.matches > del.matches)) {
        best = ins;
        move = Move::Insert;
      }
      if (auto sub = substitution_cost(old_steps[i - 1], new_steps[j - 1])) {
        const Cell diag{saturating::add(prev[j - 1].cost, *sub), saturating::add(prev[j - 1].matches, 1u)};
        // The diagonal wins ties of cost and matches (>=), so aligned pairs are preferred whenever
        // nothing is lost.
        if (diag.cost < best.cost || (diag.cost == best.cost && diag.matches >= best.matches)) {
          best = diag;
          move = Move::Diagonal;
        }
      }
      row[j] = best;
      moves[i * w + j] = move;
    }
    // After the swap, prev holds the row just computed; row is overwritten in the next pass,
    // starting with row[0].
    std::swap(prev, row);
  }

  std::vector<StepPair> pairs;
  std::size_t i = n;
  std::size_t j = m;
  // The walk runs from (n, m) to the origin and yields pairs in descending order, hence the
  // reverse below.
  while (i != 0 || j != 0) {
    const Move move = moves[i * w + j];
    if (move == Move::Diagonal) {
      pairs.emplace_back(static_cast<std::uint32_t>(i - 1), static_cast<std::uint32_t>(j - 1));
      --i;
      --j;
    } else if (move == Move::Insert) {
      --j;
    } else if (move == Move::Delete) {
      --i;
    } else {
      break;
    }
  }
  std::reverse(pairs.begin(), pairs.end());
  return pairs;
}

// Signatures pair first, and names then pair among the steps still unused. A step whose signature
// is duplicated but whose name is unique on both sides is therefore still paired, by name.
std::vector<StepPair> pair_remaining_steps(std::span<const sm::QueryStep> olds, std::span<const sm::QueryStep> news,
                                           std::span<const StepPair> aligned) {
  std::vector<bool> old_used(olds.size(), false);
  std::vector<bool> new_used(news.size(), false);
  for (const auto& [i, j] : aligned) {
    old_used[i] = true;
    new_used[j] = true;
  }
  std::vector<StepPair> out;
  pair_unique<std::uint64_t>(
      olds, news, old_used, new_used, [](const sm::QueryStep& s) { return s.signature; }, out);
  pair_unique<std::string_view>(
      olds, news, old_used, new_used, [](const sm::QueryStep& s) { return std::string_view(s.name); }, out);
  return out;
}

std::optional<StepDiff> compare_step_pair(const sm::QueryStep& old_step, std::uint32_t old_index,
                                          const sm::QueryStep& new_step, std::uint32_t new_index, StringPool& pool) {
  // Both snapshots are built before anything else, because their equality is the parameter test
  // below; the pool interns in this order.
  StepParamsSnapshot before = step_params_snapshot(old_step.params, pool);
  StepParamsSnapshot after = step_params_snapshot(new_step.params, pool);
  std::vector<StepChange> changes;
  if (old_step.name != new_step.name) {
    const StringId from = pool.intern(old_step.name);
    const StringId to = pool.intern(new_step.name);
    changes.push_back(StepChange{StepChange::Renamed{from, to}});
  }
  // Source references compare by membership: each occurrence of an old reference absent from the
  // new list is reported, duplicates included.
  auto missing_from = [](const std::vector<std::string>& refs, const std::string& name) {
    return std::find(refs.begin(), refs.end(), name) == refs.end();
  };
  StepChange::SourceRefsChanged refs;
  for (const auto& r : old_step.source_refs) {
    if (missing_from(new_step.source_refs, r)) refs.removed.push_back(pool.intern(r));
  }
  for (const auto& r : new_step.source_refs) {
    if (missing_from(old_step.source_refs, r)) refs.added.push_back(pool.intern(r));
  }
  if (!refs.removed.empty() || !refs.added.empty()) changes.push_back(StepChange{std::move(refs)});
  // A changed signature alone counts as a parameter change even when the snapshots are equal.
  if (old_step.signature != new_step.signature || !(before == after)) {
    changes.push_back(StepChange{StepChange::ParamsChanged{}});
  }
  // A pair with no change is silent at the same index and reported as reordered when its index
  // moved; for example, a step moving from index 1 to 3 is reported as reordered.
  if (changes.empty()) {
    if (old_index == new_index) return std::nullopt;
    return StepDiff{StepDiff::StepReordered{pool.intern(old_step.name), old_index, new_index}};
  }
  StepSnapshot b = step_snapshot(old_step, old_index, std::move(before), pool);
  StepSnapshot a = step_snapshot(new_step, new_index, std::move(after), pool);
  return StepDiff{StepDiff::StepModified{std::move(b), std::move(a), std::move(changes)}};
}

std::uint64_t hash_step_params(const sm::StepParams& params) {
  HashFeed h;
  // The alternative's index, offset by one, leads the feed, so two kinds of parameters whose
  // fields feed the same bytes still hash apart.
  h.u8(static_cast<std::uint8_t>(params.params.index() + 1));
  sm::feed_params_fields(h, params, sm::ParamsFeed::Alignment);
  return h.digest();
}

StepParamsSnapshot step_params_snapshot(const sm::StepParams& params, StringPool& pool) {
  using S = StepParamsSnapshot;
  return std::visit(
      Overload{
          [&](const sm::StepParams::TableSelectRows& p) { return S{S::TableSelectRows{p.predicate_hash}}; },
          [&](const sm::StepParams::TableRemoveColumns& p) {
            return S{S::TableRemoveColumns{column_list_snapshot(p.columns, pool)}};
          },
          [&](const sm::StepParams::TableRenameColumns& p) {
            if (const auto* k = std::get_if<sm::RenameList::Known>(&p.renames.form)) {
              RenameList::Known known;
              for (const auto& [from, to] : k->pairs) {
                // The source name is interned before the target, in pair order, which keeps
                // interning order fixed.
                const StringId f = pool.intern(from);
                known.pairs.push_back(ColumnRename{f, pool.intern(to)});
              }
              return S{S::TableRenameColumns{RenameList{std::move(known)}}};
            }
            return S{S::TableRenameColumns{
                RenameList{RenameList::Unknown{std::get<sm::RenameList::Unknown>(p.renames.form).hash}}}};
          },
          [&](const sm::StepParams::TableTransformColumnTypes& p) {
            if (const auto* k = std::get_if<sm::TypeTransformList::Known>(&p.transforms.form)) {
              TypeChangeList::Known known;
              for (const auto& [column, ty] : k->entries)
                known.changes.push_back(ColumnTypeChange{pool.intern(column), ty});
              return S{S::TableTransformColumnTypes{TypeChangeList{std::move(known)}}};
            }
            return S{S::TableTransformColumnTypes{TypeChangeList{
                TypeChangeList::Unknown{std::get<sm::TypeTransformList::Unknown>(p.transforms.form).hash}}}};
          },
          [&](const sm::StepParams::TableNestedJoin& p) {
            // The left keys, the right keys and then the new column name are interned, in that
            // order.
            ColumnList left = column_list_snapshot(p.left_keys, pool);
            ColumnList right = column_list_snapshot(p.right_keys, pool);
            const auto* known = std::get_if<sm::NewColumnName::Known>(&p.new_column.form);
            NewColumnName column = known ? NewColumnName{NewColumnName::Known{pool.intern(known->name)}}
                                         : NewColumnName{NewColumnName::Unknown{
                                               std::get<sm::NewColumnName::Unknown>(p.new_column.form).hash}};
            return S{S::TableNestedJoin{std::move(left), std::move(right), std::move(column), p.join_kind_hash}};
          },
          [&](const sm::StepParams::TableJoin& p) {
            ColumnList left = column_list_snapshot(p.left_keys, pool);
            ColumnList right = column_list_snapshot(p.right_keys, pool);
            return S{S::TableJoin{std::move(left), std::move(right), p.join_kind_hash}};
          },
          [&](const sm::StepParams::Other& p) {
            std::optional<std::uint32_t> arity;
            // A present arity is narrowed to 32 bits by saturation rather than by truncation.
            if (p.arity) arity = saturating::to_u32(*p.arity);
            return S{S::Other{p.function_name_hash, arity, p.expr_hash}};
          },
      },
      params.params);
}

StepSnapshot step_snapshot(const sm::QueryStep& step, std::uint32_t index, StepParamsSnapshot params,
                           StringPool& pool) {
  StepSnapshot s;
  s.name = pool.intern(step.name);
  for (const auto& r : step.source_refs) s.source_refs.push_back(pool.intern(r));
  s.index = index;
  s.step_type = step.params.kind();
  s.params = std::move(params);
  s.signature = step.signature;
  return s;
}

// Both trees are flattened and hashed by subtree. A larger side of at most 240 nodes gets the
// exact distance on the whole trees. Otherwise unique equal subtrees are matched and recorded as
// move hints, matched subtrees are pruned, and the pruned forests get the exact distance up to 320
// labels or a label-count estimate above that. For example, 300 old and 200 new nodes take the
// heuristic path.
AstDiffSummary build_ast_summary(const MExpr& old_expr, const MExpr& new_expr) {
  m_ast_diff::FlatAst old_flat;
  m_ast_diff::FlatAst new_flat;
  m_ast_diff::flatten_ast(old_expr, std::nullopt, 0, old_flat);
  m_ast_diff::flatten_ast(new_expr, std::nullopt, 0, new_flat);
  m_ast_diff::compute_subtree_hashes(old_flat);
  m_ast_diff::compute_subtree_hashes(new_flat);

  AstDiffSummary s;
  s.node_count_old = static_cast<std::uint32_t>(old_flat.nodes.size());
  s.node_count_new = static_cast<std::uint32_t>(new_flat.nodes.size());
  m_ast_diff::TreeEditCounts counts;
  if (std::max(s.node_count_old, s.node_count_new) <= kExactNodes) {
    s.mode = AstDiffMode::SmallExact;
    counts = m_ast_diff::apted::tree_edit_distance(m_ast_diff::build_ted_tree(old_flat),
                                                   m_ast_diff::build_ted_tree(new_flat));
  } else {
    s.mode = AstDiffMode::LargeHeuristic;
    const auto matched = m_ast_diff::gumtree::match_unique_subtrees(old_flat, new_flat);
    s.move_hints = m_ast_diff::collect_move_hints(matched.matches, old_flat, new_flat);
    const auto old_tree = m_ast_diff::build_pruned_forest(old_flat, matched.old_matched);
    const auto new_tree = m_ast_diff::build_pruned_forest(new_flat, matched.new_matched);
    if (std::max(old_tree.labels.size(), new_tree.labels.size()) <= kExactPrunedNodes) {
      counts = m_ast_diff::apted::tree_edit_distance(old_tree, new_tree);
    } else {
      counts = m_ast_diff::label_count_estimate(old_tree, new_tree);
    }
    // The moved count is the number of move hints, and it is only set on the heuristic path;
    // SmallExact summaries keep the default.
    s.moved = static_cast<std::uint32_t>(s.move_hints.size());
  }
  s.inserted = counts.inserted;
  s.deleted = counts.deleted;
  s.updated = counts.updated;
  return s;
}

}  // namespace quorvane::m_semantic_detail
