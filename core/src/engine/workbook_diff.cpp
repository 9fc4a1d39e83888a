#include "core/src/engine/workbook_diff.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/src/engine/axis_pairing.hpp"
#include "core/src/engine/grid_diff.hpp"
#include "core/src/engine/hardening.hpp"
#include "core/src/engine/move_readings.hpp"
#include "core/src/engine/sheet_likeness.hpp"
#include "core/src/formula.hpp"
#include "core/src/support/parallel.hpp"
#include "core/src/support/saturating.hpp"
#include "core/src/support/unicode_case.hpp"
#include "core/src/support/work_budget.hpp"

namespace quorvane::engine::workbook_diff {

namespace {

// (lower-cased name, kind): two sheets with the same identity are the same sheet.
using Identity = std::pair<std::string, SheetKind>;
using IdentityMap = std::map<Identity, const Sheet*>;
using IdMap = std::map<std::pair<std::uint32_t, SheetKind>, const Sheet*>;

std::string lowered_name(const StringPool& pool, const Sheet& sheet) {
  return unicode_case::lowered(pool.resolve(sheet.name));
}

// Later sheets of one identity replace earlier ones, with a warning each time.
IdentityMap identities(const Workbook& workbook, const StringPool& pool, const char* side,
                       std::vector<std::string>& warnings) {
  IdentityMap map;
  for (const Sheet& sheet : workbook.sheets) {
    Identity identity{lowered_name(pool, sheet), sheet.kind};
    auto [slot, fresh] = map.try_emplace(identity, &sheet);
    if (fresh) continue;
    warnings.push_back("duplicate sheet identity in " + std::string(side) + " workbook: '" + identity.first + "' (" +
                       sheet_kind_name(sheet.kind) + "); later definition '" + std::string(pool.resolve(sheet.name)) +
                       "' overwrites earlier one '" + std::string(pool.resolve(slot->second->name)) +
                       "'. The file may be corrupt.");
    slot->second = &sheet;
  }
  return map;
}

// The sheets whose id occurs once in their workbook, by (id, kind). An id carried by several
// sheets is warned about (in ascending id order) and left to name-based matching.
IdMap unique_ids(const Workbook& workbook, const char* side, std::vector<std::string>& warnings) {
  std::map<std::uint32_t, std::uint32_t> counts;
  for (const Sheet& sheet : workbook.sheets)
    if (sheet.sheet_id) ++counts[*sheet.sheet_id];
  for (const auto& [id, n] : counts) {
    if (n > 1)
      warnings.push_back("duplicate workbook sheetId in " + std::string(side) + " workbook: id=" + std::to_string(id) +
                         ", falling back to name-based matching for those sheets.");
  }
  IdMap map;
  for (const Sheet& sheet : workbook.sheets)
    if (sheet.sheet_id && counts[*sheet.sheet_id] == 1) map.emplace(std::pair{*sheet.sheet_id, sheet.kind}, &sheet);
  return map;
}

template <class Map>
std::set<typename Map::key_type> keys_of_both(const Map& a, const Map& b) {
  std::set<typename Map::key_type> keys;
  for (const auto& entry : a) keys.insert(entry.first);
  for (const auto& entry : b) keys.insert(entry.first);
  return keys;
}

template <class Map>
const Sheet* find_in(const Map& map, const typename Map::key_type& key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : it->second;
}

using Matched = std::set<const Sheet*>;

const Sheet* unmatched(const Sheet* sheet, const Matched& matched) {
  return sheet != nullptr && !matched.contains(sheet) ? sheet : nullptr;
}

// A name present on both sides is the same sheet whatever its ids: programs that renumber
// sheet ids on save would otherwise turn every sheet into a rename or a removal and addition.
void pair_by_identity(const IdentityMap& old_identities, const IdentityMap& new_identities, const StringPool& pool,
                      Matched& matched, std::vector<SheetPair>& pairs) {
  for (const auto& [identity, a] : old_identities) {
    const Sheet* b = find_in(new_identities, identity);
    if (b == nullptr) continue;
    matched.insert(a);
    matched.insert(b);
    pairs.push_back({lowered_name(pool, *b), std::nullopt, a, b, PairedBy::Name, identity.second});
  }
}

std::optional<std::uint32_t> shared_id(const Sheet& a, const Sheet& b) {
  return a.sheet_id && a.sheet_id == b.sheet_id ? a.sheet_id : std::nullopt;
}

// The sheets of one workbook that may still pair, in workbook order: those its identity map holds
// and its names left unmatched, and the earlier sheet of a duplicate identity when its id is unique.
std::vector<const Sheet*> leftovers(const Workbook& workbook, const IdentityMap& identities, const IdMap& ids,
                                    const StringPool& pool, const Matched& matched) {
  std::vector<const Sheet*> out;
  for (const Sheet& sheet : workbook.sheets) {
    if (matched.contains(&sheet)) continue;
    const bool named = find_in(identities, Identity{lowered_name(pool, sheet), sheet.kind}) == &sheet;
    const bool by_id = sheet.sheet_id && find_in(ids, std::pair{*sheet.sheet_id, sheet.kind}) == &sheet;
    if (named || by_id) out.push_back(&sheet);
  }
  return out;
}

// Among the sheets left, contents that agree tell a rename, whatever the ids say: programs that
// number ids by position give a deleted sheet's id to the next one, and a rename read from that
// id reports one sheet's whole contents as edits of another's. The best-agreeing pair is taken
// first; among equally good ones a shared id, then workbook order, decides.
void pair_by_content(std::span<const Sheet* const> old_left, std::span<const Sheet* const> new_left,
                     const StringPool& pool, Matched& matched, std::vector<SheetPair>& pairs) {
  // Lines in common hold at most the smaller sheet's cells, so sheets more than twice the size of
  // each other cannot agree and are not compared.
  const auto comparable = [](const Sheet* a, const Sheet* b) {
    const std::uint64_t m = a->grid.cell_count(), n = b->grid.cell_count();
    return a->kind == b->kind && m != 0 && n != 0 && 2 * std::min(m, n) >= std::max(m, n);
  };
  // Comparing two summaries merges their keys (at most kMaxKeys a side, and no more than the
  // sheet's cells) once for the rows, once for the columns and once for each pair of key columns'
  // witnesses, and each comparison keeps a candidate besides.
  const auto compare_cost = [](const Sheet* a, const Sheet* b) {
    constexpr std::uint64_t kPerComparison = 256;
    constexpr std::uint64_t kMerges = 2 + sheet_likeness::kKeyColumns * sheet_likeness::kKeyColumns;
    const auto keys = [](const Sheet* s) {
      return std::min<std::uint64_t>(s->grid.cell_count(), sheet_likeness::kMaxKeys);
    };
    return kPerComparison + 2 * kMerges * (keys(a) + keys(b));
  };
  // A workbook of thousands of sheets, all renamed, would compare every sheet with every other:
  // pairs are compared nearest in workbook order first, each pair looked at costing a unit and
  // each comparison what it merges, until kCompareUnits are spent.
  constexpr std::uint64_t kCompareUnits = std::uint64_t{1} << 27;
  WorkBudget budget(kCompareUnits, nullptr);
  std::vector<std::pair<std::size_t, std::size_t>> compared;
  const auto old_count = static_cast<std::int64_t>(old_left.size()),
             new_count = static_cast<std::int64_t>(new_left.size());
  const auto look_at = [&](std::int64_t offset) {
    for (std::int64_t i = std::max<std::int64_t>(0, -offset); i < std::min(old_count, new_count - offset); ++i) {
      const Sheet* a = old_left[static_cast<std::size_t>(i)];
      const Sheet* b = new_left[static_cast<std::size_t>(i + offset)];
      if (!budget.spend(comparable(a, b) ? compare_cost(a, b) : 1)) return false;
      if (comparable(a, b)) compared.emplace_back(static_cast<std::size_t>(i), static_cast<std::size_t>(i + offset));
    }
    return true;
  };
  for (std::int64_t k = 0; k < std::max(old_count, new_count); ++k)
    if (!look_at(k) || (k > 0 && !look_at(-k))) break;
  if (compared.empty()) return;

  // Only sheets in a comparison are summed up, each once.
  std::vector<const Sheet*> summed;
  constexpr std::size_t kNotSummed = SIZE_MAX;
  std::vector<std::size_t> old_at(old_left.size(), kNotSummed), new_at(new_left.size(), kNotSummed);
  for (const auto& [i, j] : compared) {
    if (old_at[i] == kNotSummed) old_at[i] = summed.size(), summed.push_back(old_left[i]);
    if (new_at[j] == kNotSummed) new_at[j] = summed.size(), summed.push_back(new_left[j]);
  }
  const std::vector<sheet_likeness::Summary> summaries = parallel::map_indexed<sheet_likeness::Summary>(
      summed.size(), [&](std::size_t k) { return sheet_likeness::summarize(summed[k]->grid); });

  struct Candidate {
    std::size_t old_index, new_index;
    sheet_likeness::Likeness likeness;
    bool same_id;
  };
  std::vector<Candidate> candidates;
  for (const auto& [i, j] : compared) {
    const sheet_likeness::Likeness l = sheet_likeness::likeness(summaries[old_at[i]], summaries[new_at[j]]);
    if (l.agrees()) candidates.push_back({i, j, l, shared_id(*old_left[i], *new_left[j]).has_value()});
  }
  std::ranges::sort(candidates, [](const Candidate& a, const Candidate& b) {
    if (b.likeness < a.likeness) return true;
    if (a.likeness < b.likeness) return false;
    return std::tuple(!a.same_id, a.old_index, a.new_index) < std::tuple(!b.same_id, b.old_index, b.new_index);
  });
  for (const Candidate& c : candidates) {
    const Sheet* a = old_left[c.old_index];
    const Sheet* b = new_left[c.new_index];
    if (matched.contains(a) || matched.contains(b)) continue;
    matched.insert(a);
    matched.insert(b);
    pairs.push_back({lowered_name(pool, *b), shared_id(*a, *b), a, b, PairedBy::Content, b->kind});
  }
}

// Whether sheet ids still follow their sheets after the pairs by name and content: they do not
// once a sheet's id is carried on the other side by a sheet that is not its partner. That is the
// mark of a program that numbers ids by position (a sheet deleted or moved hands its id to
// another), and a program that keeps ids hands none over, whatever was renamed or rewritten.
bool ids_follow_sheets(std::span<const SheetPair> pairs, const IdMap& old_ids, const IdMap& new_ids) {
  const auto handed_over = [](const Sheet& from, const IdMap& other_side, const Sheet& partner) {
    const Sheet* holder = from.sheet_id ? find_in(other_side, std::pair{*from.sheet_id, from.kind}) : nullptr;
    return holder != nullptr && holder != &partner;
  };
  return std::ranges::none_of(pairs, [&](const SheetPair& p) {
    return p.old_sheet != nullptr && p.new_sheet != nullptr &&
           (handed_over(*p.old_sheet, new_ids, *p.new_sheet) || handed_over(*p.new_sheet, old_ids, *p.old_sheet));
  });
}

// A shared id pairs two sheets that neither names nor contents paired: nothing else pairs them,
// so a sheet renamed and rewritten whole stays one sheet, as the program that kept its id says.
// Sheets with cells need the ids to follow their sheets, though: where the pairs already made show
// ids handed from one sheet to another, an id shared by two sheets whose contents did not agree
// names a place in the workbook, not a sheet, and their contents are the evidence against the
// pair. Sheets without cells have no content to tell by, so the id alone pairs them either way.
// An id carried by several sheets of one workbook pairs nothing; a sheet that found no partner is
// removed or added under its name.
void pair_by_id(const IdMap& old_ids, const IdMap& new_ids, const StringPool& pool, Matched& matched,
                std::vector<SheetPair>& pairs) {
  const bool trusted = ids_follow_sheets(pairs, old_ids, new_ids);
  for (const auto& [key, old_sheet] : old_ids) {
    const Sheet* a = unmatched(old_sheet, matched);
    const Sheet* b = unmatched(find_in(new_ids, key), matched);
    if (a == nullptr || b == nullptr) continue;
    if (!trusted && (a->grid.cell_count() != 0 || b->grid.cell_count() != 0)) continue;
    matched.insert(a);
    matched.insert(b);
    pairs.push_back({lowered_name(pool, *b), key.first, a, b, PairedBy::Id, key.second});
  }
}

// Whatever is still unmatched is removed or added. Only the sheets of the identity maps take
// part: the earlier sheet of a duplicate identity drops out unless its content or id paired it.
void pair_remaining(const IdentityMap& old_identities, const IdentityMap& new_identities, const StringPool& pool,
                    const Matched& matched, std::vector<SheetPair>& pairs) {
  for (const Identity& identity : keys_of_both(old_identities, new_identities)) {
    const Sheet* a = unmatched(find_in(old_identities, identity), matched);
    const Sheet* b = unmatched(find_in(new_identities, identity), matched);
    if (a == nullptr && b == nullptr) continue;
    pairs.push_back({lowered_name(pool, b ? *b : *a), std::nullopt, a, b, PairedBy::Nothing, identity.second});
  }
}

DiffReport report_from(const StringPool& pool, std::vector<DiffOp> ops, const DiffSummary& summary) {
  DiffReport report;
  report.strings.assign(pool.strings().begin(), pool.strings().end());
  report.ops = std::move(ops);
  report.warnings = summary.warnings;
  report.complete = summary.complete;
  report.stopped_by_limit = summary.stopped_by_limit;
  return report;
}

std::expected<DiffReport, DiffError> collect(const Workbook& old_workbook, const Workbook& new_workbook,
                                             const StringPool& pool, const DiffConfig& config,
                                             ProgressCallback* progress, formula_carry::SheetPairings* pairings) {
  VecSink sink;
  auto summary = diff_workbooks_to_sink(old_workbook, new_workbook, pool, config, sink, progress, pairings);
  if (!summary) return std::unexpected(summary.error());
  return report_from(pool, std::move(sink.ops), *summary);
}

// Who reads whom across a workbook, found in one walk of every formula that names a sheet and of
// every name and chart: the sheets each pair's formulas read (their pairs' indices, ascending); for
// each pair the cells of other pairs that read it (by reader, then row and column) and the names and
// chart series that do, by which its moves' readings are weighed; and the references into it from
// outside (old and new texts of the other sheets' formulas at one place, of the names and of the
// charts), at most kMaxOutside a sheet, by which its structure is weighed. Texts are the pool's and
// the workbooks': borrowed.
struct Readers {
  static constexpr std::size_t kMaxOutside = 256;
  std::vector<std::vector<std::size_t>> reads;
  // Per pair, the cells that read it and their pairs (side by side, by pair, then row and column).
  std::vector<std::vector<CellAddress>> cells;
  std::vector<std::vector<std::uint32_t>> cell_pairs;
  std::vector<std::vector<move_readings::ObjectRef>> objects;
  std::vector<std::vector<std::pair<std::string_view, std::string_view>>> outside;
  bool walked = true;  // false when the deadline cut the walk short: then nothing is known

