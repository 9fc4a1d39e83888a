// The in-memory model of a workbook as read from a package: cells and their values, grids in
// sparse or dense storage, sheets, defined names, charts and VBA modules. Every text is a
// StringId of the comparison's StringPool. Grids change only through Grid::insert_cell, which
// drops cached signatures and may switch sparse storage to dense (never back).
#pragma once
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/src/string_pool.hpp"
#include "core/src/support/deadline.hpp"
#include "core/src/support/seeded_hash.hpp"
#include "core/src/support/u128.hpp"

namespace quorvane {

class CellValue {
 public:
  enum class Kind : std::uint8_t { Blank = 0, Number = 1, Text = 2, Bool = 3, Error = 4 };

  static CellValue blank() { return CellValue(Kind::Blank, 0); }
  static CellValue number(double x) {
    CellValue v(Kind::Number, 0);
    v.number_ = x;
    return v;
  }
  static CellValue text(StringId id) { return CellValue(Kind::Text, id); }
  static CellValue boolean(bool b) { return CellValue(Kind::Bool, b ? 1 : 0); }
  static CellValue error(StringId id) { return CellValue(Kind::Error, id); }

  Kind kind() const { return kind_; }
  bool is_blank() const { return kind_ == Kind::Blank; }
  bool is_number() const { return kind_ == Kind::Number; }
  bool is_text() const { return kind_ == Kind::Text; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_error() const { return kind_ == Kind::Error; }
  double as_number() const { return number_; }
  // The StringId of a Text or Error value.
  StringId as_id() const { return static_cast<StringId>(bits_); }
  bool as_bool() const { return bits_ != 0; }

  // Value equality: numbers agree after rounding to 15 significant digits, texts and errors by id.
  static bool eq(const CellValue& a, const CellValue& b);
  friend bool operator==(const CellValue& a, const CellValue& b) { return eq(a, b); }

 private:
  CellValue(Kind k, std::uint64_t bits) : bits_(bits), kind_(k) {}
  union {
    std::uint64_t bits_;
    double number_;
  };
  Kind kind_;
};

// The rounding of numbers to 15 significant digits that equality and signatures share.
// Returns the bit pattern of the double nearest to x's correctly rounded 15-digit decimal (an
// exact half going away from zero), NaN and zeros folded: two numbers are equal exactly when
// their 15-digit decimals agree. The numbers that round past the largest double become the
// largest double of their sign; infinities keep their own bit pattern.
std::uint64_t canonical_number_bits(double x);

// What a formula's value follows from, as far as its text tells: anything (another sheet, a
// name), its own sheet's cells alone, or its own cell's place (it calls ROW or COLUMN; moved with
// its text, it shows another number).
enum class FormulaReads : std::uint8_t { Anything = 0, OwnSheet = 1, OwnPlace = 3 };

// One grid slot, packed into 16 bytes: an optional formula and an optional value. A formula is
// its text's id and, when the reader knew the cell it stands in, the id of its relative form
// (StringPool::intern_formula_form): what cells compare and hash by, so that a formula that
// moved with its cell is the same formula. A formula without a form id (made by hand rather than
// read) compares by its text's id, and never equals one with a form.
class Cell {
 public:
  Cell() = default;
  Cell(std::optional<StringId> formula, std::optional<CellValue> value) {
    set_formula(formula);
    set_value(value);
  }

  bool is_empty() const { return meta_ == kNoValue; }
  bool has_formula() const { return form_bits() != kNoFormula; }
  bool has_value() const { return (meta_ & kTagMask) != kNoValue; }
  std::optional<StringId> formula() const { return has_formula() ? std::optional<StringId>(formula_) : std::nullopt; }
  // The formula's relative form id, when it has one.
  std::optional<std::uint32_t> formula_form() const {
    const std::uint32_t f = form_bits();
    return f >= kFirstForm ? std::optional<std::uint32_t>(f - kFirstForm) : std::nullopt;
  }
  // Whether the formula's value follows from its text and its own sheet's cells: moved with its
  // row, its form holds while its value may change with what it now reads (a running total after a
  // sort), which tells little of what moved.
  bool value_follows_sheet() const { return (meta_ >> kSheetBit & 1) != 0; }
  // Whether the formula's value is its own cell's place (=ROW()-1): moved with its text, it shows
  // another number, which tells nothing of what moved.
  bool value_from_place() const { return (meta_ >> kPlaceBit & 1) != 0; }
  std::optional<CellValue> value() const {
    switch (meta_ & kTagMask) {
      case 0: return CellValue::blank();
      case 1: return CellValue::number(std::bit_cast<double>(payload_));
      case 2: return CellValue::text(static_cast<StringId>(payload_));
      case 3: return CellValue::boolean(payload_ != 0);
      case 4: return CellValue::error(static_cast<StringId>(payload_));
      default: return std::nullopt;
    }
  }

