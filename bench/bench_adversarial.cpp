// The package diff (WorkbookPackage::diff, as the command line runs it on two workbooks) on sheet
// pairs of numbers whose changes have a shape that search steps can trip over, each against
// opening both packages in the same run. Both sides have the same size; no row is inserted:
//   checkerboard:       cell (r, c) changed when r + c is odd.
//   every other row:    every cell of the odd rows changed.
//   every other column: every cell of the odd columns changed.
//   random half:        each cell changed with probability 1/2.
//   column + 30 %:      column A changed on every row, each other cell with probability 0.3.
//   shuffled band:      20 consecutive rows alike but for column A, in another order; nothing
//                       else changed.
// Every other row is distinct from all. Sizes of 50,000 to 100,000 cells, each under every preset: 200 x 250
// and 400 x 250, which the move search of some presets covers, and 1000 x 100, which it covers
// under none (each line says whether it ran). Target: diff <= 5x open (1 s floor). Also the checkerboard's
// time per cell at 10,000 cells (40 x 250) and at 100,000 cells (400 x 250) under each preset:
// a cost that grows linearly keeps their ratio near 1.
//
// Then crafted cases whose sizes differ, under the balanced preset, each against opening both
// packages (target: diff <= 5x open, 1 s floor):
//   swapped pairs:      50,000 and 100,000 rows x 5 columns, B:C and D:E swapped on every other
//                       row, with and without one row appended.
//   rows swapped:       200,000 rows x 2 columns, the rows of every other pair traded (50,000
//                       one-row moves, each beside rows in order).
//   colliding rows:     10,000 rows x 2 columns, then 100,000 rows appended whose column B holds
//                       numbers chosen so that an invertible cell hash (the mix the engine once
//                       used) has its low 24 bits equal for each (a table indexed by those bits
//                       probes past every earlier key), and the same with random numbers in B.
//   two kinds:          200,000 rows of two kinds at random, 40 blocks of 50 rows moved.
//   alike rows:         200,000 rows all alike, a row of its own inserted and an alike one
//                       deleted in every hundred; and every third row edited, one row deleted and
//                       one inserted (a gap of the whole sheet, weighed near its diagonal).
//   keyed:              80,000 and 200,000 rows of a key and an amount, the amount edited on
//                       every row after the first tenth, one row inserted in the middle.
//   large and small:    400 x 120, a 200 x 40 block and later a 3 x 3 block cut and pasted: every
//                       cell of the large block is a corner its rectangle could grow from.
//   runs of one offset: a log of four kinds with a block moved to its end holding 2,000 stretches
//                       of varied rows, each followed by 40 alike rows.
//   lopsided gap:       16 rows of 2,048 cells replaced by 100,000 rows of one cell, between equal
//                       rows: each pair weighed walks a wide row.
//   records beside:     100,000 rows of a table shifted down two rows beside records that stay,
//                       two stretches swapped at the end: thousands of rectangles in one stretch.
//   wide column gap:    1,000 columns against 9,000, none alike, 20 rows.
//   three values:       200,000 rows of five columns of three values, column C drawn again.
//   codes:              20,000, 100,000 and 150,000 rows of six columns of codes 1 to 3, no id, a row
//                       inserted after every 10th (every 100th at 100,000).
//   columns re-typed:   64 rows x 16,009 columns, a key column moved past 16,000 columns re-typed
//                       but for 15 blocks of two cells each, moved two rows down in their column.
//   sheets renamed:     5,000 sheets of the same 2 x 2 cells in each workbook, every one renamed.
//   sparse columns:     4,096 and 8,192 columns of a header and a number, 16 times as many rows
//                       tall through one far cell; the new sheet loses every number and a column;
//                       and 8,192 such columns around a key column moved to the end.
//   row to the end:     200,000 rows x 5, the first row moved to the end (every row one place off).
//   blocks below:       4,000 rows x 8, a 2 x 2 block of every pair of rows pasted below the table.
//   narrow blocks:      64 rows x 4,000, two blocks of 8 cells 32 rows apart traded in every column,
//                       from rows that differ by column: thousands of narrow rectangles taken side
//                       by side on the same rows.
//   moved beside shift: 100,000 rows of A:C beside E:G half as long; three rows moved fifty down in
//                       every hundred, then E:G shifted down two rows from row 6.
//   ids over a list:    100,000 ids in A, B:D on the first half; A shifted down two rows from row 4,
//                       then one row of the list moved fifty up in every two hundred.
//   side table far right: 100,000 rows of A:C beside a side table forty columns right on the first
//                       half; three rows moved fifty down in every hundred, the side table shifted
//                       down two rows.
//   readings' sink:     150,000 rows of 16 columns, rows moved, a side table shifted down, one
//                       shifted right, a column rewritten and one emptied, the new sheet cut to
//                       its first third.
//   side by side tables: six tables of three columns, table t shifted down t rows (10,000 rows with
//                       three rows moved fifty down in every hundred; 20,000 and 40,000 rows
//                       without), and 250 rows of them on 100 sheets.
//   all edited:         100 sheets of 1,000 rows, a list of numbers or ids beside amounts, every
//                       number edited and one row inserted on top.
// and each crafted case again under a 1 s time-out: it must end within the time-out and a
// second, marked incomplete when the time-out cut it short.
//
// Each diff runs under the configuration's time-out (--timeout, 120 s by default) and prints
// TIMED OUT when it ends on it. An engine that does not heed its time-out is stopped too: every
// case runs in a child process that is killed once its diff has gone on for the time-out and a
// grace besides. Times are the best of --runs runs (3), or of one when a run takes over 5 s.
// --small divides every row count by 10 for a quick look; --crafted runs the crafted cases only.
// Prints figures; asserts nothing.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <poll.h>
#include <random>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/src/package.hpp"

#include "bench/bench_package.hpp"
#include "bench/bench_support.hpp"