  // The cells of pair `reader` that read pair `k`.
  std::span<const CellAddress> cells_of(std::size_t k, std::size_t reader) const {
    if (k >= cells.size()) return {};
    const std::vector<std::uint32_t>& by = cell_pairs[k];
    const auto [lo, hi] = std::equal_range(by.begin(), by.end(), static_cast<std::uint32_t>(reader));
    return std::span<const CellAddress>(cells[k]).subspan(static_cast<std::size_t>(lo - by.begin()),
                                                          static_cast<std::size_t>(hi - lo));
  }
};

Readers readers_of(std::span<const SheetPair> pairs, const std::map<std::string, std::size_t, std::less<>>& by_old_name,
                   const Workbook& old_workbook, const Workbook& new_workbook, const StringPool& pool,
                   const Deadline* deadline) {
  Readers out;
  out.reads.resize(pairs.size());
  out.cells.resize(pairs.size());
  out.cell_pairs.resize(pairs.size());
  out.objects.resize(pairs.size());
  out.outside.resize(pairs.size());
  std::vector<std::string> names;
  std::vector<std::size_t> named;
  // Every formula's names are looked up: by hash, not by walking the ordered map's strings.
  std::unordered_map<std::string_view, std::size_t> by_name;
  by_name.reserve(by_old_name.size());
  for (const auto& [name, k] : by_old_name) by_name.emplace(name, k);
  // The pairs a text names, into `named` (ascending, once each).
  const auto pairs_named = [&](std::string_view text) {
    named.clear();
    if (text.find('!') == std::string_view::npos) return;
    names.clear();
    formula_carry::append_named_sheets(text, names);
    for (const std::string& name : names)
      if (const auto it = by_name.find(name); it != by_name.end()) named.push_back(it->second);
    std::ranges::sort(named);
    named.erase(std::unique(named.begin(), named.end()), named.end());
  };
  const auto add_outside = [&](std::size_t k, std::string_view old_text, std::string_view new_text) {
    if (out.outside[k].size() < Readers::kMaxOutside) out.outside[k].emplace_back(old_text, new_text);
  };
  for (std::size_t j = 0; j < pairs.size(); ++j) {
    if (pairs[j].old_sheet == nullptr || pairs[j].new_sheet == nullptr) continue;
    const Grid& new_grid = pairs[j].new_sheet->grid;
    std::vector<std::uint8_t> seen;
    const bool walked = pairs[j].old_sheet->grid.for_each_cell(
        [&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
          const std::optional<StringId> f = cell.formula();
          if (!f) return;
          const std::string_view text = pool.resolve(*f);
          pairs_named(text);
          if (named.empty()) return;
          const Cell* now = new_grid.get(r, c);
          const std::optional<StringId> g = now != nullptr ? now->formula() : std::nullopt;
          for (const std::size_t k : named) {
            if (k == j) continue;
            if (seen.empty()) seen.assign(pairs.size(), 0);
            seen[k] = 1;
            out.cells[k].push_back(CellAddress{r, c});
            out.cell_pairs[k].push_back(static_cast<std::uint32_t>(j));
            if (g) add_outside(k, text, pool.resolve(*g));
          }
        },
        deadline);
    if (!walked) {
      out.walked = false;
      return out;
    }
    for (std::size_t k = 0; k < seen.size(); ++k)
      if (seen[k]) out.reads[j].push_back(k);
  }
  // Names by their names, charts by their sheet's and their own (a rename loses them, nothing
  // more): the new side's sorted by key and looked up.
  using Key = std::pair<StringId, StringId>;
  std::vector<std::pair<Key, std::size_t>> keyed;
  const auto partner = [&](Key key) -> std::optional<std::size_t> {
    const auto it = std::lower_bound(keyed.begin(), keyed.end(), std::pair{key, std::size_t{0}});
    if (it == keyed.end() || it->first != key) return std::nullopt;
    return it->second;
  };
  for (std::size_t k = 0; k < new_workbook.named_ranges.size(); ++k)
    keyed.push_back({{new_workbook.named_ranges[k].name, 0}, k});
  std::ranges::sort(keyed);
  for (std::size_t i = 0; i < old_workbook.named_ranges.size(); ++i) {
    const NamedRange& a = old_workbook.named_ranges[i];
    if (const auto b = partner({a.name, 0})) {
      const std::string_view old_text = pool.resolve(a.refers_to);
      pairs_named(old_text);
      for (const std::size_t k : named) {
        add_outside(k, old_text, pool.resolve(new_workbook.named_ranges[*b].refers_to));
        out.objects[k].push_back({false, static_cast<std::uint32_t>(i), 0, static_cast<std::uint32_t>(*b)});
      }
    }
  }
  keyed.clear();
  for (std::size_t k = 0; k < new_workbook.charts.size(); ++k)
    keyed.push_back({{new_workbook.charts[k].sheet, new_workbook.charts[k].name}, k});
  std::ranges::sort(keyed);
  for (std::size_t i = 0; i < old_workbook.charts.size(); ++i) {
    const ChartObject& a = old_workbook.charts[i];
    const auto b = partner({a.sheet, a.name});
    if (!b || new_workbook.charts[*b].formulas.size() != a.formulas.size()) continue;
    for (std::size_t f = 0; f < a.formulas.size(); ++f) {
      pairs_named(a.formulas[f]);
      for (const std::size_t k : named) {
        add_outside(k, a.formulas[f], new_workbook.charts[*b].formulas[f]);
        out.objects[k].push_back(
            {true, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(f), static_cast<std::uint32_t>(*b)});
      }
    }
  }
  return out;
}

// The sheet pairs of a workbook diff planned, and their moves read, in the order the judging of
// formulas needs: a pair is prepared once the sheets its formulas read are (their moves read as
// far as their own formulas tell, so that its formulas pair its rows carried through them; a move
// not read yet carries none, as a sort rewrites none), and then its own moves are read by its own
// formulas; a pair's moves are settled before the first formula that reads them is judged, once
// every sheet that reads it is paired, by all that reads them: the same readings whatever the
// sheets' names. Sheets that read each other in a loop are prepared in the order met, the later
// one paired by what it holds.
class Planner {
 public:
  Planner(std::span<const SheetPair> pairs, const Workbook& old_workbook, const Workbook& new_workbook,
          const StringPool& pool, const DiffConfig& config, const formula_carry::SheetRenames& renames,
          formula_carry::SheetPairings& pairings, HardeningController& controller, DiffSink& sink,
          std::uint64_t& op_count, std::vector<std::string>& warnings, FormulaCache& formula_cache)
      : pairs_(pairs),
        old_workbook_(old_workbook),
        new_workbook_(new_workbook),
        pool_(pool),
        config_(config),
        renames_(renames),
        pairings_(pairings),
        controller_(controller),
        sink_(sink),
        op_count_(op_count),
        warnings_(warnings),
        formula_cache_(formula_cache),
        plans_(pairs.size()),
        judged_(pairs.size(), 0),
        prepared_(pairs.size(), 0),
        settled_(pairs.size(), 0),
        weighing_(pairs.size()),
        read_from_(pairs.size()) {
    for (std::size_t k = 0; k < pairs.size(); ++k)
      if (both(k)) by_old_name_.emplace(lowered_name(pool, *pairs[k].old_sheet), k);
    // Who reads whom, where a sheet may be read from outside it.
    const bool read_across =
        by_old_name_.size() > 1 || !old_workbook.named_ranges.empty() || !old_workbook.charts.empty();
    if (read_across)
      readers_ = readers_of(pairs, by_old_name_, old_workbook, new_workbook, pool, &controller.deadline());
    for (std::size_t j = 0; j < readers_.reads.size(); ++j)
      for (const std::size_t k : readers_.reads[j]) read_from_[k].push_back(j);
  }

