#include "core/src/engine/line_match.hpp"

#include <algorithm>

#include "core/src/cell_hash.hpp"
#include "core/src/engine/axis_pairing.hpp"

namespace quorvane::engine::line_match {

namespace {

// cells_alike of two cells known to differ: rows compare most of their cells so, values that
// differ without formulas settled by two bits.
bool unequal_cells_alike(const Cell& a, const Cell& b) {
  if (a.has_formula() == b.has_formula()) return a.has_formula();
  // A formula pasted over by its value, or a value turned into a formula giving it.
  const std::optional<CellValue> va = a.value(), vb = b.value();
  return va && vb && *va == *vb;
}

}  // namespace

Likeness compare_rows(std::span<const RowCell> a, std::span<const RowCell> b) {
  Likeness s;
  s.smaller = static_cast<std::uint32_t>(std::min(a.size(), b.size()));
  s.larger = static_cast<std::uint32_t>(std::max(a.size(), b.size()));
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].col < b[j].col) {
      ++i;
    } else if (b[j].col < a[i].col) {
      ++j;
    } else {
      if (*a[i].cell == *b[j].cell) {
        ++s.equal;
      } else {
        s.alike += unequal_cells_alike(*a[i].cell, *b[j].cell);
      }
      ++i;
      ++j;
    }
  }
  return s;
}

bool same_line_edited(const Likeness& s, Place place) {
  // In its place, a row whose every cell is alike with the other's (a totals row whose sums all
  // grew) is that row, though no cell stayed equal.
  if (place == Place::Kept)
    return (s.equal >= 1 && 2 * (std::uint64_t{s.equal} + s.alike) >= s.smaller) ||
           (s.smaller > 0 && s.alike == s.larger);
  return s.equal >= 2 && 2 * std::uint64_t{s.equal} >= s.larger;
}

bool cells_alike(const Cell* a, const Cell* b) {
  if (a == nullptr || b == nullptr) return false;
  return *a == *b || unequal_cells_alike(*a, *b);
}

std::uint64_t content_hash(const Cell& cell) {
  std::uint8_t bytes[cell_hash::kMaxEncodedCell];
  return XXH3_64bits(bytes, cell_hash::encode_cell(cell, bytes));
}

void paired_cells(RowView row, std::span<const std::uint32_t> to_new, std::vector<RowCell>& out) {
  out.clear();
  bool sorted = true;
  for (const RowCell& c : row) {
    const std::uint32_t col = to_new[c.col];
    if (col == axis_pairing::kUnpaired) continue;
    sorted = sorted && (out.empty() || out.back().col < col);
    out.push_back({col, c.cell});
  }
  if (!sorted) std::sort(out.begin(), out.end(), [](const RowCell& x, const RowCell& y) { return x.col < y.col; });
}

}  // namespace quorvane::engine::line_match