namespace {

using namespace quorvane;

enum class Pattern : std::uint8_t { Checkerboard, OddRows, OddColumns, RandomHalf, ColumnPlus30, ShuffledBand };

constexpr Pattern kPatterns[] = {Pattern::Checkerboard, Pattern::OddRows,      Pattern::OddColumns,
                                 Pattern::RandomHalf,   Pattern::ColumnPlus30, Pattern::ShuffledBand};

const char* pattern_name(Pattern p) {
  switch (p) {
    case Pattern::Checkerboard: return "checkerboard";
    case Pattern::OddRows: return "every other row";
    case Pattern::OddColumns: return "every other column";
    case Pattern::RandomHalf: return "random half";
    case Pattern::ColumnPlus30: return "column + 30 %";
    case Pattern::ShuffledBand: return "shuffled band of 20";
  }
  return "?";
}

enum class Preset : std::uint8_t { Fastest, Balanced, MostPrecise };
constexpr Preset kPresets[] = {Preset::Fastest, Preset::Balanced, Preset::MostPrecise};

const char* preset_name(Preset p) {
  switch (p) {
    case Preset::Fastest: return "fastest";
    case Preset::Balanced: return "balanced";
    case Preset::MostPrecise: return "most_precise";
  }
  return "?";
}

DiffConfig preset_config(Preset p) {
  switch (p) {
    case Preset::Fastest: return DiffConfig::fastest();
    case Preset::Balanced: return DiffConfig::balanced();
    case Preset::MostPrecise: return DiffConfig::most_precise();
  }
  return DiffConfig::balanced();
}

struct Size {
  std::uint32_t rows;
  std::uint32_t cols;
  std::uint64_t cells() const { return std::uint64_t{rows} * cols; }
};

struct Options {
  std::uint32_t timeout_secs = 120;
  int runs = 3;
  std::uint32_t row_divisor = 1;
  bool crafted_only = false;
};

constexpr double kSingleRunAbove = 5.0;  // seconds: one run is enough, and the machine is shared
constexpr std::uint64_t kSeed = 30;

// ---- the sheets ----

std::string column_name(std::uint32_t c) {
  std::string name;
  for (std::uint64_t n = std::uint64_t{c} + 1; n > 0; n = (n - 1) / 26)
    name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

// One cell of a sparse sheet.
struct Entry {
  std::uint32_t row, col;
  double value;
};

// Cell values row by row (NaN: no cell), or for sheets too sparse for that, the cells ascending by
// row and column. Old values are distinct integers, so rows are distinct (but for the shuffled
// band); a changed cell gets its value plus one half, which no other cell holds.
struct SheetPair {
  std::vector<double> old_values;
  std::vector<double> new_values;
  Size old_size{0, 0}, new_size{0, 0};
  std::vector<Entry> old_cells, new_cells;  // when the values are empty
  // Sheets of each workbook, each holding the side's cells; with more than one, every sheet is
  // renamed on the new side unless `renamed` is false.
  std::uint32_t sheet_count = 1;
  bool renamed = true;
};

SheetPair sheet_pair(Pattern pattern, Size size) {
  const std::size_t n = size.cells();
  SheetPair s;
  s.old_size = s.new_size = size;
  s.old_values.resize(n);
  for (std::size_t i = 0; i < n; ++i) s.old_values[i] = static_cast<double>(i + 1);
  s.new_values = s.old_values;
  std::mt19937_64 rng(kSeed);
  std::bernoulli_distribution half(0.5), thirty(0.3);
  for (std::uint32_t r = 0; r < size.rows; ++r) {
    for (std::uint32_t c = 0; c < size.cols; ++c) {
      bool changed = false;
      switch (pattern) {
        case Pattern::Checkerboard: changed = (r + c) % 2 == 1; break;
        case Pattern::OddRows: changed = r % 2 == 1; break;
        case Pattern::OddColumns: changed = c % 2 == 1; break;
        case Pattern::RandomHalf: changed = half(rng); break;
        case Pattern::ColumnPlus30: changed = c == 0 || thirty(rng); break;
        case Pattern::ShuffledBand: break;
      }
      if (changed) s.new_values[std::size_t{r} * size.cols + c] += 0.5;
    }
  }
  if (pattern == Pattern::ShuffledBand) {
    const std::uint32_t band = std::min<std::uint32_t>(20, size.rows);
    const std::uint32_t first = (size.rows - band) / 2;
    // Rows that differ in one cell are candidates for each other in every move and fuzzy search.
    for (std::uint32_t i = 1; i < band; ++i)
      std::copy_n(s.old_values.begin() + std::ptrdiff_t{first} * size.cols + 1, size.cols - 1,
                  s.old_values.begin() + std::ptrdiff_t{first + i} * size.cols + 1);
    std::vector<std::uint32_t> order(band);
    for (std::uint32_t i = 0; i < band; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (std::uint32_t i = 0; i < band; ++i)
      std::copy_n(s.old_values.begin() + std::ptrdiff_t{first + order[i]} * size.cols, size.cols,
                  s.new_values.begin() + std::ptrdiff_t{first + i} * size.cols);
  }
  return s;
}

// ---- crafted cases ----

// Distinct whole numbers, 5 columns; on every other row of the new sheet B and C trade values,
// and so do D and E. `appended`: one more row, of numbers no other row holds, at the end.
SheetPair swapped_pairs(std::uint32_t rows, bool appended) {
  constexpr std::uint32_t cols = 5;
  SheetPair s;
  s.old_size = {rows, cols};
  s.new_size = {rows + (appended ? 1u : 0u), cols};
  s.old_values.resize(s.old_size.cells());
  for (std::size_t i = 0; i < s.old_values.size(); ++i) s.old_values[i] = static_cast<double>(i + 1);
  s.new_values = s.old_values;
  for (std::uint32_t r = 1; r < rows; r += 2) {
    double* row = s.new_values.data() + std::size_t{r} * cols;
    std::swap(row[1], row[2]);
    std::swap(row[3], row[4]);
  }
  if (appended)
    for (std::uint32_t c = 0; c < cols; ++c) s.new_values.push_back(static_cast<double>(s.old_values.size() + 1 + c));
  return s;
}

// `rows` rows of two distinct numbers; in the new sheet the rows of every other pair trade
// places: as many one-row moves as a quarter of the rows, each beside rows in order.
SheetPair rows_swapped_in_pairs(std::uint32_t rows) {
  constexpr std::uint32_t cols = 2;
  SheetPair s;
  s.old_size = s.new_size = {rows, cols};
  s.old_values.resize(s.old_size.cells());
  for (std::size_t i = 0; i < s.old_values.size(); ++i) s.old_values[i] = static_cast<double>(i + 1);
  s.new_values = s.old_values;
  for (std::uint32_t r = 0; r + 1 < rows; r += 4)
    std::swap_ranges(s.new_values.begin() + std::size_t{r} * cols, s.new_values.begin() + std::size_t{r + 1} * cols,
                     s.new_values.begin() + std::size_t{r + 1} * cols);
  return s;
}

std::uint64_t inverse_odd(std::uint64_t m) {
  std::uint64_t inv = m;  // right to 3 bits; each step doubles them
  for (int i = 0; i < 5; ++i) inv *= 2 - m * inv;
  return inv;
}
std::uint64_t undo_xorshift(std::uint64_t y, int shift) {
  std::uint64_t x = y;
  for (int i = 0; i < 64 / shift + 1; ++i) x = y ^ (x >> shift);
  return x;
}

// The number whose hash under the invertible mix that the engine once gave number cells (to find
// rows that share cells) is `h`, or none when that number is not a finite, normal, non-zero
// double; this undoes the mix step by step. Anyone could craft such numbers against a weak hash:
// the case shows the engine's keyed hashing no longer lets them crowd a table.
std::optional<double> number_with_cell_hash(std::uint64_t h) {
  std::uint64_t x = undo_xorshift(h, 29) * inverse_odd(0x94d049bb133111ebull);
  x = undo_xorshift(x, 31) * inverse_odd(0xbf58476d1ce4e5b9ull);
  const std::uint64_t bits = x ^ 0x9e3779b97f4a7c15ull ^ (std::uint64_t{1} << 56);
  const double d = std::bit_cast<double>(bits);
  if (!std::isnormal(d)) return std::nullopt;
  return d;
}

constexpr std::uint32_t kCollidingBaseRows = 10'000;
constexpr std::uint32_t kCollidingAddedRows = 100'000;

// 10,000 rows of two distinct whole numbers, then (new sheet only) 100,000 rows appended: column
// A distinct whole numbers again, column B the chosen numbers (`crafted`) or random ones.
SheetPair colliding_rows(std::uint32_t base_rows, std::uint32_t added_rows, bool crafted) {
  SheetPair s;
  s.old_size = {base_rows, 2};
  s.new_size = {base_rows + added_rows, 2};
  s.old_values.resize(s.old_size.cells());
  for (std::size_t i = 0; i < s.old_values.size(); ++i) s.old_values[i] = static_cast<double>(i + 1);
  s.new_values = s.old_values;
  s.new_values.reserve(s.new_size.cells());
  std::mt19937_64 rng(kSeed);
  std::uniform_real_distribution<double> random_number(1.0, 1e9);
  std::uint64_t k = 1;
  for (std::uint32_t r = 0; r < added_rows; ++r) {
    s.new_values.push_back(static_cast<double>(s.old_values.size() + 1 + r));
    if (!crafted) {
      s.new_values.push_back(random_number(rng));
      continue;
    }
    std::optional<double> d;
    while (!d) d = number_with_cell_hash(k++ << 24);
    s.new_values.push_back(*d);
  }
  return s;
}

// Rows of `cols` values from a list of row kinds: row r holds kinds[r] * 10 + c + 1 in column c.
SheetPair rows_of_kinds(const std::vector<std::uint32_t>& old_kinds, const std::vector<std::uint32_t>& new_kinds,
                        std::uint32_t cols) {
  SheetPair s;
  s.old_size = {static_cast<std::uint32_t>(old_kinds.size()), cols};
  s.new_size = {static_cast<std::uint32_t>(new_kinds.size()), cols};
  for (const auto& [kinds, values] : {std::pair{&old_kinds, &s.old_values}, std::pair{&new_kinds, &s.new_values}}) {
    values->reserve(kinds->size() * cols);
    for (const std::uint32_t k : *kinds)
      for (std::uint32_t c = 0; c < cols; ++c) values->push_back(k * 10.0 + c + 1);
  }
  return s;
}

// `rows` rows of two kinds at random, 40 blocks of 50 rows each cut and pasted elsewhere: a log
// whose every window of a few rows repeats.
SheetPair two_kinds_blocks_moved(std::uint32_t rows) {
  std::mt19937_64 rng(kSeed);
  std::vector<std::uint32_t> kinds(rows);
  for (std::uint32_t& k : kinds) k = static_cast<std::uint32_t>(rng() % 2);
  std::vector<std::uint32_t> moved = kinds;
  constexpr std::uint32_t kBlock = 50;
  for (int b = 0; b < 40 && moved.size() > 2 * kBlock; ++b) {
    const std::size_t from = rng() % (moved.size() - kBlock);
    const std::vector<std::uint32_t> block(moved.begin() + from, moved.begin() + from + kBlock);
    moved.erase(moved.begin() + from, moved.begin() + from + kBlock);
    const std::size_t to = rng() % moved.size();
    moved.insert(moved.begin() + to, block.begin(), block.end());
  }
  return rows_of_kinds(kinds, moved, 2);
}

// `rows` rows all alike; in each hundred a row of its own is inserted (at 20) and an alike one
// deleted (at 70).
SheetPair alike_rows_in_and_out(std::uint32_t rows) {
  std::vector<std::uint32_t> kinds(rows, 0), changed;
  changed.reserve(rows);
  for (std::uint32_t r = 0; r < rows; ++r) {
    if (r % 100 == 20) changed.push_back(1 + r / 100);
    if (r % 100 != 70) changed.push_back(0);
  }
  return rows_of_kinds(kinds, changed, 2);
}

// `rows` rows all alike; every third edited, the row a third of the way down deleted and a row
// of its own inserted two thirds of the way down.
SheetPair alike_rows_every_third_edited(std::uint32_t rows) {
  std::vector<std::uint32_t> kinds(rows, 0), changed;
  changed.reserve(rows + 1);
  for (std::uint32_t r = 0; r < rows; ++r) {
    if (r == 2 * rows / 3) changed.push_back(2);
    if (r != rows / 3) changed.push_back(r % 3 == 0 ? 1 : 0);
  }
  return rows_of_kinds(kinds, changed, 2);
}

// `rows` rows of a key (A) and an amount (B); B edited on every row after the first tenth, and a
// row inserted in the middle: one long gap of rows edited in place.
SheetPair keyed_rows_edited(std::uint32_t rows) {
  std::mt19937_64 rng(kSeed);
  SheetPair s;
  s.old_size = {rows, 2};
  s.new_size = {rows + 1, 2};
  for (std::uint32_t r = 0; r < rows; ++r) {
    const double amount = static_cast<double>(rng() % 1'000'000'000);
    s.old_values.insert(s.old_values.end(), {r + 1.0, amount});
    if (r == rows / 2) s.new_values.insert(s.new_values.end(), {-1.0, -2.0});
    s.new_values.insert(s.new_values.end(), {r + 1.0, r >= rows / 10 ? amount + 0.5 : amount});
  }
  return s;
}

// A table of distinct numbers, 400 x 60, with a 200 x 40 block cut and pasted right of it and a
// 3 x 3 block later cut and pasted below that: every cell of the large block is a corner the
// rectangle search may grow from. NaN leaves a cell out.
SheetPair large_and_small_block_cut(std::uint32_t rows) {
  const std::uint32_t cols = 120, h = rows / 2;
  SheetPair s;
  s.old_size = s.new_size = {rows, cols};
  s.old_values.assign(s.old_size.cells(), std::nan(""));
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < 60; ++c) s.old_values[std::size_t{r} * cols + c] = r * 1000.0 + c + 1;
  s.new_values = s.old_values;
  const auto cut = [&](std::uint32_t r0, std::uint32_t c0, std::uint32_t bh, std::uint32_t bw, std::uint32_t r1,
                       std::uint32_t c1) {
    for (std::uint32_t i = 0; i < bh; ++i)
      for (std::uint32_t j = 0; j < bw; ++j) s.new_values[std::size_t{r0 + i} * cols + c0 + j] = std::nan("");
    for (std::uint32_t i = 0; i < bh; ++i)
      for (std::uint32_t j = 0; j < bw; ++j)
        s.new_values[std::size_t{r1 + i} * cols + c1 + j] = s.old_values[std::size_t{r0 + i} * cols + c0 + j];
  };
  cut(10, 5, h, 40, 10, 70);
  cut(rows - 100, 2, 3, 3, rows - 50, 65);
  return s;
}

// A log of four kinds of row with a block moved to its end that holds 2,000 short stretches of
// varied rows, each followed by 40 alike rows: the moved block's windows that occur once form
// 2,000 runs of one offset, each of which could grow over all the later ones.
SheetPair runs_of_one_offset(std::uint32_t rows) {
  std::mt19937_64 rng(kSeed);
  const std::uint32_t stretches = rows / 100;
  std::vector<std::uint32_t> head(rows / 10), block, tail(rows / 2);
  for (std::uint32_t& k : head) k = static_cast<std::uint32_t>(rng() % 4);
  for (std::uint32_t s = 0; s < stretches; ++s) {
    for (int i = 0; i < 12; ++i) block.push_back(static_cast<std::uint32_t>(rng() % 4));
    block.insert(block.end(), 40, 9);
  }
  for (std::uint32_t& k : tail) k = static_cast<std::uint32_t>(rng() % 4);
  std::vector<std::uint32_t> old_kinds = head, new_kinds = head;
  old_kinds.insert(old_kinds.end(), block.begin(), block.end());
  old_kinds.insert(old_kinds.end(), tail.begin(), tail.end());
  new_kinds.insert(new_kinds.end(), tail.begin(), tail.end());
  new_kinds.insert(new_kinds.end(), block.begin(), block.end());
  return rows_of_kinds(old_kinds, new_kinds, 2);
}

// Eight equal rows above and below a gap where 16 rows of 2,048 cells were replaced by `rows`
// rows of one cell: weighing a pair of the gap walks a wide row against a narrow one.
SheetPair lopsided_gap(std::uint32_t rows) {
  SheetPair s;
  const auto frame = [](std::vector<Entry>& cells, std::uint32_t& r) {
    for (std::uint32_t k = 0; k < 8; ++k, ++r) cells.push_back({r, 0, 1e9 + k});
  };
  std::uint32_t r = 0;
  frame(s.old_cells, r);
  for (std::uint32_t k = 0; k < 16; ++k, ++r)
    for (std::uint32_t c = 0; c < 2048; ++c) s.old_cells.push_back({r, c, r * 10000.0 + c});
  frame(s.old_cells, r);
  s.old_size = {r, 2048};
  r = 0;
  frame(s.new_cells, r);
  for (std::uint32_t k = 0; k < rows; ++k, ++r) s.new_cells.push_back({r, 0, -1.0 - k});
  frame(s.new_cells, r);
  s.new_size = {r, 2048};
  for (std::vector<Entry>* cells : {&s.old_cells, &s.new_cells})
    std::sort(cells->begin(), cells->end(), [](const Entry& a, const Entry& b) { return std::pair{a.row, a.col} < std::pair{b.row, b.col}; });
  return s;
}

// A table in A:C with two rows of cells inserted at its top (the table shifts down) and its last
// two stretches of ten rows swapped; beside it in E:F records of one row and a blank one, which stay:
// each record is a rectangle "moved" onto its own place, all in one stretch of rows paired at one
// shift.
SheetPair records_beside_a_shifted_table(std::uint32_t rows) {
  SheetPair s;
  s.old_size = {rows, 6};
  s.new_size = {rows + 2, 6};
  std::vector<std::uint32_t> order;
  for (std::uint32_t r = 0; r < rows - 20; ++r) order.push_back(r);
  for (std::uint32_t r = rows - 10; r < rows; ++r) order.push_back(r);
  for (std::uint32_t r = rows - 20; r < rows - 10; ++r) order.push_back(r);
  const auto left = [](std::vector<Entry>& cells, std::uint32_t at, std::uint32_t r) {
    for (std::uint32_t c = 0; c < 3; ++c) cells.push_back({at, c, r * 10.0 + c + 1});
  };
  const auto right = [&](std::vector<Entry>& cells, std::uint32_t at) {
    if (at < rows - 40 && at % 2 == 0)
      for (std::uint32_t c = 4; c < 6; ++c) cells.push_back({at, c, -(at * 10.0 + c)});
  };
  for (std::uint32_t r = 0; r < rows; ++r) {
    left(s.old_cells, r, r);
    right(s.old_cells, r);
  }
  for (std::uint32_t at = 0; at < rows + 2; ++at) {
    if (at < 2)
      for (std::uint32_t c = 0; c < 3; ++c) s.new_cells.push_back({at, c, 1e9 + at * 10 + c});
    else
      left(s.new_cells, at, order[at - 2]);
    right(s.new_cells, at);
  }
  return s;
}

// 20 rows of 1,000 old columns against 9,000 new ones, none alike: one gap of columns weighed
// near its diagonal, each pair a merge of two sketches.
SheetPair wide_column_gap() {
  SheetPair s;
  s.old_size = {20, 1000};
  s.new_size = {20, 9000};
  for (std::uint32_t r = 0; r < 20; ++r) {
    for (std::uint32_t c = 0; c < 1000; ++c) s.old_cells.push_back({r, c, r * 1e5 + c});
    for (std::uint32_t c = 0; c < 9000; ++c) s.new_cells.push_back({r, c, -(r * 1e5 + c) - 1});
  }
  return s;
}

// `rows` rows of five columns of three values, column C drawn again: rows of few values match
// strangers by chance, which the evidence of rare values and the rows kept in place must weigh.
SheetPair three_values_retyped(std::uint32_t rows) {
  std::mt19937_64 rng(kSeed);
  SheetPair s;
  s.old_size = s.new_size = {rows, 5};
  s.old_values.resize(s.old_size.cells());
  for (double& v : s.old_values) v = static_cast<double>(rng() % 3);
  s.new_values = s.old_values;
  for (std::uint32_t r = 0; r < rows; ++r) s.new_values[std::size_t{r} * 5 + 2] = static_cast<double>(rng() % 3);
  return s;
}

// Survey answers: `rows` rows of six columns of codes 1 to 3 (each row repeats about rows / 729
// times), no id; a new row of codes inserted after every `every`-th row. No row anchors alone.
SheetPair codes_with_rows_inserted(std::uint32_t rows, std::uint32_t every) {
  constexpr std::uint32_t kWidth = 6;
  std::mt19937_64 rng(kSeed);
  SheetPair s;
  s.old_size = {rows, kWidth};
  s.new_size = {rows + rows / every, kWidth};
  const auto codes = [&](std::vector<double>& out) {
    for (std::uint32_t c = 0; c < kWidth; ++c) out.push_back(static_cast<double>(1 + rng() % 3));
  };
  for (std::uint32_t r = 0; r < rows; ++r) {
    codes(s.old_values);
    s.new_values.insert(s.new_values.end(), s.old_values.end() - kWidth, s.old_values.end());
    if (r % every == every - 1) codes(s.new_values);
  }
  return s;
}

// 64 rows: a key column moved from the first column to after `cols` columns re-typed, then eight
// columns that stay. Each re-typed column keeps 15 blocks of two of its old cells, two rows further
// down: 240,000 rectangles, each in a column unpaired on both sides far from any paired column.
SheetPair columns_retyped_around_a_moved_key(std::uint32_t cols) {
  constexpr std::uint32_t kRows = 64, kKept = 8, kBlocks = 15;
  std::mt19937_64 rng(kSeed);
  const std::uint32_t width = cols + 1 + kKept;
  SheetPair s;
  s.old_size = s.new_size = {kRows, width};
  s.old_values.resize(s.old_size.cells());
  s.new_values.resize(s.new_size.cells());
  const auto at = [&](std::uint32_t r, std::uint32_t c) { return std::size_t{r} * width + c; };
  for (double& v : s.old_values) v = static_cast<double>(rng() % 1'000'000'000'000) + 0.5;
  for (double& v : s.new_values) v = static_cast<double>(rng() % 1'000'000'000'000) + 0.25;
  for (std::uint32_t r = 0; r < kRows; ++r) {
    s.old_values[at(r, 0)] = 1e13 + r;
    s.new_values[at(r, cols)] = 1e13 + r;
    for (std::uint32_t k = 0; k < kKept; ++k) s.new_values[at(r, cols + 1 + k)] = s.old_values[at(r, cols + 1 + k)];
  }
  for (std::uint32_t c = 1; c < cols; ++c)
    for (std::uint32_t b = 0; b < kBlocks; ++b) {
      s.new_values[at(4 * b + 2, c)] = s.old_values[at(4 * b, c)];
      s.new_values[at(4 * b + 3, c)] = s.old_values[at(4 * b + 1, c)];
    }
  return s;
}

// `cols` columns of a header and one number each, the sheet made `rows` tall by one far cell; the
// new sheet loses every number and the last column. Every column is unpaired or paired by place,
// and the pairing of columns checks which of them hold only what the other sheet holds.
SheetPair sparse_columns_losing_a_cell(std::uint32_t cols, std::uint32_t rows) {
  SheetPair s;
  s.old_size = {rows, cols};
  s.new_size = {rows, cols - 1};
  for (std::uint32_t c = 0; c < cols; ++c) s.old_cells.push_back({0, c, 1e6 + c});
  for (std::uint32_t c = 0; c < cols; ++c) s.old_cells.push_back({1, c, 7.0 * c});
  s.old_cells.push_back({rows - 1, 0, 42});
  for (std::uint32_t c = 0; c + 1 < cols; ++c) s.new_cells.push_back({0, c, 1e6 + c});
  s.new_cells.push_back({rows - 1, 0, 42});
  return s;
}

// The same columns, but the first one, a key, stands last on the new side: its run of one shift
// across the unpaired columns makes the pairing read every column left behind.
SheetPair sparse_columns_around_a_moved_key(std::uint32_t cols, std::uint32_t rows) {
  SheetPair s;
  s.old_size = {rows, cols};
  s.new_size = {rows, cols + 1};
  for (std::uint32_t r = 0; r < 2; ++r)
    for (std::uint32_t c = 0; c < cols; ++c) s.old_cells.push_back({r, c, r == 0 ? 1e6 + c : 7.0 * c});
  s.old_cells.push_back({rows - 1, 1, 42});
  for (std::uint32_t c = 1; c < cols; ++c) s.new_cells.push_back({0, c, 1e6 + c});
  s.new_cells.push_back({0, cols, 1e6});
  s.new_cells.push_back({1, cols, 0});
  s.new_cells.push_back({rows - 1, 1, 42});
  return s;
}

// `rows` rows of five distinct numbers, the first row moved to the end: every row stands one place
// off, and keeping rows in place weighs every one of them.
SheetPair first_row_moved_to_the_end(std::uint32_t rows) {
  SheetPair s;
  s.old_size = s.new_size = {rows, 5};
  s.old_values.resize(s.old_size.cells());
  for (std::size_t i = 0; i < s.old_values.size(); ++i) s.old_values[i] = static_cast<double>(i + 1);
  s.new_values.assign(s.old_values.begin() + 5, s.old_values.end());
  s.new_values.insert(s.new_values.end(), s.old_values.begin(), s.old_values.begin() + 5);
  return s;
}

// A table of `rows` x 8 distinct numbers; from each pair of rows a 2 x 2 block is cut and pasted as
// far below the table: thousands of rectangles in the new sheet's trailing rows, whose extent is
// settled around them.
SheetPair blocks_pasted_below_the_table(std::uint32_t rows) {
  SheetPair s;
  s.old_size = {rows, 8};
  s.new_size = {2 * rows, 8};
  s.old_values.resize(s.old_size.cells());
  for (std::size_t i = 0; i < s.old_values.size(); ++i) s.old_values[i] = static_cast<double>(i + 1);
  s.new_values.assign(s.new_size.cells(), std::numeric_limits<double>::quiet_NaN());
  std::copy(s.old_values.begin(), s.old_values.end(), s.new_values.begin());
  for (std::uint32_t r = 0; r + 1 < rows; r += 2) {
    const std::uint32_t c = (r / 2 % 4) * 2;
    for (std::uint32_t i = 0; i < 2; ++i)
      for (std::uint32_t j = 0; j < 2; ++j) {
        const std::size_t from = std::size_t{r + i} * 8 + c + j, to = std::size_t{rows + r + i} * 8 + c + j;
        s.new_values[to] = s.new_values[from];
        s.new_values[from] = std::numeric_limits<double>::quiet_NaN();
      }
  }
  return s;
}

// 64 rows of `cols` columns of distinct numbers; in every column two blocks of 8 cells trade
// places, 32 rows apart, from a row that differs from column to column (no row moves whole):
// thousands of narrow rectangles taken side by side on the same rows, each looked up among the
// others as it is taken.
SheetPair narrow_blocks_side_by_side(std::uint32_t cols) {
  constexpr std::uint32_t kRows = 64, kBlock = 8, kApart = 32, kStarts = 24;
  SheetPair s;
  s.old_size = s.new_size = {kRows, cols};
  s.old_values.resize(s.old_size.cells());
  for (std::size_t i = 0; i < s.old_values.size(); ++i) s.old_values[i] = static_cast<double>(i + 1);
  s.new_values = s.old_values;
  for (std::uint32_t c = 0; c < cols; ++c)
    for (std::uint32_t i = 0, first = c * 7 % kStarts; i < kBlock; ++i)
      std::swap(s.new_values[std::size_t{first + i} * cols + c],
                s.new_values[std::size_t{first + kApart + i} * cols + c]);
  return s;
}

// Row-major values of `rows` x `cols`, NaN where no cell.
std::vector<double> empty_grid(std::uint32_t rows, std::uint32_t cols) {
  return std::vector<double>(std::size_t{rows} * cols, std::numeric_limits<double>::quiet_NaN());
}

// A table in A:C of `rows` distinct rows beside a table in E:G as long as half of it. Every hundred
// rows, three whole rows are moved fifty rows down; then E:G's cells from row 6 are shifted down two
// rows with the two rows typed: a thousand moved blocks, each cut by the shift into pieces in and
// out of E:G, and rows run on past the side table's end.
SheetPair rows_moved_beside_a_shifted_side_table(std::uint32_t rows) {
  constexpr std::uint32_t kCols = 7;
  const std::uint32_t side = rows / 2;
  SheetPair s;
  s.old_size = s.new_size = {rows, kCols};
  s.old_values = empty_grid(rows, kCols);
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < 3; ++c) s.old_values[std::size_t{r} * kCols + c] = r * 10.0 + c + 1;
    if (r < side)
      for (std::uint32_t c = 4; c < kCols; ++c) s.old_values[std::size_t{r} * kCols + c] = -(r * 10.0 + c);
  }
  std::vector<std::uint32_t> order(rows);
  for (std::uint32_t r = 0; r < rows; ++r) order[r] = r;
  for (std::uint32_t r = 0; r + 53 <= rows; r += 100)
    std::rotate(order.begin() + r, order.begin() + r + 3, order.begin() + r + 53);
  std::vector<double> moved = empty_grid(rows, kCols);
  for (std::uint32_t r = 0; r < rows; ++r)
    std::copy_n(s.old_values.begin() + std::size_t{order[r]} * kCols, kCols, moved.begin() + std::size_t{r} * kCols);
  s.new_values = moved;
  for (std::uint32_t r = 5; r < rows; ++r)
    for (std::uint32_t c = 4; c < kCols; ++c) {
      const std::size_t at = std::size_t{r} * kCols + c;
      s.new_values[at] = r < 7 ? 1e9 + r * 10.0 + c : moved[at - 2 * kCols];
    }
  return s;
}

// Ids in column A of `rows` rows, with data in B:D on the first half only (the rest of A a long list
// under the table); the ids shifted down two rows from row 4 with the two typed, then every two hundred
// rows of the list one row moved fifty rows up across the others: the rows below the last one holding
// cells beside the shift, paired at its shift, crossed by a thousand moved rows.
SheetPair ids_shifted_over_a_list_with_rows_moved(std::uint32_t rows) {
  constexpr std::uint32_t kCols = 4;
  const std::uint32_t table = rows / 2;
  SheetPair s;
  s.old_size = {rows, kCols};
  s.new_size = {rows + 2, kCols};
  s.old_values = empty_grid(rows, kCols);
  for (std::uint32_t r = 0; r < rows; ++r) {
    s.old_values[std::size_t{r} * kCols] = r + 1.0;
    if (r < table)
      for (std::uint32_t c = 1; c < kCols; ++c) s.old_values[std::size_t{r} * kCols + c] = -(r * 10.0 + c);
  }
  std::vector<double> shifted = empty_grid(rows + 2, kCols);
  std::copy(s.old_values.begin(), s.old_values.end(), shifted.begin());
  for (std::uint32_t r = 3; r < rows + 2; ++r)
    shifted[std::size_t{r} * kCols] = r < 5 ? 1e9 + r : s.old_values[std::size_t{r - 2} * kCols];
  std::vector<std::uint32_t> order(rows + 2);
  for (std::uint32_t r = 0; r < rows + 2; ++r) order[r] = r;
  for (std::uint32_t r = table + 100; r + 1 <= rows; r += 200)
    std::rotate(order.begin() + r - 50, order.begin() + r, order.begin() + r + 1);
  s.new_values = empty_grid(rows + 2, kCols);
  for (std::uint32_t r = 0; r < rows + 2; ++r)
    std::copy_n(shifted.begin() + std::size_t{order[r]} * kCols, kCols, s.new_values.begin() + std::size_t{r} * kCols);
  return s;
}

// Three rows moved fifty down in every hundred of `order` (old row of each new row).
void rotate_threes(std::vector<std::uint32_t>& order) {
  for (std::size_t r = 0; r + 53 <= order.size(); r += 100)
    std::rotate(order.begin() + static_cast<std::ptrdiff_t>(r), order.begin() + static_cast<std::ptrdiff_t>(r) + 3,
                order.begin() + static_cast<std::ptrdiff_t>(r) + 53);
}

// Six tables of three columns side by side, an empty column after each, `rows` distinct rows; in
// the new sheet table t (from 0) shifted down t rows from its third row with t rows typed there:
// five rectangles moved against the rows at five shifts. `moved`: every hundred rows three whole
// rows moved fifty down first.
SheetPair side_by_side_tables(std::uint32_t rows, bool moved) {
  constexpr std::uint32_t kTables = 6, kWidth = 3, kCols = kTables * (kWidth + 1);
  SheetPair s;
  const std::uint32_t grown = rows + kTables - 1;
  s.old_size = {rows, kCols};
  s.new_size = {grown, kCols};
  s.old_values = empty_grid(rows, kCols);
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t t = 0; t < kTables; ++t)
      for (std::uint32_t c = 0; c < kWidth; ++c)
        s.old_values[std::size_t{r} * kCols + t * (kWidth + 1) + c] = (t + 1) * 1e8 + r * 10.0 + c;
  std::vector<std::uint32_t> order(rows);
  for (std::uint32_t r = 0; r < rows; ++r) order[r] = r;
  if (moved) rotate_threes(order);
  s.new_values = empty_grid(grown, kCols);
  for (std::uint32_t t = 0; t < kTables; ++t)
    for (std::uint32_t r = 0; r < grown; ++r)
      for (std::uint32_t c = 0; c < kWidth; ++c) {
        const std::uint32_t col = t * (kWidth + 1) + c;
        double v = std::numeric_limits<double>::quiet_NaN();
        if (r < 2 + t && r >= 2)
          v = -(t * 1e6 + r * 10.0 + c);
        else if (const std::uint32_t from = r < 2 ? r : r - t; from < rows)
          v = s.old_values[std::size_t{order[from]} * kCols + col];
        s.new_values[std::size_t{r} * kCols + col] = v;
      }
  return s;
}

