#include "core/src/engine/formula_slides.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "core/src/engine/axis_pairing.hpp"
#include "core/src/engine/formula_weighing.hpp"

namespace quorvane::engine::formula_slides {

namespace {

using axis_pairing::kUnpaired;

using formula_weighing::Repaired;

// Runs weighed per axis, lines a run may slide each way, and cells of lines compared to find how
// far runs slide: a sheet past these keeps its runs where they are (so does one of more formula
// cells than Weighing::kMaxFormulas).
constexpr std::size_t kMaxRuns = 16;
constexpr std::uint32_t kMaxSlide = 4096;
constexpr std::uint64_t kMaxLineCells = std::uint64_t{1} << 22;
// Rows whose formulas read otherwise than carried, between which a row moved among equal rows is
// sought.
constexpr std::size_t kMaxMisreadRows = 16;

// A run of added lines [u, v) of the new side (or of removed lines of the old side) and how far it
// may slide up and down.
struct Run {
  std::uint32_t u = 0, v = 0, up = 0, down = 0;
};

// The source of moved block `move` of an axis and how far it may slide up and down among equal
// old lines: which of a line's twins moved tells how the formulas around them were carried.
struct Source {
  std::size_t move = 0;
  std::uint32_t up = 0, down = 0;
};

class Slider {
 public:
  Slider(SheetStructure& s, const GridView& old_view, const GridView& new_view, const formula_carry::Texts& texts,
         WorkBudget& budget)
      : s_(s), old_(old_view), new_(new_view), weighing_(s, old_view, new_view, texts, budget) {}

  void run() {
    std::vector<Run> row_runs = runs(true, false), col_runs = runs(false, false);
    std::vector<Run> row_gone = runs(true, true), col_gone = runs(false, true);
    std::vector<Source> row_sources = sources(true), col_sources = sources(false);
    if (row_runs.empty() && col_runs.empty() && row_gone.empty() && col_gone.empty() && row_sources.empty() &&
        col_sources.empty()) {
      rotate_rows();
      return;
    }
    if (!weighing_.collect(reach(true, row_runs, row_gone, row_sources),
                           reach(false, col_runs, col_gone, col_sources)))
      return;
    // Out of budget, the lines not yet placed stay where the pairing put them. Added lines first,
    // then removed ones, then moved sources; rows before columns.
    for (const bool old_side : {false, true})
      for (const bool rows : {true, false})
        for (const Run& r : old_side ? (rows ? row_gone : col_gone) : (rows ? row_runs : col_runs))
          if (!place(rows, r, old_side)) return;
    for (const bool rows : {true, false})
      for (const Source& m : rows ? row_sources : col_sources)
        if (!place_source(rows, m)) return;
  }

 private:
  AxisPairing& axis(bool rows) { return rows ? s_.rows : s_.cols; }
  std::uint32_t length(bool rows) const {
    return static_cast<std::uint32_t>(rows ? new_.rows.size() : new_.col_meta.size());
  }

  // Whether two cells hold the same value and both a formula or neither: which of two such lines
  // pairs where is for the formulas to tell (a row whose formula reads past an inserted twin
  // differs from the twin by its formula alone).
  static bool alike(const Cell* a, const Cell* b) {
    const bool a_empty = a == nullptr || a->is_empty(), b_empty = b == nullptr || b->is_empty();
    if (a_empty || b_empty) return a_empty == b_empty;
    return a->has_formula() == b->has_formula() && a->value() == b->value();
  }
  // Whether lines i and j of one side hold alike cells, charged to the line budget.
  bool same_lines(const GridView& side, bool rows, std::uint32_t i, std::uint32_t j) {
    if (rows) {
      const RowView a = side.rows[i], b = side.rows[j];
      if (a.size() != b.size()) return false;
      if (!charge(a.size())) return false;
      for (std::size_t k = 0; k < a.size(); ++k)
        if (a[k].col != b[k].col || !alike(a[k].cell, b[k].cell)) return false;
      return true;
    }
    const Grid& g = *side.grid;
    if (!charge(g.nrows)) return false;
    for (std::uint32_t r = 0; r < g.nrows; ++r)
      if (!alike(g.get(r, i), g.get(r, j))) return false;
    return true;
  }
  bool charge(std::uint64_t cells) {
    line_cells_ += cells + 1;
    return line_cells_ <= kMaxLineCells;
  }