  bool both(std::size_t k) const { return pairs_[k].old_sheet != nullptr && pairs_[k].new_sheet != nullptr; }
  // The pair of the old sheet `name_lower`, if it has a partner.
  std::optional<std::size_t> pair_of(std::string_view name_lower) const {
    const auto it = by_old_name_.find(name_lower);
    return it == by_old_name_.end() ? std::nullopt : std::optional<std::size_t>(it->second);
  }
  // The pairs pair `k`'s formulas read, ascending.
  std::span<const std::size_t> read_by(std::size_t k) const {
    return k < readers_.reads.size() ? std::span<const std::size_t>(readers_.reads[k]) : std::span<const std::size_t>{};
  }
  // The pairs that names or charts read, ascending.
  std::vector<std::size_t> read_by_objects() const {
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < readers_.objects.size(); ++k)
      if (!readers_.objects[k].empty()) out.push_back(k);
    return out;
  }

  EmitContext context(std::size_t k) {
    const SheetPair& pair = pairs_[k];
    const formula_carry::SheetNames names{pool_.resolve(pair.old_sheet->name), pool_.resolve(pair.new_sheet->name),
                                          &renames_, &pairings_};
    return EmitContext{pool_, config_, formula_cache_, sink_, op_count_, warnings_, controller_, pair.new_sheet->name,
                       names, nullptr};
  }

