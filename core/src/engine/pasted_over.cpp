#include "core/src/engine/pasted_over.hpp"

#include <algorithm>
#include <optional>

#include "core/src/engine/axis_pairing.hpp"
#include "core/src/engine/line_match.hpp"
#include "core/src/engine/rect_index.hpp"

namespace quorvane::engine::pasted_over {

namespace {

using axis_pairing::kUnpaired;

bool filled(const Cell* c) { return c != nullptr && !c->is_empty(); }

// Where the rectangles of a reading lie, and whether an old cell lies under a destination.
class Rects {
 public:
  Rects(const SheetStructure& s, const GridView& old_view, const GridView& new_view)
      : s_(s),
        sources_(s.rects, true, static_cast<std::uint32_t>(old_view.rows.size())),
        destinations_(s.rects, false, static_cast<std::uint32_t>(new_view.rows.size())) {}

  // The old cell (o, oc) lies under a destination, at the place the pairings put it, and did not
  // move away itself.
  bool under(std::uint32_t o, std::uint32_t oc) const {
    const std::uint32_t n = s_.rows.old_to_new[o];
    const std::uint32_t nc = oc < s_.cols.old_to_new.size() ? s_.cols.old_to_new[oc] : kUnpaired;
    return n != kUnpaired && nc != kUnpaired && !sources_.contains(o, oc) && destinations_.contains(n, nc);
  }
  // Whether a destination spans new row n.
  bool destination_row(std::uint32_t n) const { return !destinations_.at_row(n).empty(); }

 private:
  const SheetStructure& s_;
  RectIndex sources_, destinations_;
};

void sort_unique(std::vector<std::uint64_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The contents of `hashes` (sorted, unique) that NEW holds, sorted; none out of budget.
std::optional<std::vector<std::uint64_t>> held_by_new(const std::vector<std::uint64_t>& hashes,
                                                      const GridView& new_view, WorkBudget& work) {
  std::vector<std::uint64_t> held;
  for (const RowView& row : new_view.rows) {
    if (!work.spend(row.size() + 1)) return std::nullopt;
    for (const RowCell& c : row) {
      if (!filled(c.cell)) continue;
      const std::uint64_t h = line_match::content_hash(*c.cell);
      if (std::binary_search(hashes.begin(), hashes.end(), h)) held.push_back(h);
    }
  }
  sort_unique(held);
  return held;
}

// The old rows under destinations whole (every cell of one that holds any, but formulas beside
// the rectangles: a column of totals computed from the row, whose texts the deletion rewrote or
// whose values it changed, holds nothing of the row's own); the contents of their cells under
// destinations added to `hashes`.
std::optional<std::vector<std::uint32_t>> rows_under(const SheetStructure& s, const GridView& old_view,
                                                     const Rects& rects, std::vector<std::uint64_t>& hashes,
                                                     WorkBudget& work) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t o = 0; o < s.rows.old_to_new.size() && o < old_view.rows.size(); ++o) {
    const std::uint32_t n = s.rows.old_to_new[o];
    if (n == kUnpaired || !rects.destination_row(n)) continue;
    const RowView row = old_view.rows[o];
    if (!work.spend(row.size() + 1)) return std::nullopt;
    bool any = false, whole = true;
    for (const RowCell& c : row) {
      if (!filled(c.cell) || (!rects.under(o, c.col) && c.cell->has_formula())) continue;
      any = true;
      whole = whole && rects.under(o, c.col);
    }
    if (!any || !whole) continue;
    out.push_back(o);
    for (const RowCell& c : row)
      if (filled(c.cell) && rects.under(o, c.col)) hashes.push_back(line_match::content_hash(*c.cell));
  }
  return out;
}

// The old columns under destinations whole; their cells' contents added to `hashes`.
std::optional<std::vector<std::uint32_t>> cols_under(const SheetStructure& s, const GridView& old_view,
                                                     const Rects& rects, std::vector<std::uint64_t>& hashes,
                                                     WorkBudget& work) {
  const std::size_t ncols = std::min(s.cols.old_to_new.size(), old_view.col_meta.size());
  // Per old column, its cells under a destination: rectangles of one side never overlap, so each
  // is counted once, and a column is under them whole when they are as many as it holds.
  std::vector<std::uint32_t> under(ncols, 0);
  for (const RectBlockMove& m : s.rects) {
    if (!work.spend(rect_block_move::area(m) + 1)) return std::nullopt;
    for (std::uint64_t n = m.dst_start_row; n < std::uint64_t{m.dst_start_row} + m.src_row_count; ++n) {
      if (n >= s.rows.new_to_old.size()) break;
      const std::uint32_t o = s.rows.new_to_old[n];
      if (o == kUnpaired) continue;
      for (std::uint64_t nc = m.dst_start_col; nc < std::uint64_t{m.dst_start_col} + m.src_col_count; ++nc) {
        if (nc >= s.cols.new_to_old.size()) break;
        const std::uint32_t oc = s.cols.new_to_old[nc];
        if (oc != kUnpaired && oc < ncols && filled(old_view.grid->get(o, oc)) && rects.under(o, oc)) ++under[oc];
      }
    }
  }
  std::vector<std::uint32_t> out;
  for (std::uint32_t oc = 0; oc < ncols; ++oc) {
    const std::uint32_t held = old_view.col_meta[oc].non_blank_count;
    if (held == 0 || held == 0xFFFFu || under[oc] != held) continue;  // a capped count says nothing
    out.push_back(oc);
    if (!work.spend(old_view.rows.size() + 1)) return std::nullopt;
    for (std::uint32_t o = 0; o < old_view.rows.size(); ++o)
      if (const Cell* c = old_view.grid->get(o, oc); filled(c)) hashes.push_back(line_match::content_hash(*c));
  }
  return out;
}

}  // namespace

