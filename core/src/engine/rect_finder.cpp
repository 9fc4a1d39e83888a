#include "core/src/engine/rect_finder.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "core/src/engine/grid_primitives.hpp"
#include "core/src/engine/line_match.hpp"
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
        evidence_budget_(budget.take(value_counts::counting_cost(old_view, value_counts::kEvidenceSampleRows))) {}

  std::vector<RectBlockMove> run() {
    added_cols_ = static_cast<std::uint32_t>(std::count(cols_.new_to_old.begin(), cols_.new_to_old.end(), kUnpaired));
    collect_appeared();
    if (appeared_.size() < 2 || appeared_.size() > kMaxRectCells) return {};
    collect_vanished();
    if (vanished_.size() < 2) return {};
    std::sort(by_content_.begin(), by_content_.end());
    // The rectangle moving the most cells from each appeared cell, then those moving the most
    // first: a few cells of common values (categories) that happen to match elsewhere never take a
    // real block's cells, nor does a stretch of such a column that agrees at both places.
    std::vector<Candidate> candidates;
    // An appeared cell inside a candidate found from an earlier one looks no further: its sources
    // would grow that rectangle again, or smaller ones that lose to it.
    std::vector<char> covered(appeared_.size(), 0);
    for (std::size_t k = 0; k < appeared_.size(); ++k) {
      if (covered[k]) continue;
      if (budget_.exhausted()) break;
      const auto [r, c] = appeared_[k];
      if (auto m = best_rect_at(r, c)) {
        candidates.push_back(*m);
        mark_covered(m->rect, covered);
      }
    }
    const auto area = [](const RectBlockMove& m) { return std::uint64_t{m.src_row_count} * m.src_col_count; };
    const auto key = [](const RectBlockMove& m) {
      return std::tuple(m.dst_start_row, m.dst_start_col, m.src_start_row, m.src_start_col, m.src_row_count,
                        m.src_col_count);
    };
    std::sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
      if (a.moved != b.moved) return a.moved > b.moved;
      return area(a.rect) != area(b.rect) ? area(a.rect) > area(b.rect) : key(a.rect) < key(b.rect);
    });
    // The cells of one rectangle each name it: once is enough.
    candidates.erase(std::unique(candidates.begin(), candidates.end(),
                                 [&](const Candidate& a, const Candidate& b) { return key(a.rect) == key(b.rect); }),
                     candidates.end());
    drop_rects_of_chance(candidates);
    std::vector<RectBlockMove> out;
    for (const Candidate& c : candidates) {
      if (!free(c.rect)) continue;
      take(c.rect);
      out.push_back(c.rect);
    }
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
  // Quiet rows a rectangle grows across to a row that moves something: the empty rows of a
  // sparse table (a note every few rows, a side table on every fourth), and the rows of a column
  // of few values shifted down where a value repeats, so that the shifted cell equals the one
  // it covers.
  static constexpr std::uint32_t kMaxQuietRows = 8;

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

  // A line next to a box: it agrees between the two places and moves something, agrees and moves
  // nothing (empty at both, or holding only cells that stayed as well), or does not agree.
  enum class Line { kMoves, kQuiet, kApart };

  // The line of the box (a row when `row`, at offset k, which may lie outside it); costs its
  // cells from the budget (out of it, kApart).
  Line line_at(const Box& b, bool row, std::int64_t k) {
    const std::uint32_t n = row ? b.w : b.h;
    if (!budget_.spend(n)) return Line::kApart;
    bool something = false;
    for (std::uint32_t t = 0; t < n; ++t) {
      const std::int64_t i = row ? k : t, j = row ? t : k;
      const std::int64_t or_ = b.old_row + i, oc = b.old_col + j, nr = b.new_row + i, nc = b.new_col + j;
      if (or_ < 0 || oc < 0 || nr < 0 || nc < 0) return Line::kApart;
      if (nr >= new_.grid->nrows || nc >= new_.grid->ncols) return Line::kApart;
      if (or_ >= old_.grid->nrows || oc >= old_.grid->ncols) return Line::kApart;
      const Cell* from = old_cell(or_, oc);
      const Cell* to = new_cell(nr, nc);
      if (!cells_content_equal(from, to)) return Line::kApart;
      if (filled(from)) {
        // A cell that also stayed in place (a value repeated down a column) rides along.
        something = something || is_vanished(or_, oc);
      } else if (filled(expected_cell(nr, nc)) && !cut_by(b, nr, nc)) {
        something = true;  // the paste emptied a cell there
      }
    }
    return something ? Line::kMoves : Line::kQuiet;
  }

  // How many lines the box grows by past one edge (after its last row or column, or before its
  // first): the next line when it moves something; for rows, also a run of at most
  // kMaxQuietRows quiet rows and the row after them that moves something; 0 otherwise.
  std::uint32_t lines_to_grow(const Box& b, bool row, bool forward) {
    const std::int64_t first = forward ? std::int64_t{row ? b.h : b.w} : -1, step = forward ? 1 : -1;
    const std::uint32_t across = row ? kMaxQuietRows : 0;
    for (std::uint32_t k = 0; k <= across; ++k) {
      const Line line = line_at(b, row, first + step * static_cast<std::int64_t>(k));
      if (line == Line::kMoves) return k + 1;
      if (line == Line::kApart) return 0;
    }
    return 0;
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

  // The rectangle grown from one corner pair, grown while a line on some side moves something:
  // each side as far as it goes before the next, so that a tall block grows its rows without
  // trying its columns again on every row (which would cost its height squared).
  Box grow(Box b) {
    for (bool grew = true; grew;) {
      grew = false;
      for (std::uint32_t k; (k = lines_to_grow(b, false, true)) > 0; grew = true) b.w += k;
      for (std::uint32_t k; (k = lines_to_grow(b, true, true)) > 0; grew = true) b.h += k;
      for (std::uint32_t k; (k = lines_to_grow(b, false, false)) > 0; grew = true)
        b.old_col -= k, b.new_col -= k, b.w += k;
      for (std::uint32_t k; (k = lines_to_grow(b, true, false)) > 0; grew = true)
        b.old_row -= k, b.new_row -= k, b.h += k;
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

  // A rectangle that may have moved, and how many vanished cells it moves.
  struct Candidate {
    RectBlockMove rect;
    std::uint32_t moved = 0;
  };

  // The sources of an appeared cell (vanished cells of its contents) nearest its place first: a
  // cell shifted or nudged came from near where it stands, and a common value has more sources
  // than are tried. The rectangle moving the most vanished cells is kept, the largest of those.
  std::optional<Candidate> best_rect_at(std::uint32_t r, std::uint32_t c) {
    const Cell* anchor = new_cell(r, c);
    const std::uint64_t h = line_match::content_hash(*anchor);
    const auto first = std::lower_bound(by_content_.begin(), by_content_.end(), Place{h, 0, 0});
    const auto last = std::upper_bound(first, by_content_.end(), Place{h, UINT32_MAX, UINT32_MAX});
    const std::uint32_t near_row = rows_.new_to_old[r] != kUnpaired ? rows_.new_to_old[r] : r;
    const auto pivot = std::lower_bound(first, last, Place{h, near_row, 0});
    std::optional<Grown> best;
    const std::size_t most =
        static_cast<std::size_t>(last - first) > kCommonSources ? kMaxSourcesOfCommon : kMaxSourcesPerCell;
    // Outward from the pivot: below and above it in turn.
    auto below = pivot, above = pivot;
    for (std::size_t tried = 0; below != first || above != last;) {
      const bool take_above = above != last && (below == first || (tried % 2 == 0));
      const Place& place = take_above ? *above++ : *--below;
      const std::uint32_t orow = place.row, ocol = place.col;
      // Each source tried costs a unit, also when its rectangle was grown before.
      if (++tried > most || !budget_.spend(1)) break;
      ++sources_tried_;
      if (!cells_content_equal(old_cell(orow, ocol), anchor)) continue;
      const Grown g = rect_from(orow, ocol, r, c);
      const Box& b = g.box;
      // The corner's partner at its own place is an edit, not a move.
      const std::uint32_t paired_row = rows_.old_to_new[static_cast<std::uint32_t>(b.old_row)];
      const std::uint32_t paired_col = cols_.old_to_new[static_cast<std::uint32_t>(b.old_col)];
      if (g.vanished < 2 || (paired_row == b.new_row && paired_col == b.new_col)) continue;
      const auto area = [](const Box& x) { return std::uint64_t{x.h} * x.w; };
      if (!best || g.vanished > best->vanished || (g.vanished == best->vanished && area(b) > area(best->box))) best = g;
    }
    if (!best) return std::nullopt;
    const Box& b = best->box;
    return Candidate{RectBlockMove{static_cast<std::uint32_t>(b.old_row), b.h, static_cast<std::uint32_t>(b.old_col), b.w,
                                   static_cast<std::uint32_t>(b.new_row), static_cast<std::uint32_t>(b.new_col),
                                   std::nullopt},
                     best->vanished};
  }

  // A few cells of common values (flags, categories: a column of three values) match a stretch
  // elsewhere by chance: a rectangle moved only when its cells say more than chance would, their
  // evidence (value_counts) at least kMinEvidenceBits beyond the log2 of the sources tried for
  // every cell that appeared. A rectangle's first cell is looked for anywhere in the sheet, so a
  // value's evidence is its share of the whole sheet (every column counted as one). Only the
  // cells that moved witness: one that also stayed in place agrees at both places whatever the
  // rectangle. Its count is set aside before the search; when even that could not be afforded
  // every rectangle stays.
  void drop_rects_of_chance(std::vector<Candidate>& rects) {
    constexpr double kMinEvidenceBits = 4.0;
    // A rectangle's first kEvidenceCells moved cells say as much as chance ever could; a block of
    // 100,000 rows moved whole is not weighed cell by cell.
    constexpr std::uint32_t kEvidenceCells = 1024;
    const auto for_each_key = [&](const RectBlockMove& m, auto&& f) {
      std::uint32_t weighed = 0;
      for (std::uint32_t i = 0; i < m.src_row_count && weighed < kEvidenceCells; ++i)
        for (std::uint32_t j = 0; j < m.src_col_count && weighed < kEvidenceCells; ++j)
          if (const Cell* c = old_cell(m.src_start_row + i, m.src_start_col + j);
              filled(c) && is_vanished(m.src_start_row + i, m.src_start_col + j)) {
            f(value_counts::key_of(0, *c));
            ++weighed;
          }
    };
    std::vector<value_counts::Key> keys;
    for (const Candidate& m : rects) for_each_key(m.rect, [&](const value_counts::Key& k) { keys.push_back(k); });
    value_counts::ValueCounts counts(std::move(keys));
    const std::vector<std::uint32_t> one_column(old_.col_meta.size(), 0);
    if (!counts.count(old_, one_column, evidence_budget_, value_counts::kEvidenceSampleRows)) return;
    const double needed = std::log2(static_cast<double>(sources_tried_) + 1.0) + kMinEvidenceBits;
    std::erase_if(rects, [&](const Candidate& cd) {
      const RectBlockMove& m = cd.rect;
      double bits = 0;
      for_each_key(m, [&](const value_counts::Key& k) { bits += counts.bits(k); });
      return bits < needed;
    });
  }

  // Whether no cell of the rectangle belongs to one taken already, at either place.
  bool free(const RectBlockMove& m) const {
    return !taken_.holds(m.src_start_row, m.src_row_count, m.src_start_col, m.src_col_count) &&
           !covered_.holds(m.dst_start_row, m.src_row_count, m.dst_start_col, m.src_col_count);
  }

  void take(const RectBlockMove& m) {
    taken_.add(m.src_start_row, m.src_row_count, m.src_start_col, m.src_col_count);
    covered_.add(m.dst_start_row, m.src_row_count, m.dst_start_col, m.src_col_count);
  }

  // The columns each row of one side has in rectangles taken, as ranges [first, end): a row of a
  // rectangle costs one range, not one entry per cell (a block of 100,000 rows moved whole).
  class RowRanges {
   public:
    bool holds(std::uint32_t r0, std::uint32_t h, std::uint32_t c0, std::uint32_t w) const {
      const std::uint64_t c1 = std::uint64_t{c0} + w;
      for (std::uint64_t r = r0; r < std::uint64_t{r0} + h && r < rows_.size(); ++r)
        for (const auto& [first, end] : rows_[r])
          if (first < c1 && c0 < end) return true;
      return false;
    }
    void add(std::uint32_t r0, std::uint32_t h, std::uint32_t c0, std::uint32_t w) {
      if (rows_.size() < std::uint64_t{r0} + h) rows_.resize(std::uint64_t{r0} + h);
      for (std::uint64_t r = r0; r < std::uint64_t{r0} + h; ++r) rows_[r].emplace_back(c0, std::uint64_t{c0} + w);
    }

   private:
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> rows_;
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