  // Pair `k` compared as `plan` says, found elsewhere (database mode's keyed comparison).
  void set_plan(std::size_t k, std::unique_ptr<grid_diff::SheetPlan> plan) {
    plans_[k] = std::move(plan);
    grid_diff::add_pairing(*plans_[k], pool_.resolve(pairs_[k].old_sheet->name), pairings_);
    judged_[k] = !controller_.deadline().passed();
    prepared_[k] = 1;
    decide(k, false);
  }

  void prepare(std::size_t k) {
    if (prepared_[k] != 0 || !both(k)) return;
    prepared_[k] = 1;
    for (const std::size_t j : read_by(k))
      if (j != k) prepare(j);
    plan(k);
    decide(k, false);
    // Planned ahead of its turn for a sheet that reads it, or that it is read by: it waits for its
    // readers to be paired, holding no views (a Summary over hundreds of sheets holds all of them).
    if (k != turn_ && plans_[k]) grid_diff::release_views(*plans_[k]);
  }

  // The pair told now: those planned before their turn free their views until it comes.
  void set_turn(std::size_t k) { turn_ = k; }

  void settle(std::size_t k) {
    if (settled_[k] != 0 || !both(k)) return;
    settled_[k] = 1;
    for (const std::size_t j : read_from_[k]) prepare(j);
    if (plans_[k]) decide(k, true);
  }

