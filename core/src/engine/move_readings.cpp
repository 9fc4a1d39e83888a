#include "core/src/engine/move_readings.hpp"

#include <algorithm>
#include <array>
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

// One reference's vote: whether each reading of the question carries it (two for blocks).
struct Carried {
  std::array<bool, 3> each{};
  std::size_t n = 3;
};
// A formula weighed: what weighing it costs the budget and its vote.
struct Vote {
  std::uint64_t units = 0;
  Carried carried;
};

bool telling(const Carried& c) {
  return !std::all_of(c.each.begin(), c.each.begin() + c.n, [&](bool x) { return x == c.each[0]; });
}

void count(const Carried& c, Votes& votes) {
  if (!telling(c)) return;
  ++votes.telling;
  for (std::size_t k = 0; k < c.n; ++k) votes.carried[k] += c.each[k];
}

// One reference weighed by the question asked; `form`, where the old and new formulas share one,
// their relative form.
Carried weigh_one(const formula_carry::Carrier& carrier, Question question, std::string_view old_text,
                  std::string_view new_text, std::string_view target_lower, formula_carry::Scratch& scratch,
                  const formula_carry::Place* place, std::optional<std::uint32_t> form = std::nullopt) {
  if (question == Question::Blocks) {
    const std::array<bool, 2> cut = carrier.same_each_cut(old_text, new_text, target_lower, scratch, place);
    return {{cut[0], cut[1], false}, 2};
  }
  if (form && place != nullptr)
    return {carrier.same_each_way_moved(old_text, new_text, *form, *place, target_lower, scratch), 3};
  return {carrier.same_each_way(old_text, new_text, target_lower, scratch, place), 3};
}

// Rows of a tall sheet weighed per block of the pool, and in its first wave; sheets shorter than
// kParallelRows are weighed in one walk.
constexpr std::size_t kBlockRows = 256;
constexpr std::uint32_t kFirstWaveRows = 1024;
constexpr std::uint32_t kParallelRows = 4096;

// What weighing `bytes` of formula text costs: two carries of each byte.
std::uint64_t units_of(std::uint64_t bytes) { return 2 * bytes + 1; }

// Whether the votes are past doubt, or the budget cannot pay for `units` more.
bool done(const Votes& votes, WorkBudget& budget, std::uint64_t units) {
  return votes.total() >= kDecisiveVotes || !budget.spend(units);
}

// The lines of one axis of a structure, as the carrier reads them; kept alive by the caller.
struct AxisLists {
  std::vector<std::uint32_t> kept, blocks;
  formula_carry::Axis axis(const AxisPairing& p, std::uint32_t new_count) {
    kept = axis_pairing::kept_in_place(p);
    blocks = axis_pairing::moved_blocks(p);
    return formula_carry::Axis(p.old_to_new, new_count, kept, blocks);
  }
};

}  // namespace

