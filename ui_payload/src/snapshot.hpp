// Sheet snapshots: the cells a user interface needs to draw the changed sheets of one workbook.
// A touched sheet is previewed whole when it fits its limit (the per-sheet cap and what is left
// of the budget shared by the whole payload); otherwise only the stored cells around its
// operations, widened by the context, until the limit is spent. Cells come out row-major
// whatever the grid's storage, so a snapshot is the same bytes on every run.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/string_pool.hpp"
#include "core/src/workbook.hpp"
#include "ui_payload/src/payload.hpp"
#include "ui_payload/src/sheet_ops.hpp"

namespace quorvane::ui_payload::snapshot {

// The fixed limits of one payload; the rectangles of the payload read the windows and context
// too.
struct SnapshotCaps {
  std::uint64_t max_cells_per_sheet = 50000;
  std::uint32_t window_rows = 200;  // rows from row 0 that a change of whole columns covers
  std::uint32_t window_cols = 80;   // columns from column 0 that a change of whole rows covers
  std::uint32_t context_rows = 1;   // added above and below a changed region
  std::uint32_t context_cols = 1;   // added left and right of a changed region
};

// Cells previewed by one payload, over all sheets of both workbooks.
inline constexpr std::uint64_t kPreviewBudget = 200000;

// One snapshot per touched sheet of `sheets`, in workbook order. Lowers `budget` by the cells
// previewed. Every id the sheets use must resolve in `pool`.
std::vector<SheetSnapshot> build_workbook_snapshot(std::span<const Sheet> sheets, const StringPool& pool,
                                                   const sheet_ops::TouchedSheets& touched,
                                                   const sheet_ops::SheetOpGroups& groups, const SnapshotCaps& caps,
                                                   std::uint64_t& budget);

// Appends the preview of `cell` at (row, col).
void push_preview_cell(std::vector<PreviewCell>& cells, const StringPool& pool, std::uint32_t row, std::uint32_t col,
                       const Cell& cell);

// The first snapshot of each name, for the steps that pair the two sides' snapshots by name.
using SnapshotIndex = std::map<std::string_view, const SheetSnapshot*, std::less<>>;
SnapshotIndex index_by_name(std::span<const SheetSnapshot> sheets);
// Null when no snapshot has the name.
const SheetSnapshot* find_by_name(const SnapshotIndex& index, std::string_view name);

// The preview text of a number: the shortest digits that read back to the same double, always
// positional ("1", "0.1", "1" and 21 zeros, "0.0000001", "-0"); "NaN", "inf", "-inf".
std::string number_text(double x);

}  // namespace quorvane::ui_payload::snapshot