  std::unique_ptr<grid_diff::SheetPlan> take(std::size_t k) {
    weighing_[k] = {};
    return std::move(plans_[k]);
  }

  // The pairs whose pairing was not found before the deadline: references into them cannot be
  // judged.
  void mark_unjudged() {
    for (std::size_t j = 0; j < pairs_.size(); ++j)
      if (!judged_[j] && both(j)) pairings_.mark_unjudged(pool_.resolve(pairs_[j].old_sheet->name));
  }

 private:
  void plan(std::size_t k) {
    const SheetPair& pair = pairs_[k];
    EmitContext ctx = context(k);
    if (k < readers_.outside.size()) ctx.external = readers_.outside[k];
    plans_[k] = grid_diff::plan_grids(ctx, pair.old_sheet->grid, pair.new_sheet->grid);
    grid_diff::add_pairing(*plans_[k], pool_.resolve(pair.old_sheet->name), pairings_);
    judged_[k] = !controller_.deadline().passed();
  }

  move_readings::SheetCells cells_of(std::size_t k) {
    const grid_diff::SheetPlan& p = *plans_[k];
    const SheetStructure* s = p.road == grid_diff::Road::Structure && p.structure ? &*p.structure : nullptr;
    return move_readings::SheetCells{p.old_grid, p.new_grid, s, context(k).names};
  }