// The same tables of `rows` rows on 100 sheets of each workbook.
SheetPair tables_on_many_sheets(std::uint32_t rows) {
  SheetPair s = side_by_side_tables(rows, false);
  s.sheet_count = 100;
  s.renamed = false;
  return s;
}

// A:C distinct rows beside a side table forty columns right of them on the first half; every
// hundred rows three rows moved fifty down; then the side table shifted down two rows from row 6,
// two rows typed. The sheet's fill is under 40 %: sparse storage.
SheetPair side_table_far_right(std::uint32_t rows) {
  constexpr std::uint32_t kSide = 43, kCols = kSide + 3;
  SheetPair s;
  s.old_size = s.new_size = {rows, kCols};
  s.old_values = empty_grid(rows, kCols);
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < 3; ++c) s.old_values[std::size_t{r} * kCols + c] = r * 10.0 + c + 1;
    if (r < rows / 2)
      for (std::uint32_t c = 0; c < 3; ++c) s.old_values[std::size_t{r} * kCols + kSide + c] = -(r * 10.0 + c);
  }
  std::vector<std::uint32_t> order(rows);
  for (std::uint32_t r = 0; r < rows; ++r) order[r] = r;
  rotate_threes(order);
  s.new_values = empty_grid(rows, kCols);
  for (std::uint32_t r = 0; r < rows; ++r) {
    const double* row = s.old_values.data() + std::size_t{order[r]} * kCols;
    std::copy_n(row, 3, s.new_values.begin() + std::size_t{r} * kCols);
    const double* side = r < 5 ? row : s.old_values.data() + std::size_t{order[r < 7 ? r : r - 2]} * kCols;
    for (std::uint32_t c = 0; c < 3; ++c)
      s.new_values[std::size_t{r} * kCols + kSide + c] = r >= 5 && r < 7 ? 1e9 + r * 10.0 + c : side[kSide + c];
  }
  return s;
}

