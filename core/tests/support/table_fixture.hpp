// Small keyed sheets written as text for the database-mode tests: one string per row, cells
// separated by '|'. A cell reads "" (no cell), "~" (the Blank value), "=..." (a formula without a
// cached value; in a sheet it carries its relative form), "=...→v" (a formula whose cached value
// is what v reads as), "TRUE" or "FALSE", "#..." (an error), a number, or else a text.
#pragma once
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/relative_formula.hpp"
#include "core/src/string_pool.hpp"
#include "core/src/workbook.hpp"

namespace quorvane::testing {

inline Cell cell_of(StringPool& pool, std::string_view text) {
  if (text == "~") return Cell(std::nullopt, CellValue::blank());
  if (text == "TRUE" || text == "FALSE") return Cell(std::nullopt, CellValue::boolean(text == "TRUE"));
  if (text.starts_with("=")) {
    constexpr std::string_view kValue = "→";
    const std::size_t at = text.find(kValue);
    if (at == std::string_view::npos) return Cell(pool.intern(text), std::nullopt);
    return Cell(pool.intern(text.substr(0, at)), cell_of(pool, text.substr(at + kValue.size())).value());
  }
  if (text.starts_with("#")) return Cell(std::nullopt, CellValue::error(pool.intern(text)));
  double x = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
  if (ec == std::errc() && end == text.data() + text.size()) return Cell(std::nullopt, CellValue::number(x));
  return Cell(std::nullopt, CellValue::text(pool.intern(text)));
}

// cell_of standing at (row, col) of the sheet `own_sheet`: a formula there also carries its
// relative form, as read from a file.
inline Cell cell_at(StringPool& pool, std::string_view text, std::uint32_t row, std::uint32_t col,
                    std::string_view own_sheet = "Sheet1") {
  Cell cell = cell_of(pool, text);
  if (const auto f = cell.formula()) {
    std::string scratch;
    cell.set_formula(*f, relative_formula::intern_form(pool, pool.resolve(*f), row, col, scratch, own_sheet),
                     relative_formula::reads_of(pool.resolve(*f)));
  }
  return cell;
}

// A sparse grid as wide as its widest row, unless `ncols` is wider; its formulas stand in the
// sheet "Sheet1", the sheet EngineFixture diffs.
inline Grid sheet_of(StringPool& pool, const std::vector<std::string>& rows, std::uint32_t ncols = 0) {
  std::vector<std::vector<std::string_view>> cells;
  for (const std::string& row : rows) {
    std::vector<std::string_view>& out = cells.emplace_back();
    std::string_view rest = row;
    for (;;) {
      const std::size_t bar = rest.find('|');
      out.push_back(rest.substr(0, bar));
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
    if (row.empty()) out.clear();
    ncols = std::max<std::uint32_t>(ncols, static_cast<std::uint32_t>(out.size()));
  }
  Grid g(static_cast<std::uint32_t>(rows.size()), ncols);
  for (std::uint32_t r = 0; r < cells.size(); ++r)
    for (std::uint32_t c = 0; c < cells[r].size(); ++c)
      if (!cells[r][c].empty()) g.storage.insert(r, c, cell_at(pool, cells[r][c], r, c));
  return g;
}

}  // namespace quorvane::testing
