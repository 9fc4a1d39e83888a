// The diff of a workbook's objects that are not cell grids: defined names, charts and VBA
// modules. Objects pair by their names lower-cased with the full Unicode mapping and are visited
// in the byte order of those keys; within one workbook the last object of a key is the one
// compared. Charts pair first by (sheet id, name), so a renamed sheet keeps its charts matched,
// then by (sheet name, name). Paired objects report the new side's spelling. The functions only
// read: every id they emit is already in the pool both workbooks were opened into.
#pragma once
#include <optional>
#include <vector>

#include "core/src/diff.hpp"
#include "core/src/formula_carry.hpp"
#include "core/src/string_pool.hpp"
#include "core/src/workbook.hpp"

namespace quorvane::object_diff {

// NamedRangeAdded, NamedRangeRemoved, and NamedRangeChanged when the reference texts differ.
// With `renames`, a name scoped to a renamed sheet follows it (it is keyed by the sheet's new
// name), and a reference naming a renamed sheet reads as naming it by its new name: a rename
// that the spreadsheet carried into every name changes none.
std::vector<DiffOp> diff_named_ranges(const Workbook& old_workbook, const Workbook& new_workbook,
                                      const StringPool& pool, const formula_carry::SheetRenames* renames = nullptr);

// ChartAdded, ChartRemoved, and ChartChanged when the content hashes differ: all pairs found by
// sheet id first, then the rest by sheet name.
std::vector<DiffOp> diff_charts(const Workbook& old_workbook, const Workbook& new_workbook, const StringPool& pool);

// VbaModuleAdded, VbaModuleRemoved, and VbaModuleChanged when the codes differ after line ends
// are made LF. An absent list (no VBA project) counts as empty.
std::vector<DiffOp> diff_vba_modules(const std::optional<std::vector<VbaModule>>& old_modules,
                                     const std::optional<std::vector<VbaModule>>& new_modules, const StringPool& pool);

}  // namespace quorvane::object_diff
