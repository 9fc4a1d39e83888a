#include "core/src/engine/rect_finder.hpp"

#include <algorithm>
#include <iterator>
#include <array>
#include <climits>
#include <cmath>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "core/src/engine/grid_primitives.hpp"
#include "core/src/engine/line_match.hpp"
#include "core/src/engine/rect_pieces.hpp"
#include "core/src/engine/shift_runs.hpp"
#include "core/src/engine/value_counts.hpp"

namespace quorvane::engine::rect_finder {

namespace {

using axis_pairing::kUnpaired;
using axis_pairing::Pair;
using grid_primitives::cells_content_equal;

class RectFinder {
 public:
  RectFinder(const GridView& old_view, const GridView& new_view, const AxisPairing& rows, const AxisPairing& cols,
             std::span<const std::uint8_t> row_same, WorkBudget& budget)
      : old_(old_view),
        new_(new_view),
        rows_(rows),
        cols_(cols),
        row_same_(row_same),
        budget_(budget),
        evidence_budget_(budget.take(2 * value_counts::counting_cost(old_view, value_counts::kEvidenceSampleRows) +
                                     value_counts::counting_cost(old_view, UINT64_MAX) +
                                     value_counts::counting_cost(new_view, UINT64_MAX))) {}

  std::vector<RectBlockMove> run() {
    added_cols_ = static_cast<std::uint32_t>(std::count(cols_.new_to_old.begin(), cols_.new_to_old.end(), kUnpaired));
    collect_appeared();
    if (appeared_.empty() || appeared_.size() > kMaxRectCells) return {};
    collect_vanished();
    if (vanished_.empty()) return {};
    std::sort(by_content_.begin(), by_content_.end());
    // The largest rectangle from each appeared cell, then the largest first: a few cells of
    // common values (categories) that happen to match elsewhere never take a real block's cells.
    std::vector<RectBlockMove> candidates;
    // An appeared cell inside a candidate found from an earlier one looks no further: its sources
    // would grow that rectangle again, or smaller ones that lose to it.
    std::vector<char> covered(appeared_.size(), 0);
    for (std::size_t k = 0; k < appeared_.size(); ++k) {
      if (covered[k]) continue;
      if (budget_.exhausted()) break;
      const auto [r, c] = appeared_[k];
      const RectsAt at = best_rects_at(r, c);
      if (at.best) {
        candidates.push_back(*at.best);
        mark_covered(*at.best, covered);
      }
      if (at.near) candidates.push_back(*at.near);
    }
    const auto area = [](const RectBlockMove& m) { return std::uint64_t{m.src_row_count} * m.src_col_count; };
    const auto key = [](const RectBlockMove& m) {
      return std::tuple(m.dst_start_row, m.dst_start_col, m.src_start_row, m.src_start_col, m.src_row_count,
                        m.src_col_count);
    };
    std::sort(candidates.begin(), candidates.end(), [&](const RectBlockMove& a, const RectBlockMove& b) {
      return area(a) != area(b) ? area(a) > area(b) : key(a) < key(b);
    });
    // The cells of one rectangle each name it: once is enough.
    candidates.erase(std::unique(candidates.begin(), candidates.end(),
                                 [&](const RectBlockMove& a, const RectBlockMove& b) { return key(a) == key(b); }),
                     candidates.end());
    drop_rects_of_chance(candidates);
    rect_pieces::add_pieces_across_removed_columns(candidates, old_, new_, rows_, cols_, budget_);
    std::vector<RectBlockMove> out;
    for (const RectBlockMove& c : candidates) {
      const std::optional<RectBlockMove> m = free(c) ? c : free_part(c);
      if (!m) continue;
      take(*m);
      out.push_back(*m);
    }
    join_pieces_of_one_shift(out);
    std::sort(out.begin(), out.end(), [&](const RectBlockMove& a, const RectBlockMove& b) { return key(a) < key(b); });
    return out;
  }

 private:
  // Old places tried per appeared cell.
  static constexpr std::size_t kMaxSourcesPerCell = 64;
  // A value that more vanished cells than this hold (a flag, a category) is a poor corner: only
  // its nearest kMaxSourcesOfCommon sources are tried, where a nudged block would have come from.
  static constexpr std::size_t kCommonSources = 1024;
  static constexpr std::size_t kMaxSourcesOfCommon = 4;
  // Lines before and after its paired place an appeared cell looks for where it was shifted from:
  // inserting or deleting cells shifts the rest of a line by as many as were inserted, seldom more.
  static constexpr std::uint32_t kNudgeLines = 3;

  const Cell* old_cell(std::uint64_t r, std::uint64_t c) const {
    return r < old_.grid->nrows && c < old_.grid->ncols
               ? old_.grid->get(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c))
               : nullptr;
  }
  const Cell* new_cell(std::uint64_t r, std::uint64_t c) const {
    return r < new_.grid->nrows && c < new_.grid->ncols
               ? new_.grid->get(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c))
               : nullptr;
  }
  // What the pairing puts at a new position: the old cell of its paired row and column.
  const Cell* expected_cell(std::uint64_t r, std::uint64_t c) const {
    if (r >= rows_.new_to_old.size() || c >= cols_.new_to_old.size()) return nullptr;
    const std::uint32_t o = rows_.new_to_old[r], oc = cols_.new_to_old[c];
    return o == kUnpaired || oc == kUnpaired ? nullptr : old_cell(o, oc);
  }
  static bool filled(const Cell* c) { return c != nullptr && !c->is_empty(); }