// Several readings' triggers at once, on `rows` rows of 16 columns: A:C distinct rows, three moved
// fifty down every hundred; E:G over the first half shifted down two (two rows typed); I:K over
// the second quarter shifted right one column (a value typed in I); N rewritten; P emptied but
// for every thousandth cell; the new sheet cut to its first third (every cell below vanished).
SheetPair readings_sink_cut_short(std::uint32_t rows) {
  constexpr std::uint32_t kCols = 16;
  SheetPair s;
  const std::uint32_t kept = rows / 3;
  s.old_size = {rows, kCols};
  s.new_size = {kept, kCols};
  s.old_values = empty_grid(rows, kCols);
  const auto old_at = [&](std::uint32_t r, std::uint32_t c) -> double& { return s.old_values[std::size_t{r} * kCols + c]; };
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < 3; ++c) old_at(r, c) = r * 100.0 + c + 1;
    if (r < rows / 2)
      for (std::uint32_t c = 4; c < 7; ++c) old_at(r, c) = -(r * 100.0 + c);
    for (std::uint32_t c = 8; c < 11; ++c) old_at(r, c) = 5e8 + r * 100.0 + c;
    old_at(r, 13) = 6e8 + r;
    old_at(r, 15) = 7e8 + r;
  }
  std::vector<std::uint32_t> order(rows);
  for (std::uint32_t r = 0; r < rows; ++r) order[r] = r;
  rotate_threes(order);
  const auto moved = [&](std::uint32_t r, std::uint32_t c) { return old_at(order[r], c); };
  s.new_values = empty_grid(kept, kCols);
  for (std::uint32_t r = 0; r < kept; ++r) {
    double* row = s.new_values.data() + std::size_t{r} * kCols;
    for (std::uint32_t c = 0; c < kCols; ++c) row[c] = moved(r, c);
    if (r >= 5)
      for (std::uint32_t c = 4; c < 7; ++c) row[c] = r < 7 ? 1e9 + r * 10.0 + c : moved(r - 2, c);
    if (r >= rows / 4 && r < rows / 2) {
      row[11] = moved(r, 10), row[10] = moved(r, 9), row[9] = moved(r, 8);
      row[8] = -(3e8 + r);
    }
    row[13] = 9e8 + r * 3.0;
    if (r % 1000 != 0) row[15] = std::numeric_limits<double>::quiet_NaN();
  }
  return s;
}

