// The package diff entry points declared in package.hpp: collecting and streaming diffs of two
// workbooks or two Power BI files, the database-mode diff of one sheet pair, the sheet lookup of
// database mode and the permission-binding warnings. Opening is in package.cpp.
#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "core/src/database_alignment.hpp"
#include "core/src/engine/grid_diff.hpp"
#include "core/src/engine/hardening.hpp"
#include "core/src/engine/workbook_diff.hpp"
#include "core/src/m_diff.hpp"
#include "core/src/model_diff.hpp"
#include "core/src/object_diff.hpp"
#include "core/src/package.hpp"
#include "core/src/support/saturating.hpp"
#include "core/src/support/unicode_case.hpp"

namespace quorvane {
namespace {

// Builds the text as "[" code "] ", the caller's sentence, then one fixed trailer naming the
// defaults; both callers pass a sentence without a trailing full stop, since the trailer starts
// with "; ".
std::string permission_warning(std::string_view sentence) {
  constexpr std::string_view kCode = "GWEAVE_DM_009";
  constexpr std::string_view kDefaults = "FirewallEnabled=true and WorkbookGroupType=null";
  std::string text = "[";
  text.append(kCode).append("] ").append(sentence);
  text.append("; permissions have been defaulted to ").append(kDefaults).append(" to match Excel fallback behavior.");
  return text;
}

// Pools only grow, so a table copied earlier is a prefix of the pool's list: only the tail is new.
void copy_string_table(std::vector<std::string>& table, const StringPool& pool) {
  const auto all = pool.strings();
  if (table.size() > all.size()) table.clear();
  table.insert(table.end(), all.begin() + static_cast<std::ptrdiff_t>(table.size()), all.end());
}

// Moves every operation of `from` onto the end of `to`, keeping both orders; `from` is left with
// moved-from elements.
void append_ops(std::vector<DiffOp>& to, std::vector<DiffOp>&& from) {
  // An empty destination takes the source's whole buffer by move assignment instead of moving
  // element by element.
  if (to.empty()) {
    to = std::move(from);
    return;
  }
  to.reserve(to.size() + from.size());
  std::move(from.begin(), from.end(), std::back_inserter(to));
}

// The warning for one side whose DataModelSchema failed to read, with the error's chain text in
// the middle, so a reader can tell which file and why.
std::string schema_warning(MashupSide side, const PackageError& error) {
  std::string text = "DataModelSchema of the ";
  text += side == MashupSide::Old ? "old" : "new";
  text += " file could not be read: ";
  text += chain_text(error);
  text += "; model changes were not compared; results may be incomplete";
  return text;
}

// Everything a Power BI diff reports, computed before anything reaches a sink: the query and then
// the model operations, the warnings in order, and whether the comparison was whole.
struct PbixResult {
  std::vector<DiffOp> ops;
  std::vector<std::string> warnings;
  bool complete = true;
  bool stopped_by_limit = false;  // the model diff's operation limit cut it short
};

// Queries always run; the model diff runs only when no side's schema failed to read and at least
// one side has a model. Example: old has a model, new has none and no error: the new side is
// diffed as an empty TabularModel, so every old model item shows as removed.
PbixResult compare_pbix(const PbixPackage& old_pkg, const PbixPackage& new_pkg, StringPool& pool,
                        const DiffConfig& config) {
  PbixResult result;
  // The query diff runs first and interns its texts into `pool`, so its operations come ahead of
  // any model operation.
  m_diff::QueryOps queries = m_diff::diff_m_ops_for_packages(old_pkg.data_mashup, new_pkg.data_mashup, pool, config);
  append_ops(result.ops, std::move(queries.ops));
  for (std::string& w : queries.warnings()) result.warnings.push_back(std::move(w));

  // Against an empty model an unreadable side would show its whole model as added or removed.
  const std::array<std::pair<MashupSide, const PbixPackage*>, 2> sides = {
      {{MashupSide::Old, &old_pkg}, {MashupSide::New, &new_pkg}}};
  bool unreadable_model = false;
  // Both sides are checked, so two unreadable schemas give two warnings, old first.
  for (const auto& [side, pkg] : sides) {
    if (!pkg->data_model_schema_error) continue;
    result.warnings.push_back(schema_warning(side, *pkg->data_model_schema_error));
    unreadable_model = true;
  }
  if (!unreadable_model && (old_pkg.data_model_schema || new_pkg.data_model_schema)) {
    const auto model_of = [&pool](const PbixPackage& pkg) {
      // A side without a schema becomes an empty model, which lets a one-sided model diff show
      // everything as added or removed.
      return pkg.data_model_schema ? tabular_schema::build_model(*pkg.data_model_schema, pool) : TabularModel{};
    };
    const TabularModel old_model = model_of(old_pkg);
    const TabularModel new_model = model_of(new_pkg);
    ModelDiffResult models = model_diff::diff_models(old_model, new_model, pool, config);
    append_ops(result.ops, std::move(models.ops));
    // The model diff's warnings are taken only when it reports itself incomplete, and that case is
    // counted as a stop by the operation limit.
    if (!models.complete) {
      std::move(models.warnings.begin(), models.warnings.end(), std::back_inserter(result.warnings));
      result.complete = false;
      result.stopped_by_limit = true;
    }
  }
  // Any warning, from the queries, an unreadable schema or the model diff, marks the whole result
  // incomplete.
  if (!result.warnings.empty()) result.complete = false;
  return result;
}

// Emits the held operations in order, counting each into the summary. On a failure the rest is
// dropped and the sink finished, its own failure ignored.
std::expected<void, DiffError> emit_held(std::vector<DiffOp>& ops, DiffSink& sink, DiffSummary& summary) {
  // Operations are moved into the sink, so the vector holds moved-from elements afterwards and
  // must not be emitted again.
  for (DiffOp& op : ops) {
    // The first failed emit ends the loop: the sink is finished (its result discarded) and the
    // emit's error is returned, so the summary counts only the operations the sink accepted.
    if (auto e = sink.emit(std::move(op)); !e) {
      (void)sink.finish();
      return e;
    }
    // The count saturates instead of wrapping at the largest uint64_t.
    summary.op_count = saturating::add(summary.op_count, std::uint64_t{1});
  }
  return {};
}

// The operations a workbook diff appends after the grid that are computed before it streams: VBA
// modules, then queries, since the query diff interns texts the string table must already hold.
struct HeldWorkbookOps {
  std::vector<DiffOp> ops;
  std::vector<std::string> warnings;
};

// VBA operations come first, then the query operations, in the order the header promises after
// names and charts. Both diffs may intern into `pool`, which is why callers that stream run this
// before the sink is given the string table.
HeldWorkbookOps vba_and_queries(const WorkbookPackage& old_pkg, const WorkbookPackage& new_pkg, StringPool& pool,
                                const DiffConfig& config) {
  HeldWorkbookOps held;
  held.ops = object_diff::diff_vba_modules(old_pkg.vba_modules, new_pkg.vba_modules, pool);
  m_diff::QueryOps queries = m_diff::diff_m_ops_for_packages(old_pkg.data_mashup, new_pkg.data_mashup, pool, config);
  append_ops(held.ops, std::move(queries.ops));
  held.warnings = queries.warnings();
  return held;
}

// The defined names and charts, which come first after the grid: their references are carried
// through the sheets' renames and, when given, the pairings the grid diff found. They name only
// texts the pool already holds.
std::vector<DiffOp> names_and_charts(const WorkbookPackage& old_pkg, const WorkbookPackage& new_pkg,
                                     const StringPool& pool, const formula_carry::SheetPairings* pairings) {
  // The sheets paired as the grid diff pairs them (its warnings are its own to give).
  std::vector<std::string> pairing_warnings;
  // The sheet pairing repeats the grid diff's own pairing; its warnings go into a local list that
  // is dropped, since the grid part already reports them.
  const formula_carry::SheetRenames renames = engine::workbook_diff::sheet_renames(
      engine::workbook_diff::pair_sheets(old_pkg.workbook, new_pkg.workbook, pool, pairing_warnings), pool);
  // `pairings` may be null (no grid pairings known), in which case only the renames carry
  // references.
  const object_diff::Carrying carrying{&renames, pairings};
  std::vector<DiffOp> ops = object_diff::diff_named_ranges(old_pkg.workbook, new_pkg.workbook, pool, carrying);
  append_ops(ops, object_diff::diff_charts(old_pkg.workbook, new_pkg.workbook, pool, carrying));
  return ops;
}

// The end of every collecting workbook diff: the object and query operations after those of the
// grid part, the string table once all operations exist, then the permission-binding warnings.
void append_workbook_tail(DiffReport& report, const WorkbookPackage& old_pkg, const WorkbookPackage& new_pkg,
                          StringPool& pool, const DiffConfig& config,
                          const formula_carry::SheetPairings* pairings = nullptr) {
  // Names and charts come before the held VBA and query operations, matching the streaming order.
  append_ops(report.ops, names_and_charts(old_pkg, new_pkg, pool, pairings));
  HeldWorkbookOps held = vba_and_queries(old_pkg, new_pkg, pool, config);
  append_ops(report.ops, std::move(held.ops));
  for (std::string& w : held.warnings) report.add_warning(std::move(w));
  // The string table is copied only after every operation has been made, so it holds each text any
  // operation refers to.
  copy_string_table(report.strings, pool);
  package::append_permission_bindings_warnings(report, old_pkg.data_mashup, new_pkg.data_mashup);
}

// The end of every streaming workbook diff once the grid part has been emitted: the names and
// charts, the held operations, the sink finished, then the permission-binding warnings.
std::expected<void, DiffError> finish_workbook_stream(HeldWorkbookOps& held, DiffSink& sink, DiffSummary& summary,
                                                      const WorkbookPackage& old_pkg, const WorkbookPackage& new_pkg,
                                                      const StringPool& pool,
                                                      const formula_carry::SheetPairings* pairings = nullptr) {
  // Names and charts are computed only now, after the grid's pairings exist; they read the pool
  // without interning, so the table already handed to the sink still covers them.
  std::vector<DiffOp> objects = names_and_charts(old_pkg, new_pkg, pool, pairings);
  // A failed emit has already finished the sink inside emit_held, so the error is returned without
  // finishing again.
  if (auto e = emit_held(objects, sink, summary); !e) return e;
  if (auto e = emit_held(held.ops, sink, summary); !e) return e;
  for (std::string& w : held.warnings) summary.add_warning(std::move(w));
  // The permission-binding warnings are added to the summary after the sink is finished; a failed
  // finish returns its error and leaves them out.
  if (auto e = sink.finish(); !e) return e;
  package::append_permission_bindings_warnings_summary(summary, old_pkg.data_mashup, new_pkg.data_mashup);
  return {};
}

// The grid diff fills `pairings` with the sheet pairs it found, which the tail then uses to carry
// defined-name and chart references.
DiffReport collect_workbooks(const WorkbookPackage& old_pkg, const WorkbookPackage& new_pkg, StringPool& pool,
                             const DiffConfig& config, ProgressCallback* progress) {
  formula_carry::SheetPairings pairings;
  // A null `progress` selects the diff without progress reporting; otherwise the callback is
  // passed through to the grid part only.
  DiffReport report = progress ? engine::workbook_diff::diff_workbooks_with_progress(
                                     old_pkg.workbook, new_pkg.workbook, pool, config, *progress, &pairings)
                               : engine::workbook_diff::diff_workbooks(old_pkg.workbook, new_pkg.workbook, pool,
                                                                       config, &pairings);
  append_workbook_tail(report, old_pkg, new_pkg, pool, config, &pairings);
  return report;
}

// The session pool stays borrowed until return, covering the held diffs, the grid stream and the
// names and charts.
std::expected<DiffSummary, DiffError> stream_workbooks(const WorkbookPackage& old_pkg, const WorkbookPackage& new_pkg,
                                                       const DiffConfig& config, DiffSink& sink,
                                                       ProgressCallback* progress) {
  SessionBorrow borrow;
  StringPool& pool = borrow.pool();
  // Computed before the grid streams: the query diff interns texts, and the string table the sink
  // receives first must already hold them.
  HeldWorkbookOps held = vba_and_queries(old_pkg, new_pkg, pool, config);
  formula_carry::SheetPairings pairings;
  auto summary = engine::workbook_diff::diff_workbooks_to_sink(old_pkg.workbook, new_pkg.workbook, pool, config, sink,
                                                               progress, &pairings);
  // On a grid failure the sink is finished (its result ignored) and the held operations are never
  // emitted.
  if (!summary) {
    (void)sink.finish();
    return std::unexpected(std::move(summary.error()));
  }
  // The summary from the grid stream is extended in place with the held operations' count and
  // warnings.
  if (auto e = finish_workbook_stream(held, sink, *summary, old_pkg, new_pkg, pool, &pairings); !e)
    return std::unexpected(e.error());
  return summary;
}

// The keyed comparison of one sheet pair; keys it cannot use hand the pair to the ordinary grid
// diff (the fall-back warning is already in the context's list then). Returns how it went.
std::expected<KeyedSheetOutcome, DiffError> diff_database_sheet(EmitContext& ctx, const Sheet& old_sheet,
                                                                const Sheet& new_sheet,
                                                                std::span<const std::uint32_t> key_columns,
                                                                database_alignment::KeyedPairing& pairing) {
  // `pairing` receives the keyed row and column pairs when the keys were used.
  auto outcome = database_alignment::diff_sheet_by_keys(ctx, old_sheet.grid, new_sheet.grid, key_columns, &pairing);
  // An error, or a sheet the keys could compare, is returned unchanged; any other outcome means
  // the keys were unusable and the fall-back warning is already in `ctx.warnings`.
  if (!outcome || *outcome == KeyedSheetOutcome::Compared) return outcome;
  // The fall-back grid diff writes into the same sink, counter, warning list, formula cache and
  // controller as the keyed attempt, so the run's totals cover both.
  if (auto e = engine::grid_diff::diff_grids(ctx.sheet, old_sheet.grid, new_sheet.grid, ctx.config, ctx.pool, ctx.sink,
                                             ctx.op_count, ctx.warnings, ctx.formula_cache, ctx.controller);
      !e)
    return std::unexpected(std::move(e.error()));
  return KeyedSheetOutcome::SpreadsheetFallback;
}

// The pairings names and charts are judged by after a database-mode comparison: the keyed sheet as
// its keys paired it (unless it fell back to the spreadsheet comparison), the others as the diff of
// the whole workbooks pairs them.
formula_carry::SheetPairings pairings_for_objects(const WorkbookPackage& old_pkg, const WorkbookPackage& new_pkg,
                                                  const package::SheetMatch& match,
                                                  database_alignment::KeyedPairing& keyed, KeyedSheetOutcome outcome,
                                                  const StringPool& pool, const DiffConfig& config,
                                                  HardeningController& controller) {
  // A fall-back comparison, or a keyed one that paired no rows, gives no keyed pairing to use, so
  // every sheet is paired as the whole-workbook diff pairs it.
  if (outcome != KeyedSheetOutcome::Compared || keyed.rows.empty())
    return engine::workbook_diff::pairings_read_by_objects(old_pkg.workbook, new_pkg.workbook, pool, config,
                                                           controller);
  // The keyed sheet is found by the old sheet's name; its rows and columns are moved out of
  // `keyed`, so this can be called once per pairing.
  const engine::workbook_diff::KeyedSheet sheet{pool.resolve(match.old_sheet->name), std::move(keyed.rows),
                                                std::move(keyed.cols)};
  return engine::workbook_diff::pairings_read_by_objects(old_pkg.workbook, new_pkg.workbook, pool, config, controller,
                                                         &sheet);
}

// What one database-mode run owns besides its sink: the counter, warnings, formula cache and
// controller that every emitter of the sheet pair borrows.
struct DatabaseRun {
  // The controller is built from the configuration; the other members start empty and zero.
  explicit DatabaseRun(const DiffConfig& config) : controller(config) {}
  std::uint64_t op_count = 0;
  std::vector<std::string> warnings;
  FormulaCache formula_cache;
  HardeningController controller;

