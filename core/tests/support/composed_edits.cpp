/*
 * Builds random pairs of spreadsheets for tests: a base sheet holding one table, or two side
 * tables of different heights, filled with synthetic records, and then the same sheet after a list
 * of edits. The edits are cell shifts, row and column inserts, deletes and moves, cutting and
 * pasting a rectangle, and retyping cells. Composer draws every choice from a Choices source and
 * builds the base into an EditedSheet, which it freezes. It then applies the edits in shuffled
 * order and resizes its per-column metadata after each one. Each edit that finds a spot adds a
 * step to the pair's description. composed_modes lists the fixed single and combined edit sets
 * plus one random mode.
 */
#include "core/tests/support/composed_edits.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <numeric>
#include <optional>
#include <utility>

#include "core/src/engine/grid_primitives.hpp"

#include "core/tests/support/edited_sheet.hpp"
#include "core/tests/support/strings.hpp"

namespace quorvane::testing {

namespace {

constexpr std::uint32_t kNone = kNoIndex;

// Moves v[from, from + count) to index `to` of what is left without it.
template <class T>
void move_block(std::vector<T>& v, std::uint32_t from, std::uint32_t count, std::uint32_t to) {
  // A move to the left rotates [to, from + count), and a move to the right rotates [from, to +
  // count). Example: ABCDE with from 1, count 2, to 3 rotates [1, 5) into ADEBC, which leaves the
  // block BC at index 3 of ADE plus the block.
  if (to < from)
    std::rotate(v.begin() + to, v.begin() + from, v.begin() + from + count);
  else
    std::rotate(v.begin() + from, v.begin() + from + count, v.begin() + to + count);
}

// Gap is the empty column between side tables, and also the default that sync_columns gives to
// columns the sheet grew by.
enum class Kind : std::uint8_t { Id, Date, Category, YesNo, Amount, Qty, Total, Notes, Owner, Discount, Due, Gap };

struct Column {
  Kind kind = Kind::Gap;
  std::uint32_t table = kNone;  // 0 or 1; none for the gap between side tables and past the tables
  std::uint32_t style = 0;      // picks the header and the texts
};

// Tries an edit makes at finding a spot before it gives up.
constexpr int kAttempts = 12;
constexpr double kFirstDate = 45292;  // 1 January 2024 as a spreadsheet date

// One category list per Column::style, in the same order as the Category headers in header_of.
const std::array<std::vector<std::string>, 6> kCategories = {{
    {"North", "South", "East", "West", "Central"},
    {"Hardware", "Software", "Services", "Training"},
    {"Online", "Retail", "Partner"},
    {"Bolt M6", "Nut M6", "Washer", "Bracket", "Hinge", "Spring"},
    {"Acme", "Borex", "Celto", "Dunmore", "Evera"},
    {"Open", "Paid", "Overdue"},
}};
const std::vector<std::string> kNotes = {"paid late", "check total", "backorder", "urgent", "see email", "returned"};
const std::vector<std::string> kOwners = {"Team A", "Team B", "Team C", "Team D"};

// Style indexes each kind's list of headers, so it must stay below that list's length. Kinds with
// a single header ignore it, and a gap column gets an empty header.
std::string header_of(const Column& col) {
  switch (col.kind) {
    case Kind::Id: return std::array{"Invoice", "Order", "Part"}[col.style];
    case Kind::Date: return std::array{"Date", "Booked", "Shipped"}[col.style];
    case Kind::Category:
      return std::array{"Region", "Category", "Channel", "Description", "Customer", "Status"}[col.style];
    case Kind::YesNo: return std::array{"Paid", "Shipped", "In stock", "Approved"}[col.style];
    case Kind::Amount: return std::array{"Amount", "Price", "Net"}[col.style];
    case Kind::Qty: return std::array{"Qty", "Units", "Count"}[col.style];
    case Kind::Total: return "Total";
    case Kind::Notes: return "Notes";
    case Kind::Owner: return "Owner";
    case Kind::Discount: return "Discount";
    case Kind::Due: return "Due";
    case Kind::Gap: break;
  }
  return "";
}

std::string n(std::uint64_t x) { return std::to_string(x); }

// Formats a zero-based (row, column) pair for the step descriptions.
std::string at_text(std::uint32_t r, std::uint32_t c) { return cat({"(", n(r), ",", n(c), ")"}); }

// A value a user types into a cell of some kind of column; none for a blank note.
struct Typed {
  // Only one of s and x is meant by text. put writes nothing for empty text or for the number 0.
  bool text = false;
  std::string s;
  double x = 0;
};

// Each instance builds one pair, because make fills cols_, the counters and steps_ starting from
// their initial state.
class Composer {
 public:
  Composer(Choices& choices, StringPool& pool) : c_(choices), pool_(pool), sheet_(pool) {}

