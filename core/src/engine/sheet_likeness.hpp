// How much the contents of two sheets agree: the evidence that tells a renamed sheet from a sheet
// removed and another added when names and sheet ids cannot. A sheet is summed up once as the
// contents of its rows and of its columns, each line taken as the multiset of its cells' values
// and formulas with no position, so lines inserted, deleted, moved or sorted and columns (rows)
// inserted empty leave the other lines as they were. Two sheets agree in the share of cells lying
// in lines that both hold, rows or columns, whichever is larger. Summing up is linear in the
// grid's stored cells; comparing two summaries costs at most 2 * kMaxLines steps per axis.
// Nothing depends on hash seeds or thread counts.
#pragma once
#include <cstdint>
#include <vector>

#include "core/src/workbook.hpp"

namespace quorvane::engine::sheet_likeness {

// Distinct line contents kept per axis. A sheet with more keeps the lines whose keys fall in the
// lowest 1 / 2^level of the key range, the same rule for every sheet, so two sheets' samples
// still meet on the lines they share; 4096 lines measure a share to within about 1 %.
inline constexpr std::size_t kMaxLines = 4096;

struct LineCount {
  std::uint64_t key = 0;    // the line's contents
  std::uint64_t cells = 0;  // cells of all the sheet's lines with these contents
};

struct Axis {
  std::vector<LineCount> lines;  // ascending by key, keys unique
  unsigned level = 0;            // only keys whose top `level` bits are zero are kept
};

struct Summary {
  Axis rows, cols;
  bool empty() const { return rows.lines.empty() && cols.lines.empty(); }
};

// common / total, compared exactly.
struct Likeness {
  std::uint64_t common = 0;
  std::uint64_t total = 0;

  // The contents agree when at least half of the larger sheet's cells lie in lines that the
  // other sheet holds unchanged: most of it was kept, so its changes read as edits of one sheet
  // rather than as a sheet replaced. Sheets without cells never agree: they give no evidence.
  bool agrees() const { return total > 0 && 2 * common >= total; }
  friend bool operator<(const Likeness& a, const Likeness& b) {
    return static_cast<unsigned __int128>(a.common) * b.total < static_cast<unsigned __int128>(b.common) * a.total;
  }
};

Summary summarize(const Grid& grid);

// The better of the rows' share and the columns' share.
Likeness likeness(const Summary& a, const Summary& b);

}  // namespace quorvane::engine::sheet_likeness