// 100 sheets of `rows` rows: a list of numbers (`cols` 1), or ids beside amounts (`cols` 2);
// every number (amount) edited and one row inserted on top: no row equal, one gap of the sheet.
SheetPair all_edited_on_many_sheets(std::uint32_t rows, std::uint32_t cols) {
  SheetPair s;
  s.old_size = {rows, cols};
  s.new_size = {rows + 1, cols};
  s.old_values.resize(std::size_t{rows} * cols);
  s.new_values.resize(std::size_t{rows + 1} * cols);
  for (std::uint32_t r = 0; r < rows; ++r) {
    const double amount = (r * 7.0 + (cols == 1 ? 3 : 1)) * 1.25;
    if (cols == 1) {
      s.old_values[r] = amount, s.new_values[r + 1] = amount + 0.5;
    } else {
      s.old_values[std::size_t{r} * 2] = s.new_values[std::size_t{r + 1} * 2] = r + 1.0;
      s.old_values[std::size_t{r} * 2 + 1] = amount, s.new_values[std::size_t{r + 1} * 2 + 1] = amount + 0.5;
    }
  }
  s.new_values[0] = cols == 1 ? 999.5 : 0.0;
  if (cols == 2) s.new_values[1] = 999.5;
  s.sheet_count = 100;
  s.renamed = false;
  return s;
}