  void set_formula(std::optional<StringId> f) {
    formula_ = f.value_or(0);
    set_form_bits(f ? kUnformed : kNoFormula);
  }
  // A formula with its relative form, and what its value follows from
  // (relative_formula::reads_of). Form ids past kMaxFormId (never reached within the package
  // limits) are kept as formulas without a form.
  void set_formula(StringId f, std::uint32_t form, FormulaReads reads = FormulaReads::Anything) {
    formula_ = f;
    set_form_bits(form <= kMaxFormId ? form + kFirstForm : kUnformed);
    if (form <= kMaxFormId) meta_ |= std::uint32_t{static_cast<std::uint8_t>(reads)} << kSheetBit;
  }
  FormulaReads reads() const { return static_cast<FormulaReads>(meta_ >> kSheetBit); }
  void set_value(std::optional<CellValue> v);

  // Same value (CellValue::eq) and the same formula: equal form ids, or for formulas without
  // one equal text ids. Inline: row likeness compares cells by the million; only two numbers of
  // different bits need the rounding rule.
  friend bool operator==(const Cell& a, const Cell& b) {
    if (a.meta_ != b.meta_) return false;
    if (a.form_bits() == kUnformed && a.formula_ != b.formula_) return false;
    const std::uint32_t tag = a.meta_ & kTagMask;
    if (tag == kNoValue || tag == 0 || a.payload_ == b.payload_) return true;
    if (tag != 1) return false;
    // Two numbers farther apart than 15 digits' rounding could bring together, as CellValue::eq
    // first asks (NaNs and infinities compare false here and take its full rule).
    const double x = std::bit_cast<double>(a.payload_), y = std::bit_cast<double>(b.payload_);
    if (std::fabs(x - y) > 1e-13 * std::max(std::fabs(x), std::fabs(y))) return false;
    return CellValue::eq(CellValue::number(x), CellValue::number(y));
  }

  static constexpr std::uint32_t kMaxFormId = (std::uint32_t{1} << 27) - 3;

 private:
  static constexpr std::uint32_t kTagMask = 7;
  static constexpr std::uint32_t kNoValue = 7;  // the tag of a cell without a value
  static constexpr std::uint32_t kFormShift = 3;
  static constexpr std::uint32_t kSheetBit = 30;  // FormulaReads, two bits: own sheet, own place
  static constexpr std::uint32_t kPlaceBit = 31;
  static constexpr std::uint32_t kFormMask = (std::uint32_t{1} << 27) - 1;
  static constexpr std::uint32_t kNoFormula = 0;
  static constexpr std::uint32_t kUnformed = 1;
  static constexpr std::uint32_t kFirstForm = 2;
  std::uint32_t form_bits() const { return (meta_ >> kFormShift) & kFormMask; }
  void set_form_bits(std::uint32_t f) { meta_ = (meta_ & kTagMask) | (f << kFormShift); }
  void set_tag(std::uint32_t tag) { meta_ = (meta_ & ~kTagMask) | tag; }

