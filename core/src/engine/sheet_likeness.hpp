// How much the contents of two sheets agree: the evidence that tells a renamed sheet from a sheet
// removed and another added when names cannot. Two sheets agree in the share of cells that stayed,
// read three ways, whichever finds most: cells lying in rows both hold whole, cells lying in
// columns both hold whole (each line a multiset of its cells' values and formulas with no position,
// so lines inserted, deleted, moved or sorted and columns inserted leave the other lines as they
// were), and cells witnessed one by one (a value held once in the sheet, or a value beside its
// row's key), so that edits scattered over every line leave a sheet like itself while values drawn
// from a few (categories, flags, small counts) witness nothing by themselves. Summing up is linear
// in the grid's stored cells (a radix sort; a few passes over them); comparing two summaries costs
// at most 2 * kMaxKeys steps per measure and pair of key columns. Nothing depends on hash seeds or
// thread counts.
#pragma once
#include <cstdint>
#include <vector>

#include "core/src/workbook.hpp"

namespace quorvane::engine::sheet_likeness {

// Distinct keys kept per measure. A sheet with more keeps those that fall in the lowest
// 1 / 2^level of the key range, the same rule for every sheet, so two sheets' samples still meet
// on the keys they share; 4096 keys measure a share to within about 1.5 %.
inline constexpr std::size_t kMaxKeys = 4096;

struct LineCount {
  std::uint64_t key = 0;    // the line's contents (a witness, for the cells measure)
  std::uint64_t cells = 0;  // cells of all the sheet's lines with these contents (1 for a witness)
};

struct Axis {
  std::vector<LineCount> lines;  // ascending by key, keys unique
  unsigned level = 0;            // only keys whose top `level` bits are zero are kept
};

// Key columns tried per sheet: a column of ids inserted before the key leaves the key the second.
inline constexpr std::size_t kKeyColumns = 2;

struct Summary {
  Axis rows, cols;
  // Witnesses of single cells, one set for each key column (the columns whose values most often
  // stand alone, ties to the left; at most kKeyColumns sets, at least one): a value held by no
  // other cell of the sheet stands for itself; a value held elsewhere too stands, once per row, as
  // the pair (its row's value in the key column, the value), when no other cell holds the former.
  std::vector<Axis> cells;
  std::uint64_t cell_count = 0;
  bool empty() const { return cell_count == 0; }
};

// common / total, compared exactly.
struct Likeness {
  std::uint64_t common = 0;
  std::uint64_t total = 0;

  // The contents agree when at least half of the larger sheet's cells stayed: most of it was
  // kept, so its changes read as edits of one sheet rather than as a sheet replaced. Sheets
  // without cells never agree: they give no evidence.
  bool agrees() const { return total > 0 && 2 * common >= total; }
  friend bool operator<(const Likeness& a, const Likeness& b) {
    return static_cast<unsigned __int128>(a.common) * b.total < static_cast<unsigned __int128>(b.common) * a.total;
  }
};

Summary summarize(const Grid& grid);

// The best of the rows' share, the columns' share and the share of cells witnessed in both (under
// the pair of key columns that finds most).
Likeness likeness(const Summary& a, const Summary& b);

}  // namespace quorvane::engine::sheet_likeness