  void collect_appeared() {
    std::vector<RowCell> expected;
    for (std::uint32_t r = 0; r < new_.rows.size(); ++r) {
      // A row equal to its partner in the paired columns can only gain cells in added columns.
      const bool same_row = r < row_same_.size() && row_same_[r];
      const std::uint32_t o = rows_.new_to_old[r];
      if (same_row && added_cols_ == 0) continue;
      expected.clear();
      if (o != kUnpaired) line_match::paired_cells(old_.rows[o], cols_.old_to_new, expected);
      std::size_t i = 0;
      for (const RowCell& c : new_.rows[r]) {
        if (same_row && cols_.new_to_old[c.col] != kUnpaired) continue;
        while (i < expected.size() && expected[i].col < c.col) ++i;
        const Cell* want = i < expected.size() && expected[i].col == c.col ? expected[i].cell : nullptr;
        if (!cells_content_equal(want, c.cell)) appeared_.push_back({r, c.col});
      }
      if (appeared_.size() > kMaxRectCells) return;
    }
  }

  void collect_vanished() {
    const bool removed_cols = std::count(cols_.old_to_new.begin(), cols_.old_to_new.end(), kUnpaired) > 0;
    for (std::uint32_t r = 0; r < old_.rows.size(); ++r) {
      const std::uint32_t nr = rows_.old_to_new[r];
      // A row equal to its partner in the paired columns can only lose cells in removed columns.
      const bool same_row = nr != kUnpaired && nr < row_same_.size() && row_same_[nr];
      if (same_row && !removed_cols) continue;
      for (const RowCell& c : old_.rows[r]) {
        // A removed row's or column's cells vanished, as did a cell that differs where the pairing
        // takes it.
        const std::uint32_t nc = cols_.old_to_new[c.col];
        if (same_row && nc != kUnpaired) continue;
        if (nc != kUnpaired && nr != kUnpaired && cells_content_equal(c.cell, new_cell(nr, nc))) continue;
        vanished_.push_back({r, c.col});
        by_content_.push_back({line_match::content_hash(*c.cell), r, c.col});
      }
    }
  }