  TablePair make(const ComposedMode& mode) {
    std::vector<ComposedEdit> edits = mode.random ? random_edits() : mode.edits;
    // A Fisher-Yates shuffle: each position i - 1 swaps with a position drawn from [0, i), so the
    // edits apply in random order.
    for (std::uint32_t i = static_cast<std::uint32_t>(edits.size()); i > 1; --i)
      std::swap(edits[i - 1], edits[pick(i)]);
    const auto has = [&](ComposedEdit e) { return std::find(edits.begin(), edits.end(), e) != edits.end(); };
    // Side tables are forced when an edit needs them; otherwise they come from a three-in-ten
    // draw.
    side_ = has(ComposedEdit::SideTableShiftedDown) || chance(30);
    const bool yes_no = has(ComposedEdit::YesNoShiftedDown);
    side_ ? build_side_tables(yes_no) : build_table(yes_no);
    sheet_.freeze();
    for (const ComposedEdit e : edits) {
      const std::string step = apply(e);
      // The resize runs after every edit, so the next edit reads exactly one metadata entry per
      // sheet column.
      sync_columns();
      // An edit that finds no spot returns empty text and adds nothing to the steps.
      if (!step.empty()) steps_ += cat({"; ", composed_edit_name(e), ": ", step});
    }
    return sheet_.finish(std::move(steps_));
  }

 private:
  std::uint32_t pick(std::uint32_t k) { return c_.pick(k); }
  // True when a draw from [0, 100) falls below percent, so chance(30) holds for 30 of the 100
  // values.
  bool chance(std::uint32_t percent) { return c_.pick(100) < percent; }
  template <class T>
  const T& one_of(const std::vector<T>& v) {
    return v[pick(static_cast<std::uint32_t>(v.size()))];
  }

  // Two to four edits, drawn with repeats from the twelve general kinds. The two named shift-down
  // kinds are not among them, so random mode gets side tables only from the three-in-ten draw.
  std::vector<ComposedEdit> random_edits() {
    using E = ComposedEdit;
    static const std::vector<E> kinds = {E::ShiftDown,     E::ShiftUp,     E::ShiftRight, E::ShiftLeft,
                                         E::RowsInserted,  E::RowsDeleted, E::RowsMoved,  E::ColumnInserted,
                                         E::ColumnDeleted, E::ColumnMoved, E::RectMoved,  E::CellsTyped};
    std::vector<E> out(2 + pick(3));
    for (E& e : out) e = one_of(kinds);
    return out;
  }

  // ---- The base ----

  Typed fresh(const Column& col) {
    // Total and Gap columns get an empty Typed, so put leaves their cells alone.
    switch (col.kind) {
      case Kind::Id: {
        char buf[32];
        // Ids are zero-padded to four digits, so serial 7 in style 2 gives P-0007.
        std::snprintf(buf, sizeof buf, "%s%04u", std::array{"INV-", "ORD-", "P-"}[col.style], serial_++);
        return {true, buf};
      }
      // Each record's date moves forward 0 to 2 days, so dates down a column never fall.
      case Kind::Date: date_ += pick(3); return {false, "", date_};
      case Kind::Due: return {false, "", kFirstDate + 30 + pick(400)};
      case Kind::Category: return {true, one_of(kCategories[col.style])};
      case Kind::Owner: return {true, one_of(kOwners)};
      case Kind::YesNo: return {true, chance(60) ? "Yes" : "No"};
      // Amounts run from 1.00 to 5000.99 in steps of one cent: (100 + 0) / 100 up to (100 +
      // 499999) / 100.
      case Kind::Amount: return {false, "", (100 + pick(500000)) / 100.0};
      case Kind::Qty: return {false, "", 1.0 + pick(60)};
      // A discount of 0 comes up one draw in four, and put leaves that cell blank.
      case Kind::Discount: return {false, "", 5.0 * pick(4)};
      case Kind::Notes: return chance(50) ? Typed{true, one_of(kNotes)} : Typed{};
      case Kind::Total:
      case Kind::Gap: break;
    }
    return {};
  }

  void put(std::uint32_t r, std::uint32_t c, const Typed& v) {
    // Because empty text and 0 are skipped, a blank note or a zero discount stays a blank cell.
    if (v.text && !v.s.empty())
      sheet_.text(r, c, v.s);
    else if (!v.text && v.x != 0)
      sheet_.number(r, c, v.x);
  }

  // Takes the first column of that kind in that table, or kNone. The table index keeps the parts'
  // and orders' columns of the same kind apart.
  std::uint32_t column_of(Kind kind, std::uint32_t table) const {
    for (std::uint32_t c = 0; c < cols_.size(); ++c)
      if (cols_[c].kind == kind && cols_[c].table == table) return c;
    return kNone;
  }

  // A record typed into columns [c0, c1) of row r; a total there multiplies the row's own
  // quantity and amount.
  void type_record(std::uint32_t r, std::uint32_t c0, std::uint32_t c1) {
    for (std::uint32_t c = c0; c < c1; ++c)
      if (cols_[c].kind != Kind::Total) put(r, c, fresh(cols_[c]));
    // Totals are written in a second pass over the range. Example: row 5 with Qty at column 3 and
    // Amount at column 4 gets the product of (5, 3) and (5, 4).
    for (std::uint32_t c = c0; c < c1; ++c)
      if (cols_[c].kind == Kind::Total)
        sheet_.product(r, c, {r, column_of(Kind::Qty, cols_[c].table)}, {r, column_of(Kind::Amount, cols_[c].table)});
  }

