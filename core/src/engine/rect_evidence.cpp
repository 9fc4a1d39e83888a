#include "core/src/engine/rect_evidence.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "core/src/engine/grid_primitives.hpp"
#include "core/src/engine/rect_cells.hpp"
#include "core/src/engine/rect_pieces.hpp"
#include "core/src/engine/shift_runs.hpp"
#include "core/src/engine/value_counts.hpp"
#include "core/src/support/parallel.hpp"

namespace quorvane::engine::rect_evidence {

namespace {

using axis_pairing::kUnpaired;
using axis_pairing::Pair;
using grid_primitives::cells_content_equal;

using rect_cells::filled;

const Cell* cell_at(const GridView& v, std::uint64_t r, std::uint64_t c) {
  return rect_cells::cell_at(v, static_cast<std::int64_t>(r), static_cast<std::int64_t>(c));
}
const Cell* expected_cell(const Search& s, std::uint64_t r, std::uint64_t c) {
  return rect_cells::expected_cell(s.old_view, s.rows, s.cols, r, c);
}

using rect_sheets::LineEnds;

// Whether a rectangle is cells shifted along their lines to the lines' ends: its columns stand
// where the pairing of columns puts them and nothing is filled below it on either side (cells
// inserted or deleted shifting down or up move everything below them), or the same along rows
// (shifting right or left).
bool in_place(const AxisPairing& p, std::uint32_t src, std::uint32_t dst, std::uint32_t count) {
  for (std::uint32_t k = 0; k < count; ++k)
    if (src + k >= p.old_to_new.size() || p.old_to_new[src + k] != dst + k) return false;
  return true;
}

bool shifted_to_line_ends(const RectBlockMove& m, const AxisPairing& rows, const AxisPairing& cols,
                          const LineEnds& old_ends, const LineEnds& new_ends) {
  const auto ends_within = [](const std::vector<std::uint32_t>& ends, std::uint32_t first, std::uint32_t count,
                              std::uint32_t end) {
    for (std::uint32_t k = 0; k < count; ++k)
      if (first + k < ends.size() && ends[first + k] > end) return false;
    return true;
  };
  if (in_place(cols, m.src_start_col, m.dst_start_col, m.src_col_count))
    return ends_within(old_ends.of_col, m.src_start_col, m.src_col_count, m.src_start_row + m.src_row_count) &&
           ends_within(new_ends.of_col, m.dst_start_col, m.src_col_count, m.dst_start_row + m.src_row_count);
  if (in_place(rows, m.src_start_row, m.dst_start_row, m.src_row_count))
    return ends_within(old_ends.of_row, m.src_start_row, m.src_row_count, m.src_start_col + m.src_col_count) &&
           ends_within(new_ends.of_row, m.dst_start_row, m.src_row_count, m.dst_start_col + m.src_col_count);
  return false;
}

// The cells a rectangle shifted up (left) to its lines' ends emptied there: filled where the
// pairing takes the lines past its destination, as many as it shifted (its length at most), and
// empty now. Each is a cell edit the rectangle saves, cleared just where the shift says.
std::uint64_t emptied_at_ends(const RectBlockMove& m, const Search& s) {
  const bool down_the_columns = in_place(s.cols, m.src_start_col, m.dst_start_col, m.src_col_count);
  const AxisPairing& along = down_the_columns ? s.rows : s.cols;
  const std::uint32_t from = down_the_columns ? m.src_start_row : m.src_start_col;
  const std::uint32_t to = down_the_columns ? m.dst_start_row : m.dst_start_col;
  const std::uint32_t length = down_the_columns ? m.src_row_count : m.src_col_count;
  const std::uint32_t across = down_the_columns ? m.src_col_count : m.src_row_count;
  if (to >= from) return 0;
  std::uint64_t emptied = 0;
  for (std::uint64_t i = 0; i < std::min(from - to, length); ++i) {
    const std::uint64_t line = std::uint64_t{to} + length + i;
    if (line >= along.new_to_old.size()) break;
    const std::uint32_t o = along.new_to_old[line];
    if (o == kUnpaired) continue;
    for (std::uint32_t k = 0; k < across; ++k) {
      const std::uint64_t first = down_the_columns ? m.src_start_col : m.src_start_row;
      const Cell* was = down_the_columns ? cell_at(s.old_view, o, first + k) : cell_at(s.old_view, first + k, o);
      const Cell* is = down_the_columns ? cell_at(s.new_view, line, m.dst_start_col + k)
                                        : cell_at(s.new_view, m.dst_start_row + k, line);
      emptied += filled(was) && !filled(is);
    }
  }
  return emptied;
}

// Per rectangle, 1 for a row of cells moved sideways to the row's end on both sides whose source
// carries on a held band of its columns at the band's shift up or down, right below or above it:
// a row the band carried, then its cells shifted along it (cells inserted or deleted in that
// row). The band places the row as the pairing of rows would; the row's end says the rest.
std::vector<char> rows_shifted_off_bands(std::span<const RectBlockMove> rects, std::span<const char> held,
                                         const LineEnds& old_ends, const LineEnds& new_ends) {
  const auto dr = [](const RectBlockMove& r) { return std::int64_t{r.dst_start_row} - r.src_start_row; };
  // Held bands by their source columns, shift up or down and where their rows begin (end).
  using Edge = std::tuple<std::uint32_t, std::uint32_t, std::int64_t, std::uint64_t>;
  std::vector<Edge> edges;
  for (std::size_t k = 0; k < rects.size(); ++k) {
    if (!held[k]) continue;
    const RectBlockMove& r = rects[k];
    edges.emplace_back(r.src_start_col, r.src_col_count, dr(r), r.src_start_row);
    edges.emplace_back(r.src_start_col, r.src_col_count, dr(r), std::uint64_t{r.src_start_row} + r.src_row_count);
  }
  std::sort(edges.begin(), edges.end());
  std::vector<char> off(rects.size(), 0);
  if (edges.empty()) return off;
  for (std::size_t k = 0; k < rects.size(); ++k) {
    const RectBlockMove& m = rects[k];
    if (held[k] || m.src_row_count != 1 || m.src_start_col == m.dst_start_col) continue;
    const std::uint64_t old_end = std::uint64_t{m.src_start_col} + m.src_col_count;
    const std::uint64_t new_end = std::uint64_t{m.dst_start_col} + m.src_col_count;
    if (m.src_start_row >= old_ends.of_row.size() || old_ends.of_row[m.src_start_row] != old_end ||
        m.dst_start_row >= new_ends.of_row.size() || new_ends.of_row[m.dst_start_row] != new_end)
      continue;
    const auto band_at = [&](std::uint64_t row) {
      return std::binary_search(edges.begin(), edges.end(), Edge{m.src_start_col, m.src_col_count, dr(m), row});
    };
    off[k] = band_at(m.src_start_row) || band_at(std::uint64_t{m.src_start_row} + 1);
  }
  return off;
}

// Whether a rectangle is two filled cells or more cut from places left empty, where the pairings
// put them, and pasted where the old sheet showed nothing (no cell, or a formula holding no value):
// such a move overwrites nothing a reader sees and leaves nothing behind, and told as edits it
// would be two for each cell, whatever its values (a flag, a category) say. Walks the rectangle's
// cells, charged to `work`; none when out of it.
bool cut_into_empty(const RectBlockMove& m, const Search& s, WorkBudget& work) {
  const auto shows_nothing = [](const Cell* c) { return c == nullptr || !c->has_value() || c->value()->is_blank(); };
  std::uint64_t cells = 0;
  for (std::uint32_t i = 0; i < m.src_row_count; ++i) {
    if (!work.spend(m.src_col_count)) return false;
    for (std::uint32_t j = 0; j < m.src_col_count; ++j) {
      const std::uint64_t r = std::uint64_t{m.src_start_row} + i, c = std::uint64_t{m.src_start_col} + j;
      if (!shows_nothing(expected_cell(s, m.dst_start_row + i, m.dst_start_col + j))) return false;
      if (!filled(cell_at(s.old_view, r, c))) continue;
      // The place a cell was cut from must be one the pairings keep, so that its emptying shows.
      if (r >= s.rows.old_to_new.size() || c >= s.cols.old_to_new.size()) return false;
      const std::uint32_t pr = s.rows.old_to_new[r], pc = s.cols.old_to_new[c];
      if (pr == kUnpaired || pc == kUnpaired || filled(cell_at(s.new_view, pr, pc))) return false;
      ++cells;
    }
  }
  return cells >= 2;
}

// Per old column paired, over the rows paired, how many hold a cell on either side and how many
// of those changed: a column whose values were all edited (prices raised, quantities doubled)
// changed on nearly every row, and its new values read as other rows' old ones by chance, in runs
// of a few cells. Counted once a column, on first asking; each count walks the paired rows,
// charged to `work` (nothing counted out of it).
class ColumnChurn {
 public:
  explicit ColumnChurn(const Search& s) : s_(s), counted_(s.cols.old_to_new.size()) {}

