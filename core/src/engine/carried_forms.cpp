#include "core/src/engine/carried_forms.hpp"

#include <string>
#include <tuple>
#include <vector>

#include "core/src/relative_formula.hpp"

namespace quorvane::engine::carried_forms {

std::optional<Grid> carried_grid(const Grid& old_grid, const formula_carry::SheetNames& names, const StringPool& pool,
                                 WorkBudget& budget) {
  const bool renamed = names.renames != nullptr && !names.renames->empty();
  if ((names.sheets == nullptr || names.sheets->empty()) && !renamed) return std::nullopt;
  // The sheet's own lines are not paired yet: its references are read where they stand.
  const formula_carry::Carrier carrier(names, formula_carry::Axis::in_place(old_grid.nrows, old_grid.nrows),
                                       formula_carry::Axis::in_place(old_grid.ncols, old_grid.ncols));
  // Forms no cell of either side has: a carried text that reads as no new formula.
  auto unseen = static_cast<std::uint32_t>(pool.formula_form_count());
  std::vector<std::tuple<std::uint32_t, std::uint32_t, Cell>> changed;
  std::string form;
  formula_carry::Scratch scratch;
  bool out = false;
  old_grid.for_each_cell(
      [&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
        if (out) return;
        const std::optional<StringId> f = cell.formula();
        const std::optional<std::uint32_t> was = cell.formula_form();
        if (!f || !was) return;
        const std::string_view text = pool.resolve(*f);
        if (text.find('!') == std::string_view::npos) return;
        if (!budget.spend(text.size() + 1)) {
          out = true;
          return;
        }
        if (!carrier.reads_rewritten_sheet(text, scratch)) return;
        // Programs quote sheet names that read as references, or not: the new text's form is
        // sought under either spelling.
        std::uint32_t id = 0;
        bool found = false;
        for (const auto quoting : {formula_carry::Carrier::Quoting::Needed, formula_carry::Carrier::Quoting::ReferenceLike}) {
          // A move whose reading is not decided yet may be a sort, which rewrites nothing: its
          // references are read kept, and the sheet's rows pair by what they hold.
          const std::string carried = carrier.carried_text(text, nullptr, quoting, formula_carry::Reading::Sorted);
          relative_formula::write_relative_form(carried, r, c, form, names.new_name);
          if ((found = pool.find_formula_form(form, id))) break;
        }
        if (!found) id = unseen++;
        if (id == *was) return;
        Cell now = cell;
        now.set_formula(*f, id, cell.reads());
        changed.emplace_back(r, c, now);
      },
      budget.deadline());
  if (changed.empty()) return std::nullopt;
  Grid copy = old_grid;
  for (const auto& [r, c, cell] : changed) copy.insert_cell(r, c, cell);
  return copy;
}

}  // namespace quorvane::engine::carried_forms
