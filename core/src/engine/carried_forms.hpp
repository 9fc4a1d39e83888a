// A sheet whose formulas read other sheets pairs its rows by what those formulas read: where rows
// were inserted, deleted or moved in a sheet that another reads row by row, the spreadsheet
// rewrote the reader's formulas, and its rows, equal as carried, read as moved or edited unless
// they pair by the carried texts. The old grid's formulas that read sheets whose lines moved (or
// were renamed) are given the forms of their texts carried through those sheets' pairings, for the
// signatures the sheet's lines pair by; the cells compared stay the old ones. Only the moves whose
// reading is decided carry them (a sort rewrites no reference; an undecided move may be one).
//
// Cost: one carry of each formula that names another sheet, charged by its bytes to `budget`,
// which also answers for the deadline; out of it, the formulas not yet carried keep their forms.
#pragma once
#include <optional>

#include "core/src/formula_carry.hpp"
#include "core/src/string_pool.hpp"
#include "core/src/support/work_budget.hpp"
#include "core/src/workbook.hpp"

namespace quorvane::engine::carried_forms {

// Bytes of formula text carried for one sheet at most.
inline constexpr std::uint64_t kBudgetBytes = std::uint64_t{1} << 28;

// A copy of `old_grid` with the forms of its formulas that read other sheets' moved lines
// carried, as above; none when no formula's form changed (nothing read such a sheet).
std::optional<Grid> carried_grid(const Grid& old_grid, const formula_carry::SheetNames& names, const StringPool& pool,
                                 WorkBudget& budget);

}  // namespace quorvane::engine::carried_forms