  // How the moves of the old sheet of pair `k` read (move_readings), then its blocks that may be
  // either with the lines read so: by its own formulas alone (`all` false; a move they leave
  // between readings is read by the first for now), or, the votes of its own formulas kept, by the
  // formulas of the sheets planned that read it and by its names and charts as well.
  void decide(std::size_t k, bool all) {
    const std::string name = lowered_name(pool_, *pairs_[k].old_sheet);
    const move_readings::SheetCells own = cells_of(k);
    for (const move_readings::Question question : {move_readings::Question::Lines, move_readings::Question::Blocks}) {
      Weighing& w = weighing_[k][question == move_readings::Question::Lines ? 0 : 1];
      if (!w.ballot) {
        w.ballot.emplace(pairings_, name, question);
        // The moves of rows that stand as a sort leaves them.
        const std::optional<formula_carry::SheetLines> lines = pairings_.find(name);
        if (lines && question == move_readings::Question::Lines)
          for (std::uint32_t m = 1; m <= lines->rows->move_count(); ++m)
            if (!lines->rows->settled(m) && move_readings::stands_sorted(own, *lines->rows, m, pool_))
              w.ballot->lean_sorted(m);
      } else {
        w.ballot->refresh(pairings_);
      }
      move_readings::Ballot& ballot = *w.ballot;
      if (!ballot.open()) continue;
      WorkBudget budget(move_readings::kBudgetBytes, &controller_.deadline());
      if (!w.own_counted) {
        move_readings::weigh_cells(own, pool_, ballot, budget);
        w.own_counted = true;
      }
      if (all) {
        for (const std::size_t j : read_from_[k])
          if (plans_[j]) move_readings::weigh_cells_at(cells_of(j), pool_, readers_.cells_of(k, j), ballot, budget);
        if (k < readers_.objects.size())
          move_readings::weigh_objects(old_workbook_, new_workbook_, pool_, {{}, {}, &renames_, &pairings_},
                                       readers_.objects[k], ballot, budget);
      }
      ballot.decide(pairings_, all);
    }
  }

  // A pair's ballots, the votes of its own formulas counted once for both stages.
  struct Weighing {
    std::optional<move_readings::Ballot> ballot;
    bool own_counted = false;
  };

  std::span<const SheetPair> pairs_;
  const Workbook& old_workbook_;
  const Workbook& new_workbook_;
  const StringPool& pool_;
  const DiffConfig& config_;
  const formula_carry::SheetRenames& renames_;
  formula_carry::SheetPairings& pairings_;
  HardeningController& controller_;
  DiffSink& sink_;
  std::uint64_t& op_count_;
  std::vector<std::string>& warnings_;
  FormulaCache& formula_cache_;
  std::map<std::string, std::size_t, std::less<>> by_old_name_;
  Readers readers_;
  std::vector<std::unique_ptr<grid_diff::SheetPlan>> plans_;
  std::vector<std::uint8_t> judged_, prepared_, settled_;
  std::size_t turn_ = SIZE_MAX;
  std::vector<std::array<Weighing, 2>> weighing_;  // per pair: its moves' lines, its blocks
  std::vector<std::vector<std::size_t>> read_from_;  // the pairs whose formulas read each pair
};

DiffReport report_or_warning(const StringPool& pool, std::expected<DiffReport, DiffError> result) {
  if (result) return std::move(*result);
  DiffReport report;
  report.strings.assign(pool.strings().begin(), pool.strings().end());
  report.add_warning(result.error().display());
  return report;
}

}  // namespace