  // Whether the rectangle lies within columns in place that changed on nearly every row, and
  // the rectangles at its offset (`cells` in all) hold fewer than half of their changed cells: a
  // chance run among a column's edits, not a block moved (which a shift within the column would
  // be, its pieces holding most of them).
  bool chance_run_among_edits(const RectBlockMove& m, std::uint64_t cells, WorkBudget& work) {
    constexpr std::uint64_t kFewestRows = 8;
    std::uint64_t changed = 0;
    for (std::uint32_t j = 0; j < m.src_col_count; ++j) {
      const std::uint64_t oc = std::uint64_t{m.src_start_col} + j;
      if (oc >= counted_.size() || s_.cols.old_to_new[oc] != std::uint64_t{m.dst_start_col} + j) return false;
      const std::optional<Churn>& c = count(static_cast<std::uint32_t>(oc), work);
      if (!c || c->seen < kFewestRows || 4 * c->changed < 3 * c->seen) return false;
      changed += c->changed;
    }
    return 2 * cells < changed;
  }

 private:
  struct Churn {
    std::uint64_t seen = 0, changed = 0;
  };
  const std::optional<Churn>& count(std::uint32_t oc, WorkBudget& work) {
    std::optional<Churn>& c = counted_[oc];
    if (c || !work.spend(s_.rows.old_to_new.size() + 1)) return c;
    Churn out;
    const std::uint32_t nc = s_.cols.old_to_new[oc];
    for (std::uint32_t r = 0; r < s_.rows.old_to_new.size(); ++r) {
      const std::uint32_t pr = s_.rows.old_to_new[r];
      if (pr == kUnpaired) continue;
      const Cell* a = cell_at(s_.old_view, r, oc);
      const Cell* b = cell_at(s_.new_view, pr, nc);
      if (!filled(a) && !filled(b)) continue;
      ++out.seen;
      out.changed += !(filled(a) && filled(b) && *a == *b);
    }
    c = out;
    return c;
  }
  const Search& s_;
  std::vector<std::optional<Churn>> counted_;
};

}  // namespace

std::uint64_t weighing_cost(rect_sheets::Sheets& sheets) {
  // The last walk of the old sheet's size is for the blocks cut into empty cells (cut_into_empty).
  return 2 * sheets.old_sample_cost() + 2 * sheets.old_cost() + sheets.new_cost();
}

void drop_rects_of_chance(std::vector<RectBlockMove>& rects, const Search& search, WorkBudget& work) {
  constexpr double kChanceBits = 6.0;
  constexpr double kShiftBits = 4.0;
  constexpr double kPriorCells = 4.0;
  // A rectangle's filled cells as keys of their columns, sorted, each with whether it moved
  // (vanished from where the pairing takes it, or appeared where it was pasted). Found anywhere,
  // a cell that also stands where the pairing puts it says nothing for the move: a run of
  // repeats, or a column whose values come round in turn, matches itself at many shifts. Cells
  // shifted to their lines' ends count whole: their run's length is the evidence. Rows
  // [first, last) of rectangle m.
  using Keyed = std::vector<std::pair<value_counts::Key, bool>>;
  const auto keys_of = [&](const RectBlockMove& m, std::uint32_t first, std::uint32_t last, Keyed& keyed) {
    keyed.clear();
    const std::uint64_t end_col = std::uint64_t{m.src_start_col} + m.src_col_count;
    for (std::uint32_t i = first; i < last; ++i) {
      const std::uint32_t r = m.src_start_row + i;
      if (r >= search.old_view.rows.size()) break;
      // The row's stored cells from the rectangle's first column: one search per row, then a walk.
      const RowView row = search.old_view.rows[r];
      auto at = std::lower_bound(row.begin(), row.end(), m.src_start_col,
                                 [](const RowCell& x, std::uint32_t c) { return x.col < c; });
      for (; at != row.end() && at->col < end_col; ++at) {
        const std::uint32_t c = at->col;
        if (!filled(at->cell)) continue;
        const auto k = static_cast<std::size_t>(at - row.begin());
        const value_counts::Key key{search.sheets.old_hash(r, k), c};
        const bool moved = search.vanished[search.sheets.old_cell_index(r, k)] ||
                           !cells_content_equal(at->cell, expected_cell(search, m.dst_start_row + i,
                                                                        m.dst_start_col + (c - m.src_start_col)));
        keyed.emplace_back(key, moved);
      }
    }
    value_counts::sort_by_hash(keyed, [](const std::pair<value_counts::Key, bool>& x) { return x.first.hash; });
  };
  // Whether any rectangle holds a filled cell: a search with none is charged no counting.
  const auto holds_a_cell = [&](const RectBlockMove& m) {
    const std::uint64_t end_col = std::uint64_t{m.src_start_col} + m.src_col_count;
    for (std::uint32_t i = 0; i < m.src_row_count && m.src_start_row + i < search.old_view.rows.size(); ++i) {
      // Only the row's cells within the rectangle's columns: a wide row is not walked for each.
      const RowView row = search.old_view.rows[m.src_start_row + i];
      for (auto at = std::lower_bound(row.begin(), row.end(), m.src_start_col,
                                      [](const RowCell& x, std::uint32_t c) { return x.col < c; });
           at != row.end() && at->col < end_col; ++at)
        if (filled(at->cell)) return true;
    }
    return false;
  };
  const bool any_cell = std::any_of(rects.begin(), rects.end(), holds_a_cell);
  // The counts over a sample of the old rows are the sheet pair's, read once for every search; each
  // search is charged them as if it counted its own keys (none when it has none).
  const std::uint64_t counting = any_cell ? 2 * search.sheets.old_sample_cost() : 0;
  if (!work.spend(counting + search.sheets.old_cost() + search.sheets.new_cost())) return;
  const rect_sheets::SampleCounts& counts = search.sheets.sample_counts();
  std::vector<char> removed(search.old_view.col_meta.size(), 0);
  for (std::uint32_t c = 0; c < removed.size() && c < search.cols.old_to_new.size(); ++c)
    removed[c] = search.cols.old_to_new[c] == kUnpaired;
  const LineEnds& old_ends = search.sheets.old_ends(removed);
  const LineEnds& new_ends = search.sheets.new_ends();
  // The counts read a sample of the rows: a cell's chance of a match is its value's share of the
  // other cells of its column, the cell itself taken out as its share of the sample.
  const double sampled = std::min(1.0, static_cast<double>(value_counts::kEvidenceSampleRows) /
                                           static_cast<double>(std::max<std::size_t>(search.old_view.rows.size(), 1)));
  const double sheet_cells = std::max(1.0, static_cast<double>(counts.cells()));
  const double tried = std::log2(static_cast<double>(search.sources_tried) + 1.0) + kChanceBits;
  using rect_block_move::area;
  // The bits of evidence the keyed cells give, and how many of them moved.
  const auto evidence = [&](const Keyed& cells, bool shift, double& n) {
    double bits = 0;
    n = 0;
    for (std::size_t i = 0; i < cells.size();) {
      const value_counts::Key& k = cells[i].first;
      std::size_t e = i, moving = 0;
      for (; e < cells.size() && cells[e].first == k; ++e) moving += shift || cells[e].second;
      const double held = std::max(0.0, static_cast<double>(counts.in_column(k)) - sampled);
      const double column = std::max(0.0, static_cast<double>(counts.cells_of(k.col)) - sampled);
      const double share = std::max(1.0, static_cast<double>(counts.in_sheet(k.hash))) / sheet_cells;
      const double p = std::min(1.0, (held + kPriorCells * share) / (column + kPriorCells));
      bits += static_cast<double>(moving) * -std::log2(p);
      n += static_cast<double>(moving);
      i = e;
    }
    return bits;
  };
  // A tall rectangle's first rows mostly settle it: the bits only grow with more cells, and the
  // bar only with the log of their count. Those rows alone decide when they clear the highest bar
  // the whole could set, with a bit to spare for rounding; otherwise every row is read.
  constexpr std::uint32_t kFirstRows = 4;
  constexpr double kSpareBits = 1.0;
  ColumnChurn churn(search);
  // The pieces of one shift within columns (parted by rows moved, added or removed) move their
  // cells by one offset against the rows' pairing, and together hold most of the cells it
  // changed; runs among a column's edits fall at scattered offsets, each alone. Per rectangle,
  // the cells of all rectangles of its columns and offset.
  std::vector<std::uint64_t> at_offset(rects.size(), 0);
  {
    const auto offset = [&](const RectBlockMove& m) {
      const std::uint32_t at =
          m.src_start_row < search.rows.old_to_new.size() ? search.rows.old_to_new[m.src_start_row] : kUnpaired;
      return at == kUnpaired ? INT64_MIN : std::int64_t{m.dst_start_row} - std::int64_t{at};
    };
    const auto group = [&](std::size_t k) {
      return std::tuple(rects[k].dst_start_col, rects[k].src_col_count, offset(rects[k]));
    };
    std::vector<std::size_t> order(rects.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return group(a) < group(b); });
    for (std::size_t i = 0; i < order.size();) {
      std::size_t e = i;
      std::uint64_t cells = 0;
      for (; e < order.size() && group(order[e]) == group(order[i]); ++e) cells += area(rects[order[e]]);
      for (; i < e; ++i) at_offset[order[i]] = cells;
    }
    // Pieces parted by rows moved land end to end in their columns, at other offsets: they count
    // as a shift's pieces too.
    const auto place = [&](std::size_t k) {
      return std::tuple(rects[k].dst_start_col, rects[k].src_col_count, rects[k].dst_start_row);
    };
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return place(a) < place(b); });
    for (std::size_t i = 1; i < order.size(); ++i) {
      const RectBlockMove &a = rects[order[i - 1]], &b = rects[order[i]];
      if (a.dst_start_col == b.dst_start_col && a.src_col_count == b.src_col_count &&
          std::uint64_t{a.dst_start_row} + a.src_row_count >= b.dst_start_row)
        at_offset[order[i - 1]] = at_offset[order[i]] = UINT64_MAX / 2;
    }
  }
  // What a rectangle's cells say, read off the cells alone: whether its first rows settle it, else
  // the bits of all of them (with the cells its shift emptied) and how many moved. Weighed over the
  // pool, a block of rectangles at a time; what the account pays for is asked after, in turn.
  struct Weighed {
    bool settled = false;
    double bits = 0, n = 0;
  };
  const auto weigh = [&](const RectBlockMove& m, bool shift, Keyed& keyed) {
    Weighed w;
    const bool tall = m.src_row_count > 2 * kFirstRows;
    if (tall && (shift || area(m) >= 2)) {
      keys_of(m, 0, kFirstRows, keyed);
      double n = 0;
      const double bits = evidence(keyed, shift, n);
      const double highest_bar = shift ? kShiftBits : tried + std::log2(std::max(static_cast<double>(area(m)), 1.0));
      if (bits >= highest_bar + kSpareBits) {
        w.settled = true;
        return w;
      }
    }
    keys_of(m, 0, m.src_row_count, keyed);
    w.bits = evidence(keyed, shift, w.n);
    if (shift) w.bits += static_cast<double>(emptied_at_ends(m, search));
    return w;
  };
  // The n rectangles rect_of(i), each weighed at its shift (shift_of(i)). A rectangle of more
  // than kLargeArea cells is weighed alone, after the others: the pool would otherwise hold the
  // keyed cells of several such at once.
  constexpr std::uint64_t kLargeArea = std::uint64_t{1} << 16;
  // Past the deadline (read before each block, and each large rectangle) the rest are left
  // unweighed; the search is then dropped.
  const Deadline* deadline = work.deadline();
  const auto late = [&] { return passed(deadline); };
  const auto weigh_each = [&](std::size_t n, auto&& rect_of, auto&& shift_of) {
    std::vector<Weighed> out(n);
    parallel::for_each_block(n, 64, [&](std::size_t, std::size_t first, std::size_t last) {
      if (late()) return;
      Keyed keyed;
      for (std::size_t i = first; i < last; ++i)
        if (area(rects[rect_of(i)]) <= kLargeArea) out[i] = weigh(rects[rect_of(i)], shift_of(i), keyed);
    });
    Keyed keyed;
    for (std::size_t i = 0; i < n; ++i)
      if (area(rects[rect_of(i)]) > kLargeArea && !late()) out[i] = weigh(rects[rect_of(i)], shift_of(i), keyed);
    return out;
  };
  const auto of_chance = [&](std::size_t rect, bool shift, const Weighed& w, char& moved_any) {
    const RectBlockMove& m = rects[rect];
    // Whether it was cut into empty cells, walked once at most.
    std::optional<bool> cut;
    const auto cut_so = [&] {
      if (!cut) cut = cut_into_empty(m, search, work);
      return *cut;
    };
    if (!shift && churn.chance_run_among_edits(m, at_offset[rect], work) && !cut_so()) return true;
    if (w.settled) {
      moved_any = 1;
      return false;
    }
    moved_any = w.n > 0;
    if (!shift && area(m) < 2) return true;
    const double needed = shift ? kShiftBits : tried + std::log2(std::max(w.n, 1.0));
    if (w.bits < needed && cut_so()) return false;
    return w.bits < needed;
  };
  std::vector<char> chance(rects.size(), 0), moving_cells(rects.size(), 0), shifted(rects.size(), 0);
  for (std::size_t k = 0; k < rects.size(); ++k)
    shifted[k] = shifted_to_line_ends(rects[k], search.rows, search.cols, old_ends, new_ends);
  {
    const std::vector<Weighed> weighed =
        weigh_each(rects.size(), [](std::size_t k) { return k; }, [&](std::size_t k) { return shifted[k] != 0; });
    if (late()) return;
    for (std::size_t k = 0; k < rects.size(); ++k)
      chance[k] = of_chance(k, shifted[k] != 0, weighed[k], moving_cells[k]);
  }
  rect_pieces::keep_pieces_beside_others(rects, search.cols, chance, moving_cells);
  std::vector<char> held(rects.size());
  for (std::size_t k = 0; k < rects.size(); ++k) held[k] = chance[k] == 0;
  const std::vector<char> off_bands = rows_shifted_off_bands(rects, held, old_ends, new_ends);
  std::vector<std::size_t> off;
  for (std::size_t k = 0; k < rects.size(); ++k)
    if (off_bands[k]) off.push_back(k);
  const std::vector<Weighed> weighed_off =
      weigh_each(off.size(), [&](std::size_t i) { return off[i]; }, [](std::size_t) { return true; });
  if (late()) return;
  for (std::size_t i = 0; i < off.size(); ++i)
    held[off[i]] = !of_chance(off[i], true, weighed_off[i], moving_cells[off[i]]);
  // A piece that carries on a rectangle held needs no more: rows moved out of a band shifted
  // took a few of its cells along, or a column shifted within a block pasted parted it, leaving
  // too few cells to say much alone.
  const std::vector<char> carried = shift_runs::continue_held_shifts(rects, held, search.rows, search.cols);
  std::size_t kept = 0;
  for (std::size_t k = 0; k < rects.size(); ++k)
    if (held[k] || carried[k]) rects[kept++] = rects[k];
  rects.resize(kept);
}

}  // namespace quorvane::engine::rect_evidence