  std::uint64_t payload_ = 0;
  StringId formula_ = 0;
  // bits 0-2 the value's tag, 3-29 the formula (kNoFormula, kUnformed, form + 2), 30-31 FormulaReads
  std::uint32_t meta_ = kNoValue;
};
static_assert(sizeof(Cell) == 16);

struct RowSignature {
  u128 hash = 0;
  friend bool operator==(const RowSignature&, const RowSignature&) = default;
  friend auto operator<=>(const RowSignature&, const RowSignature&) = default;
};
struct ColSignature {
  u128 hash = 0;
  friend bool operator==(const ColSignature&, const ColSignature&) = default;
  friend auto operator<=>(const ColSignature&, const ColSignature&) = default;
};
// Hash functor for signatures and other 128-bit keys. Their bits can be steered by an input, so
// tables index them through the per-process seeded hash.
struct SignatureHash {
  std::size_t operator()(const RowSignature& s) const { return index(s.hash); }
  std::size_t operator()(const ColSignature& s) const { return index(s.hash); }
  std::size_t operator()(u128 h) const { return index(h); }
  static std::size_t index(u128 h) { return static_cast<std::size_t>(seeded_hash::of(h)); }
};

namespace workbook {
// Saturating unsigned 32-bit slot index row * ncols + col.
inline std::uint32_t slot_index(std::uint32_t row, std::uint32_t ncols, std::uint32_t col) {
  std::uint64_t idx = static_cast<std::uint64_t>(row) * ncols;
  if (idx > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  idx += col;
  return idx > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(idx);
}
inline std::uint64_t cell_key(std::uint32_t row, std::uint32_t col) {
  return (static_cast<std::uint64_t>(row) << 32) | col;
}
// The one rule for choosing dense storage: at least 4096 slots, at least 40 % of them filled.
// Below that a map of the cells takes less memory than the slots; past 2^32 slots the 32-bit
// slot index cannot address them.
inline constexpr std::uint64_t kDenseMinSlots = 4096;
inline bool dense_storage_pays(std::uint64_t slots, std::uint64_t filled) {
  if (slots > 0xFFFFFFFFull) return false;
  return slots >= kDenseMinSlots && static_cast<double>(filled) / static_cast<double>(slots) >= 0.4;
}
// Cell coordinates are the input's to choose: seeded, so that no set of them crowds one bucket.
using CellKeyHash = seeded_hash::Hash;
}  // namespace workbook

class GridStorage {
 public:
  struct Sparse {
    std::unordered_map<std::uint64_t, Cell, workbook::CellKeyHash> cells;  // key: row << 32 | col
  };
  struct Dense {
    std::vector<Cell> cells;      // row-major, slot = row * ncols + col
    std::uint64_t non_empty = 0;  // slots holding a non-empty cell
    std::uint32_t ncols = 0;      // row stride
  };

  GridStorage() = default;
  static GridStorage dense(std::uint32_t nrows, std::uint32_t ncols);

  bool is_sparse() const { return std::holds_alternative<Sparse>(rep_); }
  bool is_dense() const { return std::holds_alternative<Dense>(rep_); }
  Sparse& sparse() { return std::get<Sparse>(rep_); }
  const Sparse& sparse() const { return std::get<Sparse>(rep_); }
  Dense& dense() { return std::get<Dense>(rep_); }
  const Dense& dense() const { return std::get<Dense>(rep_); }

  // Never returns an empty cell. Both storages answer nothing for a cell they do not hold; dense
  // storage holds only columns below its ncols and rows inside its slots, so get returns nothing
  // and insert drops the cell for a position outside them.
  const Cell* get(std::uint32_t row, std::uint32_t col) const {
    // The dense path inline: the engine reads cells one at a time by the million.
    if (const auto* d = std::get_if<Dense>(&rep_)) {
      // Past the stride the slot index would land in the next row.
      if (col >= d->ncols) return nullptr;
      const std::uint32_t idx = workbook::slot_index(row, d->ncols, col);
      if (idx >= d->cells.size()) return nullptr;
      const Cell& c = d->cells[idx];
      return c.is_empty() ? nullptr : &c;
    }
    return sparse_get(row, col);
  }
  void insert(std::uint32_t row, std::uint32_t col, const Cell& cell);
  // Number of non-empty cells held.
  std::uint64_t cell_count() const;
  // Whether some non-empty cell passes `pred`, in the storage's own order, stopping at the first.
  template <class P>
  bool any_cell(P&& pred) const {
    if (const auto* d = std::get_if<Dense>(&rep_))
      return std::any_of(d->cells.begin(), d->cells.end(), [&](const Cell& c) { return !c.is_empty() && pred(c); });
    const auto& m = std::get<Sparse>(rep_).cells;
    return std::any_of(m.begin(), m.end(), [&](const auto& kv) { return pred(kv.second); });
  }