void weigh_cells(const SheetCells& sheet, const StringPool& pool, std::string_view target_lower, Votes& votes,
                 WorkBudget& budget, Question question) {
  if (sheet.old_grid == nullptr || sheet.new_grid == nullptr || done(votes, budget, units_of(0))) return;
  const Grid& old_grid = *sheet.old_grid;
  const Grid& new_grid = *sheet.new_grid;
  const SheetStructure* s = sheet.structure;
  AxisLists row_lists, col_lists;
  std::vector<formula_carry::Cut> cuts;
  std::optional<formula_carry::Carrier> carrier;
  if (s != nullptr) {
    cuts = grid_primitives::cuts_of(s->rects, old_grid, new_grid);
    carrier.emplace(sheet.names, row_lists.axis(s->rows, new_grid.nrows), col_lists.axis(s->cols, new_grid.ncols),
                    cuts);
  } else {
    carrier.emplace(sheet.names, formula_carry::Axis::in_place(old_grid.nrows, new_grid.nrows),
                    formula_carry::Axis::in_place(old_grid.ncols, new_grid.ncols));
  }
  const RectIndex sources = s != nullptr ? RectIndex(s->rects, true, old_grid.nrows) : RectIndex();
  std::string own;
  unicode_case::append_lower(sheet.names.old_name, own);
  const bool itself = own == target_lower;
  // The formula of old cell (r, c) against the one its cell went to: false when it reads nothing
  // of the target or has no partner; else what weighing it costs (`bytes`) and its vote.
  const auto vote_of = [&](std::uint32_t r, std::uint32_t c, const Cell& cell, formula_carry::Scratch& scratch,
                           Vote& out) {
    const std::optional<StringId> f = cell.formula();
    if (!f) return false;
    // Where the cell went: its row's and column's partners; a cell of a block cut and pasted
    // tells nothing of how lines moved.
    std::uint32_t nr = r, nc = c;
    if (s != nullptr) {
      if (r >= s->rows.old_to_new.size() || c >= s->cols.old_to_new.size() || sources.contains(r, c)) return false;
      nr = s->rows.old_to_new[r];
      nc = s->cols.old_to_new[c];
    }
    if (nr == kUnpaired || nc == kUnpaired) return false;
    const Cell* now = new_grid.get(nr, nc);
    const std::optional<StringId> g = now != nullptr ? now->formula() : std::nullopt;
    if (!g) return false;
    const std::string_view old_text = pool.resolve(*f), new_text = pool.resolve(*g);
    if (!itself && !formula_carry::names_sheet(old_text, target_lower)) return false;
    out.units = units_of(old_text.size() + new_text.size());
    const formula_carry::Place place{r, c, nr, nc};
    const std::optional<std::uint32_t> fa = cell.formula_form(), fb = now->formula_form();
    out.carried = weigh_one(*carrier, question, old_text, new_text, target_lower, scratch, &place,
                            fa && fb && *fa == *fb ? fa : std::nullopt);
    return true;
  };
  // Each vote counted in the order of the cells, as long as the votes are in doubt and the budget
  // pays for it.
  const auto counted = [&](const Vote& v) {
    if (done(votes, budget, v.units)) return false;
    count(v.carried, votes);
    return true;
  };
  if (!old_grid.storage.is_dense() || old_grid.nrows < kParallelRows) {
    formula_carry::Scratch scratch;
    bool stopped = false;
    old_grid.for_each_cell(
        [&](std::uint32_t r, std::uint32_t c, const Cell& cell) {
          Vote v;
          if (!stopped && vote_of(r, c, cell, scratch, v)) stopped = !counted(v);
        },
        budget.deadline());
    return;
  }
  // A tall sheet's formulas are weighed over the pool, in waves of rows that double from a few
  // hundred (votes that decide early waste little), and counted in the order of the cells as
  // above: the same votes. A block keeps its telling votes alone, each charged with the formulas
  // that told nothing before it (they count no vote: charged together, the budget runs out
  // before the same vote), and no more of them than decide.
  struct Tally {
    std::vector<Vote> telling;
    std::uint64_t rest = 0;  // units of the formulas after the last telling one
    bool walked = false;
  };
  const Deadline* deadline = budget.deadline();
  tbb::enumerable_thread_specific<formula_carry::Scratch> scratches;
  for (std::uint32_t from = 0, wave = kFirstWaveRows; from < old_grid.nrows; from += wave, wave *= 2) {
    const std::uint32_t rows = std::min(wave, old_grid.nrows - from);
    std::vector<Tally> tallies(parallel::blocks_of(rows, kBlockRows));
    parallel::for_each_block(rows, kBlockRows, [&](std::size_t b, std::size_t first, std::size_t last) {
      formula_carry::Scratch& scratch = scratches.local();
      Tally& t = tallies[b];
      for (std::size_t r = from + first; r < from + last; ++r) {
        // Rows of long formulas are dear: the deadline is read on each.
        if (passed(deadline)) return;
        for (std::uint32_t c = 0; c < old_grid.ncols; ++c) {
          const Cell* cell = old_grid.get(static_cast<std::uint32_t>(r), c);
          Vote v;
          if (cell == nullptr || !vote_of(static_cast<std::uint32_t>(r), c, *cell, scratch, v)) continue;
          t.rest += v.units;
          if (!telling(v.carried)) continue;
          v.units = std::exchange(t.rest, 0);
          t.telling.push_back(v);
          if (t.telling.size() >= kDecisiveVotes) break;
        }
        if (t.telling.size() >= kDecisiveVotes) break;
      }
      t.walked = true;
    });
    for (const Tally& t : tallies) {
      if (!t.walked) return;  // the deadline passed there
      for (const Vote& v : t.telling)
        if (!counted(v)) return;
      if (done(votes, budget, t.rest)) return;
    }
  }
}

