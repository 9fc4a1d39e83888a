#include "core/src/engine/workbook_diff.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "core/src/engine/grid_diff.hpp"
#include "core/src/engine/hardening.hpp"
#include "core/src/formula.hpp"
#include "core/src/support/saturating.hpp"
#include "core/src/support/unicode_case.hpp"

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
    pairs.push_back({lowered_name(pool, *b), std::nullopt, a, b, false, identity.second});
  }
}

// Among the sheets left, a shared id tells a rename. A sheet whose id finds no partner stays
// unmatched, so it still gets its chance by name.
void pair_by_id(const IdMap& old_ids, const IdMap& new_ids, const StringPool& pool, Matched& matched,
                std::vector<SheetPair>& pairs) {
  for (const auto& [key, old_sheet] : old_ids) {
    const Sheet* a = unmatched(old_sheet, matched);
    const Sheet* b = unmatched(find_in(new_ids, key), matched);
    if (a == nullptr || b == nullptr) continue;
    matched.insert(a);
    matched.insert(b);
    pairs.push_back({lowered_name(pool, *b), key.first, a, b, true, key.second});
  }
}

// Whatever is still unmatched is removed or added. Only the sheets of the identity maps take
// part: the earlier sheet of a duplicate identity drops out unless its id paired it.
void pair_remaining(const IdentityMap& old_identities, const IdentityMap& new_identities, const StringPool& pool,
                    const Matched& matched, std::vector<SheetPair>& pairs) {
  for (const Identity& identity : keys_of_both(old_identities, new_identities)) {
    const Sheet* a = unmatched(find_in(old_identities, identity), matched);
    const Sheet* b = unmatched(find_in(new_identities, identity), matched);
    if (a == nullptr && b == nullptr) continue;
    pairs.push_back({lowered_name(pool, b ? *b : *a), std::nullopt, a, b, false, identity.second});
  }
}

bool pair_order(const SheetPair& a, const SheetPair& b) {
  // Kinds order as their values: Worksheet, Chart, Macro, Other. Pairs by id come first.
  return std::tuple(std::string_view(a.key), static_cast<std::uint8_t>(a.kind), !a.matched_by_id,
                    a.sheet_id.value_or(0)) < std::tuple(std::string_view(b.key), static_cast<std::uint8_t>(b.kind),
                                                         !b.matched_by_id, b.sheet_id.value_or(0));
}

DiffReport report_from(const StringPool& pool, std::vector<DiffOp> ops, const DiffSummary& summary) {
  DiffReport report;
  report.strings.assign(pool.strings().begin(), pool.strings().end());
  report.ops = std::move(ops);
  report.warnings = summary.warnings;
  report.complete = summary.complete;
  return report;
}

std::expected<DiffReport, DiffError> collect(const Workbook& old_workbook, const Workbook& new_workbook,
                                             const StringPool& pool, const DiffConfig& config,
                                             ProgressCallback* progress) {
  VecSink sink;
  auto summary = diff_workbooks_to_sink(old_workbook, new_workbook, pool, config, sink, progress);
  if (!summary) return std::unexpected(summary.error());
  return report_from(pool, std::move(sink.ops), *summary);
}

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
  pair_by_id(old_ids, new_ids, pool, matched, pairs);
  pair_remaining(old_identities, new_identities, pool, matched, pairs);
  std::sort(pairs.begin(), pairs.end(), pair_order);
  return pairs;
}

std::expected<DiffSummary, DiffError> diff_workbooks_to_sink(const Workbook& old_workbook, const Workbook& new_workbook,
                                                             const StringPool& pool, const DiffConfig& config,
                                                             DiffSink& sink, ProgressCallback* progress) {
  HardeningController controller(config, progress);
  std::vector<std::string> warnings;
  FormulaCache formula_cache;
  std::uint64_t op_count = 0;
  const auto summary = [&] {
    DiffSummary s;
    s.warnings = warnings;
    s.op_count = op_count;
    s.complete = warnings.empty();
    return s;
  };

  controller.progress("parse", 0.0f);
  if (auto e = sink.begin(pool.strings()); !e) return std::unexpected(e.error());
  if (controller.check_timeout(warnings)) return summary();
  const std::vector<SheetPair> pairs = pair_sheets(old_workbook, new_workbook, pool, warnings);
  controller.progress("parse", 1.0f);

  // Sheet-level operations bypass the operation limit but count toward it.
  const auto emit_sheet_op = [&](DiffOp op) -> std::expected<void, DiffError> {
    if (auto e = sink.emit(std::move(op)); !e) return e;
    op_count = saturating::add(op_count, std::uint64_t{1});
    return {};
  };
  for (const SheetPair& pair : pairs) {
    if (controller.check_timeout(warnings)) break;
    if (pair.old_sheet != nullptr && pair.new_sheet != nullptr) {
      const Sheet& a = *pair.old_sheet;
      const Sheet& b = *pair.new_sheet;
      // Any change of the name is a rename, one of letter case alone too; the sheet's operations
      // name it as it is now.
      if (a.name != b.name) {
        if (auto e = emit_sheet_op(DiffOp::SheetRenamed{b.name, a.name, b.name}); !e) return std::unexpected(e.error());
      }
      if (auto e = grid_diff::diff_grids(b.name, a.grid, b.grid, config, pool, sink, op_count, warnings, formula_cache,
                                         controller);
          !e)
        return std::unexpected(e.error());
      if (controller.aborted()) break;
    } else if (pair.old_sheet != nullptr) {
      if (auto e = emit_sheet_op(DiffOp::SheetRemoved{pair.old_sheet->name}); !e) return std::unexpected(e.error());
    } else {
      if (auto e = emit_sheet_op(DiffOp::SheetAdded{pair.new_sheet->name}); !e) return std::unexpected(e.error());
    }
  }
  return summary();
}

std::expected<DiffReport, DiffError> try_diff_workbooks(const Workbook& old_workbook, const Workbook& new_workbook,
                                                        const StringPool& pool, const DiffConfig& config) {
  return collect(old_workbook, new_workbook, pool, config, nullptr);
}

std::expected<DiffReport, DiffError> try_diff_workbooks_with_progress(const Workbook& old_workbook,
                                                                      const Workbook& new_workbook,
                                                                      const StringPool& pool, const DiffConfig& config,
                                                                      ProgressCallback& progress) {
  return collect(old_workbook, new_workbook, pool, config, &progress);
}

DiffReport diff_workbooks(const Workbook& old_workbook, const Workbook& new_workbook, const StringPool& pool,
                          const DiffConfig& config) {
  return report_or_warning(pool, try_diff_workbooks(old_workbook, new_workbook, pool, config));
}

DiffReport diff_workbooks_with_progress(const Workbook& old_workbook, const Workbook& new_workbook,
                                        const StringPool& pool, const DiffConfig& config, ProgressCallback& progress) {
  return report_or_warning(pool, try_diff_workbooks_with_progress(old_workbook, new_workbook, pool, config, progress));
}

}  // namespace quorvane::engine::workbook_diff
