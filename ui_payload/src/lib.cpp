/*
 * Builds the UiPayload that a user interface shows for two compared packages. Each workbook entry
 * point diffs the packages and hands the report to build_payload_from_workbook_report. That
 * function groups the report's operations by sheet, snapshots the touched sheets of the old and
 * then the new workbook under a session-pool borrow, and builds alignments and interest rectangles
 * from those snapshots. Only then does the report move into the payload. The Power BI builder
 * stores the report alone.
 */
#include "ui_payload/src/lib.hpp"

#include <cstdint>
#include <utility>

#include "core/src/string_pool.hpp"
#include "ui_payload/src/alignment.hpp"
#include "ui_payload/src/interest_rects.hpp"
#include "ui_payload/src/sheet_ops.hpp"
#include "ui_payload/src/snapshot.hpp"

namespace quorvane::ui_payload {

namespace {

// The limits of every payload.
constexpr snapshot::SnapshotCaps kCaps{};

}  // namespace

UiPayload build_payload_from_workbooks(const WorkbookPackage& old_pkg, const WorkbookPackage& new_pkg,
                                       const DiffConfig& config) {
  // The diff runs first, and its report is passed by value into the shared builder. The progress
  // variant below differs only in which diff call it makes.
  return build_payload_from_workbook_report(old_pkg.diff(new_pkg, config), old_pkg, new_pkg);
}

UiPayload build_payload_from_workbooks_with_progress(const WorkbookPackage& old_pkg, const WorkbookPackage& new_pkg,
                                                     const DiffConfig& config, ProgressCallback& progress) {
  return build_payload_from_workbook_report(old_pkg.diff_with_progress(new_pkg, config, progress), old_pkg, new_pkg);
}

UiPayload build_payload_from_pbix(const PbixPackage& old_pkg, const PbixPackage& new_pkg, const DiffConfig& config) {
  UiPayload payload;
  // The other fields stay default-constructed, so the payload has no snapshots, alignments or
  // rectangles.
  payload.report = old_pkg.diff(new_pkg, config);
  return payload;
}

UiPayload build_payload_from_workbook_report(DiffReport report, const WorkbookPackage& old_pkg,
                                             const WorkbookPackage& new_pkg) {
  // The groups point into report.ops, which stays put until the report moves into the payload.
  const sheet_ops::SheetOpGroups groups = sheet_ops::group_sheet_ops(report.ops, report.strings);
  // Only sheets named here get snapshots.
  const sheet_ops::TouchedSheets touched = sheet_ops::collect_touched_sheets(groups);

  UiPayload payload;
  {
    // The borrow lives only for this block, so it is released before alignments and rectangles are
    // built.
    SessionBorrow borrow;
    // One budget for both sides, old first: a large old workbook can leave the new one nothing.
    std::uint64_t budget = snapshot::kPreviewBudget;
    payload.sheets.old.sheets =
        snapshot::build_workbook_snapshot(old_pkg.workbook.sheets, borrow.pool(), touched, groups, kCaps, budget);
    payload.sheets.new_.sheets =
        snapshot::build_workbook_snapshot(new_pkg.workbook.sheets, borrow.pool(), touched, groups, kCaps, budget);
  }
  // Both steps read the snapshots just built, so they must follow the block above. The rectangles
  // also use the same kCaps context as the snapshots.
  payload.alignments =
      alignment::build_alignments(report.strings, groups, payload.sheets.old.sheets, payload.sheets.new_.sheets);
  payload.interest_rects =
      interest_rects::build_interest_rects(groups, payload.sheets.old.sheets, payload.sheets.new_.sheets, kCaps);
  payload.report = std::move(report);
  return payload;
}

}  // namespace quorvane::ui_payload
