#include "ui_payload/src/outcome.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/src/support/saturating.hpp"
#include "ui_payload/src/sheet_ops.hpp"

namespace quorvane::ui_payload::outcome {

namespace {

void bump(std::uint64_t& n) { n = saturating::add(n, std::uint64_t{1}); }

enum class Counter : std::uint8_t { Added, Removed, Modified, Moved };

// By kind index; QueryMetadataChanged (27) depends on its field and is decided in add_op.
constexpr Counter kCounterOfKind[] = {
    Counter::Added,     // SheetAdded
    Counter::Removed,   // SheetRemoved
    Counter::Modified,  // SheetRenamed
    Counter::Added,     // RowAdded
    Counter::Removed,   // RowRemoved
    Counter::Modified,  // DuplicateKeyCluster
    Counter::Modified,  // RowReplaced
    Counter::Added,     // ColumnAdded
    Counter::Removed,   // ColumnRemoved
    Counter::Moved,     // BlockMovedRows
    Counter::Moved,     // BlockMovedColumns
    Counter::Moved,     // BlockMovedRect
    Counter::Modified,  // RectReplaced
    Counter::Modified,  // CellEdited
    Counter::Added,     // VbaModuleAdded
    Counter::Removed,   // VbaModuleRemoved
    Counter::Modified,  // VbaModuleChanged
    Counter::Added,     // NamedRangeAdded
    Counter::Removed,   // NamedRangeRemoved
    Counter::Modified,  // NamedRangeChanged
    Counter::Added,     // ChartAdded
    Counter::Removed,   // ChartRemoved
    Counter::Modified,  // ChartChanged
    Counter::Added,     // QueryAdded
    Counter::Removed,   // QueryRemoved
    Counter::Modified,  // QueryRenamed
    Counter::Modified,  // QueryDefinitionChanged
    Counter::Modified,  // QueryMetadataChanged, unless its field is LoadToSheet
    Counter::Added,     // TableAdded
    Counter::Removed,   // TableRemoved
    Counter::Added,     // ModelColumnAdded
    Counter::Removed,   // ModelColumnRemoved
    Counter::Modified,  // ModelColumnTypeChanged
    Counter::Modified,  // ModelColumnPropertyChanged
    Counter::Modified,  // CalculatedColumnDefinitionChanged
    Counter::Added,     // RelationshipAdded
    Counter::Removed,   // RelationshipRemoved
    Counter::Modified,  // RelationshipPropertyChanged
    Counter::Added,     // MeasureAdded
    Counter::Removed,   // MeasureRemoved
    Counter::Modified,  // MeasureDefinitionChanged
};
static_assert(std::size(kCounterOfKind) == DiffOp::kKindCount, "one counter per operation kind, in kind order");

using SheetTallies = std::unordered_map<StringId, SheetTally>;

void tally(const DiffOp& op, ChangeCounts& overall, SheetTallies& sheets) {
  overall.add_op(op);
  if (!sheet_ops::is_sheet_op(op)) return;
  SheetTally& t = sheets[sheet_ops::sheet_of(op)];
  bump(t.op_count);
  t.counts.add_op(op);
}

// Sorted by name bytes; entries whose names are equal (ids outside the table, or a table holding
// a text twice) keep the order of their ids, so the result never depends on the map's order.
std::vector<SheetSummary> sheet_summaries(const SheetTallies& sheets, std::span<const std::string> strings) {
  std::vector<std::pair<StringId, const SheetTally*>> by_id;
  by_id.reserve(sheets.size());
  for (const auto& [id, t] : sheets) by_id.emplace_back(id, &t);
  std::sort(by_id.begin(), by_id.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<SheetSummary> out;
  out.reserve(by_id.size());
  for (const auto& [id, t] : by_id)
    out.push_back({std::string(sheet_ops::name_or_unknown(strings, id)), t->op_count, t->counts});
  std::stable_sort(out.begin(), out.end(),
                   [](const SheetSummary& a, const SheetSummary& b) { return a.sheetName < b.sheetName; });
  return out;
}

void take_inputs(OutcomeSummary& s, OutcomeInputs&& inputs) {
  s.oldPath = std::move(inputs.oldPath);
  s.newPath = std::move(inputs.newPath);
  s.oldName = std::move(inputs.oldName);
  s.newName = std::move(inputs.newName);
}

}  // namespace

void ChangeCounts::add_op(const DiffOp& op) {
  Counter c = kCounterOfKind[op.kind_index()];
  if (const auto* m = op.get_if<DiffOp::QueryMetadataChanged>(); m && m->field == QueryMetadataField::LoadToSheet)
    c = Counter::Added;
  switch (c) {
    case Counter::Added: bump(added); break;
    case Counter::Removed: bump(removed); break;
    case Counter::Modified: bump(modified); break;
    case Counter::Moved: bump(moved); break;
  }
}

std::expected<void, DiffError> SummarySink::begin(std::span<const std::string> strings) {
  strings_.assign(strings.begin(), strings.end());
  return {};
}

std::expected<void, DiffError> SummarySink::emit(DiffOp op) {
  tally(op, overall_, sheets_);
  return {};
}

OutcomeSummary SummarySink::into_summary(DiffSummary summary, OutcomeInputs inputs) && {
  OutcomeSummary s;
  take_inputs(s, std::move(inputs));
  s.complete = summary.complete;
  s.opCount = summary.op_count;
  s.warnings = std::move(summary.warnings);
  s.counts = overall_;
  s.sheets = sheet_summaries(sheets_, strings_);
  return s;
}

OutcomeSummary summarize_report(const DiffReport& report, OutcomeInputs inputs) {
  ChangeCounts overall;
  SheetTallies sheets;
  for (const DiffOp& op : report.ops) tally(op, overall, sheets);
  OutcomeSummary s;
  take_inputs(s, std::move(inputs));
  s.complete = report.complete;
  s.opCount = report.ops.size();
  s.warnings = report.warnings;
  s.counts = overall;
  s.sheets = sheet_summaries(sheets, report.strings);
  return s;
}

}  // namespace quorvane::ui_payload::outcome
