#include "core/src/workbook.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include "core/src/support/memory.hpp"

namespace quorvane {

namespace {

constexpr std::uint64_t kCanonicalNan = 0x7FF8000000000000ULL;

// The powers of ten that a double holds exactly: a product or quotient by one of them is a
// single correctly rounded operation.
constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::int32_t kMaxExactPow10 = 22;

// The powers of ten from 1e-9 to 1e38, rounded: each one's magnitude bounds its decade.
constexpr std::int32_t kLowestDecade = -9;
constexpr double kDecadeStart[] = {1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0,  1e1,  1e2,
                                   1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14,
                                   1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26,
                                   1e27, 1e28, 1e29, 1e30, 1e31, 1e32, 1e33, 1e34, 1e35, 1e36, 1e37, 1e38};
constexpr std::int32_t kHighestDecade = kLowestDecade + static_cast<std::int32_t>(std::size(kDecadeStart)) - 1;

// floor(log10(ax)) for a positive finite ax, without the logarithm: the binary exponent gives
// it or one less, and one comparison settles which. The answer may be one off right at a power
// of ten that no double holds; the caller's scaled value tells. Outside the table it is only
// known to lie outside, which is all the caller needs.
std::int32_t decade_of(double ax) {
  const auto binary = static_cast<std::int32_t>((std::bit_cast<std::uint64_t>(ax) >> 52) & 0x7FF) - 1023;
  // floor(binary * log10(2)) for |binary| < 1024, exactly.
  const std::int32_t low = (binary * 78913) >> 18;
  if (low < kLowestDecade || low >= kHighestDecade) return low;
  return low + (ax >= kDecadeStart[low + 1 - kLowestDecade] ? 1 : 0);
}

// x * 10^p in one rounding (|p| <= 22).
double scaled(double x, std::int32_t p) { return p >= 0 ? x * kExactPow10[p] : x / kExactPow10[-p]; }

// The sign of x * 10^p - t, exactly: the error of one product or quotient is itself a double,
// which a fused multiply-add yields without rounding.
double scaling_error(double x, std::int32_t p, double t) {
  return p >= 0 ? std::fma(x, kExactPow10[p], -t) : std::fma(-t, kExactPow10[-p], x);
}

// The exact road for magnitudes whose scale is no exact double: the correctly rounded
// 15-digit decimal, read back as the double nearest to it.
std::uint64_t rounded_through_decimal(double x) {
  char text[32];
  const auto printed = std::to_chars(text, text + sizeof text, x, std::chars_format::scientific, 14);
  double r = 0;
  const auto read = std::from_chars(text, printed.ptr, r, std::chars_format::scientific);
  // The largest doubles round to a decimal past them: they stay the largest, all one number.
  if (read.ec == std::errc::result_out_of_range && std::fabs(x) > 1.0)
    return std::bit_cast<std::uint64_t>(std::copysign(std::numeric_limits<double>::max(), x));
  if (printed.ec != std::errc() || read.ec != std::errc() || r == 0.0) return std::bit_cast<std::uint64_t>(x);
  return std::bit_cast<std::uint64_t>(r);
}

}  // namespace

std::uint64_t canonical_number_bits(double x) {
  if (std::isnan(x)) return kCanonicalNan;
  if (x == 0.0) return 0;
  if (std::isinf(x)) return std::bit_cast<std::uint64_t>(x);
  // Whole numbers below 1e14 have at most 14 digits: the rounding keeps them as they are.
  // Skipping the rest spares the most common cells.
  if (std::fabs(x) < 1e14 && x == std::trunc(x)) return std::bit_cast<std::uint64_t>(x);
  // The 15 digits as a whole number t = x * 10^p in [1e14, 1e15). The decade may be one off
  // right at a power of ten; the scaled value tells, and one step puts it right.
  std::int32_t p = 14 - decade_of(std::fabs(x));
  double t = 0;
  bool exact_scale = p >= -kMaxExactPow10 && p <= kMaxExactPow10;
  if (exact_scale) {
    t = scaled(x, p);
    const std::int32_t step = std::fabs(t) >= 1e15 ? -1 : std::fabs(t) < 1e14 ? 1 : 0;
    if (step != 0) {
      p += step;
      exact_scale = p >= -kMaxExactPow10 && p <= kMaxExactPow10;
      if (exact_scale) t = scaled(x, p);
    }
  }
  if (exact_scale) {
    // t is off the exact x * 10^p by at most half a unit in its last place (a unit is at most
    // 1/8 here), and both t and the half-way points are multiples of that unit: unless t sits on a half,
    // the exact value lies on t's side of it, and adding the half rounds exactly. On a half, the
    // exact error decides; a true half goes away from zero.
    double digits = std::trunc(t + std::copysign(0.5, t));
    if (std::fabs(t - std::trunc(t)) == 0.5) {
      const double error = scaling_error(x, p, t);
      if (error != 0.0 && std::signbit(error) != std::signbit(t)) digits = std::trunc(t);
    }
    // digits and 10^|p| are exact, so one operation gives the double nearest to the decimal.
    return std::bit_cast<std::uint64_t>(p >= 0 ? digits / kExactPow10[p] : digits * kExactPow10[-p]);
  }
  return rounded_through_decimal(x);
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

GridStorage GridStorage::dense(std::uint32_t nrows, std::uint32_t ncols) {
  GridStorage s;
  Dense d;
  memory::resize_fresh(d.cells, static_cast<std::size_t>(nrows) * ncols);
  d.ncols = ncols;
  s.rep_ = std::move(d);
  return s;
}

const Cell* GridStorage::sparse_get(std::uint32_t row, std::uint32_t col) const {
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

bool Grid::cells_equal(const Grid& a, const Grid& b, const Deadline* deadline) {
  const auto& sa = a.storage;
  const auto& sb = b.storage;
  if (sa.is_sparse() != sb.is_sparse()) return false;
  if (sa.is_dense()) {
    const auto& da = sa.dense();
    const auto& db = sb.dense();
    if (da.ncols != db.ncols || da.cells.size() != db.cells.size()) return false;
    for (std::size_t from = 0; from < da.cells.size(); from += kCellsPerPoll) {
      if (passed(deadline)) return false;
      const std::size_t to = std::min(da.cells.size(), from + kCellsPerPoll);
      for (std::size_t i = from; i < to; ++i)
        if (!(da.cells[i] == db.cells[i])) return false;
    }
    return da.non_empty == db.non_empty;
  }
  DeadlinePoll poll(deadline, kCellsPerPoll);
  const auto& ma = sa.sparse().cells;
  const auto& mb = sb.sparse().cells;
  if (ma.size() != mb.size()) return false;
  for (const auto& [key, c] : ma) {
    auto it = mb.find(key);
    if (it == mb.end() || !(it->second == c) || poll.tick()) return false;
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