  // The context refers to this run's members, so the run must outlive every context it hands out.
  EmitContext context(const StringPool& pool, const DiffConfig& config, DiffSink& sink, StringId sheet) {
    return EmitContext{pool, config, formula_cache, sink, op_count, warnings, controller, sheet};
  }
};

std::expected<DiffReport, DiffError> collect_database_mode(const WorkbookPackage& old_pkg,
                                                           const WorkbookPackage& new_pkg, std::string_view sheet,
                                                           std::span<const std::uint32_t> key_columns, StringPool& pool,
                                                           const DiffConfig& config) {
  // The sheet lookup fails before any diff work, so a missing sheet yields only the SheetNotFound
  // error.
  auto match = package::find_sheets_case_insensitive(old_pkg.workbook, new_pkg.workbook, sheet, pool);
  if (!match) return std::unexpected(std::move(match.error()));
  // A VecSink gathers the keyed (or fall-back) operations in memory so they can become the
  // report's operations.
  VecSink sink;
  DatabaseRun run(config);
  EmitContext ctx = run.context(pool, config, sink, match->name);
  database_alignment::KeyedPairing keyed;
  auto outcome = diff_database_sheet(ctx, *match->old_sheet, *match->new_sheet, key_columns, keyed);
  // An error from the keyed or fall-back diff discards whatever operations the sink already held.
  if (!outcome) return std::unexpected(std::move(outcome.error()));

  DiffReport report;
  report.ops = std::move(sink.ops);
  report.warnings = std::move(run.warnings);
  // Completeness is judged on the sheet pair's warnings alone, before the tail adds the query and
  // permission warnings.
  report.complete = report.warnings.empty();
  // A stop by the operation limit is read from the controller, which both the keyed and the
  // fall-back diff used.
  report.stopped_by_limit = run.controller.limit_reached();
  report.spreadsheet_fallback = *outcome == KeyedSheetOutcome::SpreadsheetFallback;
  // Names and charts are judged as the diff of the whole workbooks judges them.
  const formula_carry::SheetPairings pairings = pairings_for_objects(old_pkg, new_pkg, *match, keyed, *outcome, pool,
                                                                     config, run.controller);
  // The tail appends names, charts, VBA and queries, copies the string table and adds the
  // permission-binding warnings, as in the collecting workbook diff.
  append_workbook_tail(report, old_pkg, new_pkg, pool, config, &pairings);
  return report;
}

std::expected<DiffSummary, DiffError> stream_database_mode(const WorkbookPackage& old_pkg,
                                                           const WorkbookPackage& new_pkg, std::string_view sheet,
                                                           std::span<const std::uint32_t> key_columns,
                                                           const DiffConfig& config, DiffSink& sink) {
  // The borrow spans the held diffs, the keyed or fall-back stream and the tail, so no callee may
  // borrow the session again.
  SessionBorrow borrow;
  StringPool& pool = borrow.pool();
  // Held first: the query diff interns texts the string table handed to begin must hold.
  HeldWorkbookOps held = vba_and_queries(old_pkg, new_pkg, pool, config);
  // A missing sheet returns here, after the held diffs but before begin, so the sink is neither
  // begun nor finished.
  auto match = package::find_sheets_case_insensitive(old_pkg.workbook, new_pkg.workbook, sheet, pool);
  if (!match) return std::unexpected(std::move(match.error()));
  DatabaseRun run(config);
  // Every failure after the lookup finishes the sink, ignoring that finish's own result, before
  // returning the error.
  const auto fail = [&sink](DiffError error) -> std::expected<DiffSummary, DiffError> {
    (void)sink.finish();
    return std::unexpected(std::move(error));
  };
  // The string table is handed over once, holding everything interned so far, including the held
  // query texts.
  if (auto e = sink.begin(pool.strings()); !e) return fail(std::move(e.error()));
  EmitContext ctx = run.context(pool, config, sink, match->name);
  database_alignment::KeyedPairing keyed;
  auto outcome = diff_database_sheet(ctx, *match->old_sheet, *match->new_sheet, key_columns, keyed);
  if (!outcome) return fail(std::move(outcome.error()));

  DiffSummary summary;
  // The count so far is only the sheet pair's operations; finish_workbook_stream adds the names,
  // charts and held operations to it.
  summary.op_count = run.op_count;
  summary.warnings = std::move(run.warnings);
  // As in the collecting form, completeness reflects only the sheet pair's warnings at this point.
  summary.complete = summary.warnings.empty();
  summary.stopped_by_limit = run.controller.limit_reached();
  // Uses the same controller as the sheet diff, so its limit state carries into the pairing of the
  // other sheets.
  const formula_carry::SheetPairings pairings = pairings_for_objects(old_pkg, new_pkg, *match, keyed, *outcome, pool,
                                                                     config, run.controller);
  if (auto e = finish_workbook_stream(held, sink, summary, old_pkg, new_pkg, pool, &pairings); !e)
    return std::unexpected(e.error());
  return summary;
}

}  // namespace

namespace package {

// Lower-cases the requested name once, then each sheet name in turn. Example: "DATA" finds a sheet
// named "Data"; with both "data" and "Data" present the earlier one in workbook order is returned.
const Sheet* find_sheet_case_insensitive(std::span<const Sheet> sheets, std::string_view name, const StringPool& pool) {
  const std::string wanted = unicode_case::lowered(name);
  for (const Sheet& s : sheets)
    if (unicode_case::lowered(pool.resolve(s.name)) == wanted) return &s;
  return nullptr;
}

std::expected<SheetMatch, DiffError> find_sheets_case_insensitive(const Workbook& old_workbook,
                                                                  const Workbook& new_workbook,
                                                                  std::string_view requested, const StringPool& pool) {
  const Sheet* old_sheet = find_sheet_case_insensitive(old_workbook.sheets, requested, pool);
  // The new workbook is searched only when the old one has the sheet; either miss leads to the
  // same error.
  const Sheet* new_sheet = old_sheet ? find_sheet_case_insensitive(new_workbook.sheets, requested, pool) : nullptr;
  if (old_sheet && new_sheet) return SheetMatch{old_sheet, new_sheet, old_sheet->name};

  // `listed_keys` holds the lower-cased form of each listed name, used to skip new names already
  // shown from the old side.
  std::vector<std::string> available;
  std::vector<std::string> listed_keys;
  // Old names are all listed, without deduplication among themselves.
  for (const Sheet& s : old_workbook.sheets) {
    available.emplace_back(pool.resolve(s.name));
    listed_keys.push_back(unicode_case::lowered(available.back()));
  }
  for (const Sheet& s : new_workbook.sheets) {
    std::string key = unicode_case::lowered(pool.resolve(s.name));
    // Example: old {"Sales", "Data"}, new {"data", "Notes"}: "data" matches the key of "Data" and
    // is skipped, giving {"Sales", "Data", "Notes"}.
    if (std::find(listed_keys.begin(), listed_keys.end(), key) != listed_keys.end()) continue;
    available.emplace_back(pool.resolve(s.name));
    listed_keys.push_back(std::move(key));
  }
  // std::sort on std::string orders by char values, so the example becomes {"Data", "Notes",
  // "Sales"} and upper-case names sort before lower-case ones.
  std::sort(available.begin(), available.end());
  return std::unexpected(DiffError(DiffError::SheetNotFound{std::string(requested), std::move(available)}));
}

std::vector<std::string> permission_bindings_warnings(const std::optional<DataMashup>& old_mashup,
                                                      const std::optional<DataMashup>& new_mashup) {
  bool invalid = false;
  bool undecryptable = false;
  // A side without a DataMashup contributes nothing; the flags are ORed so a status shared by both
  // sides still yields one warning.
  for (const auto* dm : {&old_mashup, &new_mashup}) {
    if (!*dm) continue;
    invalid |= (*dm)->permission_bindings_status == PermissionBindingsStatus::Invalid;
    undecryptable |= (*dm)->permission_bindings_status == PermissionBindingsStatus::Undecryptable;
  }
  // At most two texts: the validation failure first, then the decryption failure.
  std::vector<std::string> texts;
  if (invalid)
    texts.push_back(
        permission_warning("Permission bindings failed validation (hash mismatch or malformed "
                           "plaintext)"));
  if (undecryptable)
    texts.push_back(
        permission_warning("Permission bindings are DPAPI-encrypted and could not be validated on this "
                           "platform"));
  return texts;
}

void append_permission_bindings_warnings(DiffReport& report, const std::optional<DataMashup>& old_mashup,
                                         const std::optional<DataMashup>& new_mashup) {
  for (std::string& text : permission_bindings_warnings(old_mashup, new_mashup)) report.add_warning(std::move(text));
}

void append_permission_bindings_warnings_summary(DiffSummary& summary, const std::optional<DataMashup>& old_mashup,
                                                 const std::optional<DataMashup>& new_mashup) {
  for (std::string& text : permission_bindings_warnings(old_mashup, new_mashup)) summary.add_warning(std::move(text));
}

// Borrows the session only to resolve names, so it must not be called while this thread already
// holds DEFAULT_SESSION.
bool has_sheet_named_data(std::span<const Sheet> sheets) {
  SessionBorrow borrow;
  return find_sheet_case_insensitive(sheets, "data", borrow.pool()) != nullptr;
}

}  // namespace package

// This package is the old side; the borrowed session pool must be the one both packages' name ids
// belong to.
DiffReport WorkbookPackage::diff(const WorkbookPackage& other, const DiffConfig& config) const {
  SessionBorrow borrow;
  return collect_workbooks(*this, other, borrow.pool(), config, nullptr);
}

DiffReport WorkbookPackage::diff_with_progress(const WorkbookPackage& other, const DiffConfig& config,
                                               ProgressCallback& progress) const {
  SessionBorrow borrow;
  return collect_workbooks(*this, other, borrow.pool(), config, &progress);
}

// Uses the caller's pool directly, so it may run while the caller holds the session through that
// pool.
DiffReport WorkbookPackage::diff_with_pool(const WorkbookPackage& other, StringPool& pool,
                                           const DiffConfig& config) const {
  return collect_workbooks(*this, other, pool, config, nullptr);
}

std::expected<DiffSummary, DiffError> WorkbookPackage::diff_streaming(const WorkbookPackage& other,
                                                                      const DiffConfig& config, DiffSink& sink) const {
  return stream_workbooks(*this, other, config, sink, nullptr);
}

std::expected<DiffSummary, DiffError> WorkbookPackage::diff_streaming_with_progress(const WorkbookPackage& other,
                                                                                    const DiffConfig& config,
                                                                                    DiffSink& sink,
                                                                                    ProgressCallback& progress) const {
  return stream_workbooks(*this, other, config, sink, &progress);
}

std::expected<DiffReport, DiffError> WorkbookPackage::diff_database_mode(const WorkbookPackage& other,
                                                                         std::string_view sheet,
                                                                         std::span<const std::uint32_t> key_columns,
                                                                         const DiffConfig& config) const {
  SessionBorrow borrow;
  return collect_database_mode(*this, other, sheet, key_columns, borrow.pool(), config);
}

std::expected<DiffReport, DiffError> WorkbookPackage::diff_database_mode_with_pool(
    const WorkbookPackage& other, std::string_view sheet, std::span<const std::uint32_t> key_columns, StringPool& pool,
    const DiffConfig& config) const {
  return collect_database_mode(*this, other, sheet, key_columns, pool, config);
}

std::expected<DiffSummary, DiffError> WorkbookPackage::diff_database_mode_streaming(
    const WorkbookPackage& other, std::string_view sheet, std::span<const std::uint32_t> key_columns,
    const DiffConfig& config, DiffSink& sink) const {
  return stream_database_mode(*this, other, sheet, key_columns, config, sink);
}

// Collects everything first, then fills the report in the same order as the streaming form.
DiffReport PbixPackage::diff(const PbixPackage& other, const DiffConfig& config) const {
  SessionBorrow borrow;
  StringPool& pool = borrow.pool();
  PbixResult result = compare_pbix(*this, other, pool, config);
  DiffReport report;
  report.ops = std::move(result.ops);
  for (std::string& w : result.warnings) report.add_warning(std::move(w));
  // A complete result leaves the report's own completeness as it is.
  if (!result.complete) report.complete = false;
  report.stopped_by_limit = result.stopped_by_limit;
  // The table is copied after both the query and model diffs have interned their texts.
  copy_string_table(report.strings, pool);
  package::append_permission_bindings_warnings(report, data_mashup, other.data_mashup);
  return report;
}

std::expected<DiffSummary, DiffError> PbixPackage::diff_streaming(const PbixPackage& other, const DiffConfig& config,
                                                                  DiffSink& sink) const {
  SessionBorrow borrow;
  StringPool& pool = borrow.pool();
  // The comparison runs in full before begin, so the string table handed to the sink holds every
  // text the operations use.
  PbixResult result = compare_pbix(*this, other, pool, config);
  // A failed begin returns at once, without finishing the sink.
  if (auto e = sink.begin(pool.strings()); !e) return std::unexpected(e.error());
  DiffSummary summary;
  // A failed emit has already finished the sink inside emit_held.
  if (auto e = emit_held(result.ops, sink, summary); !e) return std::unexpected(e.error());
  // The warnings are set only after every operation was emitted, so a failed emit returns no
  // summary with them.
  summary.warnings = std::move(result.warnings);
  summary.complete = result.complete;
  summary.stopped_by_limit = result.stopped_by_limit;
  if (auto e = sink.finish(); !e) return std::unexpected(e.error());
  package::append_permission_bindings_warnings_summary(summary, data_mashup, other.data_mashup);
  return summary;
}

}  // namespace quorvane