// `sheets` sheets of the same 2 x 2 cells, every one renamed: every old sheet agrees with every
// new one, and pairs of them are compared by content.
SheetPair many_sheets_renamed(std::uint32_t sheets) {
  SheetPair s;
  s.old_size = s.new_size = {2, 2};
  s.old_values = s.new_values = {1, 2, 3, 4};
  s.sheet_count = sheets;
  return s;
}

// The cells of one side of a pair, ascending by row and column.
std::vector<Entry> entries_of(const SheetPair& s, bool old_side) {
  const std::vector<double>& values = old_side ? s.old_values : s.new_values;
  if (values.empty()) return old_side ? s.old_cells : s.new_cells;
  const Size size = old_side ? s.old_size : s.new_size;
  std::vector<Entry> out;
  out.reserve(values.size());
  for (std::uint32_t r = 0; r < size.rows; ++r)
    for (std::uint32_t c = 0; c < size.cols; ++c)
      if (const double v = values[std::size_t{r} * size.cols + c]; !std::isnan(v)) out.push_back({r, c, v});
  return out;
}

std::string worksheet_xml(const std::vector<Entry>& cells) {
  std::string xml;
  xml.reserve(cells.size() * 32 + 256);
  xml +=
      "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<sheetData>";
  char number[32];
  for (std::size_t k = 0; k < cells.size();) {
    const std::uint32_t r = cells[k].row;
    const std::string row = std::to_string(r + 1);
    xml.append("<row r=\"").append(row).append("\">");
    for (; k < cells.size() && cells[k].row == r; ++k) {
      const auto end = std::to_chars(number, number + sizeof number, cells[k].value).ptr;
      xml.append("<c r=\"").append(column_name(cells[k].col)).append(row).append("\"><v>");
      xml.append(number, end).append("</v></c>");
    }
    xml += "</row>";
  }
  xml += "</sheetData></worksheet>";
  return xml;
}

// A workbook of `sheet_count` sheets holding the same cells, named by `prefix` and their number.
std::vector<std::byte> workbook_package(const std::vector<Entry>& cells, std::uint32_t sheet_count = 1,
                                        const std::string& prefix = "Data") {
  if (sheet_count == 1) {
    auto parts = bench::one_sheet_package_parts(prefix);
    parts.emplace_back("xl/worksheets/sheet1.xml", worksheet_xml(cells));
    return bench::zip_package(parts);
  }
  std::string workbook =
      "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
  std::string rels =
      "<?xml version=\"1.0\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  std::vector<std::pair<std::string, std::string>> parts;
  const std::string sheet = worksheet_xml(cells);
  for (std::uint32_t k = 1; k <= sheet_count; ++k) {
    const std::string n = std::to_string(k);
    workbook += "<sheet name=\"" + prefix + " " + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/sheet" +
            n + ".xml\"/>";
    parts.emplace_back("xl/worksheets/sheet" + n + ".xml", sheet);
  }
  parts.emplace_back("[Content_Types].xml", bench::one_sheet_package_parts(prefix).front().second);
  parts.emplace_back("xl/workbook.xml", workbook + "</sheets></workbook>");
  parts.emplace_back("xl/_rels/workbook.xml.rels", rels + "</Relationships>");
  return bench::zip_package(parts);
}

// ---- one case, in a child process ----

// What a child reports to its parent through a pipe: first the opening, then the diff.
struct OpenRecord {
  double seconds = 0;
};
struct DiffRecord {
  double seconds = 0;
  std::uint64_t ops = 0;
  bool timed_out = false;
};

bool write_all(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool ended_on_timeout(const DiffReport& report) {
  return std::any_of(report.warnings.begin(), report.warnings.end(),
                     [](const std::string& w) { return w.starts_with("timeout after "); });
}

// Best of `runs`, cut to the runs done once one takes over kSingleRunAbove or `stop` says so.
template <class F, class Stop>
double best_seconds(int runs, F&& f, Stop&& stop) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = bench::Clock::now();
    f();
    const double s = bench::seconds_since(t0);
    best = std::min(best, s);
    if (s > kSingleRunAbove || stop()) break;
  }
  return best;
}

// One case: the sheets, the preset and the time-out its diff runs under.
struct CaseSetup {
  std::function<SheetPair()> sheets;
  Preset preset;
  std::uint32_t timeout_secs;
};

[[noreturn]] void run_case(int fd, const CaseSetup& setup, const Options& opt) {
  bench::keep_freed_memory();
  const SheetPair sheets = setup.sheets();
  const std::vector<std::byte> old_bytes = workbook_package(entries_of(sheets, true), sheets.sheet_count, "Data");
  const std::vector<std::byte> new_bytes =
      workbook_package(entries_of(sheets, false), sheets.sheet_count,
                       sheets.sheet_count > 1 && sheets.renamed ? "Renamed" : "Data");

  OpenRecord open;
  open.seconds = best_seconds(
      opt.runs,
      [&] {
        WorkbookPackage a = bench::open_or_exit(old_bytes);
        WorkbookPackage b = bench::open_or_exit(new_bytes);
      },
      [] { return false; });
  if (!write_all(fd, &open, sizeof open)) std::_Exit(1);

  const WorkbookPackage a = bench::open_or_exit(old_bytes);
  const WorkbookPackage b = bench::open_or_exit(new_bytes);
  DiffConfig config = preset_config(setup.preset);
  config.timeout_secs = setup.timeout_secs;
  DiffRecord diff;
  diff.seconds = best_seconds(
      opt.runs,
      [&] {
        const DiffReport report = a.diff(b, config);
        diff.ops = report.ops.size();
        diff.timed_out = ended_on_timeout(report);
      },
      [&] { return diff.timed_out; });
  if (!write_all(fd, &diff, sizeof diff)) std::_Exit(1);
  std::_Exit(0);
}