  // Whether old line o lies in a moved block: its pair is out of order and does not slide.
  // Flagged per old line on first asking, as a sheet may hold thousands of moves.
  bool moved(bool rows, std::uint32_t o) {
    std::vector<std::uint8_t>& flags = moved_[rows ? 0 : 1];
    if (flags.empty()) {
      const AxisPairing& p = axis(rows);
      flags.assign(p.old_to_new.size() + 1, 0);
      for (const alignment::BlockMove& m : p.moves)
        for (std::uint32_t i = m.src_start; i < m.src_start + m.len && i < p.old_to_new.size(); ++i) flags[i] = 1;
    }
    return o < flags.size() && flags[o];
  }
  // A new line that may give its partner to a line of the run: paired, in order.
  bool slidable(bool rows, std::uint32_t n) {
    const std::uint32_t o = axis(rows).new_to_old[n];
    return o != kUnpaired && !moved(rows, o);
  }
  // Whether new line n is part of the sheet's extent rather than an added line.
  bool extent(bool rows, std::uint32_t n) {
    const AxisPairing& p = axis(rows);
    return n >= p.new_extent_from || std::binary_search(p.new_blank.begin(), p.new_blank.end(), n);
  }
  // Whether new row r is touched by a moved rectangle (its cells are expected from elsewhere).
  bool in_rects(bool rows, std::uint32_t lo, std::uint32_t hi) const {
    for (const RectBlockMove& m : s_.rects) {
      const std::uint64_t start = rows ? m.dst_start_row : m.dst_start_col;
      const std::uint64_t count = rows ? m.src_row_count : m.src_col_count;
      if (start < std::uint64_t{hi} + 1 && std::uint64_t{lo} < start + count) return true;
    }
    return false;
  }

  // The runs of added lines (new side) or removed lines (old side) of one axis that can slide
  // among equal lines, with how far: which of equal lines was inserted or deleted is for the
  // formulas that read them to tell.
  std::vector<Run> runs(bool rows, bool old_side) {
    std::vector<Run> out;
    const AxisPairing& p = axis(rows);
    const std::vector<std::uint32_t>& partner = old_side ? p.old_to_new : p.new_to_old;
    const GridView& side = old_side ? old_ : new_;
    const auto n = static_cast<std::uint32_t>(partner.size());
    if (n != (rows ? side.rows.size() : side.col_meta.size()) || (old_side && !s_.rects.empty())) return out;
    for (std::uint32_t i = 0; i < n && out.size() < kMaxRuns;) {
      if (partner[i] != kUnpaired) {
        ++i;
        continue;
      }
      Run r{i, i, 0, 0};
      while (r.v < n && partner[r.v] == kUnpaired) ++r.v;
      i = r.v;
      bool unpaired = true;
      for (std::uint32_t k = r.u; k < r.v && unpaired; ++k)
        unpaired = old_side ? !axis_pairing::in_extent(p, k, true) : !extent(rows, k);
      if (!unpaired) continue;
      std::tie(r.up, r.down) = slide_room(side, rows, r.u, r.v, n, [&](std::uint32_t line) {
        return old_side ? old_slidable(rows, line) : slidable(rows, line);
      });
      if ((r.up > 0 || r.down > 0) && (old_side || !in_rects(rows, r.u - r.up, r.v + r.down))) out.push_back(r);
    }
    return out;
  }

  // How far the lines [u, v) of one side (n lines long) may slide up and down: over neighbours
  // that `free` allows and that repeat the lines as they pass, at most kMaxSlide each way.
  template <typename Free>
  std::pair<std::uint32_t, std::uint32_t> slide_room(const GridView& side, bool rows, std::uint32_t u, std::uint32_t v,
                                                     std::uint32_t n, Free free) {
    std::uint32_t up = 0, down = 0;
    while (up < kMaxSlide && u > up && free(u - up - 1) && same_lines(side, rows, u - up - 1, v - up - 1)) ++up;
    while (down < kMaxSlide && v + down < n && free(v + down) && same_lines(side, rows, u + down, v + down)) ++down;
    return {up, down};
  }