  // One table in ten has 1000 to 2000 rows; the rest have 5 to 300.
  std::uint32_t table_rows() { return chance(10) ? 1000 + pick(1001) : 5 + pick(296); }

  // A titled or bare table: ids, dates, categories, a Yes/No column, quantities, amounts, a total
  // formula, sparse notes; a note row below it now and then.
  void build_table(bool yes_no) {
    const bool title = chance(50);
    // A title sits in row 0 and the header in row 2, which leaves row 1 blank.
    header_ = title ? 2 : 0;
    std::vector<Column> mid;
    if (chance(70)) mid.push_back({Kind::Date, 0, pick(3)});
    if (chance(70)) mid.push_back({Kind::Category, 0, pick(3)});
    // YesNoShiftedDown needs a Yes/No column, so one is forced here.
    if (yes_no || chance(50)) mid.push_back({Kind::YesNo, 0, pick(4)});
    if (chance(20)) mid.push_back({Kind::Owner, 0, 0});
    if (mid.empty()) mid.push_back({Kind::Date, 0, pick(3)});
    for (std::uint32_t i = static_cast<std::uint32_t>(mid.size()); i > 1; --i) std::swap(mid[i - 1], mid[pick(i)]);
    // The id column is left out 15 percent of the time, and only when at least two middle columns
    // exist. Its style is drawn from the first two id prefixes only.
    if (chance(85) || mid.size() < 2) cols_.push_back({Kind::Id, 0, pick(2)});
    cols_.insert(cols_.end(), mid.begin(), mid.end());
    const bool qty = chance(60);
    if (qty) cols_.push_back({Kind::Qty, 0, pick(3)});
    cols_.push_back({Kind::Amount, 0, pick(3)});
    // A total multiplies quantity by amount, so it is only drawn when a quantity column exists.
    has_total_ = qty && chance(60);
    if (has_total_) cols_.push_back({Kind::Total, 0, 0});
    if (chance(40)) cols_.push_back({Kind::Notes, 0, 0});
    const std::uint32_t rows = table_rows(), w = static_cast<std::uint32_t>(cols_.size());
    if (title) sheet_.text(0, 0, std::array{"Sales 2024", "Orders Q3", "Stock list"}[pick(3)]);
    for (std::uint32_t c = 0; c < w; ++c) sheet_.text(header_, c, header_of(cols_[c]));
    // Records fill rows header_ + 1 to header_ + rows, starting at first_data().
    for (std::uint32_t i = 1; i <= rows; ++i) type_record(header_ + i, 0, w);
    steps_ = cat({n(rows), "x", n(w), " table"});
    if (title) steps_ += ", titled";
    if (chance(25)) {
      // The last record is in row header_ + rows, so + 2 leaves one blank row above the note.
      sheet_.text(header_ + rows + 2, 0, std::array{"Amounts in EUR", "Source: ledger export"}[pick(2)]);
      steps_ += ", a note below";
    }
    steps_ += ";";
    for (const Column& col : cols_) steps_ += cat({" ", header_of(col)});
  }

  // Parts left, orders right of an empty column, of different lengths.
  void build_side_tables(bool yes_no) {
    header_ = 0;
    const std::array<Column, 5> parts = {
        {{Kind::Id, 0, 2}, {Kind::Category, 0, 3}, {Kind::Qty, 0, 0}, {Kind::Amount, 0, 1}, {Kind::YesNo, 0, 2}}};
    const std::array<Column, 5> orders = {{{Kind::Date, 1, 0},
                                           {Kind::Category, 1, 4},
                                           {Kind::Amount, 1, 0},
                                           {Kind::Category, 1, 5},
                                           {Kind::YesNo, 1, 0}}};
    // Both widths are 3 to 5. The Yes/No column is at index 4 in both templates, so when one is
    // needed and the parts table is narrower than 5, the orders table is made 5 wide to include
    // its own.
    const std::uint32_t wl = 3 + pick(3), wr = yes_no && wl < 5 ? 5 : 3 + pick(3);
    cols_.assign(parts.begin(), parts.begin() + wl);
    // The Gap column sits at index wl, so the orders table starts at wl + 1.
    cols_.push_back({});
    cols_.insert(cols_.end(), orders.begin(), orders.begin() + wr);
    const bool long_tables = chance(10);
    // Heights are drawn separately for the two tables: 8 to 300, or 1000 to 2000 for both when
    // long_tables holds.
    const std::uint32_t hl = long_tables ? 1000 + pick(1001) : 8 + pick(293),
                        hr = long_tables ? 1000 + pick(1001) : 8 + pick(293);
    for (std::uint32_t c = 0; c < cols_.size(); ++c) sheet_.text(0, c, header_of(cols_[c]));
    // Below the shorter table, its side of the row stays blank.
    for (std::uint32_t i = 1; i <= std::max(hl, hr); ++i) {
      if (i <= hl) type_record(i, 0, wl);
      if (i <= hr) type_record(i, wl + 1, wl + 1 + wr);
    }
    steps_ = cat({"side tables ", n(hl), "x", n(wl), " and ", n(hr), "x", n(wr), " from column ", n(wl + 1)});
  }

