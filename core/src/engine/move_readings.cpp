#include "core/src/engine/move_readings.hpp"

#include <algorithm>
#include <bit>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tbb/enumerable_thread_specific.h>

#include "core/src/engine/axis_pairing.hpp"
#include "core/src/engine/grid_primitives.hpp"
#include "core/src/engine/rect_index.hpp"
#include "core/src/support/deadline.hpp"
#include "core/src/support/parallel.hpp"
#include "core/src/support/unicode_case.hpp"

namespace quorvane::engine::move_readings {

namespace {

using axis_pairing::kUnpaired;
using formula_carry::kReadingCount;

template <std::size_t N>
bool telling(const std::array<bool, N>& each, std::size_t n) {
  return !std::all_of(each.begin(), each.begin() + n, [&](bool x) { return x == each[0]; });
}

// What weighing `bytes` of formula text for `moves` moves costs: a scan, and a carry under each
// reading of each move.
std::uint64_t units_of(std::uint64_t bytes, std::size_t moves) { return (1 + 2 * moves) * bytes + 1; }

// Rows of a tall sheet weighed per block of the pool, and in its first wave; sheets shorter than
// kParallelRows are weighed in one walk.
constexpr std::size_t kBlockRows = 256;
constexpr std::uint32_t kFirstWaveRows = 1024;
constexpr std::uint32_t kParallelRows = 4096;

// The lines of one axis of a structure, as the carrier reads them; kept alive by the caller.
struct AxisLists {
  std::vector<std::uint32_t> kept, blocks;
  formula_carry::Axis axis(const AxisPairing& p, std::uint32_t new_count) {
    kept = axis_pairing::kept_in_place(p);
    blocks = axis_pairing::moved_blocks(p);
    return formula_carry::Axis(p.old_to_new, new_count, kept, blocks);
  }
};

// How a sheet pair's cells are carried for a ballot: its carrier, and where each old cell went.
class CellCarry {
 public:
  CellCarry(const SheetCells& sheet, const StringPool& pool) : sheet_(sheet), pool_(pool) {
    const Grid& old_grid = *sheet.old_grid;
    const Grid& new_grid = *sheet.new_grid;
    const SheetStructure* s = sheet.structure;
    if (s != nullptr) {
      cuts_ = grid_primitives::cuts_of(s->rects, old_grid, new_grid);
      carrier_.emplace(sheet.names, rows_.axis(s->rows, new_grid.nrows), cols_.axis(s->cols, new_grid.ncols), cuts_);
      sources_ = RectIndex(s->rects, true, old_grid.nrows);
    } else {
      carrier_.emplace(sheet.names, formula_carry::Axis::in_place(old_grid.nrows, new_grid.nrows),
                       formula_carry::Axis::in_place(old_grid.ncols, new_grid.ncols));
    }
  }
  const formula_carry::Carrier& carrier() const { return *carrier_; }

  // The old formula of cell (r, c) weighed against the new one its cell went to: nothing when it
  // has no partner or reads nothing of the ballot's sheet (`named`: known to read it).
  std::optional<Weighed> weigh(std::uint32_t r, std::uint32_t c, const Cell& cell, const Ballot& ballot, bool itself,
                               formula_carry::Scratch& scratch) const {
    const std::optional<StringId> f = cell.formula();
    if (!f) return std::nullopt;
    const SheetStructure* s = sheet_.structure;
    // Where the cell went: its row's and column's partners; a cell of a block cut and pasted
    // tells nothing of how lines moved.
    std::uint32_t nr = r, nc = c;
    if (s != nullptr) {
      if (r >= s->rows.old_to_new.size() || c >= s->cols.old_to_new.size() || sources_.contains(r, c))
        return std::nullopt;
      nr = s->rows.old_to_new[r];
      nc = s->cols.old_to_new[c];
    }
    if (nr == kUnpaired || nc == kUnpaired) return std::nullopt;
    const Cell* now = sheet_.new_grid->get(nr, nc);
    const std::optional<StringId> g = now != nullptr ? now->formula() : std::nullopt;
    if (!g) return std::nullopt;
    const std::string_view old_text = pool_.resolve(*f), new_text = pool_.resolve(*g);
    if (!itself && !formula_carry::names_sheet(old_text, ballot.target())) return std::nullopt;
    const formula_carry::Place place{r, c, nr, nc};
    const std::optional<std::uint32_t> fa = cell.formula_form(), fb = now->formula_form();
    return ballot.weigh(*carrier_, old_text, new_text, &place, fa && fb && *fa == *fb ? fa : std::nullopt, scratch);
  }

