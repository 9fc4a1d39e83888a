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

// How the workbook's sheets were renamed and paired, for carrying the references of names and
// charts as the spreadsheet rewrote them; either may be absent.
struct Carrying {
  const formula_carry::SheetRenames* renames = nullptr;
  const formula_carry::SheetPairings* pairings = nullptr;
};

// NamedRangeAdded, NamedRangeRemoved, and NamedRangeChanged when the reference texts differ.
// With renames, a name scoped to a renamed sheet follows it (it is keyed by the sheet's new
// name). The old reference is carried through the renames and the sheets' pairings: a reference
// the spreadsheet rewrote through a rename, or through rows and columns inserted, deleted or
// moved, changes nothing, and one it would have rewritten but that was kept is a change.
std::vector<DiffOp> diff_named_ranges(const Workbook& old_workbook, const Workbook& new_workbook,
                                      const StringPool& pool, Carrying carrying = {});

// ChartAdded, ChartRemoved, and ChartChanged: all pairs found by sheet id first, then the rest by
// sheet name. A paired chart is unchanged when its part is the same byte for byte, or when all
// but its references and cached values is, and each old reference carried (as names are) reads
// as the new one.
std::vector<DiffOp> diff_charts(const Workbook& old_workbook, const Workbook& new_workbook, const StringPool& pool,
                                Carrying carrying = {});

// VbaModuleAdded, VbaModuleRemoved, and VbaModuleChanged when the codes differ after line ends
// are made LF. An absent list (no VBA project) counts as empty.
std::vector<DiffOp> diff_vba_modules(const std::optional<std::vector<VbaModule>>& old_modules,
                                     const std::optional<std::vector<VbaModule>>& new_modules, const StringPool& pool);

}  // namespace quorvane::object_diff
