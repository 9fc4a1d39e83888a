#include "core/src/engine/whole_row_claims.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/src/engine/grid_primitives.hpp"
#include "core/src/engine/rect_index.hpp"

namespace quorvane::engine::whole_row_claims {

namespace {

// The moved rectangles' cells on each side, each side's index made at the first cell that asks.
class MovedCells {
 public:
  MovedCells(const SheetStructure& s, const GridView& old_view, const GridView& new_view)
      : s_(s), old_rows_(static_cast<std::uint32_t>(old_view.rows.size())),
        new_rows_(static_cast<std::uint32_t>(new_view.rows.size())) {}
  const RectIndex& index(bool old_side) {
    std::optional<RectIndex>& index = old_side ? sources_ : destinations_;
    if (!index) index.emplace(s_.rects, old_side, old_side ? old_rows_ : new_rows_);
    return *index;
  }
  bool contains(bool old_side, std::uint32_t r, std::uint32_t c) { return index(old_side).contains(r, c); }

 private:
  const SheetStructure& s_;
  std::uint32_t old_rows_, new_rows_;
  std::optional<RectIndex> sources_, destinations_;
};

// Cells of the columns added or removed whole standing unchanged at their place on the other
// side, in rows paired outside moved blocks; none when the walk cannot be afforded.
std::uint64_t standing_in_whole_columns(const SheetStructure& s, const GridView& old_view, const GridView& new_view,
                                        MovedCells& moved_cells, WorkBudget& budget) {
  // Per side, per column added or removed whole, the column at its place on the other side: the
  // nearest pair left of it (outside moved blocks) tells the columns' offset there.
  const auto places = [&](bool old_side) {
    const std::vector<std::uint32_t>& partner = old_side ? s.cols.old_to_new : s.cols.new_to_old;
    const std::size_t other_width = (old_side ? s.cols.new_to_old : s.cols.old_to_new).size();
    const std::vector<char> moved = axis_pairing::moved_mask(s.cols.moves, partner.size(), old_side);
    std::vector<std::uint32_t> place(partner.size(), axis_pairing::kUnpaired);
    bool any = false;
    std::int64_t offset = 0;
    for (std::uint32_t c = 0; c < partner.size(); ++c) {
      if (partner[c] != axis_pairing::kUnpaired) {
        if (!moved[c]) offset = std::int64_t{partner[c]} - std::int64_t{c};
        continue;
      }
      const std::int64_t q = std::int64_t{c} + offset;
      if (axis_pairing::in_extent(s.cols, c, old_side) || q < 0 || q >= static_cast<std::int64_t>(other_width))
        continue;
      place[c] = static_cast<std::uint32_t>(q);
      any = true;
    }
    return any ? place : std::vector<std::uint32_t>{};
  };
  const std::vector<std::uint32_t> old_places = places(true), new_places = places(false);
  if (old_places.empty() && new_places.empty()) return 0;
  std::uint64_t walk = 0;
  for (const GridView* v : {&old_view, &new_view})
    for (const RowView& r : v->rows) walk += r.size() + 1;
  if (!budget.spend(walk)) return 0;

  const auto moved_cell = [&](bool old_side, std::uint32_t r, std::uint32_t c) {
    return moved_cells.contains(old_side, r, c);
  };
  std::uint64_t standing = 0;
  DeadlinePoll poll(budget.deadline(), kRowsPerPoll);
  for (const bool old_side : {false, true}) {
    const std::vector<std::uint32_t>& place = old_side ? old_places : new_places;
    if (place.empty()) continue;
    const GridView& view = old_side ? old_view : new_view;
    const GridView& other = old_side ? new_view : old_view;
    const std::vector<std::uint32_t>& row_partner = old_side ? s.rows.old_to_new : s.rows.new_to_old;
    const std::vector<std::uint32_t>& other_col_partner = old_side ? s.cols.new_to_old : s.cols.old_to_new;
    const std::vector<char> moved = axis_pairing::moved_mask(s.rows.moves, row_partner.size(), old_side);
    for (std::uint32_t r = 0; r < view.rows.size() && r < row_partner.size(); ++r) {
      if (poll.tick()) return standing;
      const std::uint32_t p = row_partner[r];
      if (p == axis_pairing::kUnpaired || moved[r]) continue;
      for (const RowCell& c : view.rows[r]) {
        const std::uint32_t at = place[c.col];
        if (at == axis_pairing::kUnpaired) continue;
        const Cell* there = other.grid->get(p, at);
        if (there == nullptr || !(*c.cell == *there) || moved_cell(!old_side, p, at)) continue;
        // The cell there carried along with its column to where the pairing puts it (a value
        // repeated across the row) is no cell standing.
        const std::uint32_t beside = other_col_partner[at];
        const Cell* kept = beside == axis_pairing::kUnpaired ? nullptr : view.grid->get(r, beside);
        standing += kept != nullptr && *kept == *there && !moved_cell(old_side, r, beside) ? 0 : 1;
      }
    }
  }
  return standing;
}

}  // namespace

Claims claims_of_whole_lines(const SheetStructure& s, const GridView& old_view, const GridView& new_view,
                             WorkBudget& columns_walk, const formula_carry::Texts* texts) {
  Claims claims;
  // A formula the pairing carries is the cell it was: the row below a row inserted reads the
  // row above across it, as the spreadsheet rewrote it.
  std::optional<formula_carry::Carrier> carrier;
  if (texts != nullptr)
    carrier.emplace(texts->names, formula_carry::Axis(s.rows.old_to_new, static_cast<std::uint32_t>(new_view.rows.size())),
                    formula_carry::Axis(s.cols.old_to_new, static_cast<std::uint32_t>(new_view.col_meta.size())));
  formula_carry::Scratch scratch;
  const auto same = [&](const Cell* old_cell, const Cell* new_cell) {
    return *old_cell == *new_cell ||
           (carrier && grid_primitives::carried_same(*carrier, texts->pool, old_cell, new_cell, scratch));
  };
  MovedCells moved_cells(s, old_view, new_view);
  DeadlinePoll poll(columns_walk.deadline(), kRowsPerPoll);
  const auto moved_cell = [&](bool old_side, std::uint32_t r, std::uint32_t c) {
    return moved_cells.contains(old_side, r, c);
  };
  // A row added right below a rectangle shifted down (removed right below one shifted up) whose
  // cells in the rectangle's columns are all those its shift takes past its end, which its paste
  // overwrote (its cut left) at their paired place: the shift ran on over that row, which is no
  // row of its own but the cells pushed along. Only the rectangles ending a few rows above it
  // are asked.
  constexpr std::uint32_t kRowsPastShift = 4, kShiftsAsked = 4;
  const auto shift_ran_over = [&](std::uint32_t r, bool old_side) {
    const GridView& view = old_side ? old_view : new_view;
    const GridView& other = old_side ? new_view : old_view;
    const std::vector<std::uint32_t>& other_partner = old_side ? s.rows.new_to_old : s.rows.old_to_new;
    const std::vector<std::uint32_t>& other_col_partner = old_side ? s.cols.new_to_old : s.cols.old_to_new;
    const RectIndex& here = moved_cells.index(old_side);
    std::uint32_t end = r;
    while (end > 0 && r - end < kRowsPastShift && here.at_row(end - 1).empty()) --end;
    if (end == 0 || here.at_row(end - 1).empty()) return false;
    std::uint32_t asked = 0;
    for (const std::uint32_t k : here.at_row(end - 1)) {
      if (++asked > kShiftsAsked) break;
      const RectBlockMove& m = s.rects[k];
      if (here.top(m) + m.src_row_count != end) continue;
      const std::int64_t dr = old_side ? std::int64_t{m.dst_start_row} - m.src_start_row
                                       : std::int64_t{m.src_start_row} - m.dst_start_row;
      const std::int64_t dc = old_side ? std::int64_t{m.dst_start_col} - m.src_start_col
                                       : std::int64_t{m.src_start_col} - m.dst_start_col;
      // Rows inserted whole between, holding no cell of the shift's columns, pushed the cells
      // further: the row the shift ran on over lies that much nearer.
      std::int64_t beside = 0;
      for (std::uint32_t k = end; k < r; ++k)
        beside += (old_side ? s.rows.old_to_new : s.rows.new_to_old)[k] == axis_pairing::kUnpaired &&
                  std::none_of(view.rows[k].begin(), view.rows[k].end(), [&](const RowCell& c) {
                    return c.col >= here.left(m) && c.col - here.left(m) < m.src_col_count;
                  });
      const std::int64_t r2 = std::int64_t{r} + dr - beside;
      if (dr == 0 || r2 < 0 || r2 >= static_cast<std::int64_t>(other.rows.size())) continue;
      const std::uint32_t at = static_cast<std::uint32_t>(r2), p = other_partner[at];
      if (p == axis_pairing::kUnpaired) continue;
      std::uint32_t carried = 0;
      bool all = true;
      for (const RowCell& c : view.rows[r]) {
        if (c.col < here.left(m) || c.col >= here.left(m) + m.src_col_count) continue;
        const std::uint32_t c2 = static_cast<std::uint32_t>(std::int64_t{c.col} + dc);
        const Cell* there = other.grid->get(at, c2);
        const std::uint32_t pc = other_col_partner[c2];
        all = there != nullptr && *there == *c.cell && !moved_cell(!old_side, at, c2) &&
              pc != axis_pairing::kUnpaired && moved_cell(old_side, p, pc);
        if (!all) break;
        ++carried;
      }
      if (all && carried > 0) return true;
    }
    return false;
  };
  for (const bool old_side : {false, true}) {
    const GridView& view = old_side ? old_view : new_view;
    const GridView& other = old_side ? new_view : old_view;
    const std::vector<std::uint32_t>& partner = old_side ? s.rows.old_to_new : s.rows.new_to_old;
    const std::vector<std::uint32_t>& col_partner = old_side ? s.cols.old_to_new : s.cols.new_to_old;
    const std::vector<std::uint32_t>& other_partner = old_side ? s.rows.new_to_old : s.rows.old_to_new;
    const std::vector<char> moved = axis_pairing::moved_mask(s.rows.moves, partner.size(), old_side);
    // Rows added or removed above shift the rows below them: an unpaired row is compared with the
    // row the nearest pair above it (outside moved blocks) puts at its place. Past the deadline
    // the claims are left part counted (the reading is then dropped).
    std::int64_t offset = 0;
    for (std::uint32_t r = 0; r < partner.size(); ++r) {
      if (poll.tick()) return claims;
      if (partner[r] != axis_pairing::kUnpaired) {
        if (!moved[r]) offset = std::int64_t{partner[r]} - std::int64_t{r};
        continue;
      }
      if (axis_pairing::in_extent(s.rows, r, old_side)) continue;
      claims.ran_over += shift_ran_over(r, old_side);
      const std::int64_t q = std::int64_t{r} + offset;
      if (q < 0 || q >= static_cast<std::int64_t>(other.rows.size())) continue;
      // An equal cell there is told elsewhere, equal by chance, when a moved rectangle takes it
      // away or brings it, or when the row paired with it holds it too, carried there by the
      // pairing (a value repeated down the column).
      const std::uint32_t at = static_cast<std::uint32_t>(q);
      const std::uint32_t beside = at < other_partner.size() ? other_partner[at] : axis_pairing::kUnpaired;
      for (const RowCell& c : view.rows[r]) {
        const std::uint32_t oc = col_partner[c.col];
        const Cell* there = oc == axis_pairing::kUnpaired ? nullptr : other.grid->get(at, oc);
        if (there == nullptr || !(*c.cell == *there) || moved_cell(!old_side, at, oc)) continue;
        const Cell* kept = beside == axis_pairing::kUnpaired ? nullptr : view.grid->get(beside, c.col);
        const bool carried = kept != nullptr && (old_side ? same(kept, there) : same(there, kept));
        claims.standing += carried && !moved_cell(old_side, beside, c.col) ? 0 : 1;
      }
    }
  }
  claims.standing += standing_in_whole_columns(s, old_view, new_view, moved_cells, columns_walk);
  return claims;
}

}  // namespace quorvane::engine::whole_row_claims
