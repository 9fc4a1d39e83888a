#include "core/src/engine/line_match.hpp"

#include <algorithm>
#include <bit>

#include "core/src/engine/axis_pairing.hpp"

namespace quorvane::engine::line_match {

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
        s.alike += cells_alike(a[i].cell, b[j].cell);
      }
      ++i;
      ++j;
    }
  }
  return s;
}

bool same_line_edited(const Likeness& s, Place place) {
  if (place == Place::Kept) return s.equal >= 1 && 2 * (std::uint64_t{s.equal} + s.alike) >= s.smaller;
  return s.equal >= 2 && 2 * std::uint64_t{s.equal} >= s.larger;
}

bool cells_alike(const Cell* a, const Cell* b) {
  if (a == nullptr || b == nullptr) return false;
  if (*a == *b || (a->has_formula() && b->has_formula())) return true;
  // A formula pasted over by its value, or a value turned into a formula giving it.
  const std::optional<CellValue> va = a->value(), vb = b->value();
  return a->has_formula() != b->has_formula() && va && vb && *va == *vb;
}

std::uint64_t content_hash(const Cell& cell) {
  std::uint64_t v = 0x51af5c3d7b0a61e5ull, f = 0;
  if (const std::optional<CellValue> value = cell.value()) {
    switch (value->kind()) {
      case CellValue::Kind::Number: v = std::bit_cast<std::uint64_t>(value->as_number()); break;
      case CellValue::Kind::Text:
      case CellValue::Kind::Error: v = value->as_id(); break;
      case CellValue::Kind::Bool: v = value->as_bool() ? 1 : 0; break;
      case CellValue::Kind::Blank: v = 0; break;
    }
    v ^= std::uint64_t{static_cast<std::uint8_t>(value->kind())} << 56;
  }
  if (cell.has_formula()) {
    const std::optional<std::uint32_t> form = cell.formula_form();
    f = form ? (std::uint64_t{1} << 32 | *form) : (std::uint64_t{2} << 32 | *cell.formula());
  }
  std::uint64_t h = (v ^ 0x9e3779b97f4a7c15ull) * 0xbf58476d1ce4e5b9ull;
  h = (h ^ (h >> 31) ^ f) * 0x94d049bb133111ebull;
  return h ^ (h >> 29);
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
