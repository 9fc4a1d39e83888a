#include "core/src/engine/structure.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <span>
#include <tuple>

#include "core/src/engine/column_pairing.hpp"
#include "core/src/engine/column_readings.hpp"
#include "core/src/engine/finishing.hpp"
#include "core/src/engine/formula_slides.hpp"
#include "core/src/engine/moved_block_readings.hpp"
#include "core/src/engine/grid_primitives.hpp"
#include "core/src/engine/pasted_over.hpp"
#include "core/src/engine/rect_finder.hpp"
#include "core/src/engine/rect_sheets.hpp"
#include "core/src/engine/rect_taking.hpp"
#include "core/src/engine/residual.hpp"
#include "core/src/engine/row_pairing.hpp"
#include "core/src/engine/row_readings.hpp"
#include "core/src/engine/row_shift_pairs.hpp"
#include "core/src/engine/structure_budget.hpp"
#include "core/src/engine/whole_row_claims.hpp"

namespace quorvane::engine::structure {

namespace {

using axis_pairing::nothing_paired;

// Whether the search for equal rows ran out (or the deadline passed): a reading paired again then
// left rows unpaired that it would have paired, and is not weighed against the others. (Out of the
// weighing account a gap pairs its rows by place: less, never wrongly, as the first pairing did.)
bool pairing_cut_short(SheetBudget& budget) { return budget.search.exhausted(); }

// Rows paired over one column pairing, the pair of them kept together.
struct Pairing {
  AxisPairing cols;
  row_pairing::RowPairing rows;
};

Pairing rows_over(AxisPairing cols, const GridView& old_view, const GridView& new_view, bool moves,
                  SheetBudget& budget) {
  Pairing p{std::move(cols), {}};
  p.rows = row_pairing::pair_rows(old_view, new_view, p.cols, moves, budget);
  return p;
}

// Fewer than half of the rows of the smaller sheet found equal.
bool few_equal_rows(const Pairing& p, const GridView& old_view, const GridView& new_view) {
  return 2 * std::uint64_t{p.rows.rows.equal} < std::min(old_view.rows.size(), new_view.rows.size());
}

// Steps 1 and 2: the columns, and the rows over them. Columns in place are tried first: the rows
// over them show whether they are (a moved column changes every row, so few rows come out equal,
// but rows edited everywhere still show each column alike with itself). Otherwise columns pair by
// their contents; when that finds few equal rows, which may come of two columns paired by their
// place that hold other contents (one deleted, another inserted there), pairing such columns only
// when their contents overlap is tried as well, and kept when it finds more equal rows.
std::optional<Pairing> pair_columns_then_rows(const GridView& old_view, const GridView& new_view, bool moves,
                                              SheetBudget& budget, const Deadline* deadline) {
  bool pasted = false;
  // The rows over the columns in place, kept when not taken: the columns paired by their contents
  // are often those same columns, and the rows over them are then these (a whole pairing of the
  // rows, the dearest step of a tall sheet).
  std::optional<Pairing> over_in_place;
  if (std::optional<AxisPairing> in_place = column_pairing::columns_in_place(old_view, new_view, budget, &pasted)) {
    Pairing p = rows_over(std::move(*in_place), old_view, new_view, moves, budget);
    // Contents pasted across empty columns leave their rows unequal where they were cut: the
    // rectangles found over the columns in place tell it.
    if (pasted || !few_equal_rows(p, old_view, new_view) ||
        column_pairing::columns_alike_in_place(p.cols, old_view, new_view,
                                               row_pairing::paired_rows(p.rows.rows, old_view, new_view), budget))
      return p;
    over_in_place = std::move(p);
  }
  const auto rows_over_columns = [&](AxisPairing cols) {
    if (over_in_place && over_in_place->cols == cols) return *over_in_place;
    return rows_over(std::move(cols), old_view, new_view, moves, budget);
  };
  if (passed(deadline)) return std::nullopt;
  AxisPairing cols = column_pairing::pair_columns(old_view, new_view, moves, false, budget);
  if (passed(deadline)) return std::nullopt;
  if (std::optional<AxisPairing> in_place = column_pairing::pasted_in_place(cols, old_view, new_view, budget.cells))
    return rows_over_columns(std::move(*in_place));
  // No column alike anywhere (a one-row sheet whose cells all changed): the columns stand where
  // they were, as far as the shorter side reaches, and the rows over them tell what pairs.
  if (nothing_paired(cols))
    return rows_over_columns(axis_pairing::by_position(old_view.col_meta.size(), new_view.col_meta.size()));
  Pairing p = rows_over_columns(std::move(cols));
  if (few_equal_rows(p, old_view, new_view) && !passed(deadline)) {
    AxisPairing strict = column_pairing::pair_columns(old_view, new_view, moves, true, budget);
    if (strict.old_to_new != p.cols.old_to_new && !nothing_paired(strict)) {
      Pairing q = rows_over_columns(std::move(strict));
      if (q.rows.rows.equal > p.rows.rows.equal) return q;
    }
  }
  return p;
}

// Columns edited throughout (a column of names corrected) leave no row equal: where few rows came
// out equal, the rows are paired again over the other columns, where rows that were sorted are
// found moved whole; kept, with the columns as paired, when that finds more rows equal.
std::optional<Pairing> pair_columns_and_rows(const GridView& old_view, const GridView& new_view, bool moves,
                                             SheetBudget& budget, const Deadline* deadline) {
  std::optional<Pairing> p = pair_columns_then_rows(old_view, new_view, moves, budget, deadline);
  if (!p || !few_equal_rows(*p, old_view, new_view) || passed(deadline)) return p;
  const std::optional<AxisPairing> others = column_pairing::without_columns_edited_throughout(
      p->cols, old_view, new_view, row_pairing::paired_rows(p->rows.rows, old_view, new_view), budget);
  if (!others) return p;
  Pairing q = rows_over(*others, old_view, new_view, moves, budget);
  if (pairing_cut_short(budget) || q.rows.rows.equal <= p->rows.rows.equal) return p;
  q.cols = std::move(p->cols);
  q.rows.digests = row_pairing::row_digests(old_view, new_view, q.cols);
  q.rows.same = row_pairing::rows_unchanged(q.rows.rows, q.rows.digests);
  return q;
}

// The old rows a pairing leaves unpaired or moves: a sort leaves most of them so, an edit of a few
// rows few.
std::size_t rows_off_their_order(const AxisPairing& rows) {
  std::size_t off = static_cast<std::size_t>(std::count(rows.old_to_new.begin(), rows.old_to_new.end(), axis_pairing::kUnpaired));
  for (const alignment::BlockMove& m : rows.moves) off += m.len;
  return off;
}

// Step 3: the columns checked cell by cell over the paired rows. True when the pairing changed.
bool check_columns_over_rows(SheetStructure& s, const GridView& old_view, const GridView& new_view, bool moves,
                             SheetBudget& budget) {
  const std::vector<axis_pairing::Pair> paired = row_pairing::paired_rows(s.rows, old_view, new_view);
  const bool dropped = column_pairing::unpair_unrelated_columns(s.cols, old_view, new_view, paired, budget);
  const bool added = column_pairing::pair_columns_over_rows(s.cols, old_view, new_view, paired, moves, budget);
  const bool edited = column_pairing::pair_edited_columns(s.cols, old_view, new_view, paired, moves, budget);
  return dropped || added || edited;
}

// The old indices paired outside the moves (`moved`, by old index), kept up to date as pairs are
// made and undone: whether a new pair keeps their order is then a look-up, not a walk over the
// unpaired indices around it (a sheet may have thousands of them, and as many rectangles asking).
class PairsInOrder {
 public:
  PairsInOrder(const AxisPairing& p, const std::vector<char>& moved) : p_(p), moved_(moved) {
    for (std::uint32_t i = 0; i < p.old_to_new.size(); ++i)
      if (!moved[i] && p.old_to_new[i] != axis_pairing::kUnpaired) paired_.insert(paired_.end(), i);
  }
  // Whether linking old index o with new index n keeps that order: the nearest such pair below o
  // pairs below n, the nearest above o above n.
  bool keeps_order(std::uint32_t o, std::uint32_t n) const {
    const auto below = paired_.lower_bound(o);
    if (below != paired_.begin() && p_.old_to_new[*std::prev(below)] > n) return false;
    const auto above = paired_.upper_bound(o);
    return above == paired_.end() || p_.old_to_new[*above] > n;
  }
  void linked(std::uint32_t o) {
    if (!moved_[o]) paired_.insert(o);
  }
  void unlinked(std::uint32_t o) { paired_.erase(o); }