  // ---- Where edits may act ----

  // Column metadata follows the sheet's columns; lines the sheet grew by are outside the tables.
  void sync_columns() { cols_.resize(sheet_.cols()); }

  // Table 1 exists only when the sheet has side tables.
  std::uint32_t pick_table() { return side_ ? pick(2) : 0; }

  // Returns the first column and one past the last column of the table, or {kNone, 0} when no
  // column belongs to it. Example: wl 3, wr 4 gives span(0) = {0, 3} and span(1) = {4, 8}.
  std::pair<std::uint32_t, std::uint32_t> span(std::uint32_t table) const {
    std::uint32_t first = kNone, end = 0;
    for (std::uint32_t c = 0; c < cols_.size(); ++c)
      if (cols_[c].table == table) first = std::min(first, c), end = c + 1;
    return {first, end};
  }

  // The last row holding a filled cell in a column `in` accepts; -1 for none.
  template <class In>
  std::int64_t last_row(In in) const {
    // Rows are scanned from the bottom up, so the first hit is the last filled row. The r-- > 0
    // form stops after row 0 and runs no iteration for an empty sheet.
    for (std::uint32_t r = sheet_.rows(); r-- > 0;)
      for (std::uint32_t c = 0; c < sheet_.cols(); ++c)
        if (in(c) && sheet_.filled(r, c)) return r;
    return -1;
  }
  std::int64_t last_row_in(std::uint32_t c0, std::uint32_t c1) const {
    return last_row([&](std::uint32_t c) { return c >= c0 && c < c1; });
  }
  // header_ is 0 or 2, so data starts at row 1 or row 3.
  std::int64_t first_data() const { return header_ + 1; }

  // Checks whether rows [r0, r0 + rows) hold a filled cell at or right of c0, that is, whether a
  // horizontal shift there would move anything.
  bool any_filled(std::uint32_t r0, std::uint32_t rows, std::uint32_t c0) const {
    for (std::uint32_t r = r0; r < r0 + rows; ++r)
      for (std::uint32_t c = c0; c < sheet_.cols(); ++c)
        if (sheet_.filled(r, c)) return true;
    return false;
  }

  // The total and the two columns it reads: edits that would part them (so that every total
  // reads cells another edit moved) are not drawn.
  std::vector<std::uint32_t> formula_columns() const {
    // The list is empty when there is no total; otherwise it holds every Qty, Amount and Total
    // column.
    std::vector<std::uint32_t> out;
    for (std::uint32_t c = 0; c < cols_.size() && has_total_; ++c)
      if (cols_[c].kind == Kind::Total || cols_[c].kind == Kind::Qty || cols_[c].kind == Kind::Amount) out.push_back(c);
    return out;
  }
  // Whether columns [c0, c1) hold some of them but not all.
  bool parts_formula(std::uint32_t c0, std::uint32_t c1) const {
    // Example: Qty 4, Amount 5, Total 6. The range [5, 7) holds two of the three and so parts
    // them, while [4, 7) and [0, 4) do not. c1 = kNone covers every column from c0 rightwards.
    const std::vector<std::uint32_t> f = formula_columns();
    const auto in = std::count_if(f.begin(), f.end(), [&](std::uint32_t c) { return c >= c0 && c < c1; });
    return in > 0 && static_cast<std::size_t>(in) < f.size();
  }

  // ---- The edits ----

  std::string apply(ComposedEdit e) {
    // The four vertical kinds share shift_vertical, which reads e to choose the columns and the
    // direction. Each case returns empty text when it finds no spot.
    switch (e) {
      case ComposedEdit::ShiftDown:
      case ComposedEdit::ShiftUp:
      case ComposedEdit::SideTableShiftedDown:
      case ComposedEdit::YesNoShiftedDown: return shift_vertical(e);
      case ComposedEdit::ShiftRight:
      case ComposedEdit::ShiftLeft: return shift_horizontal(e == ComposedEdit::ShiftRight);
      case ComposedEdit::RowsInserted: return rows_inserted();
      case ComposedEdit::RowsDeleted: return rows_deleted();
      case ComposedEdit::RowsMoved: return rows_moved();
      case ComposedEdit::ColumnInserted: return column_inserted();
      case ComposedEdit::ColumnDeleted: return column_deleted();
      case ComposedEdit::ColumnMoved: return column_moved();
      case ComposedEdit::RectMoved: return rect_moved();
      case ComposedEdit::CellsTyped: return cells_typed();
    }
    return "";
  }