std::vector<SheetPair> pair_sheets(const Workbook& old_workbook, const Workbook& new_workbook, const StringPool& pool,
                                   std::vector<std::string>& warnings) {
  const IdentityMap old_identities = identities(old_workbook, pool, "old", warnings);
  const IdentityMap new_identities = identities(new_workbook, pool, "new", warnings);
  const IdMap old_ids = unique_ids(old_workbook, "old", warnings);
  const IdMap new_ids = unique_ids(new_workbook, "new", warnings);

  std::vector<SheetPair> pairs;
  Matched matched;
  pair_by_identity(old_identities, new_identities, pool, matched, pairs);
  pair_by_content(leftovers(old_workbook, old_identities, old_ids, pool, matched),
                  leftovers(new_workbook, new_identities, new_ids, pool, matched), pool, matched, pairs);
  pair_by_id(old_ids, new_ids, pool, matched, pairs);
  pair_remaining(old_identities, new_identities, pool, matched, pairs);

  // Kinds order as their values (Worksheet, Chart, Macro, Other), then pairs that tell a rename
  // before pairs by name and single sheets; workbook positions settle the rest (two sheets of one
  // identity), so no order is left to the sort.
  const auto position = [](const Sheet* sheet, const Workbook& workbook) {
    return sheet == nullptr ? workbook.sheets.size() : static_cast<std::size_t>(sheet - workbook.sheets.data());
  };
  const auto rank = [&](const SheetPair& p) {
    return std::tuple(std::string_view(p.key), static_cast<std::uint8_t>(p.kind),
                      static_cast<std::uint8_t>(p.paired_by), p.sheet_id.value_or(0),
                      position(p.old_sheet, old_workbook), position(p.new_sheet, new_workbook));
  };
  std::ranges::sort(pairs, [&](const SheetPair& a, const SheetPair& b) { return rank(a) < rank(b); });
  return pairs;
}

formula_carry::SheetRenames sheet_renames(std::span<const SheetPair> pairs, const StringPool& pool) {
  formula_carry::SheetRenames renames;
  for (const SheetPair& p : pairs)
    if (p.old_sheet != nullptr && p.new_sheet != nullptr && p.old_sheet->name != p.new_sheet->name)
      renames.add(pool.resolve(p.old_sheet->name), pool.resolve(p.new_sheet->name));
  // The old sheets in their workbook's order (they lie in one list), those without a partner
  // removed.
  std::vector<const SheetPair*> old_sheets;
  for (const SheetPair& p : pairs)
    if (p.old_sheet != nullptr) old_sheets.push_back(&p);
  std::ranges::sort(old_sheets, std::less<>{}, [](const SheetPair* p) { return p->old_sheet; });
  for (const SheetPair* p : old_sheets) renames.add_sheet(pool.resolve(p->old_sheet->name), p->new_sheet == nullptr);
  return renames;
}

std::expected<DiffSummary, DiffError> diff_workbooks_to_sink(const Workbook& old_workbook, const Workbook& new_workbook,
                                                             const StringPool& pool, const DiffConfig& config,
                                                             DiffSink& sink, ProgressCallback* progress,
                                                             formula_carry::SheetPairings* pairings_out) {
  HardeningController controller(config, progress);
  std::vector<std::string> warnings;
  FormulaCache formula_cache;
  std::uint64_t op_count = 0;
  const auto summary = [&] {
    DiffSummary s;
    s.warnings = warnings;
    s.op_count = op_count;
    s.complete = warnings.empty();
    s.stopped_by_limit = controller.limit_reached();
    return s;
  };

  controller.progress("parse", 0.0f);
  if (auto e = sink.begin(pool.strings()); !e) return std::unexpected(e.error());
  formula_carry::SheetPairings own_pairings;
  formula_carry::SheetPairings& pairings = pairings_out != nullptr ? *pairings_out : own_pairings;
  if (controller.check_timeout(warnings)) {
    pairings.mark_unjudged_all();
    return summary();
  }
  const std::vector<SheetPair> pairs = pair_sheets(old_workbook, new_workbook, pool, warnings);
  const formula_carry::SheetRenames renames = sheet_renames(pairs, pool);
  controller.progress("parse", 1.0f);

  // Sheet-level operations bypass the operation limit but count toward it.
  const auto emit_sheet_op = [&](DiffOp op) -> std::expected<void, DiffError> {
    if (auto e = sink.emit(std::move(op)); !e) return e;
    op_count = saturating::add(op_count, std::uint64_t{1});
    return {};
  };
  Planner planner(pairs, old_workbook, new_workbook, pool, config, renames, pairings, controller, sink, op_count,
                  warnings, formula_cache);
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const SheetPair& pair = pairs[k];
    if (controller.check_timeout(warnings)) break;
    if (pair.old_sheet != nullptr && pair.new_sheet != nullptr) {
      const Sheet& a = *pair.old_sheet;
      const Sheet& b = *pair.new_sheet;
      planner.set_turn(k);
      planner.prepare(k);
      planner.settle(k);
      for (const std::size_t j : planner.read_by(k)) planner.settle(j);
      // Any change of the name is a rename, one of letter case alone too; the sheet's operations
      // name it as it is now.
      if (a.name != b.name) {
        if (auto e = emit_sheet_op(DiffOp::SheetRenamed{b.name, a.name, b.name}); !e) return std::unexpected(e.error());
      }
      EmitContext ctx = planner.context(k);
      const std::unique_ptr<grid_diff::SheetPlan> done = planner.take(k);
      if (auto e = grid_diff::emit_plan(ctx, *done); !e) return std::unexpected(e.error());
      if (controller.aborted()) break;
    } else if (pair.old_sheet != nullptr) {
      if (auto e = emit_sheet_op(DiffOp::SheetRemoved{pair.old_sheet->name}); !e) return std::unexpected(e.error());
    } else {
      if (auto e = emit_sheet_op(DiffOp::SheetAdded{pair.new_sheet->name}); !e) return std::unexpected(e.error());
    }
  }
  planner.mark_unjudged();
  return summary();
}

