// How the moved lines of a sheet were moved: cut and inserted, or sorted. The two leave the
// references to the moved lines reading differently (formula_carry::Reading), and one edit of the
// sheet made one of them: the reading that carries more of the formulas, names and charts that read
// the sheet is taken, and every reference is then judged under it alone, so that no formula that
// now reads other cells hides behind the other reading. A reference that only the other reading
// carries is an edit. Where no reference tells the two apart the reading is left undecided: it
// then matters to none.
//
// Cost: two carries of each formula that reads the sheet (every formula of the sheet itself),
// charged by its bytes to a budget that also answers to the deadline; the votes stop once one
// reading leads past doubt (kDecisiveVotes). Out of budget, the votes counted decide.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/src/engine/structure.hpp"
#include "core/src/formula_carry.hpp"
#include "core/src/string_pool.hpp"
#include "core/src/support/work_budget.hpp"
#include "core/src/workbook.hpp"

namespace quorvane::engine::move_readings {

// References that some readings carry and some do not: how many, and how many each reading of
// formula_carry::kReadings carries.
struct Votes {
  std::uint64_t telling = 0;
  std::uint64_t carried[3] = {0, 0, 0};
  std::uint64_t total() const { return telling; }
};

// Votes past which counting stops: a lead this large is no typed formula's doing.
inline constexpr std::uint64_t kDecisiveVotes = 256;
// Bytes of formula text a decision may carry, twice each: a few walks over a large sheet.
inline constexpr std::uint64_t kBudgetBytes = std::uint64_t{1} << 28;

// One sheet pair whose formulas may read the moved lines: its grids as compared, how its lines went
// (its structure, or none when compared in place) and its names for the carry.
struct SheetCells {
  const Grid* old_grid = nullptr;
  const Grid* new_grid = nullptr;
  const SheetStructure* structure = nullptr;
  formula_carry::SheetNames names;
};

// What is voted on: how a sheet's moved lines read (formula_carry::kReadings, in its order), or
// how its blocks that may have been cut and pasted or shifted read (pasted, shifted).
enum class Question : std::uint8_t { Lines, Blocks };

// Adds the votes of the formula cells of `sheet` that read the old sheet `target_lower` (the sheet
// itself: all of them), each old formula against the new one its cell went to.
void weigh_cells(const SheetCells& sheet, const StringPool& pool, std::string_view target_lower, Votes& votes,
                 WorkBudget& budget, Question question = Question::Lines);

// Adds the votes of the defined names and chart references of two workbooks that read it, paired
// by name, carried outside every sheet by `names` (renames and pairings).
void weigh_objects(const Workbook& old_workbook, const Workbook& new_workbook, const StringPool& pool,
                   const formula_carry::SheetNames& names, std::string_view target_lower, Votes& votes,
                   WorkBudget& budget, Question question = Question::Lines);

// The reading the votes decide: the one that carries most, the first of kReadings on a tie;
// undecided without a vote.
formula_carry::Reading decided(const Votes& votes);
// How the blocks read: as the more references say, undecided without a vote or on a tie.
formula_carry::CutKind decided_blocks(const Votes& votes);

// Decides, where not decided yet, how the moved lines of the old sheet `name_lower` read, then its
// blocks that may be either, with the lines read so: each by the votes `weigh(question)` returns.
template <class Weigh>
void decide(formula_carry::SheetPairings& pairings, std::string_view name_lower, Weigh weigh) {
  const std::optional<formula_carry::SheetLines> lines = pairings.find(name_lower);
  if (!lines) return;
  if (lines->rows->undecided() || lines->cols->undecided()) {
    const formula_carry::Reading reading = decided(weigh(Question::Lines));
    pairings.set_reading(name_lower, reading, reading);
  }
  if (pairings.undecided_cuts(name_lower))
    pairings.set_cuts_reading(name_lower, decided_blocks(weigh(Question::Blocks)));
}

}  // namespace quorvane::engine::move_readings
