#include "core/src/engine/sheet_likeness.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "core/src/cell_hash.hpp"

namespace quorvane::engine::sheet_likeness {

namespace {

std::uint64_t avalanche(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 33);
}

// The cell's canonical encoding (value, then formula by its relative form), as the row
// signatures feed it, so a formula copied along with its row keeps its hash. Mixed inline: a
// library hash call per cell would cost more than the rest of the summary.
std::uint64_t cell_hash_of(const Cell& cell) {
  std::uint8_t bytes[24] = {};
  static_assert(sizeof bytes >= cell_hash::kMaxEncodedCell);
  const std::size_t n = cell_hash::encode_cell(cell, bytes);
  std::uint64_t words[3];
  std::memcpy(words, bytes, sizeof words);
  return avalanche(words[0] ^ (words[1] * 0x9FB21C651E98DF25ull) ^ std::rotl(words[2] * 0xD6E8FEB86659FD93ull + n, 32));
}

// A line's key from the sum of its cells' hashes and their number: the sum makes it blind to
// positions; the avalanche spreads it evenly, which the sampling by top bits relies on.
std::uint64_t line_key(std::uint64_t sum, std::uint32_t cells) {
  return avalanche(sum ^ (std::uint64_t{cells} * 0x9E3779B97F4A7C15ull));
}

// The sums of one axis's lines. Slots by line index while the extent is not far beyond the cells;
// otherwise (a sparse sheet with one cell in its last row is a million rows long) the cells are
// gathered and sorted by line, so the memory follows the cells either way.
class LineSums {
 public:
  LineSums(std::uint32_t extent, std::uint64_t cells) {
    if (extent <= 4 * cells + 4096) {
      sum_.assign(extent, 0);
      count_.assign(extent, 0);
    } else {
      gathered_.reserve(cells);
    }
  }

  void add(std::uint32_t line, std::uint64_t hash) {
    if (line < sum_.size()) {
      sum_[line] += hash;
      ++count_[line];
    } else {
      gathered_.emplace_back(line, hash);
    }
  }

  // Each non-empty line's key with its cells, ascending by key, equal keys merged.
  std::vector<LineCount> counts() {
    std::vector<LineCount> out;
    out.reserve(sum_.size() + gathered_.size());
    for (std::size_t line = 0; line < sum_.size(); ++line)
      if (count_[line] != 0) out.push_back({line_key(sum_[line], count_[line]), count_[line]});
    std::sort(gathered_.begin(), gathered_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < gathered_.size();) {
      std::uint64_t sum = 0;
      std::uint32_t n = 0;
      const std::uint32_t line = gathered_[i].first;
      for (; i < gathered_.size() && gathered_[i].first == line; ++i, ++n) sum += gathered_[i].second;
      out.push_back({line_key(sum, n), n});
    }
    std::sort(out.begin(), out.end(), [](const LineCount& a, const LineCount& b) { return a.key < b.key; });
    std::size_t kept = 0;
    for (const LineCount& line : out) {
      if (kept != 0 && out[kept - 1].key == line.key)
        out[kept - 1].cells += line.cells;
      else
        out[kept++] = line;
    }
    out.resize(kept);
    return out;
  }

 private:
  std::vector<std::uint64_t> sum_;
  std::vector<std::uint32_t> count_;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> gathered_;
};

bool kept_at(std::uint64_t key, unsigned level) { return level == 0 || (key >> (64 - level)) == 0; }

// The lowest level that keeps at most kMaxLines keys, and the keys it keeps.
Axis sampled(std::vector<LineCount> lines) {
  std::array<std::size_t, 65> with_zeros{};  // keys by their count of leading zero bits
  for (const LineCount& line : lines) ++with_zeros[std::countl_zero(line.key)];
  Axis axis;
  std::size_t kept = lines.size();
  while (kept > kMaxLines && axis.level < 64) kept -= with_zeros[axis.level++];
  std::erase_if(lines, [&](const LineCount& line) { return !kept_at(line.key, axis.level); });
  axis.lines = std::move(lines);
  return axis;
}

// Both sheets are read at the coarser of their two levels, so a line kept by one is kept by the
// other exactly when that one holds it too.
Likeness share(const Axis& a, const Axis& b) {
  const unsigned level = std::max(a.level, b.level);
  std::uint64_t total_a = 0, total_b = 0, common = 0;
  std::size_t i = 0, j = 0;
  while (i < a.lines.size() || j < b.lines.size()) {
    const bool take_a = j == b.lines.size() || (i < a.lines.size() && a.lines[i].key <= b.lines[j].key);
    const bool take_b = i == a.lines.size() || (j < b.lines.size() && b.lines[j].key <= a.lines[i].key);
    const std::uint64_t key = take_a ? a.lines[i].key : b.lines[j].key;
    const std::uint64_t in_a = take_a ? a.lines[i++].cells : 0;
    const std::uint64_t in_b = take_b ? b.lines[j++].cells : 0;
    if (!kept_at(key, level)) continue;
    total_a += in_a;
    total_b += in_b;
    common += std::min(in_a, in_b);
  }
  return {common, std::max(total_a, total_b)};
}

}  // namespace

Summary summarize(const Grid& grid) {
  const std::uint64_t cells = grid.cell_count();
  LineSums rows(grid.nrows, cells), cols(grid.ncols, cells);
  grid.for_each_cell([&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
    if (cell.is_empty()) return;
    const std::uint64_t hash = cell_hash_of(cell);
    rows.add(row, hash);
    cols.add(col, hash);
  });
  return {sampled(rows.counts()), sampled(cols.counts())};
}

Likeness likeness(const Summary& a, const Summary& b) {
  const Likeness by_rows = share(a.rows, b.rows);
  const Likeness by_cols = share(a.cols, b.cols);
  if (by_rows.total == 0) return by_cols;
  if (by_cols.total == 0) return by_rows;
  return by_rows < by_cols ? by_cols : by_rows;
}

}  // namespace quorvane::engine::sheet_likeness