formula_carry::SheetPairings pairings_read_by_objects(const Workbook& old_workbook, const Workbook& new_workbook,
                                                      const StringPool& pool, const DiffConfig& config,
                                                      HardeningController& controller, const KeyedSheet* keyed) {
  formula_carry::SheetPairings pairings;
  if (old_workbook.named_ranges.empty() && old_workbook.charts.empty()) return pairings;
  std::vector<std::string> warnings;
  const std::vector<SheetPair> pairs = pair_sheets(old_workbook, new_workbook, pool, warnings);
  const formula_carry::SheetRenames renames = sheet_renames(pairs, pool);
  VecSink unused;
  FormulaCache formula_cache;
  std::uint64_t op_count = 0;
  Planner planner(pairs, old_workbook, new_workbook, pool, config, renames, pairings, controller, unused, op_count,
                  warnings, formula_cache);
  std::vector<std::size_t> wanted = planner.read_by_objects();
  // The keyed sheet pairs as its keys said: no second comparison of it.
  if (keyed != nullptr)
    if (const std::optional<std::size_t> k = planner.pair_of(unicode_case::lowered(keyed->old_name))) {
      const SheetPair& pair = pairs[*k];
      auto plan = std::make_unique<grid_diff::SheetPlan>();
      plan->road = grid_diff::Road::Structure;
      plan->old_grid = &pair.old_sheet->grid;
      plan->new_grid = &pair.new_sheet->grid;
      SheetStructure s;
      s.rows = axis_pairing::pairing_of(plan->old_grid->nrows, plan->new_grid->nrows, keyed->rows);
      s.cols = axis_pairing::pairing_of(plan->old_grid->ncols, plan->new_grid->ncols, keyed->cols);
      plan->structure = std::move(s);
      planner.set_plan(*k, std::move(plan));
    }
  for (const std::size_t k : wanted) planner.prepare(k);
  for (const std::size_t k : wanted) planner.settle(k);
  planner.mark_unjudged();
  return pairings;
}

std::expected<DiffReport, DiffError> try_diff_workbooks(const Workbook& old_workbook, const Workbook& new_workbook,
                                                        const StringPool& pool, const DiffConfig& config,
                                                        formula_carry::SheetPairings* pairings) {
  return collect(old_workbook, new_workbook, pool, config, nullptr, pairings);
}

std::expected<DiffReport, DiffError> try_diff_workbooks_with_progress(const Workbook& old_workbook,
                                                                      const Workbook& new_workbook,
                                                                      const StringPool& pool, const DiffConfig& config,
                                                                      ProgressCallback& progress,
                                                                      formula_carry::SheetPairings* pairings) {
  return collect(old_workbook, new_workbook, pool, config, &progress, pairings);
}

DiffReport diff_workbooks(const Workbook& old_workbook, const Workbook& new_workbook, const StringPool& pool,
                          const DiffConfig& config, formula_carry::SheetPairings* pairings) {
  return report_or_warning(pool, try_diff_workbooks(old_workbook, new_workbook, pool, config, pairings));
}

DiffReport diff_workbooks_with_progress(const Workbook& old_workbook, const Workbook& new_workbook,
                                        const StringPool& pool, const DiffConfig& config, ProgressCallback& progress,
                                        formula_carry::SheetPairings* pairings) {
  return report_or_warning(
      pool, try_diff_workbooks_with_progress(old_workbook, new_workbook, pool, config, progress, pairings));
}

}  // namespace quorvane::engine::workbook_diff