void weigh_objects(const Workbook& old_workbook, const Workbook& new_workbook, const StringPool& pool,
                   const formula_carry::SheetNames& names, std::string_view target_lower, Votes& votes,
                   WorkBudget& budget, Question question) {
  const formula_carry::Carrier carrier({{}, {}, names.renames, names.sheets}, formula_carry::Axis::in_place(0, 0),
                                       formula_carry::Axis::in_place(0, 0));
  formula_carry::Scratch scratch;
  const auto weigh = [&](std::string_view old_text, std::string_view new_text) {
    if (!formula_carry::names_sheet(old_text, target_lower)) return true;
    if (done(votes, budget, units_of(old_text.size() + new_text.size()))) return false;
    count(weigh_one(carrier, question, old_text, new_text, target_lower, scratch, nullptr), votes);
    return true;
  };
  // Names pair by their names as written, charts by their sheet's and their own (a rename of
  // their sheet loses them a vote, nothing more): the new side's sorted by key, looked up.
  using Key = std::pair<StringId, StringId>;
  const auto pairs_of = [](std::vector<std::pair<Key, std::size_t>> keyed) {
    std::sort(keyed.begin(), keyed.end());
    return keyed;
  };
  const auto partner = [](const std::vector<std::pair<Key, std::size_t>>& keyed, Key key) -> std::optional<std::size_t> {
    const auto it = std::lower_bound(keyed.begin(), keyed.end(), std::pair{key, std::size_t{0}});
    if (it == keyed.end() || it->first != key) return std::nullopt;
    return it->second;
  };
  std::vector<std::pair<Key, std::size_t>> keyed;
  for (std::size_t k = 0; k < new_workbook.named_ranges.size(); ++k)
    keyed.push_back({{new_workbook.named_ranges[k].name, 0}, k});
  const auto new_names = pairs_of(std::move(keyed));
  for (const NamedRange& a : old_workbook.named_ranges)
    if (const auto k = partner(new_names, {a.name, 0}))
      if (!weigh(pool.resolve(a.refers_to), pool.resolve(new_workbook.named_ranges[*k].refers_to))) return;
  keyed.clear();
  for (std::size_t k = 0; k < new_workbook.charts.size(); ++k)
    keyed.push_back({{new_workbook.charts[k].sheet, new_workbook.charts[k].name}, k});
  const auto new_charts = pairs_of(std::move(keyed));
  for (const ChartObject& a : old_workbook.charts) {
    const auto k = partner(new_charts, {a.sheet, a.name});
    if (!k || new_workbook.charts[*k].formulas.size() != a.formulas.size()) continue;
    for (std::size_t f = 0; f < a.formulas.size(); ++f)
      if (!weigh(a.formulas[f], new_workbook.charts[*k].formulas[f])) return;
  }
}

formula_carry::CutKind decided_blocks(const Votes& votes) {
  if (votes.telling == 0 || votes.carried[0] == votes.carried[1]) return formula_carry::CutKind::Either;
  return votes.carried[0] > votes.carried[1] ? formula_carry::CutKind::Pasted : formula_carry::CutKind::Shifted;
}

formula_carry::Reading decided(const Votes& votes) {
  if (votes.telling == 0) return formula_carry::Reading::Either;
  std::size_t best = 0;
  for (std::size_t k = 1; k < 3; ++k)
    if (votes.carried[k] > votes.carried[best]) best = k;
  return formula_carry::kReadings[best];
}

}  // namespace quorvane::engine::move_readings
