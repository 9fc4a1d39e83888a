// The old cells a reading's moved rectangles paste over: cells that lie under a rectangle's
// destination, at the place the pairings put them, and did not move away themselves. Their values
// are lost where NEW holds them nowhere. A reading that pastes over whole lines so, a value of each
// lost, tells a deletion as a move (the lines below moved up over the one deleted) and shows the
// deleted values nowhere; a reading telling those lines removed shows them.
//
// Costs: the old cells under the rectangles, and one walk over NEW's stored cells when some are
// found, charged to `work`; out of it nothing is found pasted over.
#pragma once
#include <cstdint>
#include <vector>

#include "core/src/engine/structure.hpp"
#include "core/src/grid_view.hpp"
#include "core/src/support/work_budget.hpp"

namespace quorvane::engine::pasted_over {

// Old indices, ascending.
struct Lines {
  std::vector<std::uint32_t> rows, cols;
  std::size_t size() const { return rows.size() + cols.size(); }
  bool empty() const { return size() == 0; }
};

// The old lines a finished reading pastes over whole, each holding a value NEW holds nowhere.
Lines lines_lost(const SheetStructure& s, const GridView& old_view, const GridView& new_view, WorkBudget& work);

// Whether a finished reading pastes over any old cell whose value NEW holds nowhere (true too when
// that cannot be afforded: the reading is then not known to show every value).
bool loses_values(const SheetStructure& s, const GridView& old_view, const GridView& new_view, WorkBudget& work);

// Whether a finished reading tells every one of the lines removed (unpaired, not the extent).
bool removes(const SheetStructure& s, const Lines& lines);

}  // namespace quorvane::engine::pasted_over
