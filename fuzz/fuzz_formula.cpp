// Feeds arbitrary bytes to the formula parser and, when a tree comes back, through every pass
// over it, checking the invariants the classification relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/src/formula.hpp"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = formula::parse_formula(text);
  if (!parsed) {
    if (parsed.error().position > text.size()) std::abort();
    return 0;
  }
  FormulaExpr& expr = *parsed;
  (void)expr.debug_text();
  // Parsed numbers are never NaN, so every tree equals its own copy.
  if (!FormulaExpr::eq(expr, expr.clone())) std::abort();

  FormulaExpr canonical = expr.clone();
  formula::canonicalize_formula(canonical);
  FormulaExpr twice = canonical.clone();
  formula::canonicalize_formula(twice);
  if (!FormulaExpr::eq(canonical, twice)) std::abort();
  if (canonical.debug_text() != twice.debug_text()) std::abort();

  const std::int32_t dr = size > 0 ? static_cast<std::int8_t>(data[0]) : 0;
  const std::int32_t dc = size > 1 ? static_cast<std::int8_t>(data[size - 1]) : 0;
  const FormulaExpr shifted = formula::shift_formula(expr, dr, dc);
  if (!formula::formulas_equivalent_modulo_shift(expr, shifted, dr, dc)) std::abort();
  (void)formula::formulas_equivalent_modulo_shift(shifted, expr, dr, dc);
  return 0;
}