  // Whether old line o is paired in order: a line a moved block's source may trade places with.
  bool old_slidable(bool rows, std::uint32_t o) { return axis(rows).old_to_new[o] != kUnpaired && !moved(rows, o); }

  // The moved blocks of one axis whose source can slide, with how far.
  std::vector<Source> sources(bool rows) {
    std::vector<Source> out;
    const AxisPairing& p = axis(rows);
    const GridView& side = old_;
    const auto n = static_cast<std::uint32_t>(p.old_to_new.size());
    if (n != (rows ? side.rows.size() : side.col_meta.size()) || !s_.rects.empty()) return out;
    for (std::size_t k = 0; k < p.moves.size() && out.size() < kMaxRuns; ++k) {
      const alignment::BlockMove& m = p.moves[k];
      if (m.len == 0 || m.src_start + m.len > n) continue;
      bool whole = true;
      for (std::uint32_t i = 0; i < m.len && whole; ++i) whole = p.old_to_new[m.src_start + i] == m.dst_start + i;
      if (!whole) continue;
      Source r{k, 0, 0};
      std::tie(r.up, r.down) = slide_room(side, rows, m.src_start, m.src_start + m.len, n,
                                          [&](std::uint32_t line) { return old_slidable(rows, line); });
      if (r.up > 0 || r.down > 0) out.push_back(r);
    }
    return out;
  }

  // Per new line of one axis, whether a slide may give it another partner.
  std::vector<std::uint8_t> reach(bool rows, const std::vector<Run>& runs, const std::vector<Run>& gone,
                                  const std::vector<Source>& sources) {
    std::vector<std::uint8_t> out(length(rows), 0);
    for (const Run& r : runs)
      for (std::uint32_t i = r.u - r.up; i < r.v + r.down; ++i) out[i] = 1;
    const AxisPairing& p = axis(rows);
    for (const Run& r : gone)
      for (std::uint32_t o = r.u - r.up; o < r.v + r.down; ++o)
        if (const std::uint32_t n = p.old_to_new[o]; n < out.size()) out[n] = 1;
    for (const Source& m : sources) {
      const alignment::BlockMove& b = p.moves[m.move];
      for (std::uint32_t o = b.src_start - m.up; o < b.src_start + b.len + m.down; ++o)
        if (const std::uint32_t n = p.old_to_new[o]; n < out.size()) out[n] = 1;
    }
    return out;
  }

  // The pairing of one axis with run r slid by d lines (up when negative). The run lies on the side
  // `partner` is indexed by; `back` is the other side's list (old_to_new and new_to_old for a run of
  // added lines, the other way round for removed ones).
  static void slide(std::vector<std::uint32_t>& back, std::vector<std::uint32_t>& partner, const Run& r,
                    std::int64_t d) {
    // The window of the run's side the slide rearranges, its partners in order, and where they land.
    const std::uint32_t lo = d < 0 ? r.u - static_cast<std::uint32_t>(-d) : r.u;
    const std::uint32_t hi = d < 0 ? r.v : r.v + static_cast<std::uint32_t>(d);
    std::vector<std::uint32_t> partners;
    for (std::uint32_t n = lo; n < hi; ++n)
      if (partner[n] != kUnpaired) partners.push_back(partner[n]), partner[n] = kUnpaired;
    const std::uint32_t first = d < 0 ? hi - static_cast<std::uint32_t>(partners.size()) : lo;
    for (std::size_t k = 0; k < partners.size(); ++k) {
      partner[first + k] = partners[k];
      back[partners[k]] = first + static_cast<std::uint32_t>(k);
    }
  }

