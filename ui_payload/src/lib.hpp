// The payload builders: the entry points that turn a comparison into a UiPayload. The workbook
// builders run the collecting package diff and then preview the sheets its operations touch:
// snapshots of the old workbook, then of the new one, under one shared budget, then the
// alignments, then the interest rectangles. Sheets that no operation touches appear nowhere. A
// Power BI payload holds the report only. No builder fails: problems of the comparison are the
// report's warnings and completeness flag.
//
// The packages must have been opened on the calling thread (their ids are ids of its
// DEFAULT_SESSION pool), and the caller must not hold that session's borrow: the builders borrow
// it themselves, once for the comparison and once for the previews.
#pragma once
#include "core/src/config.hpp"
#include "core/src/diff.hpp"
#include "core/src/package.hpp"
#include "ui_payload/src/payload.hpp"

namespace quorvane::ui_payload {

UiPayload build_payload_from_workbooks(const WorkbookPackage& old_pkg, const WorkbookPackage& new_pkg,
                                       const DiffConfig& config);
// The same; `progress` hears the comparison's grid part.
UiPayload build_payload_from_workbooks_with_progress(const WorkbookPackage& old_pkg, const WorkbookPackage& new_pkg,
                                                     const DiffConfig& config, ProgressCallback& progress);

// The report of the two files, with no snapshots, alignments or rectangles.
UiPayload build_payload_from_pbix(const PbixPackage& old_pkg, const PbixPackage& new_pkg, const DiffConfig& config);

// A payload around a report the caller computed (with this thread's DEFAULT_SESSION pool) from
// the two packages. Only the packages' sheet lists are read.
UiPayload build_payload_from_workbook_report(DiffReport report, const WorkbookPackage& old_pkg,
                                             const WorkbookPackage& new_pkg);

}  // namespace quorvane::ui_payload
