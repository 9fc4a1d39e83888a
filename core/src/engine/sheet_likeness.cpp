#include "core/src/engine/sheet_likeness.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <span>
#include <utility>

#include "core/src/cell_hash.hpp"
#include "core/src/support/memory.hpp"

namespace quorvane::engine::sheet_likeness {

namespace {

// A line's key from the sum of its cells' hashes and their number: the sum makes it blind to
// positions; the avalanche spreads it evenly, which the sampling by top bits relies on.
std::uint64_t line_key(std::uint64_t sum, std::uint32_t cells) {
  return cell_hash::avalanche(sum ^ (std::uint64_t{cells} * 0x9E3779B97F4A7C15ull));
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

// The lowest level from `level` up that keeps at most kMaxKeys keys, and the keys it keeps.
Axis sampled(std::vector<LineCount> lines, unsigned level = 0) {
  std::array<std::size_t, 65> with_zeros{};  // keys by their count of leading zero bits
  for (const LineCount& line : lines) ++with_zeros[std::countl_zero(line.key)];
  Axis axis;
  axis.level = level;
  std::size_t kept = lines.size();
  while (kept > kMaxKeys && axis.level < 64) kept -= with_zeros[axis.level++];
  std::erase_if(lines, [&](const LineCount& line) { return !kept_at(line.key, axis.level); });
  axis.lines = std::move(lines);
  return axis;
}

// The cells whose words stand alone in their run of equal hash halves, from words in runs.
std::vector<bool> mark_alone(std::span<const std::uint64_t> words) {
  std::vector<bool> alone(words.size());
  for (std::size_t i = 0; i < words.size();) {
    std::size_t j = i + 1;
    while (j < words.size() && words[j] >> 32 == words[i] >> 32) ++j;
    if (j == i + 1) alone[words[i] & 0xFFFFFFFFu] = true;
    i = j;
  }
  return alone;
}

// Which cells, in the grid's order of visit, hold a value that no other cell holds, from each
// cell's word (the top half of its hash, then its visit index; consumed). The words are sorted by
// their hash halves with an LSD radix sort, linear whatever values a file gives them, and equal
// halves lie together: no look-up per cell, which would miss the cache on every one. Two values
// whose halves collide (about one in 2^32 per other value) count as repeated: a witness lost.
std::vector<bool> held_alone(std::vector<std::uint64_t> words) {
  if (words.size() < 4096) {
    std::sort(words.begin(), words.end());  // by hash half, then index
    return mark_alone(words);
  }
  constexpr unsigned kDigitBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
  std::vector<std::uint64_t> scratch;
  memory::resize_fresh(scratch, words.size());
  std::array<std::size_t, kBuckets> count;
  for (unsigned shift = 32; shift < 64; shift += kDigitBits) {
    count.fill(0);
    for (const std::uint64_t w : words) ++count[(w >> shift) & (kBuckets - 1)];
    std::size_t sum = 0;
    for (std::size_t& n : count) sum += std::exchange(n, sum);
    for (const std::uint64_t w : words) scratch[count[(w >> shift) & (kBuckets - 1)]++] = w;
    words.swap(scratch);
  }
  return mark_alone(words);
}

// A slot for each line (row or column) that holds cells: the line itself while the extent is not
// far beyond the cells, otherwise its rank among the lines held (a sparse sheet with one cell a
// million rows down), so the memory follows the cells either way. Slots keep the lines' order.
class LineSlots {
 public:
  template <class LineOf>
  LineSlots(const Grid& grid, std::uint64_t extent, std::uint64_t cells, LineOf line_of) {
    if (extent <= 4 * cells + 4096) {
      size_ = extent;
      return;
    }
    ranked_ = true;
    held_.reserve(cells);
    grid.for_each_cell([&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
      if (!cell.is_empty()) held_.push_back(line_of(row, col));
    });
    std::sort(held_.begin(), held_.end());
    held_.erase(std::unique(held_.begin(), held_.end()), held_.end());
    size_ = held_.size();
  }
  std::size_t size() const { return size_; }
  std::size_t operator()(std::uint32_t line) const {
    return ranked_ ? static_cast<std::size_t>(std::lower_bound(held_.begin(), held_.end(), line) - held_.begin())
                   : line;
  }

 private:
  bool ranked_ = false;
  std::size_t size_ = 0;
  std::vector<std::uint32_t> held_;  // ascending, when ranked
};

// The columns whose values most often stand alone in the sheet (ties to the left): a key column of
// ids or names, whose cell tells its row when every other cell of it was edited. Two are kept, so
// that a column of such values inserted before the key leaves the key among them.
std::vector<std::size_t> key_columns(std::span<const std::uint64_t> cells, std::span<const std::uint64_t> singles) {
  std::vector<std::size_t> order;
  for (std::size_t c = 0; c < cells.size(); ++c)
    if (singles[c] != 0) order.push_back(c);
  const auto share_above = [&](std::size_t x, std::size_t y) {
    const auto sx = static_cast<unsigned __int128>(singles[x]) * cells[y];
    const auto sy = static_cast<unsigned __int128>(singles[y]) * cells[x];
    return sx != sy ? sx > sy : x < y;
  };
  const std::size_t kept = std::min<std::size_t>(order.size(), kKeyColumns);
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(), share_above);
  order.resize(kept);
  return order;
}

constexpr std::uint64_t kNoAnchor = UINT64_MAX;

// A value beside its row's anchor: the two mixed, so that it meets only the same value in a row of
// the other sheet with the same anchor. Its value is held elsewhere in the sheet, so alone it would
// witness nothing: a column of a few values matches any other such column by chance.
std::uint64_t beside_anchor(std::uint64_t anchor, std::uint64_t hash) {
  return cell_hash::avalanche(anchor ^ std::rotl(hash * 0xD1B54A32D192ED03ull, 29));
}

// The witnesses of cells that stayed (Summary::cells), one set for each key column: a cell edited
// takes its own witness, and an edited key those of its row's repeated values; the other cells of
// the row keep theirs. Only the lowest keys are gathered, as many as keep the sample a few times
// kMaxKeys, so sorting them costs little whatever the sheet's size.
std::vector<Axis> witnesses(const Grid& grid, std::vector<std::uint64_t> words, std::uint64_t row_extent,
                            std::uint64_t col_extent) {
  const std::uint64_t cells = words.size();
  const std::vector<bool> alone = held_alone(std::move(words));
  const LineSlots row_slot(grid, row_extent, cells, [](std::uint32_t row, std::uint32_t) { return row; });
  const LineSlots col_slot(grid, col_extent, cells, [](std::uint32_t, std::uint32_t col) { return col; });

  std::vector<std::uint64_t> col_cells(col_slot.size()), col_singles(col_slot.size());
  std::size_t visit = 0;
  grid.for_each_cell([&](std::uint32_t, std::uint32_t col, const Cell& cell) {
    if (cell.is_empty()) return;
    ++col_cells[col_slot(col)];
    col_singles[col_slot(col)] += alone[visit++];
  });
  const std::vector<std::size_t> keys = key_columns(col_cells, col_singles);

  // Each row's anchor for each key column: the row's value there, when no other cell holds it.
  std::vector<std::uint64_t> anchors(keys.size() * row_slot.size(), kNoAnchor);
  visit = 0;
  grid.for_each_cell([&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
    if (cell.is_empty()) return;
    const std::size_t c = col_slot(col);
    if (alone[visit++])
      for (std::size_t k = 0; k < keys.size(); ++k)
        if (keys[k] == c) anchors[k * row_slot.size() + row_slot(row)] = cell_hash::content_hash(cell);
  });

  const unsigned start_level = static_cast<unsigned>(std::bit_width((cells - 1) / (4 * kMaxKeys)));
  std::vector<std::vector<std::uint64_t>> gathered(std::max<std::size_t>(keys.size(), 1));
  visit = 0;
  grid.for_each_cell([&](std::uint32_t row, std::uint32_t, const Cell& cell) {
    if (cell.is_empty()) return;
    const std::uint64_t hash = cell_hash::content_hash(cell);
    const bool single = alone[visit++];
    for (std::size_t k = 0; k < gathered.size(); ++k) {
      const std::uint64_t anchor = k < keys.size() ? anchors[k * row_slot.size() + row_slot(row)] : kNoAnchor;
      if (!single && anchor == kNoAnchor) continue;  // a repeated value in a row without a key witnesses nothing
      const std::uint64_t key = single ? hash : beside_anchor(anchor, hash);
      if (kept_at(key, start_level)) gathered[k].push_back(key);
    }
  });
  std::vector<Axis> out;
  for (std::vector<std::uint64_t>& keys_of_set : gathered) {
    std::sort(keys_of_set.begin(), keys_of_set.end());
    keys_of_set.erase(std::unique(keys_of_set.begin(), keys_of_set.end()), keys_of_set.end());
    std::vector<LineCount> lines(keys_of_set.size());
    for (std::size_t i = 0; i < keys_of_set.size(); ++i) lines[i] = {keys_of_set[i], 1};
    Axis axis = sampled(std::move(lines), start_level);
    // Keys that witness alike (every value of the sheet held once, say) are compared once.
    if (out.empty() || axis.level != out.front().level || axis.lines.size() != out.front().lines.size() ||
        !std::ranges::equal(axis.lines, out.front().lines,
                            [](const LineCount& x, const LineCount& y) { return x.key == y.key; }))
      out.push_back(std::move(axis));
  }
  return out;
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

// Witnesses are counted against every cell, those without a witness too (a value repeated in a
// row without a key cannot show that it stayed); a sample stands for 2^level times its keys.
// Either sheet's rows may be keyed by either of its key columns: the best pairing of them counts.
Likeness stayed(const Summary& a, const Summary& b) {
  const std::uint64_t most = std::min(a.cell_count, b.cell_count);
  Likeness best{0, std::max(a.cell_count, b.cell_count)};
  for (const Axis& x : a.cells)
    for (const Axis& y : b.cells) {
      const std::uint64_t sampled_common = share(x, y).common;
      const unsigned level = std::max(x.level, y.level);
      best.common =
          std::max(best.common, level >= 64 || sampled_common > (most >> level) ? most : sampled_common << level);
    }
  return best;
}

}  // namespace

Summary summarize(const Grid& grid) {
  const std::uint64_t cells = grid.cell_count();
  LineSums rows(grid.nrows, cells), cols(grid.ncols, cells);
  // A sheet of 2^32 cells or more (beyond any memory) is not witnessed cell by cell.
  const bool witnessed = cells <= 0xFFFFFFFFu;
  std::vector<std::uint64_t> words;
  if (witnessed) {
    words.reserve(cells);
    memory::advise_huge_pages(words.data(), cells * sizeof(std::uint64_t));
  }
  std::uint64_t held = 0, row_extent = 0, col_extent = 0;
  grid.for_each_cell([&](std::uint32_t row, std::uint32_t col, const Cell& cell) {
    if (cell.is_empty()) return;
    const std::uint64_t hash = cell_hash::content_hash(cell);
    rows.add(row, hash);
    cols.add(col, hash);
    if (witnessed) words.push_back((hash & ~std::uint64_t{0xFFFFFFFFu}) | held);
    ++held;
    row_extent = std::max<std::uint64_t>(row_extent, std::uint64_t{row} + 1);
    col_extent = std::max<std::uint64_t>(col_extent, std::uint64_t{col} + 1);
  });
  Summary summary{sampled(rows.counts()), sampled(cols.counts()), {}, held};
  if (witnessed && held != 0) summary.cells = witnesses(grid, std::move(words), row_extent, col_extent);
  return summary;
}

Likeness likeness(const Summary& a, const Summary& b) {
  Likeness best;
  for (const Likeness& l : {share(a.rows, b.rows), share(a.cols, b.cols), stayed(a, b)})
    if (best.total == 0 || (l.total != 0 && best < l)) best = l;
  return best;
}

}  // namespace quorvane::engine::sheet_likeness