 private:
  const AxisPairing& p_;
  const std::vector<char>& moved_;
  std::set<std::uint32_t> paired_;
};

// Whether every cell of column c of a view lies in rows [top, top + height).
bool column_within_rows(const GridView& view, std::uint32_t c, std::uint32_t top, std::uint32_t height) {
  const std::uint32_t cells = view.col_meta[c].non_blank_count;
  if (cells == 0xFFFFu) return false;  // capped: too many to be a rectangle's column
  std::uint32_t inside = 0;
  for (std::uint32_t r = top; r < top + height && r < view.rows.size(); ++r) {
    const Cell* cell = view.grid->get(r, c);
    inside += cell != nullptr && !cell->is_empty();
  }
  return inside == cells;
}

// A moved rectangle says where the columns it spans stand, when the pairing of columns took its
// cells for whole columns. Columns at one place that came apart (their cells shifted within them,
// or cut from them, or pasted into them) pair again; columns that followed the rectangle
// (an old column paired with the new column it was pasted into, each holding nothing but the
// rectangle) stay where they were, pairing with an empty column there; and in stretches left
// between paired columns, equally long on both sides, a column facing an empty one pairs with it
// by place. True when the pairing changed.
bool columns_back_in_place(SheetStructure& s, const GridView& old_view, const GridView& new_view) {
  if (s.rects.empty()) return false;
  AxisPairing& cols = s.cols;
  const std::size_t n = cols.old_to_new.size(), m = cols.new_to_old.size();
  // Moves only lose pairs below, which then stand unpaired: the mask stays true for those left.
  const std::vector<char> moved = axis_pairing::moved_mask(cols.moves, n, true);
  PairsInOrder order(cols, moved);
  bool changed = false;
  // A column unpaired on both sides at one index stands in place where a rectangle's cells moved
  // within it, or were cut from it leaving it empty, or were pasted into it where it was empty or
  // held one cell that stayed (the empty column between side tables, a header over it).
  const auto one_cell_stayed = [&](std::uint32_t c) {
    if (old_view.col_meta[c].non_blank_count != 1) return false;
    const std::uint32_t r = old_view.col_meta[c].first_non_blank_row;
    const Cell* was = old_view.grid->get(r, c);
    const Cell* is = r < new_view.rows.size() ? new_view.grid->get(r, c) : nullptr;
    return was != nullptr && is != nullptr && *was == *is;
  };
  const auto stand_in_place = [&](std::uint32_t c, bool within) {
    if (c < n && c < m && cols.old_to_new[c] == axis_pairing::kUnpaired &&
        cols.new_to_old[c] == axis_pairing::kUnpaired &&
        (within || old_view.col_meta[c].non_blank_count == 0 || new_view.col_meta[c].non_blank_count == 0 ||
         one_cell_stayed(c)) &&
        order.keeps_order(c, c)) {
      axis_pairing::link(cols, c, c);
      order.linked(c);
      changed = true;
    }
  };
  for (const RectBlockMove& r : s.rects) {
    for (std::uint32_t k = 0; k < r.src_col_count; ++k) {
      const std::uint32_t oc = r.src_start_col + k, nc = r.dst_start_col + k;
      if (oc >= n || nc >= m) break;
      stand_in_place(oc, oc == nc);
      if (oc == nc) continue;
      stand_in_place(nc, false);
      if (cols.old_to_new[oc] != nc || !column_within_rows(old_view, oc, r.src_start_row, r.src_row_count) ||
          !column_within_rows(new_view, nc, r.dst_start_row, r.src_row_count))
        continue;
      cols.old_to_new[oc] = cols.new_to_old[nc] = axis_pairing::kUnpaired;
      order.unlinked(oc);
      if (oc < m && cols.new_to_old[oc] == axis_pairing::kUnpaired && new_view.col_meta[oc].non_blank_count == 0 &&
          order.keeps_order(oc, oc)) {
        axis_pairing::link(cols, oc, oc);
        order.linked(oc);
      }
      changed = true;
    }
  }
  if (!changed) return false;
  // Empty columns paired with empty ones elsewhere took their places from the columns that
  // followed the rectangle; they pair again by place below.
  for (std::uint32_t oc = 0; oc < n; ++oc) {
    const std::uint32_t nc = cols.old_to_new[oc];
    if (nc != axis_pairing::kUnpaired && nc != oc && old_view.col_meta[oc].non_blank_count == 0 &&
        new_view.col_meta[nc].non_blank_count == 0)
      cols.old_to_new[oc] = cols.new_to_old[nc] = axis_pairing::kUnpaired;
  }
  axis_pairing::drop_broken_moves(cols);
  for (const axis_pairing::Gap& g : axis_pairing::gaps_of(cols)) {
    if (g.old_idx.size() != g.new_idx.size()) continue;
    for (std::size_t k = 0; k < g.old_idx.size(); ++k)
      if (old_view.col_meta[g.old_idx[k]].non_blank_count == 0 || new_view.col_meta[g.new_idx[k]].non_blank_count == 0)
        axis_pairing::link(cols, g.old_idx[k], g.new_idx[k]);
  }
  return true;
}

// Lines that hold nothing on their side, added or removed within the table (before its last
// paired line), where lines were moved or the other side adds or removes lines too: cells cut and
// pasted a few rows at a time leave their rows blank where they stood, which the rows' pairing
// takes for rows moved and the blank ones for rows added; and blank lines paired a place off
// around a line added or removed elsewhere take one of them for a line removed. The lines in
// place then tell it without them. Where the sheet is read from outside (`read_from_outside`), blank
// lines added alone are looked at too, and `alone` tells that only such were found. One walk over
// the lines, charged to `work`; false when out of it.
bool blank_lines_off_place(const AxisPairing& p, const GridView& old_view, const GridView& new_view, bool rows,
                           WorkBudget& work, bool read_from_outside, bool& alone) {
  alone = false;
  if (!work.spend(p.old_to_new.size() + p.new_to_old.size() + 2)) return false;
  const auto unpaired = [](const std::vector<std::uint32_t>& partner) {
    return std::find(partner.begin(), partner.end(), axis_pairing::kUnpaired) != partner.end();
  };
  const bool other_lines = unpaired(p.old_to_new) && unpaired(p.new_to_old);
  // Blank lines added alone are lines inserted, or cells cut and pasted below them: where the
  // sheet is read from outside, what the references there read tells which.
  const bool lines_moved = !p.moves.empty() || other_lines;
  if (!lines_moved && !read_from_outside) return false;
  for (const bool old_side : {false, true}) {
    const std::vector<std::uint32_t>& partner = old_side ? p.old_to_new : p.new_to_old;
    const GridView& view = old_side ? old_view : new_view;
    std::size_t end = partner.size();
    while (end > 0 && partner[end - 1] == axis_pairing::kUnpaired) --end;
    for (std::size_t i = 0; i < end; ++i) {
      if (partner[i] != axis_pairing::kUnpaired) continue;
      if (view.blank_line(i, rows)) {
        alone = !lines_moved;
        return true;
      }
    }
  }
  return false;
}

// What a reading is told in: its operations, counting twice the cells a whole row or column added
// or removed claims that stand where they stood, and once more a row a shift ran on over (the shift
// carried its cells in the one operation); of equal counts, fewer blank lines added or removed,
// then fewer such cells (a claim the cells gainsay), then fewer moves onto their own place is told
// better.
struct Told {
  std::uint64_t ops = 0, blank = 0, standing = 0, onto_own = 0;
  bool better_than(const Told& o) const {
    return std::tie(ops, blank, standing, onto_own) < std::tie(o.ops, o.blank, o.standing, o.onto_own);
  }
  friend bool operator==(const Told&, const Told&) = default;
};

// Rows known by what they kept through a sort made with edits: their digests over the columns
// that kept their contents, and those columns.
struct RowIdentity {
  row_pairing::RowDigests digests;
  AxisPairing cols;
};

// The references into the sheet from outside it (texts->external) that the reading's pairing does
// not carry to their new texts: each an edit the reading tells in another sheet, a name or a
// chart. They tell a reading found only by them from the pairing as found (a spreadsheet's own
// slips, a reference it revived after deleting its line, make them no count to weigh every
// reading by). Charged to `work` by their bytes; out of it, those not carried yet count none.
std::uint64_t external_misreads(const SheetStructure& s, const GridView& old_view, const GridView& new_view,
                                const formula_carry::Texts& texts, WorkBudget& work) {
  if (texts.external.empty()) return 0;
  formula_carry::SheetPairings reading;
  reading.add(texts.names.old_name, s.rows.old_to_new, static_cast<std::uint32_t>(new_view.rows.size()),
              s.cols.old_to_new, static_cast<std::uint32_t>(new_view.col_meta.size()),
              grid_primitives::cuts_of(s.rects, *old_view.grid, *new_view.grid), axis_pairing::kept_in_place(s.rows),
              axis_pairing::kept_in_place(s.cols), axis_pairing::moved_blocks(s.rows),
              axis_pairing::moved_blocks(s.cols));
  const formula_carry::Carrier outside({{}, {}, texts.names.renames, &reading}, formula_carry::Axis::in_place(0, 0),
                                       formula_carry::Axis::in_place(0, 0));
  formula_carry::Scratch scratch;
  std::uint64_t misread = 0;
  for (const auto& [old_text, new_text] : texts.external) {
    if (!work.spend(old_text.size() + new_text.size() + 1)) break;
    misread += !outside.same(old_text, new_text, scratch);
  }
  return misread;
}

// A reading finished and counted, walking both sheets, charged to budget.readings; none when that
// cannot be afforded, or when the deadline passed before it was counted whole. With `identity`,
// rows told removed and added that are one row moved are claims their cells gainsay, counted as
// the cells of a line standing where it stood are.
std::optional<Told> finish_and_count(SheetStructure& s, const GridView& old_view, const GridView& new_view,
                                     const DiffConfig& config, SheetBudget& budget, const formula_carry::Texts* texts,
                                     const RowIdentity* identity) {
  std::uint64_t walk = old_view.rows.size() + new_view.rows.size();
  for (const GridView* v : {&old_view, &new_view})
    for (const RowView& r : v->rows) walk += r.size();
  if (!budget.readings.spend(2 * walk)) return std::nullopt;
  const Deadline* deadline = budget.readings.deadline();
  finishing::finish(s, old_view, new_view, budget.readings);
  if (passed(deadline)) return std::nullopt;
  const whole_row_claims::Claims claims =
      whole_row_claims::claims_of_whole_lines(s, old_view, new_view, budget.readings, texts);
  if (passed(deadline)) return std::nullopt;
  const finishing::Unseen unseen = finishing::unseen_of(s, old_view, new_view);
  const std::uint64_t ops = residual::report_size(old_view, new_view, config, s, deadline, texts);
  if (passed(deadline)) return std::nullopt;
  s.report_size = ops;
  const std::uint64_t elsewhere = texts != nullptr ? external_misreads(s, old_view, new_view, *texts, budget.carry) : 0;
  s.misread_outside = elsewhere;
  const std::uint64_t reappearing = identity == nullptr
                                        ? 0
                                        : moved_block_readings::rows_removed_and_added(
                                              s, identity->digests, identity->cols, old_view, new_view, budget.readings)
                                              .cells;
  const std::uint64_t standing = claims.standing + reappearing;
  return Told{ops + 2 * standing + claims.ran_over, unseen.blank_lines, standing, unseen.onto_own};
}

// A reading that pastes moved rectangles over old lines whose values NEW holds nowhere hides a
// deletion, which a reading telling those lines removed shows at one operation a line: of the
// readings counted that do so, lose no value themselves, and are told in no more operations than
// the reading given and those lines, the one told best is kept instead (with what it is told in).
// (Cells cut and pasted over others far off are told in fewer still: the lines the cut left empty
// would be added.)
std::size_t removing_what_best_pastes_over(std::span<SheetStructure> readings, std::size_t best,
                                           const GridView& old_view, const GridView& new_view, SheetBudget& budget,
                                           Told& best_told, const std::vector<Told>& each) {
  if (each.size() <= 1) return best;
  const pasted_over::Lines lost = pasted_over::lines_lost(readings[best], old_view, new_view, budget.readings);
  if (lost.empty()) return best;
  const std::uint64_t allowed = best_told.ops + lost.size();
  std::optional<std::size_t> instead;
  for (std::size_t k = 0; k < each.size(); ++k) {
    if (k == best || each[k].ops > allowed || !pasted_over::removes(readings[k], lost) ||
        (instead && !each[k].better_than(each[*instead])) ||
        pasted_over::loses_values(readings[k], old_view, new_view, budget.readings))
      continue;
    instead = k;
  }
  if (!instead) return best;
  best_told = each[*instead];
  return *instead;
}

// Of the readings of a sheet pair, each finished, the one told best (Told), on a tie the one
// moving rows whole in fewer rectangles, else the earliest, unless it pastes over lines whose
// values are then lost (removing_what_best_pastes_over); with what it is told in (and, when `each`
// is given, what each reading counted is); a reading that cannot be afforded is not chosen, and
// none is when the first cannot be.
std::optional<std::size_t> told_in_fewest(std::span<SheetStructure> readings, const GridView& old_view,
                                          const GridView& new_view, const DiffConfig& config, SheetBudget& budget,
                                          const formula_carry::Texts* texts, const RowIdentity* identity,
                                          Told& best_told, std::vector<Told>* each = nullptr) {
  std::optional<std::size_t> best;
  std::vector<Told> counted;
  if (each == nullptr) each = &counted;
  for (std::size_t k = 0; k < readings.size(); ++k) {
    const std::optional<Told> told = finish_and_count(readings[k], old_view, new_view, config, budget, texts, identity);
    if (!told) break;
    each->push_back(*told);
    // Of readings told in as many operations, one with rows moved whole in fewer rectangles is
    // what was done: the rows moved, the rest of their pieces told by the shifts that carried them.
    if (!best || told->better_than(best_told) ||
        (*told == best_told && readings[k].rects.size() < readings[*best].rects.size() &&
         moved_block_readings::rows_moved_whole(readings[k], old_view, new_view, budget.cells)))
      best = k, best_told = *told;
  }
  if (best) best = removing_what_best_pastes_over(readings, *best, old_view, new_view, budget, best_told, *each);
  return best;
}

// The structure within a budget made for the sheet pair.
std::optional<SheetStructure> align_within(const GridView& old_view, const GridView& new_view, const DiffConfig& config,
                                           const Deadline* deadline, SheetBudget& budget,
                                           const formula_carry::Texts* texts);

}  // namespace

std::optional<SheetStructure> align_sheet(const GridView& old_view, const GridView& new_view, const DiffConfig& config,
                                          const Deadline* deadline, std::uint64_t* units_spent,
                                          const formula_carry::Texts* texts) {
  SheetBudget budget = SheetBudget::for_sheets(old_view, new_view, deadline);
  std::optional<SheetStructure> s = align_within(old_view, new_view, config, deadline, budget, texts);
  // Where formulas are told as carried, lines among equal ones go where the formulas read so.
  if (s && texts != nullptr) formula_slides::slide_toward_formulas(*s, old_view, new_view, *texts, budget.carry);
  if (units_spent != nullptr) *units_spent = budget.spent();
  return s;
}

namespace {

std::optional<SheetStructure> align_within(const GridView& old_view, const GridView& new_view, const DiffConfig& config,
                                           const Deadline* deadline, SheetBudget& budget,
                                           const formula_carry::Texts* texts) {
  if (passed(deadline)) return std::nullopt;
  const bool moves = config.max_move_iterations != 0;
  std::optional<Pairing> pairing = pair_columns_and_rows(old_view, new_view, moves, budget, deadline);
  if (!pairing || passed(deadline) || nothing_paired(pairing->rows.rows)) return std::nullopt;
  SheetStructure s;
  s.cols = std::move(pairing->cols);
  s.rows = std::move(pairing->rows.rows);
  s.row_same = std::move(pairing->rows.same);
  row_pairing::RowDigests digests = std::move(pairing->rows.digests);

  if (check_columns_over_rows(s, old_view, new_view, moves, budget)) {
    digests = row_pairing::row_digests(old_view, new_view, s.cols, deadline);
    s.row_same = row_pairing::rows_unchanged(s.rows, digests);
  }
  if (passed(deadline)) return std::nullopt;

  // Every reading's search reads the same digests, counts and line ends off the two sheets.
  rect_sheets::Sheets sheets(old_view, new_view, deadline);
  if (moves) s.rects = rect_finder::find_moved_rects(old_view, new_view, s.rows, s.cols, s.row_same, sheets, budget);
  if (moves && columns_back_in_place(s, old_view, new_view)) {
    digests = row_pairing::row_digests(old_view, new_view, s.cols, deadline);
    s.row_same = row_pairing::rows_unchanged(s.rows, digests);
    s.rects = rect_finder::find_moved_rects(old_view, new_view, s.rows, s.cols, s.row_same, sheets, budget);
  }
  bool finished = false;
  if (moves) {
    // The readings compared: rows put back in place under rectangles (first: they win a tie,
    // unless put back around cells that stayed where they stood), the pairing as found, rows that
    // follow the largest rectangle moved against them (at its shift, and paired over its columns
    // alone), rows paired over the columns beside the largest one shifted, moved blocks grown
    // over the rows unpaired at their ends, every row (and column) in place, rows where a
    // rectangle moved left or right went, columns read again (column_readings, and columns emptied
    // but for a few cells apart, and columns removed kept where another was added, and columns
    // rewritten in place apart), rows put along rectangles shifted up or down, rows that follow a
    // rectangle of the shift of the pairs above it, the same pairs with as few blocks moved as
    // they allow, the rows below the last one holding cells beside a shift at that row's shift;
    // each but the pairing as found with its rectangles found again; and the pairing as found
    // without its cells shifted down past the sheet's end.
    std::vector<SheetStructure> readings;
    const auto read_again = [&](SheetStructure r, const row_pairing::RowDigests& d) {
      // Past the deadline no reading is searched again: those already read are weighed.
      if (passed(deadline)) return;
      // A reading paired as one read before tells nothing new (its rectangles would be found
      // again at the same cost).
      for (const SheetStructure& q : readings)
        if (q.rows.old_to_new == r.rows.old_to_new && q.cols.old_to_new == r.cols.old_to_new &&
            q.rows.moves == r.rows.moves)
          return;
      // Nor is one whose pairs cross outside their moved blocks: it would lose cells.
      if (!axis_pairing::keeps_order(r.rows) || !axis_pairing::keeps_order(r.cols)) return;
      r.row_same = row_pairing::rows_unchanged(r.rows, d);
      r.rects = rect_finder::find_moved_rects(old_view, new_view, r.rows, r.cols, r.row_same, sheets, budget);
      readings.push_back(std::move(r));
    };
    std::optional<RowIdentity> identity;
    // A sheet whose rows are the other's reordered is told as those rows moved, first: it wins a
    // tie (two rows of one cell swapped are as short told as two cells edited).
    if (SheetStructure sorted = s; moved_block_readings::rows_reordered(sorted, digests, budget.readings)) {
      read_again(std::move(sorted), digests);
    } else if (old_view.rows.size() == new_view.rows.size() && rows_off_their_order(s.rows) * 8 >= old_view.rows.size()) {
      // Sorted with a few cells edited, or with a column edited throughout (most rows then stand
      // unpaired or moved): the rows reordered over the columns that kept their contents, the few
      // rows edited paired by what they share. Found so, a row is known by those columns: one
      // another reading tells removed and added is that row moved and edited.
      std::optional<AxisPairing> kept = column_pairing::columns_keeping_contents(s.cols, old_view, new_view, budget);
      row_pairing::RowDigests over_kept = kept ? row_pairing::row_digests(old_view, new_view, *kept) : digests;
      if (SheetStructure sorted = s;
          moved_block_readings::rows_reordered_with_edits(sorted, over_kept, old_view, new_view, budget.readings)) {
        read_again(std::move(sorted), digests);
        identity = RowIdentity{std::move(over_kept), kept ? std::move(*kept) : s.cols};
      }
    }
    const RowIdentity* identity_ptr = identity ? &*identity : nullptr;
    // Most readings are read off the rectangles found: with none, they would tell the pairing as
    // found again, and are not made (each is a copy of the structure and a walk). A rectangle
    // shifted against the rows' pairing that moves no cell the pairings do not explain is a
    // category repeated down a column matched across the rows added and removed, not a table
    // moved: the readings read off it would pair the sheet again for nothing.
    SheetStructure from = s;
    std::erase_if(from.rects, [&](const RectBlockMove& r) {
      const std::optional<std::int64_t> held = row_shift_pairs::pairing_shift_at(s.rows, r);
      return held && *held != std::int64_t{r.dst_start_row} - std::int64_t{r.src_start_row} &&
             !rect_taking::moves_on_paired_lines(r, old_view, new_view, s.rows, s.cols, budget.cells);
    });
    const bool rects = !from.rects.empty();
    SheetStructure back;
    bool around_stayed = false;
    const bool put_back = rects && (back = from, row_readings::rows_back_in_place(back, old_view, new_view, false,
                                                                               budget.cells, &around_stayed));
    if (put_back && !around_stayed) read_again(std::move(back), digests);
    const std::size_t as_found = readings.size();
    readings.push_back(s);
    // Cells that stayed where they stood while the rows around them shifted (cells shifted down
    // below rows deleted above them) are as likely as the rows' pairing being off: the pairing as
    // found wins the tie.
    if (put_back && around_stayed) read_again(std::move(back), digests);
    if (rects) {
      if (SheetStructure follow = from; row_readings::rows_follow_largest_rect(follow, budget.cells))
        read_again(std::move(follow), digests);
      // A pairing of the rows again that ran out of its accounts is refused, not weighed.
      if (SheetStructure over = from; !pairing_cut_short(budget) &&
                                   row_readings::rows_over_largest_rect(over, old_view, new_view, moves, budget) &&
                                   !pairing_cut_short(budget))
        read_again(std::move(over), digests);
      if (SheetStructure beside = from;
          !pairing_cut_short(budget) &&
          row_readings::rows_beside_largest_shift(beside, old_view, new_view, moves, budget) &&
          !pairing_cut_short(budget))
        read_again(std::move(beside), digests);
    }
    if (SheetStructure grown = from; moved_block_readings::moves_over_unpaired_ends(grown, budget.cells))
      read_again(std::move(grown), digests);
    // A reading with the rows' digests over its columns: those as found while its columns are theirs.
    const auto read_columns_again = [&](SheetStructure r) {
      if (passed(deadline)) return;
      if (r.cols.old_to_new == s.cols.old_to_new) return read_again(std::move(r), digests);
      const row_pairing::RowDigests d = row_pairing::row_digests(old_view, new_view, r.cols, deadline);
      read_again(std::move(r), d);
    };
    if (SheetStructure in_place = from; row_readings::lines_in_place(in_place)) read_columns_again(std::move(in_place));
    // Blank lines added alone are read in place as well only where the sheet is read from outside,
    // and that reading must then be told in fewer operations than the pairing as found, and read
    // fewer references from outside otherwise: else the lines were inserted.
    const bool read_from_outside = texts != nullptr && !texts->external.empty();
    std::vector<std::size_t> outside_only;
    const auto read_in_place = [&](bool rows) {
      const AxisPairing& p = rows ? s.rows : s.cols;
      bool alone = false;
      if (!blank_lines_off_place(p, old_view, new_view, rows, budget.cells, read_from_outside, alone)) return;
      SheetStructure in_place = from;
      (rows ? in_place.rows : in_place.cols) = axis_pairing::by_position(p.old_to_new.size(), p.new_to_old.size());
      const std::size_t before = readings.size();
      rows ? read_again(std::move(in_place), digests) : read_columns_again(std::move(in_place));
      if (alone && readings.size() > before) outside_only.push_back(readings.size() - 1);
    };
    read_in_place(true);
    read_in_place(false);
    if (rects)
      if (SheetStructure sideways = from; row_readings::rows_along_sideways_rect(sideways, budget.cells))
        read_again(std::move(sideways), digests);
    // Columns that follow the rectangle moved left or right against them, or that stand in
    // place (the rows the rectangle is, not those it left, tell where the columns are), and
    // columns emptied but for a few cells apart.
    if (rects) {
      if (SheetStructure follow = from; column_readings::columns_follow_largest_rect(follow, new_view))
        read_columns_again(std::move(follow));
      if (SheetStructure in_place = from; column_readings::every_column_in_place(in_place, new_view))
        read_columns_again(std::move(in_place));
    }
    if (SheetStructure kept = from; column_readings::removed_columns_kept(kept)) read_columns_again(std::move(kept));
    // Both readings take the columns apart over the rows as found, paired once for the two.
    const std::vector<axis_pairing::Pair> paired = row_pairing::paired_rows(s.rows, old_view, new_view);
    if (SheetStructure apart = from; column_pairing::unpair_emptied_columns(apart.cols, old_view, new_view, paired, budget))
      read_columns_again(std::move(apart));
    if (SheetStructure replaced = from;
        column_pairing::unpair_rewritten_columns(replaced.cols, old_view, new_view, paired, budget))
      read_columns_again(std::move(replaced));
    // Last, so that they win only when counted fewer.
    if (rects) {
      if (SheetStructure along = from; row_readings::rows_back_in_place(along, old_view, new_view, true, budget.cells))
        read_again(std::move(along), digests);
      if (SheetStructure own = from; row_readings::rows_follow_rect_of_their_shift(own, budget.cells))
        read_again(std::move(own), digests);
    }
    if (SheetStructure fewer = from; moved_block_readings::fewest_moved_blocks(fewer, budget.cells))
      read_again(std::move(fewer), digests);
    if (rects)
      if (SheetStructure below = from; row_readings::rows_below_side_columns(below, old_view, new_view, budget.cells))
        read_again(std::move(below), digests);
    // Cells shifted down past the sheet's end may be cells typed there as well (a value typed
    // over the place of one pushed down hides that one's move): the pairing as found without them.
    const auto pushed_past_end = [&](const RectBlockMove& r) {
      return r.src_start_col == r.dst_start_col && r.dst_start_row > r.src_start_row &&
             r.dst_start_row >= old_view.rows.size();
    };
    if (rects)
      if (SheetStructure typed = s; std::erase_if(typed.rects, pushed_past_end) > 0)
        readings.push_back(std::move(typed));
    // Each reading with its rectangles widened over the formulas that ride along with them: a
    // Total left behind would read the cells at their new place. Weighed only where formulas are
    // counted as carried.
    if (texts != nullptr)
      for (std::size_t k = 0, n = readings.size(); k < n; ++k) {
        if (readings[k].rects.empty()) continue;
        std::vector<RectBlockMove> rects = readings[k].rects;
        if (!rect_taking::widen_over_riding_formulas(rects, old_view, new_view, budget.cells)) continue;
        SheetStructure widened = readings[k];
        widened.rects = std::move(rects);
        readings.push_back(std::move(widened));
      }
    std::optional<std::size_t> chosen;
    Told told;
    std::vector<Told> each;
    if (readings.size() > 1)
      chosen = told_in_fewest(readings, old_view, new_view, config, budget, texts, identity_ptr, told, &each);
    if (chosen && std::ranges::find(outside_only, *chosen) != outside_only.end() && as_found < each.size() &&
        (each[*chosen].ops >= each[as_found].ops ||
         readings[*chosen].misread_outside >= readings[as_found].misread_outside)) {
      chosen = as_found;
      told = each[as_found];
    }
    // The reading kept, with the rows that ran on past the end of a side table paired as the rows
    // above them: whichever table the rows followed above, below the other's end they may have
    // paired with the shifted one, taking rows added for its shift. Read after the choice, as the
    // rectangles it is read off are the kept reading's; it replaces that reading only when told
    // better. Only the rows change: the digests over the columns as paired still serve. A reading
    // told as well as the kept one lost only the tie, and its rows may have run on where the kept
    // one's did not: a few of those over the same columns (the digests are theirs) are read so too.
    constexpr std::size_t kTiedReadingsRead = 2;
    std::vector<std::size_t> run_on_from{chosen.value_or(0)};
    for (std::size_t k = 0; k < each.size() && run_on_from.size() <= kTiedReadingsRead; ++k)
      if (k != chosen && each[k] == told && readings[k].cols.old_to_new == s.cols.old_to_new) run_on_from.push_back(k);
    for (const std::size_t k : run_on_from) {
      if (passed(deadline)) break;
      SheetStructure past = readings[k];
      if (!row_readings::rows_run_on_past_side_table(past, old_view, new_view, budget.cells) ||
          !axis_pairing::keeps_order(past.rows))
        continue;
      if (!chosen) chosen = told_in_fewest(readings, old_view, new_view, config, budget, texts, identity_ptr, told);
      if (!chosen) break;
      axis_pairing::clear_extent(past.rows);
      axis_pairing::clear_extent(past.cols);
      past.row_same = row_pairing::rows_unchanged(past.rows, digests);
      past.rects =
          rect_finder::find_moved_rects(old_view, new_view, past.rows, past.cols, past.row_same, sheets, budget);
      if (const std::optional<Told> t = finish_and_count(past, old_view, new_view, config, budget, texts, identity_ptr);
          t && t->better_than(told)) {
        readings[*chosen] = std::move(past);
        told = *t;
      }
    }
    finished = chosen.has_value();
    s = std::move(readings[chosen.value_or(0)]);
  }
  // Cut short, the reading told best of those counted stands; with none counted, nothing does.
  if (passed(deadline) && !finished) return std::nullopt;
  if (!finished) finishing::finish(s, old_view, new_view, budget.cells);
  // A structure whose pairs cross outside their moves would be told losing cells; the sheet is
  // then compared by the roads that need none.
  if (!axis_pairing::keeps_order(s.rows) || !axis_pairing::keeps_order(s.cols)) return std::nullopt;
  return s;
}

}  // namespace

}  // namespace quorvane::engine::structure