Lines lines_lost(const SheetStructure& s, const GridView& old_view, const GridView& new_view, WorkBudget& work) {
  if (s.rects.empty()) return {};
  const Rects rects(s, old_view, new_view);
  std::vector<std::uint64_t> hashes;
  std::optional<std::vector<std::uint32_t>> rows = rows_under(s, old_view, rects, hashes, work);
  std::optional<std::vector<std::uint32_t>> cols = cols_under(s, old_view, rects, hashes, work);
  if (!rows || !cols || (rows->empty() && cols->empty())) return {};
  sort_unique(hashes);
  const std::optional<std::vector<std::uint64_t>> held = held_by_new(hashes, new_view, work);
  if (!held) return {};
  const auto nowhere = [&](const Cell* c) {
    return filled(c) && !std::binary_search(held->begin(), held->end(), line_match::content_hash(*c));
  };
  Lines out;
  for (const std::uint32_t o : *rows)
    if (std::any_of(old_view.rows[o].begin(), old_view.rows[o].end(),
                    [&](const RowCell& c) { return rects.under(o, c.col) && nowhere(c.cell); }))
      out.rows.push_back(o);
  for (const std::uint32_t oc : *cols)
    for (std::uint32_t o = 0; o < old_view.rows.size(); ++o)
      if (nowhere(old_view.grid->get(o, oc))) {
        out.cols.push_back(oc);
        break;
      }
  return out;
}

bool loses_values(const SheetStructure& s, const GridView& old_view, const GridView& new_view, WorkBudget& work) {
  if (s.rects.empty()) return false;
  const Rects rects(s, old_view, new_view);
  // The old rows under each destination row, their cells under it.
  std::vector<std::uint64_t> hashes;
  for (const RectBlockMove& m : s.rects)
    for (std::uint64_t n = m.dst_start_row; n < std::uint64_t{m.dst_start_row} + m.src_row_count; ++n) {
      if (n >= s.rows.new_to_old.size()) break;
      const std::uint32_t o = s.rows.new_to_old[n];
      if (o == kUnpaired) continue;
      const RowView row = old_view.rows[o];
      if (!work.spend(row.size() + 1)) return true;
      for (const RowCell& c : row) {
        const std::uint32_t nc = c.col < s.cols.old_to_new.size() ? s.cols.old_to_new[c.col] : kUnpaired;
        if (nc != kUnpaired && nc >= m.dst_start_col && nc - m.dst_start_col < m.src_col_count && filled(c.cell) &&
            rects.under(o, c.col))
          hashes.push_back(line_match::content_hash(*c.cell));
      }
    }
  if (hashes.empty()) return false;
  sort_unique(hashes);
  const std::optional<std::vector<std::uint64_t>> held = held_by_new(hashes, new_view, work);
  return !held || held->size() < hashes.size();
}

bool removes(const SheetStructure& s, const Lines& lines) {
  const auto removed = [](const AxisPairing& p, std::uint32_t i) {
    return i < p.old_to_new.size() && p.old_to_new[i] == kUnpaired && !axis_pairing::in_extent(p, i, true);
  };
  return std::all_of(lines.rows.begin(), lines.rows.end(), [&](std::uint32_t o) { return removed(s.rows, o); }) &&
         std::all_of(lines.cols.begin(), lines.cols.end(), [&](std::uint32_t oc) { return removed(s.cols, oc); });
}

}  // namespace quorvane::engine::pasted_over