  // Cells inserted or deleted in some columns of a table (or all of one side table). Columns with
  // filled cells from the spot on stay beside them, so that no rows were inserted or deleted
  // instead.
  std::string shift_vertical(ComposedEdit e) {
    // Only ShiftUp deletes cells; the other three kinds insert them.
    const bool down = e != ComposedEdit::ShiftUp;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      std::uint32_t c0 = 0, c1 = 0, t = 0;
      // This shifts only the chosen Yes/No column, in whichever table it stands.
      if (e == ComposedEdit::YesNoShiftedDown) {
        std::vector<std::uint32_t> yes_no;
        for (std::uint32_t c = 0; c < cols_.size(); ++c)
          if (cols_[c].kind == Kind::YesNo) yes_no.push_back(c);
        if (yes_no.empty()) return "";
        c0 = one_of(yes_no);
        c1 = c0 + 1;
        t = cols_[c0].table;
      } else {
        t = pick_table();
        const auto [left, end] = span(t);
        const std::uint32_t w = end - left;
        // The whole table shifts when the edit asks for it, or in three draws out of ten when the
        // sheet has side tables.
        if (e == ComposedEdit::SideTableShiftedDown || (side_ && chance(30))) {
          c0 = left, c1 = end;
        } else {
          if (w < 2) continue;
          // The width is 1 to min(3, w - 1), so at least one column of the table stays in place.
          // Example: w = 5 gives a width of 1 to 3 and c0 from left up to left + 5 - width.
          const std::uint32_t width = 1 + pick(std::min<std::uint32_t>(3, w - 1));
          c0 = left + pick(w - width + 1), c1 = c0 + width;
        }
      }
      if (parts_formula(c0, c1)) continue;
      const auto [left, end] = span(t);
      const bool whole = c0 == left && c1 == end;
      // Shifting the whole of a single table would look like rows inserted or deleted, so only a
      // side table may shift as a whole.
      if (whole && !side_) continue;
      const std::pair<std::uint32_t, std::uint32_t> other = side_ ? span(1 - t) : std::pair{0u, 0u};
      // beside is the last filled row among the columns that stay: the other side table when a
      // whole table shifts, otherwise this table's columns outside [c0, c1).
      const std::int64_t beside =
          whole ? last_row_in(other.first, other.second)
                : last_row([&](std::uint32_t c) { return c >= left && c < end && (c < c0 || c >= c1); });
      const std::uint32_t k = 1 + pick(3);
      const std::int64_t inside = last_row_in(c0, c1);
      // Going up, r stays k rows above the shifted columns' last filled row, so filled cells
      // remain below the deleted ones to move up. Example: inside 20, beside 15, k 2 gives hi 15
      // in either direction.
      const std::int64_t hi = std::min(down ? inside : inside - k, beside);
      if (hi < first_data()) continue;
      const auto r = static_cast<std::uint32_t>(first_data() + pick(static_cast<std::uint32_t>(hi - first_data() + 1)));
      bool typed = false;
      if (down) {
        sheet_.insert_cells_down(r, c0, c1 - c0, k);
        // In half the draws the inserted cells get new records; in the rest they stay blank.
        typed = chance(50);
        for (std::uint32_t i = 0; i < k && typed; ++i) type_record(r + i, c0, c1);
      } else {
        sheet_.delete_cells_up(r, c0, c1 - c0, k);
      }
      return cat({n(k), " rows of cells ", down ? "inserted" : "deleted", " at ", at_text(r, c0), ", ", n(c1 - c0),
                  " columns", typed ? ", typed" : ""});
    }
    return "";
  }