  // Calls f(row, col, cell) for each non-empty cell in row-major order, whatever the storage: a
  // walk that stops early or keeps what it meets first then depends on the cells alone, never on
  // the seeded hash of a sparse map (a sparse map's keys are sorted for it, a cost of n log n).
  // With a deadline, polled as the cells are walked, until it passes. False when it stopped there.
  template <class F>
  bool for_each_cell(F&& f, const Deadline* deadline = nullptr) const {
    if (std::holds_alternative<Dense>(rep_)) return for_each_cell_any_order(std::forward<F>(f), deadline);
    DeadlinePoll poll(deadline);
    const auto& m = std::get<Sparse>(rep_).cells;
    std::vector<std::pair<std::uint64_t, const Cell*>> order;
    order.reserve(m.size());
    for (const auto& [key, c] : m) {
      if (poll.tick()) return false;
      order.emplace_back(key, &c);
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, c] : order) {
      if (poll.tick()) return false;
      f(static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key & 0xFFFFFFFFu), *c);
    }
    return true;
  }
  // The same walk in the storage's own order (a sparse map's is its seeded hash's): for walks whose
  // result no order changes (sums, counts, extents, copies), at no cost of sorting.
  template <class F>
  bool for_each_cell_any_order(F&& f, const Deadline* deadline = nullptr) const {
    DeadlinePoll poll(deadline);
    if (const auto* d = std::get_if<Dense>(&rep_)) {
      if (d->ncols == 0) return true;
      std::uint32_t row = 0, col = 0;
      for (const Cell& c : d->cells) {
        if (poll.tick()) return false;
        if (!c.is_empty()) f(row, col, c);
        if (++col == d->ncols) {
          col = 0;
          ++row;
        }
      }
    } else {
      for (const auto& [key, c] : std::get<Sparse>(rep_).cells) {
        if (poll.tick()) return false;
        f(static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key & 0xFFFFFFFFu), c);
      }
    }
    return true;
  }

 private:
  const Cell* sparse_get(std::uint32_t row, std::uint32_t col) const;
  std::variant<Sparse, Dense> rep_;
};

class Grid {
 public:
  Grid() = default;
  Grid(std::uint32_t nrows, std::uint32_t ncols) : nrows(nrows), ncols(ncols) {}

  GridStorage storage;
  std::optional<std::vector<RowSignature>> row_signatures;
  std::optional<std::vector<ColSignature>> col_signatures;
  std::uint32_t nrows = 0;
  std::uint32_t ncols = 0;

  const Cell* get(std::uint32_t row, std::uint32_t col) const { return storage.get(row, col); }
  // The only way to change a built grid: drops both cached signature lists, stores the cell and
  // turns sparse storage dense once workbook::dense_storage_pays for its extent and cells.
  void insert_cell(std::uint32_t row, std::uint32_t col, const Cell& cell);
  std::uint64_t cell_count() const { return storage.cell_count(); }
  template <class F>
  bool for_each_cell(F&& f, const Deadline* deadline = nullptr) const {
    return storage.for_each_cell(std::forward<F>(f), deadline);
  }
  template <class F>
  bool for_each_cell_any_order(F&& f, const Deadline* deadline = nullptr) const {
    return storage.for_each_cell_any_order(std::forward<F>(f), deadline);
  }

  // The digest of the row's (column's) non-empty cells in order, computed afresh on every call;
  // the cached lists are neither read nor filled. Defined with the cell encoding (cell_hash.cpp).
  RowSignature compute_row_signature(std::uint32_t row) const;
  ColSignature compute_col_signature(std::uint32_t col) const;

  // Same storage kind and same cells; extents are not compared. False once the deadline (polled
  // as the cells are compared) has passed.
  static bool cells_equal(const Grid& a, const Grid& b, const Deadline* deadline = nullptr);

  // Rebuilds the storage densely with nrows * ncols slots (cells outside are dropped).
  void convert_to_dense();
};

enum class SheetKind : std::uint8_t { Worksheet = 0, Chart = 1, Macro = 2, Other = 3 };
const char* sheet_kind_name(SheetKind kind);

struct Sheet {
  Grid grid;
  std::optional<std::uint32_t> sheet_id;
  StringId name = 0;
  SheetKind kind = SheetKind::Worksheet;
};

struct NamedRange {
  std::optional<StringId> scope;
  StringId name = 0;
  StringId refers_to = 0;
};

struct ChartObject {
  std::optional<StringId> first_formula;
  StringId name = 0;
  StringId chart_type = 0;
  u128 content_hash = 0;
  // The chart's reference texts in document order, and the hash of its part without them and
  // without the values it cached from the cells they read: what a chart whose references the
  // spreadsheet rewrote is compared by.
  std::vector<std::string> formulas;
  u128 layout_hash = 0;
  std::optional<std::uint32_t> sheet_id;
  StringId sheet = 0;
};

struct VbaModule {
  StringId name = 0;
  std::uint8_t kind = 0;  // 0 procedural, 3 any other module
  std::string code;
};

struct Workbook {
  std::vector<Sheet> sheets;
  std::vector<NamedRange> named_ranges;
  std::vector<ChartObject> charts;
};

}  // namespace quorvane