  bool is_vanished(std::uint64_t r, std::uint64_t c) const {
    return r <= UINT32_MAX && c <= UINT32_MAX &&
           std::binary_search(vanished_.begin(), vanished_.end(),
                              Pair{static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)});
  }

  // A rectangle between an old and a new place: top-left corners and size.
  struct Box {
    std::int64_t old_row, old_col, new_row, new_col;
    std::uint32_t h = 1, w = 1;
  };

  // How a line of a box (a row when `row`, at offset k, which may be -1 or h/w) stands between
  // the two places: it differs, or agrees and only rides along (every filled cell of it also
  // stands where the pairing puts it), or agrees and moves something (a vanished cell, a cell
  // that appeared where it was pasted, or a cell the paste emptied). Costs its cells.
  enum class Line : std::uint8_t { Differs, Rides, Moves };
  Line line_state(const Box& b, bool row, std::int64_t k) {
    const std::uint32_t n = row ? b.w : b.h;
    if (!budget_.spend(n)) return Line::Differs;
    bool something = false;
    for (std::uint32_t t = 0; t < n; ++t) {
      const std::int64_t i = row ? k : t, j = row ? t : k;
      const std::int64_t or_ = b.old_row + i, oc = b.old_col + j, nr = b.new_row + i, nc = b.new_col + j;
      if (or_ < 0 || oc < 0 || nr < 0 || nc < 0) return Line::Differs;
      if (nr >= new_.grid->nrows || nc >= new_.grid->ncols) return Line::Differs;
      if (or_ >= old_.grid->nrows || oc >= old_.grid->ncols) return Line::Differs;
      const Cell* from = old_cell(or_, oc);
      const Cell* to = new_cell(nr, nc);
      if (!cells_content_equal(from, to)) return Line::Differs;
      if (something) continue;
      if (filled(from)) {
        // A cell that also stayed in place (a value repeated down a column) rides along.
        something = is_vanished(or_, oc) || !cells_content_equal(to, expected_cell(nr, nc));
      } else if (filled(expected_cell(nr, nc)) && !cut_by(b, nr, nc)) {
        something = true;  // the paste emptied a cell there
      }
    }
    return something ? Line::Moves : Line::Rides;
  }

  // Whether the old cell the pairing puts at new (r, c) lies in the source of a box that moved:
  // a cell the cut itself emptied (a block nudged down over its own place), which no empty line of
  // the paste explains. (A box "moved" onto its own place is the pairing's shift showing, and grows
  // over what that shift emptied.)
  bool cut_by(const Box& b, std::int64_t r, std::int64_t c) const {
    if (b.old_row == b.new_row && b.old_col == b.new_col) return false;
    const std::uint32_t o = rows_.new_to_old[static_cast<std::size_t>(r)];
    const std::uint32_t oc = cols_.new_to_old[static_cast<std::size_t>(c)];
    return o != kUnpaired && oc != kUnpaired && o >= b.old_row && o < b.old_row + b.h && oc >= b.old_col &&
           oc < b.old_col + b.w;
  }

  // The rectangle grown from one corner pair: each side over the lines that agree, kept up to
  // the last that moves something (a run of repeated values shifted together moves nothing in
  // its middle, and is still one block; lines past the last moving one only ride along). Each
  // side as far as it goes before the next, so that a tall block grows its rows without trying
  // its columns again on every row (which would cost its height squared); a side is walked
  // again only once the box changed across it.
  Box grow(Box b) {
    // Per side, the edge it was last walked to and the box's span across it then.
    std::array<std::array<std::int64_t, 4>, 4> walked;
    for (auto& w : walked) w.fill(INT64_MIN);
    for (bool grew = true; grew;) {
      grew = false;
      for (int side = 0; side < 4; ++side) {
        const bool row = side % 2 == 1, before = side >= 2;
        const auto edge = [&] {
          return row ? std::array<std::int64_t, 4>{before ? b.old_row : b.old_row + b.h, b.old_col, b.new_col, b.w}
                     : std::array<std::int64_t, 4>{before ? b.old_col : b.old_col + b.w, b.old_row, b.new_row, b.h};
        };
        if (walked[side] == edge()) continue;
        Box t = b;
        for (;;) {
          const Line l = line_state(t, row, before ? std::int64_t{-1} : std::int64_t{row ? t.h : t.w});
          if (l == Line::Differs) break;
          if (before) (row ? (--t.old_row, --t.new_row) : (--t.old_col, --t.new_col));
          ++(row ? t.h : t.w);
          if (l == Line::Moves) b = t, grew = true;
        }
        walked[side] = edge();
      }
    }
    return b;
  }

  // A rectangle grown, with the vanished cells it holds.
  struct Grown {
    Box box;
    std::uint32_t vanished = 0;
  };

  // The rectangle from the corner pair (old orow, ocol; new r, c). Growing from any cell of a
  // rectangle at the same shift finds that rectangle again, so each is grown once and a later
  // corner inside one of the last rectangles grown at its shift takes it as it stands (corners
  // come row by row, so the rectangle holding one is nearly always the last of its shift). A
  // rectangle is grown again only past those, and growing is charged to the budget.
  Grown rect_from(std::uint32_t orow, std::uint32_t ocol, std::uint32_t r, std::uint32_t c) {
    constexpr std::size_t kShiftRectsLooked = 16;
    const std::int64_t dr = std::int64_t{r} - orow, dc = std::int64_t{c} - ocol;
    const u128 shift = u128{static_cast<std::uint64_t>(dr)} << 64 | static_cast<std::uint64_t>(dc);
    if (const auto it = grown_by_shift_.find(shift); it != grown_by_shift_.end()) {
      const std::vector<std::uint32_t>& at_shift = it->second;
      for (std::size_t k = at_shift.size(); k-- > 0 && at_shift.size() - k <= kShiftRectsLooked;) {
        const Box& b = grown_[at_shift[k]].box;
        if (r >= b.new_row && r < b.new_row + b.h && c >= b.new_col && c < b.new_col + b.w) return grown_[at_shift[k]];
      }
    }
    Grown g{grow(Box{orow, ocol, r, c})};
    for (std::uint32_t i = 0; i < g.box.h; ++i)
      for (std::uint32_t j = 0; j < g.box.w; ++j) g.vanished += is_vanished(g.box.old_row + i, g.box.old_col + j);
    // A single cell is no rectangle for a later corner to take.
    if (std::uint64_t{g.box.h} * g.box.w >= 2) {
      grown_.push_back(g);
      grown_by_shift_[shift].push_back(static_cast<std::uint32_t>(grown_.size() - 1));
    }
    return g;
  }

  // Marks the appeared cells in the rectangle's destination (appeared_ is row-major).
  void mark_covered(const RectBlockMove& m, std::vector<char>& covered) const {
    for (std::uint32_t i = 0; i < m.src_row_count; ++i) {
      const std::uint32_t row = m.dst_start_row + i;
      auto it = std::lower_bound(appeared_.begin(), appeared_.end(), Pair{row, m.dst_start_col});
      for (; it != appeared_.end() && it->first == row && it->second < std::uint64_t{m.dst_start_col} + m.src_col_count; ++it)
        covered[static_cast<std::size_t>(it - appeared_.begin())] = 1;
    }
  }

  // Whether a single cell moved along its row stands last in its row on both sides, or moved
  // along its column with nothing right below it on either side (the column's end is weighed
  // with the evidence): what a line shifted to its end leaves, looked at in a few steps.
  bool ends_its_line(const Box& b) const {
    const auto last_col = [](const GridView& v, std::int64_t r) {
      const RowView row = v.rows[static_cast<std::size_t>(r)];
      return row.empty() ? std::int64_t{-1} : std::int64_t{row[row.size() - 1].col};
    };
    return (b.old_row == b.new_row && last_col(old_, b.old_row) == b.old_col &&
            last_col(new_, b.new_row) == b.new_col) ||
           (b.old_col == b.new_col && !filled(old_cell(b.old_row + 1, b.old_col)) &&
            !filled(new_cell(b.new_row + 1, b.new_col)));
  }

  // Where the pairing puts a new line: its partner, or for a line without one, a line a few
  // before it stands paired, the same distance past that line's partner (a column of cells shifted
  // past the table's end lands in added rows).
  static std::optional<std::uint32_t> old_place(const AxisPairing& p, std::uint32_t n) {
    for (std::uint32_t back = 0; back <= kNudgeLines && back <= n; ++back)
      if (const std::uint32_t o = p.new_to_old[n - back]; o != kUnpaired) return o + back;
    return std::nullopt;
  }

  // The sources of an appeared cell: first the places a few lines before and after where the
  // pairing puts it, in its column or row, whether or not a vanished cell stands there (cells
  // shifted along their line keep their value at both ends of a run of one value); then the
  // vanished cells of its contents nearest its place: a cell shifted or nudged came from near
  // where it stands, and a common value has more sources than are tried. The largest rectangle of
  // all, and the largest from the places near it when a larger one of chance took its place
  // (weighed apart: a piece of a shift small enough to lose to a few common values matched far
  // off).
  struct RectsAt {
    std::optional<RectBlockMove> best, near;  // near: only when apart from best
  };
  RectsAt best_rects_at(std::uint32_t r, std::uint32_t c) {
    const Cell* anchor = new_cell(r, c);
    std::optional<Box> best;
    const auto try_source = [&](std::uint32_t orow, std::uint32_t ocol) {
      if (!cells_content_equal(old_cell(orow, ocol), anchor)) return;
      ++sources_tried_;
      const Grown g = rect_from(orow, ocol, r, c);
      const Box& b = g.box;
      // The corner's partner at its own place is an edit, not a move. A single cell moved along
      // its line may be the end of a line shifted (weighed as such below), no other.
      const std::uint32_t paired_row = rows_.old_to_new[static_cast<std::uint32_t>(b.old_row)];
      const std::uint32_t paired_col = cols_.old_to_new[static_cast<std::uint32_t>(b.old_col)];
      const bool one_cell = b.h == 1 && b.w == 1 && g.vanished == 1 && ends_its_line(b);
      if ((g.vanished < 2 && !one_cell) || (paired_row == b.new_row && paired_col == b.new_col)) return;
      if (!best || std::uint64_t{b.h} * b.w > std::uint64_t{best->h} * best->w) best = b;
    };
    const std::optional<std::uint32_t> at_row = old_place(rows_, r), at_col = old_place(cols_, c);
    for (std::uint32_t d = 1; d <= kNudgeLines && at_row && at_col; ++d) {
      if (!budget_.spend(6)) return {};
      if (*at_row >= d) try_source(*at_row - d, *at_col);
      try_source(*at_row + d, *at_col);
      if (*at_col >= d) try_source(*at_row, *at_col - d);
      try_source(*at_row, *at_col + d);
      // The partners of the rows a few before and after it, where rows moved: cells shifted in
      // their column after a row was moved next to them came from the moved row.
      if (const std::uint32_t o = r >= d ? rows_.new_to_old[r - d] : kUnpaired; o != kUnpaired && o + d != *at_row)
        try_source(o, *at_col);
      if (const std::uint32_t o = r + d < rows_.new_to_old.size() ? rows_.new_to_old[r + d] : kUnpaired;
          o != kUnpaired && o != *at_row + d)
        try_source(o, *at_col);
    }
    const std::optional<Box> near = best;
    const std::uint64_t h = line_match::content_hash(*anchor);
    const auto first = std::lower_bound(by_content_.begin(), by_content_.end(), Place{h, 0, 0});
    const auto last = std::upper_bound(first, by_content_.end(), Place{h, UINT32_MAX, UINT32_MAX});
    const std::uint32_t near_row = rows_.new_to_old[r] != kUnpaired ? rows_.new_to_old[r] : r;
    const auto pivot = std::lower_bound(first, last, Place{h, near_row, 0});
    const std::size_t most =
        static_cast<std::size_t>(last - first) > kCommonSources ? kMaxSourcesOfCommon : kMaxSourcesPerCell;
    // Outward from the pivot: below and above it in turn.
    auto below = pivot, above = pivot;
    for (std::size_t tried = 0; below != first || above != last;) {
      const bool take_above = above != last && (below == first || (tried % 2 == 0));
      const Place& place = take_above ? *above++ : *--below;
      // Each source tried costs a unit, also when its rectangle was grown before.
      if (++tried > most || !budget_.spend(1)) break;
      try_source(place.row, place.col);
    }
    const auto rect = [](const std::optional<Box>& b) -> std::optional<RectBlockMove> {
      if (!b) return std::nullopt;
      return RectBlockMove{static_cast<std::uint32_t>(b->old_row),
                           b->h,
                           static_cast<std::uint32_t>(b->old_col),
                           b->w,
                           static_cast<std::uint32_t>(b->new_row),
                           static_cast<std::uint32_t>(b->new_col),
                           std::nullopt};
    };
    const bool apart = near && (near->old_row != best->old_row || near->old_col != best->old_col ||
                                near->new_row != best->new_row || near->new_col != best->new_col);
    return {rect(best), apart ? rect(near) : std::nullopt};
  }

  // Where each line's content ends on one side: per column one past its last filled row, per
  // row one past its last filled column. One walk over the side's stored cells. The cells of
  // columns in `skipped` (old columns left unpaired, removed whole: a row ends where what stays of
  // it ends) count for neither.
  struct LineEnds {
    std::vector<std::uint32_t> of_col, of_row;
  };
  static LineEnds line_ends(const GridView& v, const std::vector<char>& skipped) {
    LineEnds e{std::vector<std::uint32_t>(v.col_meta.size(), 0), std::vector<std::uint32_t>(v.rows.size(), 0)};
    for (std::uint32_t r = 0; r < v.rows.size(); ++r)
      for (const RowCell& c : v.rows[r])
        if (filled(c.cell) && c.col < e.of_col.size() && !skipped[c.col])
          e.of_col[c.col] = r + 1, e.of_row[r] = c.col + 1;
    return e;
  }

  // Whether a rectangle is cells shifted along their lines to the lines' ends: its columns stand
  // where the pairing of columns puts them and nothing is filled below it on either side (cells
  // inserted or deleted shifting down or up move everything below them), or the same along rows
  // (shifting right or left).
  bool shifted_to_line_ends(const RectBlockMove& m, const LineEnds& old_ends, const LineEnds& new_ends) const {
    const auto in_place = [](const AxisPairing& p, std::uint32_t src, std::uint32_t dst, std::uint32_t count) {
      for (std::uint32_t k = 0; k < count; ++k)
        if (src + k >= p.old_to_new.size() || p.old_to_new[src + k] != dst + k) return false;
      return true;
    };
    const auto ends_within = [](const std::vector<std::uint32_t>& ends, std::uint32_t first, std::uint32_t count,
                                std::uint32_t end) {
      for (std::uint32_t k = 0; k < count; ++k)
        if (first + k < ends.size() && ends[first + k] > end) return false;
      return true;
    };
    if (in_place(cols_, m.src_start_col, m.dst_start_col, m.src_col_count))
      return ends_within(old_ends.of_col, m.src_start_col, m.src_col_count, m.src_start_row + m.src_row_count) &&
             ends_within(new_ends.of_col, m.dst_start_col, m.src_col_count, m.dst_start_row + m.src_row_count);
    if (in_place(rows_, m.src_start_row, m.dst_start_row, m.src_row_count))
      return ends_within(old_ends.of_row, m.src_start_row, m.src_row_count, m.src_start_col + m.src_col_count) &&
             ends_within(new_ends.of_row, m.dst_start_row, m.src_row_count, m.dst_start_col + m.src_col_count);
    return false;
  }

  // A few cells of common values (flags, categories: a column of three values) match a stretch
  // elsewhere by chance: a rectangle moved only when its cells say more than chance would. A
  // cell's evidence is how rarely its value stands in its column outside the rectangle (a Yes
  // among Yes/No cells says one bit, whatever the rest of the sheet holds); a column that holds
  // little else (cells pasted far off, a short table) leans on the value's share of the whole
  // sheet (every column counted as one), weighed as kPriorCells cells of the column. A rectangle
  // found anywhere needs kChanceBits beyond the log2 of the sources tried for every cell that
  // appeared and of its own cells (a stretch that matches by chance may be met from any of them).
  // Cells shifted to their lines' ends are placed by that alone, a hypothesis per shift rather
  // than per source tried: they need kShiftBits, so that a long run of Yes/No values shifted
  // together is one block; a piece of a band shifted whose cells moved rows took along needs only
  // the band (shift_runs). Both counts and the lines' ends are set aside before the search; when
  // even that could not be afforded every rectangle stays.
  void drop_rects_of_chance(std::vector<RectBlockMove>& rects) {
    constexpr double kChanceBits = 6.0;
    constexpr double kShiftBits = 4.0;
    constexpr double kPriorCells = 4.0;
    // The rectangle's filled cells as keys of their columns, sorted, each with whether it moved
    // (vanished from where the pairing takes it, or appeared where it was pasted). Found anywhere,
    // a cell that also stands where the pairing puts it says nothing for the move: a run of
    // repeats, or a column whose values come round in turn, matches itself at many shifts. Cells
    // shifted to their lines' ends count whole: their run's length is the evidence.
    std::vector<std::pair<value_counts::Key, bool>> cells;
    const auto keys_of = [&](const RectBlockMove& m) {
      cells.clear();
      for (std::uint32_t i = 0; i < m.src_row_count; ++i)
        for (std::uint32_t j = 0; j < m.src_col_count; ++j) {
          const std::uint32_t r = m.src_start_row + i, c = m.src_start_col + j;
          const Cell* cell = old_cell(r, c);
          if (!filled(cell)) continue;
          const bool moved =
              is_vanished(r, c) || !cells_content_equal(cell, expected_cell(m.dst_start_row + i, m.dst_start_col + j));
          cells.emplace_back(value_counts::key_of(c, *cell), moved);
        }
      std::sort(cells.begin(), cells.end());
    };
    std::vector<value_counts::Key> in_columns, in_sheet;
    for (const RectBlockMove& m : rects) {
      keys_of(m);
      for (const auto& [k, moved] : cells) in_columns.push_back(k), in_sheet.push_back({k.hash, 0});
    }
    value_counts::ValueCounts columns(std::move(in_columns)), sheet(std::move(in_sheet));
    std::vector<std::uint32_t> own(old_.col_meta.size());
    for (std::uint32_t c = 0; c < own.size(); ++c) own[c] = c;
    const std::vector<std::uint32_t> one_column(old_.col_meta.size(), 0);
    if (!columns.count(old_, own, evidence_budget_, value_counts::kEvidenceSampleRows) ||
        !sheet.count(old_, one_column, evidence_budget_, value_counts::kEvidenceSampleRows) ||
        !evidence_budget_.spend(value_counts::counting_cost(old_, UINT64_MAX) +
                                value_counts::counting_cost(new_, UINT64_MAX)))
      return;
    std::vector<char> removed(old_.col_meta.size(), 0);
    for (std::uint32_t c = 0; c < removed.size() && c < cols_.old_to_new.size(); ++c)
      removed[c] = cols_.old_to_new[c] == kUnpaired;
    const LineEnds old_ends = line_ends(old_, removed),
                   new_ends = line_ends(new_, std::vector<char>(new_.col_meta.size(), 0));
    // The counts read a sample of the rows: a rectangle's own cells weigh as its share of them.
    const double sampled = std::min(1.0, static_cast<double>(value_counts::kEvidenceSampleRows) /
                                             static_cast<double>(std::max<std::size_t>(old_.rows.size(), 1)));
    const double sheet_cells = std::max(1.0, static_cast<double>(sheet.cells_of(0)));
    const double tried = std::log2(static_cast<double>(sources_tried_) + 1.0) + kChanceBits;
    std::vector<std::uint32_t> per_column;
    const auto area = [](const RectBlockMove& m) { return std::uint64_t{m.src_row_count} * m.src_col_count; };
    const auto of_chance = [&](const RectBlockMove& m, char& moved_any) {
      const bool shift = shifted_to_line_ends(m, old_ends, new_ends);
      keys_of(m);
      per_column.assign(m.src_col_count, 0);
      for (const auto& [k, moved] : cells) ++per_column[k.col - m.src_start_col];
      double bits = 0, n = 0;
      for (std::size_t i = 0; i < cells.size();) {
        const value_counts::Key& k = cells[i].first;
        std::size_t e = i, moving = 0;
        for (; e < cells.size() && cells[e].first == k; ++e) moving += shift || cells[e].second;
        const double inside = sampled * static_cast<double>(e - i);
        const double held = std::max(0.0, static_cast<double>(columns.count_of(k)) - inside);
        const double column =
            std::max(0.0, static_cast<double>(columns.cells_of(k.col)) - sampled * per_column[k.col - m.src_start_col]);
        const double share = std::max(1.0, static_cast<double>(sheet.count_of({k.hash, 0}))) / sheet_cells;
        const double p = std::min(1.0, (held + kPriorCells * share) / (column + kPriorCells));
        bits += static_cast<double>(moving) * -std::log2(p);
        n += static_cast<double>(moving);
        i = e;
      }
      moved_any = n > 0;
      if (!shift && area(m) < 2) return true;
      const double needed = shift ? kShiftBits : tried + std::log2(std::max(n, 1.0));
      return bits < needed;
    };
    std::vector<char> chance(rects.size(), 0), moving_cells(rects.size(), 0);
    for (std::size_t k = 0; k < rects.size(); ++k) chance[k] = of_chance(rects[k], moving_cells[k]);
    rect_pieces::keep_pieces_beside_others(rects, cols_, chance, moving_cells);
    std::vector<char> held(rects.size());
    for (std::size_t k = 0; k < rects.size(); ++k) held[k] = chance[k] == 0;
    // A piece that carries on a rectangle held needs no more: rows moved out of a band shifted
    // took a few of its cells along, or a column shifted within a block pasted parted it, leaving
    // too few cells to say much alone.
    const std::vector<char> carried = shift_runs::continue_held_shifts(rects, held, rows_, cols_);
    std::size_t kept = 0;
    for (std::size_t k = 0; k < rects.size(); ++k)
      if (held[k] || (carried[k] && area(rects[k]) >= 2)) rects[kept++] = rects[k];
    rects.resize(kept);
  }

  // Whether no cell of the rectangle belongs to one taken already, at either place.
  bool free(const RectBlockMove& m) const {
    return !taken_.holds(m.src_start_row, m.src_row_count, m.src_start_col, m.src_col_count) &&
           !covered_.holds(m.dst_start_row, m.src_row_count, m.dst_start_col, m.src_col_count);
  }

  // Rectangles of one shift that lie within a box agreeing between its two places but for a few
  // cells (cells typed into a block after it was shifted leave it in pieces) are that box, the
  // cells that differ edits within it: joined when that tells fewer operations, the box's cells
  // that differ against the pieces saved and the cells the pieces left out that differ from what
  // the pairing puts there. At most kMaxPieces pieces, in a box of at most twice their cells (and
  // no cell of a rectangle of another shift), compared at a cost of its cells.
  static constexpr std::size_t kMaxPieces = 8;
  void join_pieces_of_one_shift(std::vector<RectBlockMove>& out) {
    const auto shift = [](const RectBlockMove& m) {
      return std::pair(std::int64_t{m.dst_start_row} - m.src_start_row,
                       std::int64_t{m.dst_start_col} - m.src_start_col);
    };
    const auto order = [&](const RectBlockMove& m) { return std::tuple(shift(m), m.src_start_row, m.src_start_col); };
    std::sort(out.begin(), out.end(),
              [&](const RectBlockMove& a, const RectBlockMove& b) { return order(a) < order(b); });
    std::vector<RectBlockMove> joined;
    for (std::size_t g0 = 0; g0 < out.size();) {
      std::size_t g1 = g0 + 1;
      while (g1 < out.size() && shift(out[g1]) == shift(out[g0])) ++g1;
      const std::span<const RectBlockMove> pieces(out.data() + g0, g1 - g0);
      if (const std::optional<RectBlockMove> box = joined_box(pieces))
        joined.push_back(*box);
      else
        joined.insert(joined.end(), pieces.begin(), pieces.end());
      g0 = g1;
    }
    out = std::move(joined);
  }

  std::optional<RectBlockMove> joined_box(std::span<const RectBlockMove> pieces) {
    if (pieces.size() < 2 || pieces.size() > kMaxPieces) return std::nullopt;
    std::uint32_t r0 = UINT32_MAX, c0 = UINT32_MAX, r1 = 0, c1 = 0;
    std::uint64_t cells = 0;
    for (const RectBlockMove& m : pieces) {
      r0 = std::min(r0, m.src_start_row), c0 = std::min(c0, m.src_start_col);
      r1 = std::max(r1, m.src_start_row + m.src_row_count), c1 = std::max(c1, m.src_start_col + m.src_col_count);
      cells += std::uint64_t{m.src_row_count} * m.src_col_count;
    }
    const std::uint64_t area = std::uint64_t{r1 - r0} * (c1 - c0);
    if (area > 2 * cells || !budget_.spend(area)) return std::nullopt;
    const std::int64_t dr = std::int64_t{pieces[0].dst_start_row} - pieces[0].src_start_row;
    const std::int64_t dc = std::int64_t{pieces[0].dst_start_col} - pieces[0].src_start_col;
    if (r0 + dr < 0 || c0 + dc < 0 || r1 + dr > new_.grid->nrows || c1 + dc > new_.grid->ncols) return std::nullopt;
    const auto in_piece = [&](std::uint32_t r, std::uint32_t c) {
      return std::any_of(pieces.begin(), pieces.end(), [&](const RectBlockMove& m) {
        return r >= m.src_start_row && r - m.src_start_row < m.src_row_count && c >= m.src_start_col &&
               c - m.src_start_col < m.src_col_count;
      });
    };
    std::uint64_t differ = 0, told_before = 0;
    for (std::uint32_t r = r0; r < r1; ++r)
      for (std::uint32_t c = c0; c < c1; ++c) {
        if (in_piece(r, c)) continue;
        const std::uint64_t nr = static_cast<std::uint64_t>(r + dr), nc = static_cast<std::uint64_t>(c + dc);
        // A cell of another rectangle, at either place, keeps the pieces apart.
        if (taken_.holds(r, 1, c, 1) ||
            covered_.holds(static_cast<std::uint32_t>(nr), 1, static_cast<std::uint32_t>(nc), 1))
          return std::nullopt;
        const Cell* to = new_cell(nr, nc);
        differ += !cells_content_equal(old_cell(r, c), to);
        told_before += !cells_content_equal(expected_cell(nr, nc), to);
      }
    if (1 + differ >= pieces.size() + told_before) return std::nullopt;
    return RectBlockMove{r0, r1 - r0, c0, c1 - c0, static_cast<std::uint32_t>(r0 + dr),
                         static_cast<std::uint32_t>(c0 + dc), std::nullopt};
  }

  // The rectangle less the lines at its ends that hold a cell of one taken before (a run that
  // grew over the end of another, as across a row inserted between them), when what is left is
  // free and keeps most of the rectangle's lines (so that its weighed evidence still stands); or
  // less the columns at its ends that lie whole in a rectangle of the same shift taken before: a
  // cell typed into a shifted block after the move parts it into a wider and a longer piece, and
  // what the longer one leaves of the wider is a piece of the same block (joined below).
  std::optional<RectBlockMove> free_part(const RectBlockMove& whole) const {
    const auto row_taken = [&](const RectBlockMove& m, std::uint32_t i) {
      return taken_.holds(m.src_start_row + i, 1, m.src_start_col, m.src_col_count) ||
             covered_.holds(m.dst_start_row + i, 1, m.dst_start_col, m.src_col_count);
    };
    const auto col_taken = [&](const RectBlockMove& m, std::uint32_t j) {
      return taken_.holds(m.src_start_row, m.src_row_count, m.src_start_col + j, 1) ||
             covered_.holds(m.dst_start_row, m.src_row_count, m.dst_start_col + j, 1);
    };
    const auto trim_cols = [&](RectBlockMove& m) {
      while (m.src_col_count > 0 && col_taken(m, 0)) ++m.src_start_col, ++m.dst_start_col, --m.src_col_count;
      while (m.src_col_count > 0 && col_taken(m, m.src_col_count - 1)) --m.src_col_count;
    };
    const auto usable = [&](const RectBlockMove& m) {
      return std::uint64_t{m.src_row_count} * m.src_col_count >= 2 && free(m);
    };
    const std::uint32_t h = whole.src_row_count, w = whole.src_col_count;
    RectBlockMove m = whole;
    while (m.src_row_count > 0 && row_taken(m, 0)) ++m.src_start_row, ++m.dst_start_row, --m.src_row_count;
    while (m.src_row_count > 0 && row_taken(m, m.src_row_count - 1)) --m.src_row_count;
    trim_cols(m);
    if (usable(m) && 2 * m.src_row_count >= h && 2 * m.src_col_count >= w) return m;
    // Fewer rows than this in the piece left say little: a few common values beside a block of
    // their shift match it by chance.
    constexpr std::uint32_t kPieceRows = 8;
    RectBlockMove narrower = whole;
    trim_cols(narrower);
    if (narrower.src_col_count < w && h >= kPieceRows && usable(narrower) &&
        given_up_to_own_shift(whole, narrower.src_start_col, narrower.src_col_count))
      return narrower;
    return std::nullopt;
  }

  // Whether the columns of `whole` outside [first, first + count) lie, over all its rows, in
  // rectangles taken before at the same shift. Looks at the first kSameShiftLooks of them only:
  // pieces of one block are few.
  bool given_up_to_own_shift(const RectBlockMove& whole, std::uint32_t first, std::uint32_t count) const {
    constexpr std::size_t kSameShiftLooks = 8;
    const auto it = taken_by_shift_.find(shift_key(whole));
    if (it == taken_by_shift_.end()) return false;
    const std::size_t looks = std::min(it->second.size(), kSameShiftLooks);
    const auto held = [&](std::uint32_t c) {
      return std::any_of(it->second.begin(), it->second.begin() + static_cast<std::ptrdiff_t>(looks),
                         [&](const RectBlockMove& t) {
                           return t.src_start_row <= whole.src_start_row &&
                                  t.src_start_row + t.src_row_count >= whole.src_start_row + whole.src_row_count &&
                                  c >= t.src_start_col && c - t.src_start_col < t.src_col_count;
                         });
    };
    for (std::uint32_t c = whole.src_start_col; c < whole.src_start_col + whole.src_col_count; ++c)
      if ((c < first || c >= first + count) && !held(c)) return false;
    return true;
  }

  static u128 shift_key(const RectBlockMove& m) {
    const std::int64_t dr = std::int64_t{m.dst_start_row} - m.src_start_row;
    const std::int64_t dc = std::int64_t{m.dst_start_col} - m.src_start_col;
    return u128{static_cast<std::uint64_t>(dr)} << 64 | static_cast<std::uint64_t>(dc);
  }

  void take(const RectBlockMove& m) {
    taken_.add(m.src_start_row, m.src_row_count, m.src_start_col, m.src_col_count);
    covered_.add(m.dst_start_row, m.src_row_count, m.dst_start_col, m.src_col_count);
    taken_by_shift_[shift_key(m)].push_back(m);
  }

  // The columns each row of one side has in rectangles taken, as disjoint ranges [first, end)
  // kept in order: a row of a rectangle costs one range, not one entry per cell (a block of
  // 100,000 rows moved whole), and a look-up a binary search (thousands of narrow rectangles side
  // by side on the same rows).
  class RowRanges {
   public:
    bool holds(std::uint32_t r0, std::uint32_t h, std::uint32_t c0, std::uint32_t w) const {
      const std::uint64_t c1 = std::uint64_t{c0} + w;
      for (std::uint64_t r = r0; r < std::uint64_t{r0} + h && r < rows_.size(); ++r) {
        const std::vector<Range>& row = rows_[r];
        // The last range starting before c1 is the only one that may reach past c0.
        const auto after = std::lower_bound(row.begin(), row.end(), c1,
                                            [](const Range& x, std::uint64_t c) { return x.first < c; });
        if (after != row.begin() && std::prev(after)->second > c0) return true;
      }
      return false;
    }
    void add(std::uint32_t r0, std::uint32_t h, std::uint32_t c0, std::uint32_t w) {
      if (rows_.size() < std::uint64_t{r0} + h) rows_.resize(std::uint64_t{r0} + h);
      for (std::uint64_t r = r0; r < std::uint64_t{r0} + h; ++r) {
        std::vector<Range>& row = rows_[r];
        const Range x{c0, std::uint64_t{c0} + w};
        row.insert(std::lower_bound(row.begin(), row.end(), x), x);
      }
    }

   private:
    using Range = std::pair<std::uint64_t, std::uint64_t>;
    std::vector<std::vector<Range>> rows_;
  };

  const GridView& old_;
  const GridView& new_;
  const AxisPairing& rows_;
  const AxisPairing& cols_;
  std::span<const std::uint8_t> row_same_;
  WorkBudget& budget_;
  // Weighing the evidence of the rectangles found, set aside before the search spends the rest.
  WorkBudget evidence_budget_;
  std::uint32_t added_cols_ = 0;
  std::vector<Pair> appeared_;  // new (row, column), row-major
  std::vector<Pair> vanished_;  // old (row, column), row-major
  // The vanished cells by their contents' hash, for finding where an appeared cell came from.
  struct Place {
    std::uint64_t hash;
    std::uint32_t row, col;
    friend auto operator<=>(const Place&, const Place&) = default;
  };
  std::vector<Place> by_content_;
  std::vector<Grown> grown_;
  std::uint64_t sources_tried_ = 0;  // by every appeared cell, the chances of a match by chance
  // Rectangles of two cells or more by their shift (new less old row and column), as indices into
  // grown_ in the order grown.
  std::unordered_map<u128, std::vector<std::uint32_t>, SignatureHash> grown_by_shift_;
  // Found rectangles by their shift.
  std::unordered_map<u128, std::vector<RectBlockMove>, SignatureHash> taken_by_shift_;
  RowRanges taken_;    // old cells of found rectangles
  RowRanges covered_;  // new cells of found rectangles
};

}  // namespace

std::vector<RectBlockMove> find_moved_rects(const GridView& old_view, const GridView& new_view, const AxisPairing& rows,
                                            const AxisPairing& cols, std::span<const std::uint8_t> row_same,
                                            SheetBudget& budget) {
  return RectFinder(old_view, new_view, rows, cols, row_same, budget.rects).run();
}

}  // namespace quorvane::engine::rect_finder