  // Cells inserted or deleted in 1-9 rows of a table; the rest of those rows shifts, past the
  // table too. The header row stays, so that no columns were inserted or deleted instead.
  std::string shift_horizontal(bool right) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      const std::uint32_t t = pick_table();
      const auto [left, end] = span(t);
      const std::int64_t last = last_row_in(left, end);
      if (last < first_data()) continue;
      const auto rows = static_cast<std::uint32_t>(last - first_data() + 1);
      // Takes m rows, 1 to min(9, rows), from a start r0 drawn so that all of them are data rows.
      const std::uint32_t m = 1 + pick(std::min<std::uint32_t>(9, rows));
      const auto r0 = static_cast<std::uint32_t>(first_data() + pick(rows - m + 1));
      const std::uint32_t k = 1 + pick(2), c = left + pick(end - left);
      if (right) {
        // Inserting at c pushes every column from c rightwards, so it must not part the formula
        // columns and must move some filled cell.
        if (parts_formula(c, kNone) || !any_filled(r0, m, c)) continue;
        sheet_.insert_cells_right(r0, m, c, k);
        // The insert grows the sheet, so cols_ is resized before typing. Because the header row
        // did not shift, new cells get values of the kind of the column they now stand in.
        sync_columns();
        const bool typed = chance(50);
        for (std::uint32_t i = 0; i < m && typed; ++i)
          for (std::uint32_t j = 0; j < k; ++j)
            if (c + j < cols_.size() && cols_[c + j].kind != Kind::Total) put(r0 + i, c + j, fresh(cols_[c + j]));
        return cat(
            {n(k), " columns of cells inserted at ", at_text(r0, c), ", ", n(m), " rows", typed ? ", typed" : ""});
      }
      // A deletion must fit inside the table and must part the formula columns neither among the
      // deleted columns nor among those shifting left. It also needs a filled cell right of the
      // deleted columns to pull in.
      if (c + k > end || parts_formula(c, c + k) || parts_formula(c, kNone) || !any_filled(r0, m, c + k)) continue;
      sheet_.delete_cells_left(r0, m, c, k);
      return cat({n(k), " columns of cells deleted at ", at_text(r0, c), ", ", n(m), " rows"});
    }
    return "";
  }

  std::string rows_inserted() {
    const std::int64_t last = last_row([](std::uint32_t) { return true; });
    if (last < first_data()) return "";
    // Two rows in one draw out of four, otherwise one.
    const std::uint32_t count = chance(25) ? 2 : 1;
    const auto at =
        static_cast<std::uint32_t>(first_data() + pick(static_cast<std::uint32_t>(last - first_data() + 1)));
    sheet_.insert_rows(at, count);
    const auto [left, end] = span(pick_table());
    // Only one table's columns of the new rows get a record; with side tables the other side stays
    // blank.
    for (std::uint32_t i = 0; i < count; ++i) type_record(at + i, left, end);
    return cat({n(count), " at ", n(at)});
  }

  std::string rows_deleted() {
    const std::int64_t last = last_row([](std::uint32_t) { return true; });
    const std::uint32_t count = chance(25) ? 2 : 1;
    // At least count + 3 data rows are needed before anything is deleted.
    if (last - first_data() + 1 < count + 3) return "";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      // at runs from first_data() to last + 1 - count, so the last deleted row is at most last.
      const auto at =
          static_cast<std::uint32_t>(first_data() + pick(static_cast<std::uint32_t>(last - first_data() + 2 - count)));
      if (!sheet_.original_row(at) || !sheet_.original_row(at + count - 1)) continue;
      sheet_.delete_rows(at, count);
      return cat({n(count), " at ", n(at)});
    }
    return "";
  }

  // Two rows count as alike when every column agrees in filled state, in whether a value is
  // present, and in content as judged by cells_content_equal.
  bool rows_alike(std::uint32_t a, std::uint32_t b) const {
    for (std::uint32_t c = 0; c < sheet_.cols(); ++c) {
      const std::optional<Cell> x = sheet_.value(a, c), y = sheet_.value(b, c);
      if (sheet_.filled(a, c) != sheet_.filled(b, c) || x.has_value() != y.has_value()) return false;
      if (x && !engine::grid_primitives::cells_content_equal(&*x, &*y)) return false;
    }
    return true;
  }

  std::string rows_moved() {
    const std::int64_t last = last_row([](std::uint32_t) { return true; });
    if (last - first_data() + 1 < 4) return "";
    const auto rows = static_cast<std::uint32_t>(last - first_data() + 1);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      // The block is 1 to min(6, rows / 2) rows, and both from and to keep it inside the data
      // rows.
      const std::uint32_t count = 1 + pick(std::min<std::uint32_t>(6, rows / 2));
      const auto from = static_cast<std::uint32_t>(first_data() + pick(rows - count + 1)),
                 to = static_cast<std::uint32_t>(first_data() + pick(rows - count + 1));
      if (from == to) continue;
      bool original = true, shows = false;
      for (std::uint32_t i = 0; i < count; ++i) original &= sheet_.original_row(from + i);
      // The rows that change places: a block moving down past rows alike changes nothing.
      std::vector<std::uint32_t> order(std::max(from, to) + count - std::min(from, to));
      // order lists the rows from the lower of from and to through the far end of the block, and
      // moved is that span after the move. Example: from 5, to 2, count 2 spans rows 2 to 6, and
      // moved reads 5 6 2 3 4.
      std::iota(order.begin(), order.end(), std::min(from, to));
      std::vector<std::uint32_t> moved = order;
      move_block(moved, from - order[0], count, to - order[0]);
      // The move is kept only when some position would show a different row.
      for (std::size_t i = 0; i < order.size() && !shows; ++i) shows = !rows_alike(order[i], moved[i]);
      if (!original || !shows) continue;
      sheet_.move_rows(from, count, to);
      return cat({n(count), " at ", n(from), " to ", n(to)});
    }
    return "";
  }

  std::string column_inserted() {
    const std::uint32_t t = pick_table();
    const auto [left, end] = span(t);
    const std::int64_t last = last_row_in(left, end);
    // at runs from the table's left edge to just past its right edge, so the new column joins the
    // table at either end or inside it.
    const std::uint32_t at = left + pick(end - left + 1);
    const Column col{std::array{Kind::Owner, Kind::Discount, Kind::Due, Kind::YesNo}[pick(4)], t, pick(4)};
    sheet_.insert_columns(at, 1);
    // The metadata gets the new column at the same index, so the entries right of it shift along
    // with the sheet.
    cols_.insert(cols_.begin() + at, col);
    sheet_.text(header_, at, header_of(col));
    // last was read before the insert, which adds no rows, so each data row down to the table's
    // last filled row gets a value.
    for (std::int64_t r = first_data(); r <= last; ++r) put(static_cast<std::uint32_t>(r), at, fresh(col));
    return cat({header_of(col), " at ", n(at)});
  }

  std::string column_deleted() {
    const auto [left, end] = span(pick_table());
    // A table of one column is left alone, so no table is ever emptied.
    if (end - left < 2) return "";
    const std::vector<std::uint32_t> formulas = formula_columns();
    std::vector<std::uint32_t> free;
    for (std::uint32_t c = left; c < end; ++c)
      if (sheet_.original_col(c) && std::find(formulas.begin(), formulas.end(), c) == formulas.end()) free.push_back(c);
    if (free.empty()) return "";
    const std::uint32_t c = one_of(free);
    const std::string step = cat({header_of(cols_[c]), " at ", n(c)});
    sheet_.delete_columns(c, 1);
    cols_.erase(cols_.begin() + c);
    return step;
  }

  std::string column_moved() {
    const auto [left, end] = span(pick_table());
    const std::uint32_t w = end - left;
    if (w < 2) return "";
    // A block of 2 columns comes up only in tables at least 4 wide, in one draw out of four.
    const std::uint32_t count = w >= 4 && chance(25) ? 2 : 1;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      // Both ends are drawn so the block stays inside the table. As in move_block, to is the
      // block's index among the columns left without it.
      const std::uint32_t from = left + pick(w - count + 1), to = left + pick(w - count + 1);
      if (from == to || !sheet_.original_col(from) || !sheet_.original_col(from + count - 1)) continue;
      sheet_.move_columns(from, count, to);
      // The metadata moves the same way, so each entry stays with its column.
      move_block(cols_, from, count, to);
      return cat({n(count), " at ", n(from), " to ", n(to)});
    }
    return "";
  }

  // 2-4 rows by 2-3 columns of values no formula reads, cut and pasted elsewhere in the table
  // (over other such values), right of the sheet or below it.
  std::string rect_moved() {
    const std::uint32_t t = pick_table();
    const auto [left, end] = span(t);
    const std::vector<std::uint32_t> formulas = formula_columns();
    // A column is usable when it is inside the table, is not a total, passes original_col and is
    // not read by a total.
    const auto free = [&](std::uint32_t c) {
      return c < end && cols_[c].kind != Kind::Total && sheet_.original_col(c) &&
             std::find(formulas.begin(), formulas.end(), c) == formulas.end();
    };
    // The rectangle is 2 to 4 rows high and 2 to 3 columns wide.
    const std::uint32_t h = 2 + pick(3), w = 2 + pick(2);
    std::vector<std::uint32_t> lefts;
    for (std::uint32_t c = left; c + w <= end; ++c) {
      bool ok = true;
      for (std::uint32_t j = 0; j < w && ok; ++j) ok = free(c + j);
      if (ok) lefts.push_back(c);
    }
    const std::int64_t last = last_row_in(left, end);
    // The table needs at least h + 2 data rows and one usable left edge.
    if (lefts.empty() || last - first_data() + 1 < h + 2) return "";
    const auto rows = static_cast<std::uint32_t>(last - first_data() + 1);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      const auto top = static_cast<std::uint32_t>(first_data() + pick(rows - h + 1));
      const std::uint32_t src_left = one_of(lefts);
      std::uint32_t filled = 0;
      for (std::uint32_t i = 0; i < h; ++i)
        for (std::uint32_t j = 0; j < w; ++j) filled += sheet_.filled(top + i, src_left + j);
      // At least half of the source cells must be filled, for example 3 of the 6 in a 3 x 2 block.
      if (2 * filled < h * w) continue;
      std::uint32_t dst_top = 0, dst_left = 0;
      const std::uint32_t where = pick(3);
      if (where == 0) {
        dst_top = static_cast<std::uint32_t>(first_data() + pick(rows - h + 1));
        dst_left = one_of(lefts);
        // Two rectangles overlap when both their row ranges and their column ranges intersect; an
        // overlapping target is drawn again.
        if (dst_top < top + h && top < dst_top + h && dst_left < src_left + w && src_left < dst_left + w) continue;
      } else if (where == 1) {
        // The paste goes to the first column past the sheet or one column further, with the same
        // top or a new one.
        dst_left = sheet_.cols() + pick(2);
        dst_top = chance(50) ? top : static_cast<std::uint32_t>(first_data() + pick(rows - h + 1));
      } else {
        // The paste goes to the first row below the sheet or one row lower.
        dst_top = sheet_.rows() + pick(2);
        dst_left = chance(50) ? src_left : left + pick(end - left - w + 1);
      }
      sheet_.cut_paste({top, src_left}, h, w, {dst_top, dst_left});
      return cat({n(h), "x", n(w), " at ", at_text(top, src_left), " to ", at_text(dst_top, dst_left)});
    }
    return "";
  }

  // One to three cells of a table's rows given another value, or a note typed in an empty one.
  std::string cells_typed() {
    const auto [left, end] = span(pick_table());
    const std::int64_t last = last_row_in(left, end);
    if (last < first_data()) return "";
    const auto rows = static_cast<std::uint32_t>(last - first_data() + 1);
    std::string step;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> done;
    const std::uint32_t count = 1 + pick(3);
    // Up to 4 x kAttempts draws collect count distinct cells; when the draws run out, fewer cells
    // are typed.
    for (int attempt = 0; attempt < 4 * kAttempts && done.size() < count; ++attempt) {
      const auto r = static_cast<std::uint32_t>(first_data() + pick(rows));
      const std::uint32_t c = left + pick(end - left);
      // Skips totals, cells already typed in this edit, and cells whose filled state and value
      // disagree.
      if (cols_[c].kind == Kind::Total || sheet_.filled(r, c) != sheet_.value(r, c).has_value() ||
          std::find(done.begin(), done.end(), std::pair{r, c}) != done.end())
        continue;
      // An empty note cell always gets a note; any other cell gets a fresh value of its column's
      // kind.
      Typed v = cols_[c].kind == Kind::Notes && !sheet_.filled(r, c) ? Typed{true, one_of(kNotes)} : fresh(cols_[c]);
      // A drawn blank, such as an empty note or a zero discount, would type nothing.
      if ((v.text && v.s.empty()) || (!v.text && v.x == 0)) continue;
      const Cell typed =
          v.text ? Cell(std::nullopt, CellValue::text(pool_.intern(v.s))) : Cell(std::nullopt, CellValue::number(v.x));
      const std::optional<Cell> now = sheet_.value(r, c);
      // A value equal to the one already there would change nothing, so another cell is tried.
      if (now && engine::grid_primitives::cells_content_equal(&*now, &typed)) continue;
      put(r, c, v);
      done.push_back({r, c});
      step += cat({step.empty() ? "" : ", ", at_text(r, c)});
    }
    return step;
  }

  Choices& c_;
  StringPool& pool_;
  EditedSheet sheet_;
  std::vector<Column> cols_;  // by the sheet's current columns
  // side_ means the sheet holds two side tables. has_total_ means the single table has a total
  // column, and formula_columns depends on it.
  bool side_ = false, has_total_ = false;
  // The header row: 0, or 2 below a title.
  std::uint32_t header_ = 0;
  // The next serial for generated ids, starting at 1.
  std::uint32_t serial_ = 1;
  double date_ = kFirstDate;
  // Describes the base and then each edit that took effect; it is handed to finish.
  std::string steps_;
};

}  // namespace