  // Of the slides of one axis by d lines (up when negative, at most `up` and `down`), the one told
  // in the fewest operations: where it stands (0), one line either way, or at either end of its
  // reach, or one line in from there. `apply(o2n, n2o, d)` slides a copy of the pairing; `re` holds
  // every line a slide may re-pair, and only the formulas that may then read otherwise are carried
  // again. The one chosen is made by `commit(d)`. False when the budget runs out first: the lines
  // stay.
  template <typename Apply, typename Commit>
  bool slide_best(const Repaired& re, std::int64_t up, std::int64_t down, Apply apply, Commit commit) {
    const std::optional<std::vector<std::size_t>> touched = weighing_.touched(re);
    if (!touched) return false;
    const std::vector<std::size_t>& hit = *touched;
    if (hit.empty()) return true;
    const AxisPairing& p = axis(re.rows);
    const AxisPairing& other = axis(!re.rows);
    std::vector<std::uint32_t> o2n = p.old_to_new, n2o = p.new_to_old;
    std::vector<std::uint8_t> told, told_best;
    std::int64_t best = 0, best_d = 0;
    for (const std::int64_t d : {std::int64_t{-1}, std::int64_t{1}, -up, -up + 1, down, down - 1}) {
      if (d == 0 || d < -up || d > down) continue;
      apply(o2n, n2o, d);
      const std::optional<std::int64_t> more =
          re.rows ? weighing_.retold(hit, o2n, n2o, other.old_to_new, other.new_to_old, told)
                  : weighing_.retold(hit, other.old_to_new, other.new_to_old, o2n, n2o, told);
      // The copy back as the pairing stands: a slide re-pairs no line outside `re`.
      for (const std::uint32_t n : re.news) n2o[n] = p.new_to_old[n];
      for (const std::uint32_t o : re.olds) o2n[o] = p.old_to_new[o];
      if (!more) return false;
      if (*more < best) best = *more, best_d = d, told_best.swap(told);
    }
    if (best_d == 0) return true;
    commit(best_d);
    // The new lines whose partners changed are compared cell by cell.
    if (re.rows)
      for (const std::uint32_t n : re.news)
        if (n < s_.row_same.size() && p.new_to_old[n] != n2o[n]) s_.row_same[n] = 0;
    return weighing_.settle(re, hit, told_best);
  }

  // Slides run r of added lines (new side) or removed lines (old side) of one axis to the place
  // told in the fewest operations: the lines of the other side it passes keep their partners in
  // order.
  bool place(bool rows, const Run& r, bool old_side) {
    AxisPairing& p = axis(rows);
    return slide_best(
        weighing_.repaired(rows, !old_side, r.u - r.up, r.v + r.down), r.up, r.down,
        [&](std::vector<std::uint32_t>& o2n, std::vector<std::uint32_t>& n2o, std::int64_t d) {
          old_side ? slide(n2o, o2n, r, d) : slide(o2n, n2o, r, d);
        },
        [&](std::int64_t d) {
          old_side ? slide(p.new_to_old, p.old_to_new, r, d) : slide(p.old_to_new, p.new_to_old, r, d);
        });
  }

  // The pairing of one axis with the source of move m slid by d lines (up when negative): the
  // block's lines keep their places in the new sheet, the old lines it passes keep theirs in order.
  static void slide_source(std::vector<std::uint32_t>& old_to_new, std::vector<std::uint32_t>& new_to_old,
                           alignment::BlockMove& m, std::int64_t d) {
    const std::uint32_t lo = d < 0 ? m.src_start - static_cast<std::uint32_t>(-d) : m.src_start;
    const std::uint32_t hi = d < 0 ? m.src_start + m.len : m.src_start + m.len + static_cast<std::uint32_t>(d);
    const auto start = static_cast<std::uint32_t>(static_cast<std::int64_t>(m.src_start) + d);
    std::vector<std::uint32_t> passed;
    for (std::uint32_t o = lo; o < hi; ++o)
      if (o < m.src_start || o >= m.src_start + m.len) passed.push_back(old_to_new[o]);
    std::size_t next = 0;
    for (std::uint32_t o = lo; o < hi; ++o) {
      const std::uint32_t n = o >= start && o - start < m.len ? m.dst_start + (o - start) : passed[next++];
      old_to_new[o] = n;
      if (n != kUnpaired) new_to_old[n] = o;
    }
    m.src_start = start;
  }

