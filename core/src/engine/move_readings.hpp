// How each move of a sheet's lines was made: cut and inserted, or sorted (and, for two blocks that
// swapped places, which of them was cut). The readings leave the references to the moved lines
// reading differently (formula_carry::Reading), and one edit made each move: the reading that
// carries more of the formulas, names and charts that read the move's lines is taken, and every
// reference is then judged under it alone, so that no formula that now reads other cells hides
// behind another reading. A reference that only another reading carries is an edit. Each move is
// voted on apart (rows and columns too): a reference votes on the moves its corners lie in, and
// casts no vote on a move it does not read. Where no reference tells the readings of a move apart
// it is left undecided: it then matters to none.
//
// Cost: for each reference that reads the sheet (every formula of the sheet itself, the cells of
// other sheets and the names and chart series the caller lists), one scan for the moves it reads
// and a carry of it under each reading of each such move, charged by its bytes to a budget that
// also answers to the deadline; a move's votes stop once one reading leads past doubt
// (kDecisiveVotes), and the walk once every move's have. Out of budget, the votes counted decide.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/addressing.hpp"
#include "core/src/engine/structure.hpp"
#include "core/src/formula_carry.hpp"
#include "core/src/string_pool.hpp"
#include "core/src/support/work_budget.hpp"
#include "core/src/workbook.hpp"

namespace quorvane::engine::move_readings {

// References that some readings of a move carry and some do not: how many, and how many each
// reading of formula_carry::kReadings carries (for the blocks that may be either: pasted, shifted).
struct Votes {
  std::uint64_t telling = 0;
  std::uint64_t carried[formula_carry::kReadingCount] = {};
  std::uint64_t from_cells = 0;  // of the telling ones, those of cells' formulas
};

// A lead of one reading over every other past which a move's counting stops: a lead this large
// is no typed formula's doing.
inline constexpr std::uint64_t kDecisiveVotes = 256;
// Bytes of formula text a decision may carry, a few times each: a few walks over a large sheet.
inline constexpr std::uint64_t kBudgetBytes = std::uint64_t{1} << 28;

// What is voted on: how a sheet's moves read (formula_carry::kReadings, in its order), or how its
// blocks that may have been cut and pasted or shifted read (pasted, shifted).
enum class Question : std::uint8_t { Lines, Blocks };

// One reference weighed: what weighing it cost and its telling votes, on at most kMovesWeighed of
// the moves it reads (a formula reads a few).
struct Weighed {
  static constexpr std::size_t kMovesWeighed = 4;
  struct One {
    bool cols = false;
    std::uint32_t move = 0;
    std::array<bool, formula_carry::kReadingCount> each{};
  };
  std::uint64_t units = 0;
  std::size_t n = 0;
  std::array<One, kMovesWeighed> one{};
};

// The votes of the moves of one old sheet whose reading is not decided (or of its blocks that may
// be either), counted in the order references are given to it.
class Ballot {
 public:
  // The moves of the old sheet `target_lower` as `pairings` holds them, those undecided open.
  Ballot(const formula_carry::SheetPairings& pairings, std::string_view target_lower, Question question);
  // Whether some vote is still in doubt.
  bool open() const { return open_ > 0; }
  // Closes the votes that `pairings` settled since (a move read for good, the blocks decided) and
  // narrows the others to the readings still weighed: the votes counted stay for a later decision.
  void refresh(const formula_carry::SheetPairings& pairings);
  const std::string& target() const { return target_; }
  // Weighs one reference, carried by `carrier` (of the sheet pair it stands in, or of none for a
  // name or chart): its old and new texts, its cell `place` (none outside cells), and `form` where
  // the two texts share one relative form. Only the open moves it reads are weighed.
  Weighed weigh(const formula_carry::Carrier& carrier, std::string_view old_text, std::string_view new_text,
                const formula_carry::Place* place, std::optional<std::uint32_t> form,
                formula_carry::Scratch& scratch) const;
  // Counts a reference's votes: a cell's formula's, or (`object`) a name's or chart series'.
  void count(const Weighed& w, bool object = false);
  // Marks a move of rows whose lines now stand in the order of one of their columns, as they did
  // not (stands_sorted): a sort, unless the formulas that read it say otherwise. Names and charts
  // alone do not: one re-pointed by hand after the sort would read as the move it explains.
  void lean_sorted(std::uint32_t move);
  // Sets the reading of each move (or the blocks) its votes decide; the rest stay undecided. Not
  // `final`, a move whose votes leave several readings in the lead is read by the first of them for
  // now, the others still weighed by a later ballot; final, it is read by that first one.
  void decide(formula_carry::SheetPairings& pairings, bool final) const;
  // The votes of a move, and of the blocks.
  const Votes& votes(bool cols, std::uint32_t move) const { return (cols ? cols_ : rows_)[move]; }
  const Votes& blocks() const { return blocks_; }

 private:
  bool is_open(bool cols, std::uint32_t move) const;
  std::string target_;
  Question question_;
  std::vector<Votes> rows_, cols_;     // per move, [0] unused
  // Per move: settled (or no move), votes still counted, or past doubt and still to be decided.
  static constexpr std::uint8_t kSettled = 0, kCounting = 1, kDecisive = 2;
  std::vector<std::uint8_t> rows_open_, cols_open_;
  std::vector<std::uint8_t> rows_choices_, cols_choices_;  // per move, the readings still weighed
  std::vector<std::uint8_t> rows_sorted_;                  // per move of rows, marked by lean_sorted
  Votes blocks_;
  bool blocks_open_ = false;
  std::size_t open_ = 0;
};

// One sheet pair whose formulas may read the moved lines: its grids as compared, how its lines went
// (its structure, or none when compared in place) and its names for the carry.
struct SheetCells {
  const Grid* old_grid = nullptr;
  const Grid* new_grid = nullptr;
  const SheetStructure* structure = nullptr;
  formula_carry::SheetNames names;
};

// Counts the votes of the formula cells of `sheet` that read the ballot's sheet (the sheet itself:
// all of them), each old formula against the new one its cell went to, in the order of the cells.
void weigh_cells(const SheetCells& sheet, const StringPool& pool, Ballot& ballot, WorkBudget& budget);
// The same for the listed old cells of `sheet` alone (ascending), known to read it.
void weigh_cells_at(const SheetCells& sheet, const StringPool& pool, std::span<const CellAddress> cells,
                    Ballot& ballot, WorkBudget& budget);

// Whether the old lines of move `move` of the rows of `sheet` (its structure's), at least three,
// now stand in the order of one of the columns they hold whole (numbers, or texts letter case
// aside, ascending or descending), where they did not stand so before: the mark a sort leaves.
// Looks at no more than a few thousand cells.
bool stands_sorted(const SheetCells& sheet, const formula_carry::Axis& rows, std::uint32_t move,
                   const StringPool& pool);

// A defined name or chart series that reads a sheet: the old name's index in its workbook and its
// partner's (`series` unused), or the old chart's, the series' and the partner chart's.
struct ObjectRef {
  bool chart = false;
  std::uint32_t old_index = 0, series = 0, new_index = 0;
};
// Counts the votes of the listed names and chart series, carried outside every sheet by `names`
// (renames and pairings).
void weigh_objects(const Workbook& old_workbook, const Workbook& new_workbook, const StringPool& pool,
                   const formula_carry::SheetNames& names, std::span<const ObjectRef> objects, Ballot& ballot,
                   WorkBudget& budget);

}  // namespace quorvane::engine::move_readings
