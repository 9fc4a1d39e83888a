// The work the structure of one sheet pair may cost, made once from the two sheets' sizes before
// the first step and shared by every step and every retry of a step: each step charges its
// account as it works and pairs less, never wrongly, once the account runs out. Every account
// also answers to the diff's deadline (WorkBudget polls it as units are spent).
//
// Each account's size, and what happens when it is spent:
// - search: finding equal rows (and columns) in order, kSearchUnitsPerItem per row and column of
//   both sheets and kSearchFloor besides, for each of the at most kPairingRounds pairings of the
//   rows tried. Out of it, a region of rows stays unpaired by content; gaps still pair its rows.
// - weigh: weighing row pairs by their shared cells (gaps, edited end rows of moved blocks, rows
//   moved and edited) and column pairs by their contents, kWeighUnitsPerCell per stored cell of
//   both sheets and kWeighFloor besides, for each pairing round. Out of it, a gap pairs its rows
//   by position alone and no further moved-and-edited rows are found.
// - columns: cells compared between two columns over the paired rows, kColumnCompareCells.
//   Out of it, columns left unpaired stay unpaired and paired columns stay paired.
// - rects: cells compared while growing moved rectangles, kRectCellsPerCell per stored cell of
//   both sheets and kRectFloor besides, growing with the sheet: a tall sheet shifted whole is
//   searched as far as its cells pay for. Out of it, no further rectangle is found.
// - cells: visits of lines and stored cells by the passes over whole sheets that look rectangles
//   up (the extent), kCellVisitsPerCell per line and stored cell of both sheets. Out of it,
//   trailing lines count as added.
// - readings: visits of lines and stored cells by comparing readings of the rows (each finished
//   and its report counted, walking both sheets), kReadingVisitsPerCell per line and stored cell
//   of both sheets for each of the at most kReadingsCompared readings, and the sorts of the rows
//   that read them as reordered (a tall narrow table sorted costs more in them than its cells'
//   share of the cells account). Out of it, a reading not yet counted is not chosen, and rows are
//   not read as reordered.
// - carry: bytes of formula text carried or scanned while lines among equal lines slide toward
//   the formulas and a row moved among equal rows is sought (formula_slides), kCarryBytesPerCell
//   per stored cell of both sheets and kCarryFloor besides: a few walks over a sheet of long
//   formulas. Out of it, the lines not yet placed stay where the pairing put them.
#pragma once
#include <cstdint>

#include "core/src/grid_view.hpp"
#include "core/src/support/deadline.hpp"
#include "core/src/support/work_budget.hpp"

namespace quorvane::engine {

struct SheetBudget {
  static constexpr std::uint32_t kPairingRounds = 3;
  static constexpr std::uint64_t kSearchUnitsPerItem = 64;
  static constexpr std::uint64_t kSearchFloor = std::uint64_t{1} << 24;
  static constexpr std::uint64_t kWeighUnitsPerCell = 16;
  static constexpr std::uint64_t kWeighFloor = std::uint64_t{1} << 22;
  static constexpr std::uint64_t kColumnCompareCells = std::uint64_t{1} << 22;
  static constexpr std::uint64_t kRectCellsPerCell = 16;
  static constexpr std::uint64_t kRectFloor = std::uint64_t{1} << 18;
  static constexpr std::uint64_t kCellVisitsPerCell = 8;
  static constexpr std::uint64_t kReadingsCompared = 5;
  static constexpr std::uint64_t kReadingVisitsPerCell = 8;
  static constexpr std::uint64_t kCarryBytesPerCell = 256;
  static constexpr std::uint64_t kCarryFloor = std::uint64_t{1} << 22;

  WorkBudget search;
  WorkBudget weigh;
  WorkBudget columns;
  WorkBudget rects;
  WorkBudget cells;
  WorkBudget readings;
  WorkBudget carry;

  static SheetBudget for_sheets(const GridView& old_view, const GridView& new_view, const Deadline* deadline);

  // Units spent so far from every account together (a test counts the steps of a diff so).
  std::uint64_t spent() const {
    return granted_ - search.left() - weigh.left() - columns.left() - rects.left() - cells.left() - readings.left() -
           carry.left();
  }

 private:
  std::uint64_t granted_ = 0;
};

}  // namespace quorvane::engine