 private:
  const SheetCells& sheet_;
  const StringPool& pool_;
  AxisLists rows_, cols_;
  std::vector<formula_carry::Cut> cuts_;
  std::optional<formula_carry::Carrier> carrier_;
  RectIndex sources_;
};

bool own_sheet(const SheetCells& sheet, const Ballot& ballot) {
  std::string own;
  unicode_case::append_lower(sheet.names.old_name, own);
  return own == ballot.target();
}

}  // namespace

// ---- Ballot ----

Ballot::Ballot(const formula_carry::SheetPairings& pairings, std::string_view target_lower, Question question)
    : target_(target_lower), question_(question) {
  const std::optional<formula_carry::SheetLines> lines = pairings.find(target_lower);
  if (!lines) return;
  if (question == Question::Blocks) {
    blocks_open_ = pairings.undecided_cuts(target_lower);
    open_ = blocks_open_ ? 1 : 0;
    return;
  }
  for (const bool cols : {false, true}) {
    const formula_carry::Axis& axis = cols ? *lines->cols : *lines->rows;
    std::vector<Votes>& votes = cols ? cols_ : rows_;
    std::vector<std::uint8_t>& open = cols ? cols_open_ : rows_open_;
    std::vector<std::uint8_t>& choices = cols ? cols_choices_ : rows_choices_;
    votes.assign(axis.move_count() + 1, Votes{});
    open.assign(axis.move_count() + 1, 0);
    choices.assign(axis.move_count() + 1, 0);
    for (std::uint32_t m = 1; m <= axis.move_count(); ++m) {
      choices[m] = axis.choices(m);
      if (!axis.settled(m)) {
        open[m] = kCounting;
        ++open_;
      }
    }
  }
}

void Ballot::refresh(const formula_carry::SheetPairings& pairings) {
  const std::optional<formula_carry::SheetLines> lines = pairings.find(target_);
  if (question_ == Question::Blocks) {
    if (blocks_open_ && (!lines || !pairings.undecided_cuts(target_))) {
      blocks_open_ = false;
      --open_;
    }
    return;
  }
  for (const bool cols : {false, true}) {
    std::vector<std::uint8_t>& open = cols ? cols_open_ : rows_open_;
    std::vector<std::uint8_t>& choices = cols ? cols_choices_ : rows_choices_;
    for (std::uint32_t m = 1; m < open.size(); ++m) {
      if (!lines) {
        if (open[m] == kCounting) --open_;
        open[m] = kSettled;
        continue;
      }
      const formula_carry::Axis& axis = cols ? *lines->cols : *lines->rows;
      choices[m] = axis.choices(m);
      if (open[m] != kSettled && axis.settled(m)) {
        if (open[m] == kCounting) --open_;
        open[m] = kSettled;
      }
    }
  }
}

bool Ballot::is_open(bool cols, std::uint32_t move) const {
  const std::vector<std::uint8_t>& open = cols ? cols_open_ : rows_open_;
  return move < open.size() && open[move] == kCounting;
}

Weighed Ballot::weigh(const formula_carry::Carrier& carrier, std::string_view old_text, std::string_view new_text,
                      const formula_carry::Place* place, std::optional<std::uint32_t> form,
                      formula_carry::Scratch& scratch) const {
  Weighed w;
  const std::uint64_t bytes = old_text.size() + new_text.size();
  if (question_ == Question::Blocks) {
    w.units = units_of(bytes, 1);
    if (!blocks_open_) return w;
    const std::array<bool, 2> cut = carrier.same_each_cut(old_text, new_text, target_, scratch, place);
    if (telling(cut, 2)) w.one[w.n++] = {false, 0, {cut[0], cut[1], false, false}};
    return w;
  }
  scratch.moves.clear();
  carrier.moves_read(old_text, target_, place, scratch.moves, scratch, form);
  std::size_t weighed = 0;
  for (const auto& [cols, move] : scratch.moves) {
    if (!is_open(cols, move)) continue;
    if (weighed == Weighed::kMovesWeighed) break;
    ++weighed;
    const auto each = form && place != nullptr
                          ? carrier.same_each_way_moved(old_text, new_text, *form, *place, target_, cols, move, scratch)
                          : carrier.same_each_way(old_text, new_text, target_, cols, move, scratch, place);
    if (telling(each, kReadingCount)) w.one[w.n++] = {cols, move, each};
  }
  w.units = units_of(bytes, weighed);
  return w;
}

void Ballot::lean_sorted(std::uint32_t move) {
  if (rows_sorted_.size() < rows_.size()) rows_sorted_.assign(rows_.size(), 0);
  if (move < rows_sorted_.size()) rows_sorted_[move] = 1;
}

void Ballot::count(const Weighed& w, bool object) {
  for (std::size_t k = 0; k < w.n; ++k) {
    const Weighed::One& one = w.one[k];
    if (question_ == Question::Blocks) {
      if (!blocks_open_) continue;
      ++blocks_.telling;
      blocks_.carried[0] += one.each[0];
      blocks_.carried[1] += one.each[1];
      if (blocks_.telling >= kDecisiveVotes) {
        blocks_open_ = false;
        --open_;
      }
      continue;
    }
    if (!is_open(one.cols, one.move)) continue;
    Votes& v = (one.cols ? cols_ : rows_)[one.move];
    ++v.telling;
    v.from_cells += !object;
    for (std::size_t r = 0; r < kReadingCount; ++r) v.carried[r] += one.each[r];
    // Past doubt once one reading, of those still weighed, leads every other by kDecisiveVotes:
    // readings that carry alike are no lead (single references tell no reinserted line from one
    // followed; the ranges further on may).
    const std::uint8_t choices = (one.cols ? cols_choices_ : rows_choices_)[one.move];
    std::uint64_t best = 0, second = 0;
    for (std::size_t r = 0; r < kReadingCount; ++r) {
      if ((choices >> r & 1) == 0) continue;
      if (v.carried[r] > best) {
        second = best;
        best = v.carried[r];
      } else if (v.carried[r] > second) {
        second = v.carried[r];
      }
    }
    if (best - second >= kDecisiveVotes) {
      (one.cols ? cols_open_ : rows_open_)[one.move] = kDecisive;
      --open_;
    }
  }
}

void Ballot::decide(formula_carry::SheetPairings& pairings, bool final) const {
  if (question_ == Question::Blocks) {
    if (blocks_.telling == 0 || blocks_.carried[0] == blocks_.carried[1] || !pairings.undecided_cuts(target_)) return;
    pairings.set_cuts_reading(target_, blocks_.carried[0] > blocks_.carried[1] ? formula_carry::CutKind::Pasted
                                                                               : formula_carry::CutKind::Shifted);
    return;
  }
  for (const bool cols : {false, true}) {
    const std::vector<Votes>& votes = cols ? cols_ : rows_;
    const std::vector<std::uint8_t>& choices = cols ? cols_choices_ : rows_choices_;
    for (std::uint32_t m = 1; m < votes.size(); ++m) {
      const Votes& v = votes[m];
      const std::vector<std::uint8_t>& open = cols ? cols_open_ : rows_open_;
      if (v.telling == 0 || open[m] == kSettled) continue;
      // A sort's mark in the rows, and no cell's formula to say otherwise.
      constexpr std::size_t kSorted = 2;
      static_assert(formula_carry::kReadings[kSorted] == formula_carry::Reading::Sorted);
      if (!cols && v.from_cells == 0 && m < rows_sorted_.size() && rows_sorted_[m] != 0 &&
          (choices[m] >> kSorted & 1) != 0) {
        pairings.set_reading(target_, cols, m, formula_carry::Reading::Sorted);
        continue;
      }
      // The reading that carries most of the references, among those still weighed; the first of
      // kReadings on a tie.
      std::optional<std::size_t> best;
      for (std::size_t k = 0; k < kReadingCount; ++k)
        if ((choices[m] >> k & 1) != 0 && (!best || v.carried[k] > v.carried[*best])) best = k;
      if (!best) continue;
      std::uint8_t leaders = 0;
      for (std::size_t k = 0; k < kReadingCount; ++k)
        if ((choices[m] >> k & 1) != 0 && v.carried[k] == v.carried[*best]) leaders |= static_cast<std::uint8_t>(1u << k);
      if (final || std::popcount(leaders) == 1)
        pairings.set_reading(target_, cols, m, formula_carry::kReadings[*best]);
      else
        pairings.set_reading(target_, cols, m, formula_carry::kReadings[*best], leaders);
    }
  }
}

// ---- Walks ----

void weigh_cells(const SheetCells& sheet, const StringPool& pool, Ballot& ballot, WorkBudget& budget) {
  if (sheet.old_grid == nullptr || sheet.new_grid == nullptr || !ballot.open() || !budget.spend(1)) return;
  const Grid& old_grid = *sheet.old_grid;
  // A sheet of values alone (a keyed table, most data sheets) has nothing to weigh: spare the
  // carrier, whose axes sort every line of the sheet.
  if (!old_grid.storage.any_cell([](const Cell& cell) { return cell.has_formula(); })) return;
  const CellCarry carry(sheet, pool);
  const bool itself = own_sheet(sheet, ballot);
  // Each reference counted in the order of the cells, as long as some vote is in doubt and the
  // budget pays for it.
  const auto counted = [&](const Weighed& w) {
    if (!budget.spend(w.units)) return false;
    ballot.count(w);
    return ballot.open();
  };
  if (!old_grid.storage.is_dense() || old_grid.nrows < kParallelRows) {
    formula_carry::Scratch scratch;
    bool stopped = false;
    old_grid.for_each_cell(
        [&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
          if (stopped) return;
          if (const std::optional<Weighed> w = carry.weigh(r, c, cell, ballot, itself, scratch)) stopped = !counted(*w);
        },
        budget.deadline());
    return;
  }
  // A tall sheet's formulas are weighed over the pool, in waves of rows that double from a few
  // hundred (votes that decide early waste little), and counted in the order of the cells as
  // above: the same votes. A block keeps its telling references alone, each charged with the
  // formulas that told nothing before it (they count no vote: charged together, the budget runs
  // out before the same vote), and no more of them than could decide.
  struct Tally {
    std::vector<Weighed> telling;
    std::uint64_t rest = 0;  // units of the formulas after the last telling one
    bool walked = false;
  };
  const Deadline* deadline = budget.deadline();
  tbb::enumerable_thread_specific<formula_carry::Scratch> scratches;
  for (std::uint32_t from = 0, wave = kFirstWaveRows; from < old_grid.nrows; from += wave, wave *= 2) {
    const std::uint32_t rows = std::min(wave, old_grid.nrows - from);
    std::vector<Tally> tallies(parallel::blocks_of(rows, kBlockRows));
    // Enough telling references for every move and axis to reach past doubt.
    const std::size_t enough = kDecisiveVotes * 2 * Weighed::kMovesWeighed;
    parallel::for_each_block(rows, kBlockRows, [&](std::size_t b, std::size_t first, std::size_t last) {
      formula_carry::Scratch& scratch = scratches.local();
      Tally& t = tallies[b];
      for (std::size_t r = from + first; r < from + last && t.telling.size() < enough; ++r) {
        // Rows of long formulas are dear: the deadline is read on each.
        if (passed(deadline)) return;
        for (std::uint32_t c = 0; c < old_grid.ncols; ++c) {
          const Cell* cell = old_grid.get(static_cast<std::uint32_t>(r), c);
          if (cell == nullptr) continue;
          std::optional<Weighed> w = carry.weigh(static_cast<std::uint32_t>(r), c, *cell, ballot, itself, scratch);
          if (!w) continue;
          t.rest += w->units;
          if (w->n == 0) continue;
          w->units = std::exchange(t.rest, 0);
          t.telling.push_back(*w);
        }
      }
      t.walked = true;
    });
    for (const Tally& t : tallies) {
      if (!t.walked) return;  // the deadline passed there
      for (const Weighed& w : t.telling)
        if (!counted(w)) return;
      if (!budget.spend(t.rest)) return;
    }
  }
}

void weigh_cells_at(const SheetCells& sheet, const StringPool& pool, std::span<const CellAddress> cells,
                    Ballot& ballot, WorkBudget& budget) {
  if (sheet.old_grid == nullptr || sheet.new_grid == nullptr || cells.empty() || !ballot.open()) return;
  const CellCarry carry(sheet, pool);
  formula_carry::Scratch scratch;
  for (const CellAddress& at : cells) {
    const Cell* cell = sheet.old_grid->get(at.row, at.col);
    if (cell == nullptr) continue;
    // The cells listed read the sheet: no scan for its name.
    const std::optional<Weighed> w = carry.weigh(at.row, at.col, *cell, ballot, true, scratch);
    if (!w) continue;
    if (!budget.spend(w->units)) return;
    ballot.count(*w);
    if (!ballot.open()) return;
  }
}

void weigh_objects(const Workbook& old_workbook, const Workbook& new_workbook, const StringPool& pool,
                   const formula_carry::SheetNames& names, std::span<const ObjectRef> objects, Ballot& ballot,
                   WorkBudget& budget) {
  if (objects.empty() || !ballot.open()) return;
  const formula_carry::Carrier carrier({{}, {}, names.renames, names.sheets}, formula_carry::Axis::in_place(0, 0),
                                       formula_carry::Axis::in_place(0, 0));
  formula_carry::Scratch scratch;
  for (const ObjectRef& o : objects) {
    std::string_view old_text, new_text;
    if (o.chart) {
      old_text = old_workbook.charts[o.old_index].formulas[o.series];
      new_text = new_workbook.charts[o.new_index].formulas[o.series];
    } else {
      old_text = pool.resolve(old_workbook.named_ranges[o.old_index].refers_to);
      new_text = pool.resolve(new_workbook.named_ranges[o.new_index].refers_to);
    }
    const Weighed w = ballot.weigh(carrier, old_text, new_text, nullptr, std::nullopt, scratch);
    if (!budget.spend(w.units)) return;
    ballot.count(w, true);
    if (!ballot.open()) return;
  }
}

bool stands_sorted(const SheetCells& sheet, const formula_carry::Axis& rows, std::uint32_t move,
                   const StringPool& pool) {
  constexpr std::uint64_t kMaxCells = 8192;
  if (sheet.old_grid == nullptr || sheet.new_grid == nullptr || sheet.structure == nullptr || move == 0 ||
      move > rows.move_count())
    return false;
  const SheetStructure& s = *sheet.structure;
  const auto [lo, hi] = rows.move_lines(move);
  // The move's paired old lines, in their old order and in their new.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> lines;  // (new, old)
  for (std::uint32_t o = lo; o <= hi && o < s.rows.old_to_new.size(); ++o)
    if (s.rows.old_to_new[o] != kUnpaired) lines.emplace_back(s.rows.old_to_new[o], o);
  if (lines.size() < 3) return false;
  // The same lines in their old order: a column already in that order says nothing.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> old_order = lines;
  std::sort(old_order.begin(), old_order.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::sort(lines.begin(), lines.end());
  // A column's values compared: -1, 0, 1; none where they are no two numbers nor two texts.
  const auto compare = [&](const CellValue& a, const CellValue& b) -> std::optional<int> {
    if (a.is_number() && b.is_number()) return (a.as_number() > b.as_number()) - (a.as_number() < b.as_number());
    if (!a.is_text() || !b.is_text()) return std::nullopt;
    const std::string x = unicode_case::lowered(pool.resolve(a.as_id())),
                      y = unicode_case::lowered(pool.resolve(b.as_id()));
    return (x > y) - (x < y);
  };
  // How the values of a column, taken in the order of `order`, run: 1 rising throughout, -1
  // falling (ties allowed, changing somewhere), 0 neither; none where a value is missing or two do
  // not compare.
  const auto ordered = [&](const auto& order, std::uint32_t oc, std::uint32_t nc,
                           bool new_side) -> std::optional<int> {
    int way = 0;
    std::optional<CellValue> last;
    for (const auto& [n, o] : order) {
      const std::uint32_t r = new_side ? n : o;
      const Cell* cell = (new_side ? sheet.new_grid : sheet.old_grid)->get(r, new_side ? nc : oc);
      const std::optional<CellValue> v = cell != nullptr ? cell->value() : std::nullopt;
      if (!v) return std::nullopt;
      if (last) {
        const std::optional<int> c = compare(*last, *v);
        if (!c) return std::nullopt;
        if (*c != 0) {
          if (way != 0 && *c != way) return 0;
          way = *c;
        }
      }
      last = v;
    }
    return -way;
  };
  std::uint64_t cells = 0;
  for (std::uint32_t oc = 0; oc < s.cols.old_to_new.size(); ++oc) {
    const std::uint32_t nc = s.cols.old_to_new[oc];
    if (nc == kUnpaired) continue;
    if ((cells += 2 * lines.size()) > kMaxCells) return false;
    const std::optional<int> before = ordered(old_order, oc, nc, false);
    const std::optional<int> after = ordered(lines, oc, nc, true);
    if (after && *after != 0 && before && *before != *after) return true;
  }
  return false;
}

}  // namespace quorvane::engine::move_readings
