#include "core/src/workbook.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <memory>

#include "core/src/support/memory.hpp"

namespace quorvane {

namespace {

constexpr std::uint64_t kCanonicalNan = 0x7FF8000000000000ULL;

// 10^p by binary exponentiation on doubles, exactly as equality has always rounded.
double power_of_ten(std::int32_t p) {
  std::uint64_t n = p < 0 ? -static_cast<std::int64_t>(p) : p;
  double q = 10.0;
  double t = (n & 1) ? q : 1.0;
  while (n >= 2) {
    q = q * q;
    n /= 2;
    if (n & 1) t = t * q;
  }
  return p >= 0 ? t : 1.0 / t;
}

std::int32_t saturating_floor_log10(double ax) {
  const double e = std::floor(std::log10(ax));
  if (!(e > static_cast<double>(INT32_MIN))) return INT32_MIN;
  if (e >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<std::int32_t>(e);
}

}  // namespace

std::uint64_t canonical_number_bits(double x) {
  if (std::isnan(x)) return kCanonicalNan;
  if (x == 0.0) return 0;
  if (std::isinf(x)) return std::bit_cast<std::uint64_t>(x);
  // Whole numbers below 1e14 come back unchanged from the rounding: the scale is a power of ten
  // of at least 1 (the logarithm may round up, but not to 15), and every product stays an exact
  // integer below 2^53. Skipping it spares the logarithm on the most common cells. (Just below
  // 1e15 the logarithm can round up to 15 and the rounding then does change the number.)
  if (std::fabs(x) < 1e14 && x == std::trunc(x)) return std::bit_cast<std::uint64_t>(x);
  const std::int32_t e = saturating_floor_log10(std::fabs(x));
  const std::int32_t p = static_cast<std::int32_t>(std::clamp<std::int64_t>(14LL - e, INT32_MIN, INT32_MAX));
  const double s = power_of_ten(p);
  const double t = x * s;
  const double r = std::trunc(t + std::copysign(0.49999999999999994, t)) / s;
  // Below about 1e-294 the scale overflows and the rounding has no finite result; such numbers
  // compare by their exact value instead of all collapsing into one NaN.
  if (!std::isfinite(r)) return std::bit_cast<std::uint64_t>(x);
  return std::bit_cast<std::uint64_t>(r);
}

bool CellValue::eq(const CellValue& a, const CellValue& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::Blank: return true;
    case Kind::Text:
    case Kind::Error:
    case Kind::Bool: return a.bits_ == b.bits_;
    case Kind::Number: {
      if (a.bits_ == b.bits_) return true;
      // Numbers equal after rounding to 15 significant digits lie within about 1e-14 of each
      // other relatively: farther apart they differ without rounding either (the common case of
      // comparing two different numbers). NaNs and infinities fall through to the full rule.
      const double gap = std::fabs(a.number_ - b.number_);
      if (gap > 1e-13 * std::max(std::fabs(a.number_), std::fabs(b.number_))) return false;
      if (std::isnan(a.number_) && std::isnan(b.number_)) return true;
      if (a.number_ == 0.0 && b.number_ == 0.0) return true;
      return canonical_number_bits(a.number_) == canonical_number_bits(b.number_);
    }
  }
  return false;
}

void Cell::set_value(std::optional<CellValue> v) {
  if (!v) {
    set_tag(kNoValue);
    payload_ = 0;
    return;
  }
  set_tag(static_cast<std::uint32_t>(v->kind()));
  switch (v->kind()) {
    case CellValue::Kind::Number: payload_ = std::bit_cast<std::uint64_t>(v->as_number()); break;
    case CellValue::Kind::Text:
    case CellValue::Kind::Error: payload_ = v->as_id(); break;
    case CellValue::Kind::Bool: payload_ = v->as_bool() ? 1 : 0; break;
    case CellValue::Kind::Blank: payload_ = 0; break;
  }
}

bool operator==(const Cell& a, const Cell& b) {
  const std::uint32_t fa = a.meta_ >> Cell::kFormShift, fb = b.meta_ >> Cell::kFormShift;
  if (fa != fb) return false;
  if (fa == Cell::kUnformed && a.formula_ != b.formula_) return false;
  const std::uint32_t tag = a.meta_ & Cell::kTagMask;
  if (tag != (b.meta_ & Cell::kTagMask)) return false;
  if (tag == Cell::kNoValue) return true;
  return CellValue::eq(*a.value(), *b.value());
}

GridStorage GridStorage::dense(std::uint32_t nrows, std::uint32_t ncols) {
  GridStorage s;
  Dense d;
  memory::resize_fresh(d.cells, static_cast<std::size_t>(nrows) * ncols);
  d.ncols = ncols;
  s.rep_ = std::move(d);
  return s;
}

const Cell* GridStorage::get(std::uint32_t row, std::uint32_t col) const {
  if (const auto* d = std::get_if<Dense>(&rep_)) {
    // Past the stride the slot index would land in the next row.
    if (col >= d->ncols) return nullptr;
    const std::uint32_t idx = workbook::slot_index(row, d->ncols, col);
    if (idx >= d->cells.size()) return nullptr;
    const Cell& c = d->cells[idx];
    return c.is_empty() ? nullptr : &c;
  }
  const auto& m = std::get<Sparse>(rep_).cells;
  auto it = m.find(workbook::cell_key(row, col));
  return it == m.end() ? nullptr : &it->second;
}

void GridStorage::insert(std::uint32_t row, std::uint32_t col, const Cell& cell) {
  if (auto* d = std::get_if<Dense>(&rep_)) {
    if (col >= d->ncols) return;
    const std::uint32_t idx = workbook::slot_index(row, d->ncols, col);
    if (idx >= d->cells.size()) return;
    Cell& slot = d->cells[idx];
    const bool was_empty = slot.is_empty();
    slot = cell;
    if (was_empty && !cell.is_empty()) {
      if (d->non_empty != UINT64_MAX) ++d->non_empty;
    } else if (!was_empty && cell.is_empty()) {
      if (d->non_empty != 0) --d->non_empty;
    }
    return;
  }
  auto& m = std::get<Sparse>(rep_).cells;
  const std::uint64_t key = workbook::cell_key(row, col);
  if (cell.is_empty()) {
    m.erase(key);
  } else {
    m.insert_or_assign(key, cell);
  }
}

std::uint64_t GridStorage::cell_count() const {
  if (const auto* d = std::get_if<Dense>(&rep_)) return d->non_empty;
  return std::get<Sparse>(rep_).cells.size();
}

void Grid::insert_cell(std::uint32_t row, std::uint32_t col, const Cell& cell) {
  row_signatures.reset();
  col_signatures.reset();
  storage.insert(row, col, cell);
  if (!storage.is_sparse()) return;
  if (workbook::dense_storage_pays(std::uint64_t{nrows} * ncols, storage.sparse().cells.size())) convert_to_dense();
}

void Grid::convert_to_dense() {
  if (!storage.is_sparse()) return;
  const std::uint32_t area = workbook::slot_index(nrows, ncols, 0);
  GridStorage dense = GridStorage::dense(0, ncols);
  dense.dense().cells.resize(area);
  auto& out = dense.dense();
  for (const auto& [key, c] : storage.sparse().cells) {
    const std::uint32_t idx =
        workbook::slot_index(static_cast<std::uint32_t>(key >> 32), ncols, static_cast<std::uint32_t>(key));
    if (out.ncols == 0 || idx >= out.cells.size()) continue;
    if (out.cells[idx].is_empty() && !c.is_empty()) ++out.non_empty;
    out.cells[idx] = c;
  }
  storage = std::move(dense);
}

bool Grid::cells_equal(const Grid& a, const Grid& b) {
  const auto& sa = a.storage;
  const auto& sb = b.storage;
  if (sa.is_sparse() != sb.is_sparse()) return false;
  if (sa.is_dense()) {
    const auto& da = sa.dense();
    const auto& db = sb.dense();
    if (da.ncols != db.ncols || da.cells.size() != db.cells.size()) return false;
    for (std::size_t i = 0; i < da.cells.size(); ++i) {
      if (!(da.cells[i] == db.cells[i])) return false;
    }
    return da.non_empty == db.non_empty;
  }
  const auto& ma = sa.sparse().cells;
  const auto& mb = sb.sparse().cells;
  if (ma.size() != mb.size()) return false;
  for (const auto& [key, c] : ma) {
    auto it = mb.find(key);
    if (it == mb.end() || !(it->second == c)) return false;
  }
  return true;
}

const char* sheet_kind_name(SheetKind kind) {
  switch (kind) {
    case SheetKind::Worksheet: return "Worksheet";
    case SheetKind::Chart: return "Chart";
    case SheetKind::Macro: return "Macro";
    case SheetKind::Other: return "Other";
  }
  return "Other";
}

}  // namespace quorvane