  // Slides the source of move m of one axis to the place told in the fewest operations, as place
  // does for runs of added lines.
  bool place_source(bool rows, Source src) {
    AxisPairing& p = axis(rows);
    const alignment::BlockMove& at = p.moves[src.move];
    // The runs placed before may have re-paired old lines the source could pass (a removed line
    // slid next to it): its room is read again, as far as the lines stay paired in order.
    std::uint32_t up = 0, down = 0;
    while (up < src.up && old_slidable(rows, at.src_start - up - 1)) ++up;
    while (down < src.down && old_slidable(rows, at.src_start + at.len + down)) ++down;
    src.up = up;
    src.down = down;
    if (up == 0 && down == 0) return true;
    return slide_best(
        weighing_.repaired(rows, false, at.src_start - src.up, at.src_start + at.len + src.down), src.up, src.down,
        [&](std::vector<std::uint32_t>& o2n, std::vector<std::uint32_t>& n2o, std::int64_t d) {
          alignment::BlockMove m = p.moves[src.move];
          slide_source(o2n, n2o, m, d);
        },
        [&](std::int64_t d) { slide_source(p.old_to_new, p.new_to_old, p.moves[src.move], d); });
  }

  // ---- A row moved among rows of equal values ----
  // Rows equal in every value but their formulas' pair in place, and a row moved among them
  // leaves no trace but the formulas that read it. Where a few rows hold formulas that read
  // otherwise than carried, the window between two of them is tried as one row moved from its
  // end to its start or from its start to its end; the move is read where it and the formulas it
  // carries are told in fewer operations than the formulas alone.

  // Whether two rows hold the same values in the same columns, formulas where the other has one.
  bool alike(const GridView& a, std::uint32_t i, const GridView& b, std::uint32_t j) {
    const RowView x = a.rows[i], y = b.rows[j];
    if (x.size() != y.size() || !charge(x.size())) return false;
    for (std::size_t k = 0; k < x.size(); ++k)
      if (x[k].col != y[k].col || !alike(x[k].cell, y[k].cell)) return false;
    return true;
  }

  // The new rows [u, v] paired in order with consecutive old rows, all alike, so that any of them
  // may be read as moved within the window.
  bool rotatable(std::uint32_t u, std::uint32_t v) {
    const AxisPairing& p = s_.rows;
    const std::uint32_t o = p.new_to_old[u];
    if (o == kUnpaired || moved(true, o)) return false;
    for (std::uint32_t n = u + 1; n <= v; ++n)
      if (p.new_to_old[n] != o + (n - u) || moved(true, o + (n - u))) return false;
    for (std::uint32_t n = u; n <= v; ++n)
      if (!alike(new_, n, new_, u) || !alike(old_, o + (n - u), new_, u)) return false;
    return true;
  }

  // The window [u, v] of new rows, paired in order from old row o, turned by one: the last old
  // row to the first new row when `up`, the first to the last when `down`; or neither, in order.
  enum class Turn { Up, Down, None };
  void turn(std::uint32_t u, std::uint32_t v, std::uint32_t o, Turn t) {
    AxisPairing& p = s_.rows;
    for (std::uint32_t k = 0; k <= v - u; ++k) {
      const std::uint32_t n = t == Turn::Up     ? (k == v - u ? u : u + k + 1)
                              : t == Turn::Down ? (k == 0 ? v : u + k - 1)
                                                : u + k;
      p.old_to_new[o + k] = n;
      p.new_to_old[n] = o + k;
    }
  }