// ---- the parent: forks one child per case and never runs the engine itself ----

struct Outcome {
  std::optional<double> open_s;
  std::optional<DiffRecord> diff;  // none: the child was killed or failed
  double killed_after_s = 0;       // how long its diff had run when it was killed
};

// Reads exactly sizeof(T) bytes unless `deadline` passes first or the pipe closes.
template <class T>
std::optional<T> read_record(int fd, std::optional<bench::Clock::time_point> deadline) {
  T value;
  char* p = reinterpret_cast<char*>(&value);
  std::size_t got = 0;
  while (got < sizeof value) {
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - bench::Clock::now());
      if (left.count() <= 0) return std::nullopt;
      wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 1000));
    }
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, wait_ms);
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (ready <= 0) continue;
    const ssize_t r = ::read(fd, p + got, sizeof value - got);
    if (r <= 0) return std::nullopt;
    got += static_cast<std::size_t>(r);
  }
  return value;
}

Outcome run_in_child(const CaseSetup& setup, const Options& opt) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    // A case must not outlive a benchmark that was stopped.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(fds[0]);
    run_case(fds[1], setup, opt);
  }
  ::close(fds[1]);
  Outcome out;
  if (auto open = read_record<OpenRecord>(fds[0], std::nullopt)) {
    out.open_s = open->seconds;
    // Runs after the first are repeated only while each takes at most kSingleRunAbove; the grace
    // covers the spacing of the engine's time-out checks. A diff still running after that does
    // not heed its time-out.
    const double grace = std::max(10.0, setup.timeout_secs / 2.0);
    const double limit = setup.timeout_secs + grace + (opt.runs - 1) * kSingleRunAbove;
    const auto deadline =
        bench::Clock::now() + std::chrono::duration_cast<bench::Clock::duration>(std::chrono::duration<double>(limit));
    out.diff = read_record<DiffRecord>(fds[0], deadline);
    if (!out.diff && bench::Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      out.killed_after_s = limit;
    }
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// The engine runs its move search only on sheets within these limits of the configuration.
bool move_search_runs(Preset preset, Size size) {
  const DiffConfig config = preset_config(preset);
  return size.rows <= config.move_detection_max_rows && size.cols <= config.move_detection_max_cols;
}

struct Tally {
  int within = 0;
  int total = 0;
};

void print_outcome(const Outcome& o, std::uint32_t timeout_secs, Tally& tally) {
  ++tally.total;
  if (!o.open_s) {
    std::printf("  the case failed before its diff\n");
    return;
  }
  std::printf("open %8.1f ms  ", *o.open_s * 1e3);
  if (!o.diff && o.killed_after_s > 0) {
    std::printf("diff TIMED OUT (its %u s time-out did not stop it; killed after %.0f s)\n", timeout_secs,
                o.killed_after_s);
  } else if (!o.diff) {
    std::printf("diff failed (the child ended without a result)\n");
  } else if (o.diff->timed_out) {
    // The operations found by then are dropped, so there is no count to print.
    std::printf("diff TIMED OUT (ended on its %u s time-out after %.1f s)\n", timeout_secs, o.diff->seconds);
  } else {
    // Within 5x the opening, and a diff of 5 s at the most is within whatever the opening took:
    // a small input is not held to a multiple of a few milliseconds.
    const double ratio = o.diff->seconds / *o.open_s;
    const bool within = o.diff->seconds <= 5.0 * std::max(*o.open_s, 1.0);
    if (within) ++tally.within;
    std::printf("diff %9.1f ms  diff / open %7.2fx (target <= 5x, 1 s floor)%s  ops %llu\n", o.diff->seconds * 1e3,
                ratio, within ? "" : " OVER", static_cast<unsigned long long>(o.diff->ops));
  }
  std::fflush(stdout);
}

// A case under a short time-out: it must end within the time-out and a second, marked incomplete
// when the time-out cut it short (a diff that ends sooner is complete and as good).
void print_deadline_outcome(const Outcome& o, std::uint32_t timeout_secs, Tally& tally) {
  ++tally.total;
  if (!o.open_s) {
    std::printf("  the case failed before its diff\n");
    return;
  }
  const double limit = timeout_secs + 1.0;
  if (!o.diff && o.killed_after_s > 0) {
    std::printf("diff TIMED OUT (its %u s time-out did not stop it; killed after %.0f s)\n", timeout_secs,
                o.killed_after_s);
  } else if (!o.diff) {
    std::printf("diff failed (the child ended without a result)\n");
  } else {
    const bool within = o.diff->seconds <= limit;
    tally.within += within;
    std::printf("diff ended after %6.2f s (target <= %.1f)%s, %s\n", o.diff->seconds, limit, within ? "" : " OVER",
                o.diff->timed_out ? "cut short and marked incomplete" : "complete before its time-out");
  }
  std::fflush(stdout);
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--small") {
      opt.row_divisor = 10;
    } else if (arg == "--crafted") {
      opt.crafted_only = true;
    } else if ((arg == "--timeout" || arg == "--runs") && i + 1 < argc) {
      const auto v = parse_u32(argv[++i]);
      if (!v || *v == 0) return std::nullopt;
      if (arg == "--timeout")
        opt.timeout_secs = *v;
      else
        opt.runs = static_cast<int>(std::min<std::uint32_t>(*v, 100));
    } else {
      return std::nullopt;
    }
  }
  return opt;
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = parse_options(argc, argv);
  if (!parsed) {
    std::fprintf(stderr, "usage: bench_adversarial [--small] [--crafted] [--timeout SECONDS] [--runs N]\n");
    return 2;
  }
  const Options opt = *parsed;
  const auto scaled = [&](std::uint32_t rows, std::uint32_t cols) { return Size{rows / opt.row_divisor, cols}; };
  const Size sizes[] = {scaled(200, 250), scaled(400, 250), scaled(1000, 100)};
  const Size growth_small = scaled(40, 250);
  const Size growth_large = sizes[1];

  std::printf(
      "bench_adversarial: WorkbookPackage::diff against opening both packages; time-out %u s; best of %d run(s) "
      "(one when a run takes over %.0f s)%s\n",
      opt.timeout_secs, opt.runs, kSingleRunAbove, opt.row_divisor > 1 ? "; --small: rows / 10" : "");

  // Crafted cases, under the balanced preset: first under the time-out of the run, then under 1 s.
  struct Crafted {
    std::string name;
    std::function<SheetPair()> sheets;
  };
  const std::uint32_t base_rows = kCollidingBaseRows / opt.row_divisor;
  const std::uint32_t added_rows = kCollidingAddedRows / opt.row_divisor;
  std::vector<Crafted> crafted;
  for (const std::uint32_t rows : {50'000u / opt.row_divisor, 100'000u / opt.row_divisor})
    for (const bool appended : {false, true})
      crafted.push_back({"swapped pairs, " + std::to_string(rows) + " x 5" + (appended ? ", a row appended" : ""),
                         [=] { return swapped_pairs(rows, appended); }});
  const std::uint32_t swapped_rows = 200'000u / opt.row_divisor;
  crafted.push_back({"rows swapped in pairs, " + std::to_string(swapped_rows) + " x 2",
                     [=] { return rows_swapped_in_pairs(swapped_rows); }});
  for (const bool chosen : {true, false})
    crafted.push_back({std::to_string(added_rows) + " rows appended, " + (chosen ? "colliding" : "random") + " numbers",
                       [=] { return colliding_rows(base_rows, added_rows, chosen); }});
  const std::uint32_t long_rows = 200'000u / opt.row_divisor, keyed_rows = 80'000u / opt.row_divisor;
  crafted.push_back({"two kinds, 40 blocks moved, " + std::to_string(long_rows) + " x 2",
                     [=] { return two_kinds_blocks_moved(long_rows); }});
  crafted.push_back({"alike, one in one out per 100, " + std::to_string(long_rows) + " x 2",
                     [=] { return alike_rows_in_and_out(long_rows); }});
  crafted.push_back({"alike, every third edited, " + std::to_string(long_rows) + " x 2",
                     [=] { return alike_rows_every_third_edited(long_rows); }});
  crafted.push_back({"keyed, B edited, a row in, " + std::to_string(keyed_rows) + " x 2",
                     [=] { return keyed_rows_edited(keyed_rows); }});
  crafted.push_back({"keyed, B edited, a row in, " + std::to_string(long_rows) + " x 2",
                     [=] { return keyed_rows_edited(long_rows); }});
  crafted.push_back({"large and small block cut, 400 x 120", [] { return large_and_small_block_cut(400); }});
  crafted.push_back({"block of runs of one offset, " + std::to_string(long_rows * 17 / 10) + " x 2",
                     [=] { return runs_of_one_offset(long_rows); }});
  const std::uint32_t gap_rows = 100'000u / opt.row_divisor;
  crafted.push_back({"16 rows of 2048 against " + std::to_string(gap_rows) + " of 1",
                     [=] { return lopsided_gap(gap_rows); }});
  crafted.push_back({"records beside a shifted table, " + std::to_string(gap_rows) + " x 6",
                     [=] { return records_beside_a_shifted_table(gap_rows); }});
  crafted.push_back({"1,000 columns against 9,000, 20 rows", [] { return wide_column_gap(); }});
  crafted.push_back({"three values, column C drawn again, " + std::to_string(long_rows) + " x 5",
                     [=] { return three_values_retyped(long_rows); }});
  for (const auto& [rows, every] : {std::pair{20'000u, 10u}, std::pair{100'000u, 100u}, std::pair{150'000u, 10u}})
    crafted.push_back({"codes, a row in after every " + std::to_string(every) + ", " +
                           std::to_string(rows / opt.row_divisor) + " x 6",
                       [=] { return codes_with_rows_inserted(rows / opt.row_divisor, every); }});
  const std::uint32_t retyped_cols = 16'000u / opt.row_divisor;
  crafted.push_back({"columns re-typed around a moved key, 64 x " + std::to_string(retyped_cols + 9),
                     [=] { return columns_retyped_around_a_moved_key(retyped_cols); }});
  for (const std::uint32_t cols : {4'096u / opt.row_divisor, 8'192u / opt.row_divisor})
    crafted.push_back({std::to_string(cols) + " sparse columns losing a cell, " + std::to_string(16 * cols) + " tall",
                       [=] { return sparse_columns_losing_a_cell(cols, 16 * cols); }});
  crafted.push_back({std::to_string(8'192u / opt.row_divisor) + " sparse columns around a moved key", [=] {
                       return sparse_columns_around_a_moved_key(8'192u / opt.row_divisor, 131'072u / opt.row_divisor);
                     }});
  crafted.push_back({"first row moved to the end, " + std::to_string(long_rows) + " x 5",
                     [=] { return first_row_moved_to_the_end(long_rows); }});
  const std::uint32_t pasted_rows = 4'000u / opt.row_divisor;
  crafted.push_back({std::to_string(pasted_rows / 2) + " blocks pasted below a table of " + std::to_string(pasted_rows),
                     [=] { return blocks_pasted_below_the_table(pasted_rows); }});
  const std::uint32_t narrow_cols = 4'000u / opt.row_divisor;
  crafted.push_back({"narrow blocks side by side, 64 x " + std::to_string(narrow_cols),
                     [=] { return narrow_blocks_side_by_side(narrow_cols); }});
  crafted.push_back({"rows moved beside a shifted side table, " + std::to_string(gap_rows) + " x 7",
                     [=] { return rows_moved_beside_a_shifted_side_table(gap_rows); }});
  crafted.push_back({"ids shifted over a list, rows moved, " + std::to_string(gap_rows) + " x 4",
                     [=] { return ids_shifted_over_a_list_with_rows_moved(gap_rows); }});
  const std::uint32_t renamed_sheets = 5'000u / opt.row_divisor;
  crafted.push_back({std::to_string(renamed_sheets) + " sheets of 2 x 2, all renamed",
                     [=] { return many_sheets_renamed(renamed_sheets); }});
  // Shapes that load the readings of a sheet's structure.
  crafted.push_back({"side table far right, " + std::to_string(gap_rows) + " x 46",
                     [=] { return side_table_far_right(gap_rows); }});
  const std::uint32_t sink_rows = 150'000u / opt.row_divisor;
  crafted.push_back({"readings' sink cut to a third, " + std::to_string(sink_rows) + " x 16",
                     [=] { return readings_sink_cut_short(sink_rows); }});
  crafted.push_back({"side by side tables, rows moved, " + std::to_string(10'000u / opt.row_divisor) + " x 24",
                     [=] { return side_by_side_tables(10'000u / opt.row_divisor, true); }});
  for (const std::uint32_t rows : {20'000u / opt.row_divisor, 40'000u / opt.row_divisor})
    crafted.push_back({"side by side tables shifted, " + std::to_string(rows) + " x 24",
                       [=] { return side_by_side_tables(rows, false); }});
  crafted.push_back({"100 sheets of side by side tables, 250 x 24", [] { return tables_on_many_sheets(250); }});
  crafted.push_back({"100 sheets of a list all edited, 1000 x 1", [] { return all_edited_on_many_sheets(1000, 1); }});
  crafted.push_back({"100 sheets of amounts all edited, 1000 x 2", [] { return all_edited_on_many_sheets(1000, 2); }});
  Tally crafted_tally, deadline_tally;
  std::printf("crafted cases, balanced preset:\n");
  for (const Crafted& c : crafted) {
    std::printf("%-46s ", c.name.c_str());
    std::fflush(stdout);
    print_outcome(run_in_child({c.sheets, Preset::Balanced, opt.timeout_secs}, opt), opt.timeout_secs, crafted_tally);
  }
  constexpr std::uint32_t kShortTimeout = 1;
  std::printf("the same under a %u s time-out:\n", kShortTimeout);
  for (const Crafted& c : crafted) {
    std::printf("%-46s ", c.name.c_str());
    std::fflush(stdout);
    print_deadline_outcome(run_in_child({c.sheets, Preset::Balanced, kShortTimeout}, opt), kShortTimeout,
                           deadline_tally);
  }
  std::printf("crafted cases within target: %d of %d; within their time-out and a second: %d of %d\n",
              crafted_tally.within, crafted_tally.total, deadline_tally.within, deadline_tally.total);
  if (opt.crafted_only) return 0;

  std::printf("in-place change patterns:\n");
  const auto run_and_print = [&](Pattern pattern, Size size, Preset preset, Tally& tally) {
    std::printf("%-20s %4u x %-3u %-13s %-4s ", pattern_name(pattern), size.rows, size.cols, preset_name(preset),
                move_search_runs(preset, size) ? "move" : "");
    std::fflush(stdout);
    Outcome o = run_in_child({[=] { return sheet_pair(pattern, size); }, preset, opt.timeout_secs}, opt);
    print_outcome(o, opt.timeout_secs, tally);
    return o;
  };
  std::printf("(\"move\": the sheet is within the preset's move search limits)\n");
  Tally tally;
  std::optional<Outcome> checkerboard_large[std::size(kPresets)];
  for (const Pattern pattern : kPatterns) {
    for (const Size size : sizes) {
      for (const Preset preset : kPresets) {
        Outcome o = run_and_print(pattern, size, preset, tally);
        if (pattern == Pattern::Checkerboard && size.rows == growth_large.rows && size.cols == growth_large.cols)
          checkerboard_large[static_cast<std::size_t>(preset)] = std::move(o);
      }
    }
  }
  std::printf("within target: %d of %d cases\n", tally.within, tally.total);

  // Growth: ten times the rows, so ten times the bands of a checkerboard.
  std::printf("checkerboard growth, %llu to %llu cells:\n", static_cast<unsigned long long>(growth_small.cells()),
              static_cast<unsigned long long>(growth_large.cells()));
  const auto per_cell = [](const std::optional<Outcome>& o, Size s) -> std::optional<double> {
    if (!o || !o->diff || o->diff->timed_out) return std::nullopt;
    return o->diff->seconds / static_cast<double>(s.cells());
  };
  for (const Preset preset : kPresets) {
    Tally ignored;
    const std::optional<Outcome> small = run_and_print(Pattern::Checkerboard, growth_small, preset, ignored);
    const auto small_cost = per_cell(small, growth_small);
    const auto large_cost = per_cell(checkerboard_large[static_cast<std::size_t>(preset)], growth_large);
    std::printf("  %s: time per cell ", preset_name(preset));
    if (small_cost)
      std::printf("%.3f us", *small_cost * 1e6);
    else
      std::printf("TIMED OUT");
    std::printf(" at %llu cells, ", static_cast<unsigned long long>(growth_small.cells()));
    if (large_cost)
      std::printf("%.3f us", *large_cost * 1e6);
    else
      std::printf("TIMED OUT");
    std::printf(" at %llu cells", static_cast<unsigned long long>(growth_large.cells()));
    if (small_cost && large_cost) std::printf("; ratio %.2f (linear: about 1)", *large_cost / *small_cost);
    if (move_search_runs(preset, growth_small) != move_search_runs(preset, growth_large))
      std::printf(" (the move search runs at one size only)");
    std::printf("\n");
  }
  return 0;
}
