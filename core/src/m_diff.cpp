/*
 * Compares the Power Query queries of two packages. It reads the queries of each side and pairs
 * removed and added names as renames when their fingerprints are similar enough. It then emits ops
 * for renames, removals, additions, definition changes and metadata changes. Definitions compare
 * by canonical tree hash when the semantic diff is on and both texts parse, and by text hash
 * otherwise, keeping the reason a text did not parse. The warnings for unreadable sections and
 * unparsed queries are built from those records.
 */
#include "core/src/m_diff.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_set>

#include "core/src/m_ast.hpp"
#include "core/src/m_ast/step_model.hpp"
#include "core/src/m_semantic_detail.hpp"
#include "core/src/matching/hungarian.hpp"
#include "core/src/support/hash_feed.hpp"
#include "core/src/support/text_encoding.hpp"

namespace quorvane {

std::string UnreadableQueries::warning() const {
  std::string s = "Power Query section of the ";
  s += side == MashupSide::Old ? "old" : "new";
  s += " file could not be read as queries: ";
  s += display_text(error);
  s += "; query changes were not compared; results may be incomplete";
  return s;
}

namespace {

// The name between double quotes, with quotes, backslashes and control characters escaped: it
// comes from the file and is printed to a terminal.
void append_quoted_name(std::string& out, std::string_view name) {
  out += '"';
  // Walks the name one UTF-8 sequence at a time, so multi-byte characters are copied whole and
  // never split by an escape.
  for (std::size_t i = 0; i < name.size();) {
    char32_t cp = 0;
    const std::size_t n = text_encoding::decode_utf8(name, i, cp);
    if (n == 0) {  // not reached for a split section, which is UTF-8; escaped all the same
      text_encoding::append_hex_escape(out, static_cast<unsigned char>(name[i]));
      ++i;
      continue;
    }
    // C0 controls, DEL and the C1 controls (0x7F to 0x9F) are written as hex escapes. Every other
    // code point is copied as its original bytes.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      text_encoding::append_hex_escape(out, cp);
    } else {
      if (cp == '"' || cp == '\\') out += '\\';
      out.append(name.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

}  // namespace

std::string UnparsedQuery::warning() const {
  std::string s = "Power Query query ";
  append_quoted_name(s, name);
  s += " could not be parsed as M in the ";
  // Either reason or both may be present. With both, the text reads "old file (...) and in the new
  // file (...)".
  if (old_reason) s += "old file (" + *old_reason + ")";
  if (old_reason && new_reason) s += " and in the ";
  if (new_reason) s += "new file (" + *new_reason + ")";
  s += "; it was compared by its text; results may be incomplete";
  return s;
}

namespace m_diff {
namespace {

using QueryMap = std::map<std::string_view, const Query*>;  // byte order of the names

QueryMap by_name(const std::vector<Query>& queries) {
  QueryMap map;
  // The map's keys view the names owned by the queries vector, so the map must not outlive it.
  for (const Query& q : queries) map[q.name] = &q;  // a later query of a name replaces an earlier one
  return map;
}

double similarity(const QueryFingerprint& a, const QueryFingerprint& b) {
  // s1 compares canonical trees when both parsed, and texts otherwise. s2 is the sum of per-kind
  // minimums over the sum of maximums. Example: histograms [2,1,0] and [1,1,1] give low 2 and high
  // 4, so s2 is 0.5; with different trees the result is 0.25.
  const bool same = (a.ast_hash && b.ast_hash) ? *a.ast_hash == *b.ast_hash : a.text_hash == b.text_hash;
  const double s1 = same ? 1.0 : 0.0;
  // Without a histogram on both sides, the result is exactly 0 or 1.
  if (!a.step_kind_histogram || !b.step_kind_histogram) return s1;
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  for (std::size_t k = 0; k < kStepKindCount; ++k) {
    low += std::min((*a.step_kind_histogram)[k], (*b.step_kind_histogram)[k]);
    high += std::max((*a.step_kind_histogram)[k], (*b.step_kind_histogram)[k]);
  }
  // high is 0 only when both models have no steps.
  const double s2 = high == 0 ? 0.0 : static_cast<double>(low) / static_cast<double>(high);
  return (s1 + s2) / 2;
}

struct Rename {
  const Query* old_query;
  StringId old_name;
  StringId new_name;
  const Query* new_query;
};

// Costs of the rename assignment, in units of big_m (below); the pair index only breaks ties.
// Similarity in thousandths: candidates within rounding of each other tie, and name order decides.
constexpr std::int64_t kSimilarityCostSteps = 1000;
// A query left unrenamed (given a filler column) costs more than any acceptable pair (at most
// kSimilarityCostSteps), so the assignment never gives up an acceptable pair for a filler.
constexpr std::int64_t kUnpairedCost = 10 * kSimilarityCostSteps;
// A pair below the threshold costs more than a filler, so it is taken only when no filler is
// left, and then dropped by the caller.
constexpr std::int64_t kRefusedPairCost = kUnpairedCost + 1;

// Row i of the assignment is the removed query i, column j the added query j; the result is the
// column given to each row (filler columns at or beyond the added count).
std::vector<std::size_t> assign_by_cost(const std::vector<std::vector<double>>& sim, std::size_t added,
                                        double threshold) {
  const std::size_t n = std::max(sim.size(), added);
  // n is at most kMaxRenameAssignment, so no cost comes near the limits of 64 bits.
  const std::int64_t big_m = static_cast<std::int64_t>(n * n + 1);
  std::vector<std::vector<std::int64_t>> costs(sim.size(), std::vector<std::int64_t>(added));
  for (std::size_t i = 0; i < sim.size(); ++i) {
    for (std::size_t j = 0; j < added; ++j) {
      if (sim[i][j] >= threshold) {
        const std::int64_t r = std::llround((1.0 - sim[i][j]) * static_cast<double>(kSimilarityCostSteps));
        // The tie-break term i*n+j is below n*n, hence below big_m, so it never outweighs one
        // thousandth of similarity. Example: n=3 gives big_m=10, and a similarity of 0.95 gives
        // r=50 and a cost of 500 plus i*3+j.
        costs[i][j] = r * big_m + static_cast<std::int64_t>(i * n + j);
      } else {
        // Refused pairs all cost the same, so among them only the assignment's own choice decides.
        costs[i][j] = kRefusedPairCost * big_m;
      }
    }
  }
  // Each row left on a filler column costs kUnpairedCost * big_m.
  return matching::hungarian::solve_rectangular(costs, kUnpairedCost * big_m);
}

// For more queries than an assignment may take: pairs of equal canonical tree (or equal text)
// only, each removed query with the first free added query of its kind in name order.
std::vector<std::size_t> assign_greedily(const std::vector<QueryFingerprint>& removed,
                                         const std::vector<QueryFingerprint>& added, double threshold) {
  auto key = [](const QueryFingerprint& f) {
    // The tag byte keeps a tree hash from meeting a text hash of the same value.
    return f.ast_hash ? std::pair(std::uint8_t{1}, *f.ast_hash) : std::pair(std::uint8_t{0}, f.text_hash);
  };
  std::map<std::pair<std::uint8_t, std::uint64_t>, std::vector<std::size_t>> free_added;
  for (std::size_t j = added.size(); j-- > 0;) free_added[key(added[j])].push_back(j);  // back = lowest j
  std::vector<std::size_t> out(removed.size(), added.size());
  for (std::size_t i = 0; i < removed.size(); ++i) {
    const auto it = free_added.find(key(removed[i]));
    if (it == free_added.end() || it->second.empty()) continue;
    const std::size_t j = it->second.back();
    // An equal key makes s1 1, but the histogram term can still pull similarity below the
    // threshold. The added query is then left free for a later removed query.
    if (similarity(removed[i], added[j]) < threshold) continue;
    out[i] = j;
    it->second.pop_back();
  }
  return out;
}

std::vector<Rename> detect_renames(const std::vector<const Query*>& removed, const std::vector<const Query*>& added,
                                   StringPool& pool, double threshold) {
  std::vector<QueryFingerprint> old_prints;
  std::vector<QueryFingerprint> new_prints;
  for (const Query* q : removed) old_prints.push_back(query_fingerprint(q->expression_m));
  for (const Query* q : added) new_prints.push_back(query_fingerprint(q->expression_m));

  std::vector<std::size_t> assigned;
  std::vector<std::vector<double>> sim;
  // The full similarity matrix is built only up to kMaxRenameAssignment queries on the larger
  // side. Beyond that, only pairs with equal keys are considered.
  if (std::max(removed.size(), added.size()) <= kMaxRenameAssignment) {
    sim.assign(removed.size(), std::vector<double>(added.size()));
    for (std::size_t i = 0; i < removed.size(); ++i) {
      for (std::size_t j = 0; j < added.size(); ++j) sim[i][j] = similarity(old_prints[i], new_prints[j]);
    }
    assigned = assign_by_cost(sim, added.size(), threshold);
  } else {
    assigned = assign_greedily(old_prints, new_prints, threshold);
  }

  std::vector<Rename> renames;
  for (std::size_t i = 0; i < removed.size(); ++i) {
    const std::size_t j = assigned[i];
    if (j >= added.size()) continue;
    // sim is empty only on the greedy path, which checked the threshold itself. On the assignment
    // path a refused pair can still be assigned when no filler is left, and it is dropped here.
    if (!sim.empty() && sim[i][j] < threshold) continue;
    const StringId from = pool.intern(removed[i]->name);
    const StringId to = pool.intern(added[j]->name);
    renames.push_back(Rename{removed[i], from, to, added[j]});
  }
  std::stable_sort(renames.begin(), renames.end(),
                   [](const Rename& a, const Rename& b) { return a.old_query->name < b.old_query->name; });
  return renames;
}

// The canonical hash of a text, or why it does not parse.
std::expected<std::uint64_t, MParseError> canonical_hash_or_error(std::string_view text) {
  auto expr = m_ast::parse_m_expression(text);
  if (!expr) return std::unexpected(expr.error());
  // Canonicalizing before hashing makes texts that differ only in what canonicalize_expr
  // normalizes hash equally.
  m_ast::canonicalize_expr(*expr);
  HashFeed h;
  expr->hash(h);
  return h.digest();
}

// compare_query_definitions, with the reasons why texts did not parse when that made the
// comparison fall back to texts.
struct DefinitionComparison {
  std::optional<DefinitionChange> change;
  std::optional<MParseError> old_error;
  std::optional<MParseError> new_error;
};

DefinitionComparison compare_definitions(std::string_view old_text, std::string_view new_text, bool semantic,
                                         bool report_formatting_only) {
  DefinitionComparison out;
  // Identical texts give no change and are never parsed.
  if (old_text == new_text) return out;
  if (semantic) {
    const auto old_hash = canonical_hash_or_error(old_text);
    const auto new_hash = canonical_hash_or_error(new_text);
    if (old_hash && new_hash) {
      // Equal canonical hashes mean only formatting differs. That is reported, as FormattingOnly,
      // only when report_formatting_only is set.
      if (*old_hash != *new_hash || report_formatting_only) {
        out.change = DefinitionChange{
            *old_hash, *new_hash, *old_hash == *new_hash ? QueryChangeKind::FormattingOnly : QueryChangeKind::Semantic};
      }
      return out;
    }
    // When either side fails to parse, both parse results are dropped in favour of text hashes,
    // and the errors are kept for the warning.
    if (!old_hash) out.old_error = old_hash.error();
    if (!new_hash) out.new_error = new_hash.error();
  }
  // Reached when semantic is off or a text did not parse. A text-level change is always reported
  // as Semantic.
  out.change = DefinitionChange{text_hash(old_text), text_hash(new_text), QueryChangeKind::Semantic};
  return out;
}

void definition_and_metadata(StringPool& pool, QueryOps& out, StringId name, const Query& old_query,
                             const Query& new_query, const DiffConfig& config) {
  DefinitionComparison compared =
      compare_definitions(old_query.expression_m, new_query.expression_m, config.enable_m_semantic_diff,
                          config.report_formatting_only_changes);
  if (const auto& change = compared.change) {
    DiffOp::QueryDefinitionChanged op{name, change->change_kind, change->old_hash, change->new_hash, std::nullopt};
    // The detail is also built on the text fallback path, from the raw texts.
    if (change->change_kind == QueryChangeKind::Semantic && config.enable_m_semantic_diff) {
      op.semantic_detail =
          m_semantic_detail::build_semantic_detail(old_query.expression_m, new_query.expression_m, pool);
    }
    out.ops.emplace_back(std::move(op));
    // An unparsed record is added only alongside a definition op. It carries the new query's name,
    // which for a rename is the new name.
    if (compared.old_error || compared.new_error) {
      const auto reason = [](const std::optional<MParseError>& e) -> std::optional<std::string> {
        if (!e) return std::nullopt;
        return e->display();
      };
      out.unparsed.push_back(UnparsedQuery{new_query.name, reason(compared.old_error), reason(compared.new_error)});
    }
  }
  // Metadata is compared whether or not the definition changed.
  diff_query_metadata(pool, out.ops, name, old_query, new_query);
}

void compare_lists(const std::vector<Query>& old_list, const std::vector<Query>& new_list, StringPool& pool,
                   const DiffConfig& config, QueryOps& out) {
  const QueryMap olds = by_name(old_list);
  const QueryMap news = by_name(new_list);
  std::vector<const Query*> removed;
  std::vector<const Query*> added;
  for (const auto& [name, q] : olds) {
    if (!news.contains(name)) removed.push_back(q);
  }
  for (const auto& [name, q] : news) {
    if (!olds.contains(name)) added.push_back(q);
  }

  std::vector<Rename> renames;
  // Renames are sought only when both sides have names the other lacks.
  if (!removed.empty() && !added.empty()) {
    renames = detect_renames(removed, added, pool, config.fuzzy_similarity_threshold);
  }

  std::vector<DiffOp>& ops = out.ops;
  // The set views names owned by the Query lists, which outlive this function.
  std::unordered_set<std::string_view> renamed;
  for (const Rename& r : renames) {
    ops.emplace_back(DiffOp::QueryRenamed{r.old_name, r.new_name});
    // Each rename op comes first, followed by that pair's definition and metadata ops under the
    // new name.
    definition_and_metadata(pool, out, r.new_name, *r.old_query, *r.new_query, config);
    renamed.insert(r.old_query->name);
    renamed.insert(r.new_query->name);
  }

  // Both maps' names in byte order, each once.
  auto o = olds.begin();
  auto w = news.begin();
  while (o != olds.end() || w != news.end()) {
    // Both flags are true exactly when the two names are equal; otherwise only the smaller name is
    // taken. Example: olds {a,c} and news {b,c} yield a removed, b added and c compared.
    const bool take_old = w == news.end() || (o != olds.end() && o->first <= w->first);
    const bool take_new = o == olds.end() || (w != news.end() && w->first <= o->first);
    const std::string_view name = take_old ? o->first : w->first;
    // Names taken by a rename are skipped on either side.
    if (!renamed.contains(name)) {
      if (take_old && take_new) {
        const StringId id = pool.intern(name);
        definition_and_metadata(pool, out, id, *o->second, *w->second, config);
      } else if (take_old) {
        ops.emplace_back(DiffOp::QueryRemoved{pool.intern(name)});
      } else {
        ops.emplace_back(DiffOp::QueryAdded{pool.intern(name)});
      }
    }
    if (take_old) ++o;
    if (take_new) ++w;
  }
}

StringId bool_text(StringPool& pool, bool v) { return pool.intern(v ? "true" : "false"); }

}  // namespace

std::expected<std::vector<Query>, SectionParseError> queries_for_mashup(const DataMashup& mashup) {
  // A section that fails to read fails the whole side. Embedded queries follow the section's own,
  // so in by_name a later embedded query of the same name replaces a section query.
  auto queries = datamashup::build_queries(mashup);
  if (!queries) return std::unexpected(queries.error());
  auto embedded = datamashup::build_embedded_queries(mashup);
  queries->insert(queries->end(), std::make_move_iterator(embedded.begin()), std::make_move_iterator(embedded.end()));
  return queries;
}

std::uint64_t text_hash(std::string_view text) { return text_feed_hash(text); }

QueryFingerprint query_fingerprint(std::string_view text) {
  QueryFingerprint f;
  // The text hash is always set. The tree hash is set only when the text parses, and the histogram
  // only when its root is a let.
  f.text_hash = text_hash(text);
  auto expr = m_ast::parse_m_expression(text);
  if (!expr) return f;
  m_ast::canonicalize_expr(*expr);
  HashFeed h;
  expr->hash(h);
  f.ast_hash = h.digest();
  if (auto model = m_ast::step_model::build_step_model(*expr)) {
    std::array<std::uint32_t, kStepKindCount> histogram{};
    for (const auto& step : model->steps) ++histogram[static_cast<std::size_t>(step.params.kind())];
    f.step_kind_histogram = histogram;
  }
  return f;
}

std::optional<DefinitionChange> compare_query_definitions(std::string_view old_text, std::string_view new_text,
                                                          bool semantic, bool report_formatting_only) {
  return compare_definitions(old_text, new_text, semantic, report_formatting_only).change;
}

std::vector<std::string> QueryOps::warnings() const {
  std::vector<std::string> out;
  // Unreadable sections come before unparsed queries in the output.
  out.reserve(unreadable.size() + unparsed.size());
  for (const UnreadableQueries& u : unreadable) out.push_back(u.warning());
  for (const UnparsedQuery& u : unparsed) out.push_back(u.warning());
  return out;
}

void diff_query_metadata(StringPool& pool, std::vector<DiffOp>& ops, StringId name, const Query& old_query,
                         const Query& new_query) {
  const QueryMetadata& a = old_query.metadata;
  const QueryMetadata& b = new_query.metadata;
  // An op is emitted only when the flag changed, with its values as the texts "true" and "false".
  auto flag = [&](QueryMetadataField field, bool old_value, bool new_value) {
    if (old_value == new_value) return;
    const StringId o = bool_text(pool, old_value);
    ops.emplace_back(DiffOp::QueryMetadataChanged{name, field, o, bool_text(pool, new_value)});
  };
  flag(QueryMetadataField::LoadToSheet, a.load_to_sheet, b.load_to_sheet);
  flag(QueryMetadataField::LoadToModel, a.load_to_model, b.load_to_model);
  flag(QueryMetadataField::ConnectionOnly, a.connection_only, b.connection_only);
  // An absent group path is reported as an empty optional on that side.
  if (a.group_path != b.group_path) {
    std::optional<StringId> o;
    if (a.group_path) o = pool.intern(*a.group_path);
    std::optional<StringId> n;
    if (b.group_path) n = pool.intern(*b.group_path);
    ops.emplace_back(DiffOp::QueryMetadataChanged{name, QueryMetadataField::GroupPath, o, n});
  }
}

QueryOps diff_m_ops_for_packages(const std::optional<DataMashup>& old_mashup,
                                 const std::optional<DataMashup>& new_mashup, StringPool& pool,
                                 const DiffConfig& config) {
  QueryOps out;
  std::optional<std::vector<Query>> old_list;
  std::optional<std::vector<Query>> new_list;
  if (old_mashup) {
    auto q = queries_for_mashup(*old_mashup);
    if (q) {
      old_list = std::move(*q);
    } else {
      out.unreadable.push_back(UnreadableQueries{MashupSide::Old, q.error()});
    }
  }
  if (new_mashup) {
    auto q = queries_for_mashup(*new_mashup);
    if (q) {
      new_list = std::move(*q);
    } else {
      out.unreadable.push_back(UnreadableQueries{MashupSide::New, q.error()});
    }
  }
  // If either side's section could not be read, no query op is emitted for either side, only the
  // warnings.
  if (!out.unreadable.empty()) return out;

  // When one package is missing, every query of the other side is added or removed, in the order
  // they were read rather than name order.
  if (old_list && new_list) {
    compare_lists(*old_list, *new_list, pool, config, out);
  } else if (new_list) {
    for (const Query& q : *new_list) out.ops.emplace_back(DiffOp::QueryAdded{pool.intern(q.name)});
  } else if (old_list) {
    for (const Query& q : *old_list) out.ops.emplace_back(DiffOp::QueryRemoved{pool.intern(q.name)});
  }
  return out;
}

}  // namespace m_diff
}  // namespace quorvane