// Gives the names used in step text and in mode names, and "?" for a value outside the enum.
std::string_view composed_edit_name(ComposedEdit edit) {
  switch (edit) {
    case ComposedEdit::ShiftDown: return "shift down";
    case ComposedEdit::ShiftUp: return "shift up";
    case ComposedEdit::ShiftRight: return "shift right";
    case ComposedEdit::ShiftLeft: return "shift left";
    case ComposedEdit::SideTableShiftedDown: return "side table shifted down";
    case ComposedEdit::YesNoShiftedDown: return "Yes/No column shifted down";
    case ComposedEdit::RowsInserted: return "rows inserted";
    case ComposedEdit::RowsDeleted: return "rows deleted";
    case ComposedEdit::RowsMoved: return "rows moved";
    case ComposedEdit::ColumnInserted: return "column inserted";
    case ComposedEdit::ColumnDeleted: return "column deleted";
    case ComposedEdit::ColumnMoved: return "column moved";
    case ComposedEdit::RectMoved: return "rect moved";
    case ComposedEdit::CellsTyped: return "typed";
  }
  return "?";
}

std::vector<ComposedMode> composed_modes() {
  using E = ComposedEdit;
  std::vector<ComposedMode> modes;
  // The five single-edit modes come first.
  for (const E e : {E::ShiftDown, E::ShiftUp, E::ShiftRight, E::ShiftLeft, E::YesNoShiftedDown})
    modes.push_back({std::string(composed_edit_name(e)), {e}, false});
  const std::vector<std::vector<E>> compositions = {
      {E::ShiftDown, E::RowsInserted, E::CellsTyped},
      {E::ShiftRight, E::ColumnDeleted},
      {E::ShiftDown, E::RowsDeleted},
      {E::SideTableShiftedDown, E::ColumnInserted},
      {E::ShiftDown, E::RowsMoved},
      {E::ShiftDown, E::ColumnInserted},
      {E::ShiftDown, E::ColumnDeleted},
  };
  for (const std::vector<E>& edits : compositions) {
    std::string name;
    // A composition's name joins its parts with " + ", for example "shift right + column deleted".
    for (const E e : edits) name += cat({name.empty() ? "" : " + ", composed_edit_name(e)});
    modes.push_back({name, edits, false});
  }
  // The last mode has no fixed edits; make draws them with random_edits.
  modes.push_back({"2-4 random edits", {}, true});
  return modes;
}

TablePair random_composed_pair(Choices& choices, StringPool& pool, const ComposedMode& mode) {
  // Each call builds a fresh Composer, so no counters or columns carry over between pairs, while
  // the string pool is shared.
  return Composer(choices, pool).make(mode);
}

}  // namespace quorvane::testing