  void rotate_rows() {
    AxisPairing& p = s_.rows;
    const AxisPairing& c = s_.cols;
    const auto n = static_cast<std::uint32_t>(new_.rows.size());
    if (p.new_to_old.size() != n || p.old_to_new.size() != old_.rows.size() || !s_.rects.empty() || !c.moves.empty())
      return;
    for (std::uint32_t k = 0; k < c.new_to_old.size(); ++k)
      if (c.new_to_old[k] != k) return;
    // The rows holding formulas that read otherwise than carried, among rows alike their
    // neighbours: a few, close together. Rows unlike both neighbours are passed over uncarried.
    std::vector<std::uint8_t> among(n, 0);
    bool above = false;
    for (std::uint32_t r = 0; r < n; ++r) {
      const bool below = r + 1 < n && alike(new_, r, new_, r + 1);
      among[r] = above || below;
      above = below;
    }
    const std::optional<std::vector<std::uint32_t>> found = weighing_.misread_rows(among, kMaxMisreadRows);
    if (!found) return;
    const std::vector<std::uint32_t>& misread = *found;
    if (misread.size() < 2 || misread.back() - misread.front() > kMaxSlide) return;
    // Windows between two such rows, and from one to either end of the rows alike it (a row
    // moved to or from the end of a run leaves a trace at one end only).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> windows;
    for (std::size_t i = 0; i < misread.size(); ++i) {
      const std::uint32_t a = misread[i];
      for (std::size_t j = i + 1; j < misread.size(); ++j) {
        const std::uint32_t b = misread[j];
        windows.insert(windows.end(), {{a, b - 1}, {a + 1, b}, {a, b}});
      }
      std::uint32_t first = a, last = a;
      while (first > 0 && a - first < kMaxSlide && alike(new_, first - 1, new_, a)) --first;
      while (last + 1 < n && last - a < kMaxSlide && alike(new_, last + 1, new_, a)) ++last;
      windows.insert(windows.end(), {{a, last}, {a + 1, last}, {first, a}, {first, a - (a > first)}});
    }
    // Every formula of the windows is weighed, with those that read otherwise now.
    std::vector<std::uint8_t> row_reach(n, 0);
    for (const auto& [u, v] : windows)
      for (std::uint32_t r = u; r <= v && r < n; ++r) row_reach[r] = 1;
    if (!weighing_.collect(row_reach, {})) return;
    // Each window carries again the formulas its turns may have read otherwise. Out of budget, the
    // best turn weighed whole stands.
    std::int64_t best = 0;
    std::uint32_t best_u = 0, best_v = 0;
    Turn best_turn = Turn::None;
    std::vector<std::uint8_t> told;
    for (const auto& [u, v] : windows) {
      if (v <= u || !rotatable(u, v)) continue;
      const std::optional<std::vector<std::size_t>> hit = weighing_.touched(weighing_.repaired(true, true, u, v + 1));
      if (!hit) break;
      const std::uint32_t o = p.new_to_old[u];
      for (const Turn t : {Turn::Up, Turn::Down}) {
        turn(u, v, o, t);
        const std::optional<std::int64_t> more =
            weighing_.retold(*hit, p.old_to_new, p.new_to_old, c.old_to_new, c.new_to_old, told);
        turn(u, v, o, Turn::None);
        if (!more) break;
        // The move is one operation more.
        if (*more + 1 < best) best = *more + 1, best_u = u, best_v = v, best_turn = t;
      }
      if (weighing_.out()) break;
    }
    if (best_turn == Turn::None) return;
    const std::uint32_t o = p.new_to_old[best_u];
    turn(best_u, best_v, o, best_turn);
    p.moves.push_back(best_turn == Turn::Up ? alignment::BlockMove{o + (best_v - best_u), best_u, 1}
                                            : alignment::BlockMove{o, best_v, 1});
    std::sort(p.moves.begin(), p.moves.end());
    for (std::uint32_t r = best_u; r <= best_v && r < s_.row_same.size(); ++r) s_.row_same[r] = 0;
  }

  SheetStructure& s_;
  const GridView& old_;
  const GridView& new_;
  formula_weighing::Weighing weighing_;
  std::uint64_t line_cells_ = 0;
  std::vector<std::uint8_t> moved_[2];  // per axis, rows first: see moved()
};

}  // namespace

void slide_toward_formulas(SheetStructure& structure, const GridView& old_view, const GridView& new_view,
                           const formula_carry::Texts& texts, WorkBudget& budget) {
  Slider(structure, old_view, new_view, texts, budget).run();
}

}  // namespace quorvane::engine::formula_slides
