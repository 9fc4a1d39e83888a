#include "core/tests/support/sheet_shapes.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/addressing.hpp"
#include "core/src/relative_formula.hpp"

#include "core/tests/support/strings.hpp"

namespace quorvane::testing {

namespace {

using Slot = std::optional<Cell>;

std::string n(std::uint32_t x) { return std::to_string(x); }

// A sheet being built: rows of slots, grown as cells are set. Cells are values or formulas whose
// relative form is taken where they are set; only value cells are moved.
class Draft {
 public:
  explicit Draft(StringPool& pool) : pool_(pool) {}

  void text(std::uint32_t r, std::uint32_t c, std::string_view s) {
    put(r, c, Cell(std::nullopt, CellValue::text(pool_.intern(s))));
  }
  void number(std::uint32_t r, std::uint32_t c, double x) { put(r, c, Cell(std::nullopt, CellValue::number(x))); }
  // A formula standing in (r, c), with the value a spreadsheet cached for it when given.
  void formula(std::uint32_t r, std::uint32_t c, std::string_view f, std::optional<double> cached = std::nullopt) {
    Cell cell;
    cell.set_formula(pool_.intern(f), relative_formula::intern_form(pool_, f, r, c, scratch_));
    if (cached) cell.set_value(CellValue::number(*cached));
    put(r, c, cell);
  }
  void put(std::uint32_t r, std::uint32_t c, Slot s) {
    if (r >= rows_.size()) rows_.resize(r + 1);
    if (c >= rows_[r].size()) rows_[r].resize(c + 1);
    rows_[r][c] = std::move(s);
  }
  const Slot& at(std::uint32_t r, std::uint32_t c) const {
    static const Slot kEmpty;
    return r < rows_.size() && c < rows_[r].size() ? rows_[r][c] : kEmpty;
  }

  // Cut and paste: the area empties, then its cells land at the destination.
  void move(std::uint32_t top, std::uint32_t rows, std::uint32_t left, std::uint32_t cols, std::uint32_t dst_top,
            std::uint32_t dst_left) {
    std::vector<Slot> block;
    for (std::uint32_t i = 0; i < rows; ++i)
      for (std::uint32_t j = 0; j < cols; ++j) {
        block.push_back(at(top + i, left + j));
        put(top + i, left + j, std::nullopt);
      }
    for (std::uint32_t i = 0; i < rows; ++i)
      for (std::uint32_t j = 0; j < cols; ++j) put(dst_top + i, dst_left + j, block[i * cols + j]);
  }

  // The sheet as read: its extent ends at its last filled row and column.
  Grid grid() const {
    std::uint32_t nr = 0, nc = 0;
    for (std::uint32_t r = 0; r < rows_.size(); ++r)
      for (std::uint32_t c = 0; c < rows_[r].size(); ++c)
        if (rows_[r][c]) {
          nr = std::max(nr, r + 1);
          nc = std::max(nc, c + 1);
        }
    Grid g(nr, nc);
    for (std::uint32_t r = 0; r < nr; ++r)
      for (std::uint32_t c = 0; c < rows_[r].size(); ++c)
        if (rows_[r][c]) g.insert_cell(r, c, *rows_[r][c]);
    return g;
  }

 private:
  StringPool& pool_;
  std::vector<std::vector<Slot>> rows_;
  std::string scratch_;
};

// "B7": a relative reference to the zero-based cell (r, c).
std::string ref(std::uint32_t c, std::uint32_t r) { return addressing::index_to_address(r, c); }

// Rows and columns stay in place; the extent may grow or shrink around them.
TableTruth in_place(const Grid& old_grid, const Grid& new_grid) {
  TableTruth t;
  for (std::uint32_t i = 0; i < old_grid.nrows; ++i) t.new_row_of_old.push_back(i < new_grid.nrows ? i : kNoIndex);
  for (std::uint32_t i = 0; i < old_grid.ncols; ++i) t.new_col_of_old.push_back(i < new_grid.ncols ? i : kNoIndex);
  return t;
}

// Rows paired in order around the removed and added ones (ascending lists); columns in place.
TableTruth rows_in_order(const Grid& old_grid, const Grid& new_grid, std::vector<std::uint32_t> removed,
                         std::vector<std::uint32_t> added) {
  TableTruth t = in_place(old_grid, new_grid);
  t.new_row_of_old.assign(old_grid.nrows, kNoIndex);
  std::uint32_t j = 0, a = 0;
  for (std::uint32_t i = 0; i < old_grid.nrows; ++i) {
    if (std::binary_search(removed.begin(), removed.end(), i)) continue;
    while (a < added.size() && added[a] == j) ++a, ++j;
    t.new_row_of_old[i] = j++;
  }
  t.removed_rows = std::move(removed);
  t.added_rows = std::move(added);
  return t;
}

// A column of a small table and how its values are made.
struct Field {
  enum class Kind : std::uint8_t { Serial, Choice, Amount, Count, Date };
  Kind kind;
  std::string header;
  std::vector<std::string> choices;  // Choice; the prefix of a Serial
};

const std::vector<Field> kParts = {
    {Field::Kind::Serial, "Part", {"P-"}},
    {Field::Kind::Choice, "Description", {"Bolt M6", "Nut M6", "Washer", "Bracket", "Hinge", "Spring"}},
    {Field::Kind::Count, "Qty", {}},
    {Field::Kind::Amount, "Price", {}},
};
const std::vector<Field> kOrders = {
    {Field::Kind::Date, "Date", {}},
    {Field::Kind::Choice, "Customer", {"Acme", "Borex", "Celto", "Dunmore", "Evera"}},
    {Field::Kind::Amount, "Amount", {}},
    {Field::Kind::Choice, "Status", {"Open", "Paid", "Overdue"}},
};
const std::vector<Field> kInvoices = {
    {Field::Kind::Serial, "Invoice", {"INV-"}},
    {Field::Kind::Date, "Date", {}},
    {Field::Kind::Choice, "Region", {"North", "South", "East", "West"}},
    {Field::Kind::Amount, "Amount", {}},
    {Field::Kind::Count, "Qty", {}},
    {Field::Kind::Choice, "Channel", {"Online", "Retail", "Partner"}},
};

std::vector<Field> first(const std::vector<Field>& fields, std::uint32_t count) {
  return {fields.begin(), fields.begin() + count};
}

class ShapeMaker {
 public:
  ShapeMaker(Choices& choices, StringPool& pool) : c_(choices), pool_(pool) {}

  TablePair make(SheetShape shape) {
    serial_ = 1 + pick(900);
    date_ = 45292 + pick(300);
    switch (shape) {
      case SheetShape::SideTablesShiftedUp:
      case SheetShape::SideTablesShiftedDown:
      case SheetShape::SideTablesShiftedRight:
      case SheetShape::SideTablesLongShiftedDown: return side_tables(shape);
      case SheetShape::NoteTypedRight:
      case SheetShape::NoteTypedBelow: return note_typed(shape == SheetShape::NoteTypedRight);
      case SheetShape::RectCutRight: return rect_cut_right();
      case SheetShape::SideBlockMovedLeft: return side_block_moved_left();
      case SheetShape::ValuesPastedOverFormulas: return values_pasted_over_formulas();
      case SheetShape::CrossSheetRowInserted: return cross_sheet_row_inserted();
      case SheetShape::TemplateRowsTwoEdited: return template_rows();
      case SheetShape::LogBlockMoved: return log_block_moved();
      case SheetShape::AlternatingSwapped:
      case SheetShape::AlternatingNegated: return alternating(shape == SheetShape::AlternatingSwapped);
      case SheetShape::SurveyRowsInsertedDeleted: return survey();
      case SheetShape::LineTypedFarBelow: return line_typed_far();
      case SheetShape::OneLineSheetEdited: return one_line_sheet();
      case SheetShape::SparseColumnAppended: return sparse_column_appended();
      case SheetShape::BlockNudgedDown: return block_nudged_down();
      case SheetShape::PastedFarRight: return pasted_far_right();
      case SheetShape::LowInformationRetyped: return low_information_retyped();
      case SheetShape::BooleanRowDeleted: return boolean_row_deleted();
    }
    return {};
  }

 private:
  std::uint32_t pick(std::uint32_t k) { return c_.pick(k); }
  bool chance(std::uint32_t percent) { return c_.pick(100) < percent; }
  const std::string& one_of(const std::vector<std::string>& v) { return v[pick(static_cast<std::uint32_t>(v.size()))]; }

  void value(Draft& d, std::uint32_t r, std::uint32_t c, const Field& f) {
    switch (f.kind) {
      case Field::Kind::Serial: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s%04u", f.choices[0].c_str(), serial_++);
        d.text(r, c, buf);
        break;
      }
      case Field::Kind::Choice: d.text(r, c, one_of(f.choices)); break;
      case Field::Kind::Amount: d.number(r, c, (100 + pick(500000)) / 100.0); break;
      case Field::Kind::Count: d.number(r, c, 1 + pick(60)); break;
      case Field::Kind::Date: d.number(r, c, date_ += pick(3)); break;
    }
  }

  // A header row at `top` and `rows` filled records below it.
  void table(Draft& d, std::uint32_t top, std::uint32_t left, const std::vector<Field>& fields, std::uint32_t rows) {
    for (std::uint32_t j = 0; j < fields.size(); ++j) d.text(top, left + j, fields[j].header);
    for (std::uint32_t i = 1; i <= rows; ++i)
      for (std::uint32_t j = 0; j < fields.size(); ++j) value(d, top + i, left + j, fields[j]);
  }

  // The pair with its truth settled; a truth without line maps keeps every line in place.
  TablePair finish(TablePair out, TableTruth truth) {
    if (truth.new_row_of_old.empty() && truth.new_col_of_old.empty()) truth = in_place(out.old_grid, out.new_grid);
    truth.pool = &pool_;
    settle_truth(out.old_grid, out.new_grid, truth);
    out.truth = std::move(truth);
    return out;
  }

  // Parts left, orders right of an empty column; one of them has cells deleted or inserted with
  // the rest of that table shifting, which only a rectangle move describes.
  TablePair side_tables(SheetShape shape) {
    Draft d(pool_);
    const bool long_tables = shape == SheetShape::SideTablesLongShiftedDown;
    const std::uint32_t wl = 3 + pick(2), wr = 3 + pick(2);
    const std::uint32_t hl = long_tables ? 1000 + pick(4001) : 8 + pick(50),
                        hr = long_tables ? 1000 + pick(4001) : 8 + pick(50);
    const std::uint32_t right = wl + 1;
    table(d, 0, 0, first(kParts, wl), hl);
    table(d, 0, right, first(kOrders, wr), hr);
    TablePair out;
    out.old_grid = d.grid();
    out.steps = cat({"parts ", n(hl), "x", n(wl), ", orders ", n(hr), "x", n(wr), " from column ", n(right)});
    // The shifted cells stand beside rows of the other table, so no whole rows or columns
    // could have been inserted or deleted instead.
    const bool left = long_tables || (shape != SheetShape::SideTablesShiftedRight && chance(50));
    const std::uint32_t c0 = left ? 0 : right, w = left ? wl : wr, h = left ? hl : hr, beside = left ? hr : hl;
    const std::vector<Field> fields = left ? first(kParts, wl) : first(kOrders, wr);
    MovedRect rect;
    if (shape == SheetShape::SideTablesShiftedUp) {
      const std::uint32_t k = 1 + pick(3), at = 1 + pick(std::min(h - k - 1, beside - k));
      rect = {at + k, c0, h + 1 - at - k, w, at, c0};
      d.move(rect.src_row, rect.rows, c0, w, at, c0);
      out.steps += cat({"; ", n(k), " rows of cells deleted at row ", n(at), ", column ", n(c0), ", shifted up"});
    } else if (shape == SheetShape::SideTablesShiftedDown || long_tables) {
      const std::uint32_t at = 1 + pick(std::min(h, beside));
      rect = {at, c0, h + 1 - at, w, at + 1, c0};
      d.move(at, rect.rows, c0, w, at + 1, c0);
      for (std::uint32_t j = 0; j < w; ++j) value(d, at, c0 + j, fields[j]);
      out.steps += cat({"; a row of cells inserted at row ", n(at), ", column ", n(c0), ", shifted down, typed"});
    } else {
      // Entries of 2-9 rows typed a column too far left, put right: the cells from their column
      // on shift right, the rest of the table stays.
      const std::uint32_t m = 2 + pick(std::min<std::uint32_t>(8, hr - 3)), top = 1 + pick(hr - m + 1), j = pick(wr);
      rect = {top, right + j, m, wr - j, top, right + j + 1};
      d.move(top, m, right + j, wr - j, top, right + j + 1);
      const bool typed = chance(50);
      if (typed)
        for (std::uint32_t i = 0; i < m; ++i) d.text(top + i, right + j, one_of({"DHL", "UPS", "Post", "Pickup"}));
      out.steps += cat({"; ", n(m), " rows of cells inserted at ", n(top), ",", n(right + j), ", shifted right",
                        typed ? ", typed" : ""});
    }
    out.new_grid = d.grid();
    TableTruth t = in_place(out.old_grid, out.new_grid);
    t.moved_rects.push_back(rect);
    return finish(std::move(out), std::move(t));
  }

  // One or two cells typed past the table, with up to two empty lines between.
  TablePair note_typed(bool right) {
    Draft d(pool_);
    const std::uint32_t w = 3 + pick(4), h = 5 + pick(76);
    table(d, 0, 0, first(kInvoices, w), h);
    TablePair out;
    out.old_grid = d.grid();
    const std::uint32_t row = right ? pick(h + 1) : h + 1 + pick(3), col = right ? w + pick(3) : pick(w);
    const bool two = chance(50), beside = two && chance(50);
    d.text(row, col, one_of({"checked", "Checked by", "see note", "Total incl. VAT", "to do"}));
    if (beside)
      d.number(row, col + 1, (100 + pick(500000)) / 100.0);
    else if (two)
      d.text(row + 1, col, one_of({"Ann", "Ben", "Carla"}));
    out.steps = n(h) + "x" + n(w) + " table; " + (two ? "two cells" : "a cell") + " typed at " + n(row) + "," + n(col);
    out.new_grid = d.grid();
    TableTruth truth;
    if (right && row == 0) {
      // A cell typed in the table's header row heads a new column of the table.
      truth = in_place(out.old_grid, out.new_grid);
      truth.added_cols.push_back(col);
      if (beside) truth.added_cols.push_back(col + 1);
    }
    return finish(std::move(out), std::move(truth));
  }

  // 2-5 x 2-3 values cut from the table and pasted in the same rows right of it.
  TablePair rect_cut_right() {
    Draft d(pool_);
    const std::uint32_t w = 4 + pick(3), h = 6 + pick(75);
    table(d, 0, 0, first(kInvoices, w), h);
    TablePair out;
    out.old_grid = d.grid();
    const std::uint32_t rh = 2 + pick(4), rw = 2 + pick(2), top = 1 + pick(h - rh + 1), left = pick(w - rw + 1);
    const std::uint32_t dst = w + pick(2);
    d.move(top, rh, left, rw, top, dst);
    out.steps = n(h) + "x" + n(w) + " table; " + n(rh) + "x" + n(rw) + " at " + n(top) + "," + n(left) +
                " cut to column " + n(dst);
    out.new_grid = d.grid();
    TableTruth t = in_place(out.old_grid, out.new_grid);
    t.moved_rects.push_back({top, left, rh, rw, top, dst});
    return finish(std::move(out), std::move(t));
  }

  // Two panels of labels and figures stacked a few columns right of the table; one of them moved
  // left in its rows, the other staying (so no empty columns were deleted instead).
  TablePair side_block_moved_left() {
    Draft d(pool_);
    const std::uint32_t w = 3 + pick(4), h = 6 + pick(75), gap = 2 + pick(3);
    table(d, 0, 0, first(kInvoices, w), h);
    const std::vector<std::string> labels = {"VAT", "Discount", "Fee", "Rate", "Target", "Budget", "Floor", "Cap"};
    std::array<std::uint32_t, 2> tops{}, heights{};
    std::uint32_t top = pick(3);
    const std::uint32_t bw = 2 + pick(2);
    for (std::uint32_t b = 0; b < 2; ++b) {
      tops[b] = top;
      heights[b] = 2 + pick(3);
      for (std::uint32_t i = 0; i < heights[b]; ++i) {
        d.text(top + i, w + gap, labels[4 * b + i]);
        for (std::uint32_t j = 1; j < bw; ++j) d.number(top + i, w + gap + j, (1 + pick(9999)) / 100.0);
      }
      top += heights[b] + 1 + pick(3);
    }
    TablePair out;
    out.old_grid = d.grid();
    const std::uint32_t b = pick(2), dst = w + pick(gap);
    d.move(tops[b], heights[b], w + gap, bw, tops[b], dst);
    out.steps = n(h) + "x" + n(w) + " table; panels of " + n(heights[0]) + " and " + n(heights[1]) +
                " rows at column " + n(w + gap) + ", the one at row " + n(tops[b]) + " moved to column " + n(dst);
    out.new_grid = d.grid();
    TableTruth t = in_place(out.old_grid, out.new_grid);
    t.moved_rects.push_back({tops[b], w + gap, heights[b], bw, tops[b], dst});
    return finish(std::move(out), std::move(t));
  }

  // Item, Qty, Price, a line total formula with its cached value, a SUM below; the totals are
  // then pasted over with their own values.
  TablePair values_pasted_over_formulas() {
    Draft d(pool_);
    const std::uint32_t h = 8 + pick(113);
    const bool product = chance(60);
    table(d, 0, 0, first(kParts, 4), h);
    d.text(0, 4, "Total");
    std::vector<double> totals;
    for (std::uint32_t r = 1; r <= h; ++r) {
      const double qty = d.at(r, 2)->value()->as_number(), price = d.at(r, 3)->value()->as_number();
      totals.push_back(product ? qty * price : static_cast<double>(static_cast<long long>(price * 120 + 0.5)) / 100);
      d.formula(r, 4, product ? cat({ref(2, r), "*", ref(3, r)}) : cat({"ROUND(", ref(3, r), "*1.2,2)"}),
                totals.back());
    }
    const bool sum = chance(50);
    double total = 0;
    for (const double x : totals) total += x;
    if (sum) d.formula(h + 1, 4, cat({"SUM(", ref(4, 1), ":", ref(4, h), ")"}), total);
    TablePair out;
    out.old_grid = d.grid();
    for (std::uint32_t r = 1; r <= h; ++r) d.number(r, 4, totals[r - 1]);
    out.steps = n(h) + " rows, " + (product ? "Qty*Price" : "ROUND(Price*1.2)") + " totals" + (sum ? ", summed" : "") +
                "; pasted as values";
    out.new_grid = d.grid();
    return finish(std::move(out), {});
  }

  // Product, a price read from the Inputs sheet (filled down), Qty, own-row line total, tax by an
  // absolute reference into Inputs. A row inserted on this sheet leaves references into the other
  // sheet as they were, so the moved price formulas keep their text while standing a row lower:
  // compared as written, they did not change.
  TablePair cross_sheet_row_inserted() {
    const std::uint32_t h = 8 + pick(73), at = pick(h);
    const auto build = [&](Draft& d, std::optional<std::uint32_t> inserted) {
      const std::vector<std::string> headers = {"Product", "Price", "Qty", "Total", "Tax"};
      for (std::uint32_t j = 0; j < headers.size(); ++j) d.text(0, j, headers[j]);
      for (std::uint32_t i = 1; i <= h; ++i) {
        const std::uint32_t r = inserted && i > *inserted ? i + 1 : i;
        d.text(r, 0, cat({"Product ", n(i)}));
        d.formula(r, 1, cat({"Inputs!", ref(1, i)}));
        d.number(r, 2, 1 + (i * 7) % 40);
        d.formula(r, 3, ref(1, r) + "*" + ref(2, r));
        d.formula(r, 4, ref(3, r) + "*Inputs!$C$1");
      }
      if (inserted) {
        d.text(*inserted + 1, 0, "Product new");
        d.number(*inserted + 1, 2, 5);
      }
    };
    Draft before(pool_), after(pool_);
    build(before, std::nullopt);
    build(after, at);
    TablePair out;
    out.old_grid = before.grid();
    out.new_grid = after.grid();
    out.steps = n(h) + " rows reading Inputs!B; a row inserted at " + n(at + 1);
    TableTruth t = rows_in_order(out.old_grid, out.new_grid, {}, {at + 1});
    return finish(std::move(out), std::move(t));
  }

  // A planning template: 16-64 identical rows (an own-row formula among them), one cell edited in
  // each of two of them.
  TablePair template_rows() {
    Draft d(pool_);
    const std::uint32_t h = 16 + pick(49);
    const std::vector<std::string> headers = {"Task", "Owner", "Status", "Hours", "Cost"};
    for (std::uint32_t j = 0; j < headers.size(); ++j) d.text(0, j, headers[j]);
    d.text(0, 6, "Rate");
    d.number(1, 6, 85);
    for (std::uint32_t r = 1; r <= h; ++r) {
      d.text(r, 0, "(task)");
      d.text(r, 1, "TBD");
      d.text(r, 2, "Open");
      d.number(r, 3, 0);
      d.formula(r, 4, ref(3, r) + "*$G$2");
    }
    TablePair out;
    out.old_grid = d.grid();
    const std::uint32_t a = 1 + pick(h), b = 1 + (a - 1 + 1 + pick(h - 1)) % h;
    for (const std::uint32_t r : {a, b}) {
      const std::uint32_t c = pick(4);
      if (c == 0) d.text(r, 0, one_of({"Design", "Review", "Testing", "Rollout"}));
      if (c == 1) d.text(r, 1, one_of({"Ann", "Ben", "Carla"}));
      if (c == 2) d.text(r, 2, "Done");
      if (c == 3) d.number(r, 3, 1 + pick(40));
      out.steps += (out.steps.empty() ? "" : ", ") + std::string("cell ") + n(r) + "," + n(c);
    }
    out.steps = n(h) + " identical rows; " + out.steps + " edited";
    out.new_grid = d.grid();
    return finish(std::move(out), {});
  }

  // 300-600 log lines of six kinds; a block of 15-21 lines moved.
  TablePair log_block_moved() {
    struct Line {
      const char *level, *source, *message;
      double code;
    };
    static constexpr std::array<Line, 6> kLines = {{{"INFO", "sync", "started", 100},
                                                    {"INFO", "sync", "finished", 101},
                                                    {"INFO", "auth", "login", 200},
                                                    {"INFO", "auth", "logout", 201},
                                                    {"WARN", "disk", "low space", 300},
                                                    {"ERROR", "net", "timeout", 500}}};
    const std::uint32_t count = 300 + pick(301);
    std::vector<std::uint32_t> kinds;
    for (std::uint32_t i = 0; i < count; ++i) kinds.push_back(std::array{0, 1, 0, 1, 2, 3, 2, 3, 4, 5}[pick(10)]);
    const auto render = [&](const std::vector<std::uint32_t>& ks) {
      Draft d(pool_);
      const std::vector<std::string> headers = {"Level", "Source", "Message", "Code"};
      for (std::uint32_t j = 0; j < headers.size(); ++j) d.text(0, j, headers[j]);
      for (std::uint32_t i = 0; i < ks.size(); ++i) {
        const Line& l = kLines[ks[i]];
        d.text(i + 1, 0, l.level);
        d.text(i + 1, 1, l.source);
        d.text(i + 1, 2, l.message);
        d.number(i + 1, 3, l.code);
      }
      return d;
    };
    std::uint32_t block = 0, from = 0, to = 0;
    std::vector<std::uint32_t> moved = kinds;
    while (moved == kinds) {
      block = 15 + pick(7);
      from = pick(count - block + 1);
      to = pick(count - block + 1);
      moved = kinds;
      std::vector<std::uint32_t> cut(moved.begin() + from, moved.begin() + from + block);
      moved.erase(moved.begin() + from, moved.begin() + from + block);
      moved.insert(moved.begin() + to, cut.begin(), cut.end());
    }
    TablePair out;
    out.old_grid = render(kinds).grid();
    const Draft after = render(moved);
    out.new_grid = after.grid();
    out.steps = n(count) + " log lines; " + n(block) + " at " + n(from + 1) + " moved to " + n(to + 1);
    TableTruth t = in_place(out.old_grid, out.new_grid);
    for (std::uint32_t i = 0; i < count; ++i) {
      const bool in_block = i >= from && i < from + block;
      const std::uint32_t rest = i < from ? i : i - block;  // index among the lines left in place
      t.new_row_of_old[i + 1] = 1 + (in_block ? to + (i - from) : rest < to ? rest : rest + block);
    }
    t.moved_rows.push_back({from + 1, block, to + 1});
    return finish(std::move(out), std::move(t));
  }

  // Plan and actual rows alternating down 4,096 rows; on the plan rows two column pairs swap, or
  // one column turns negative.
  TablePair alternating(bool swapped) {
    constexpr std::uint32_t kRows = 4096;
    Draft d(pool_);
    const std::vector<std::string> headers = {"Kind", "Q1", "Q2", "Q3", "Q4"};
    for (std::uint32_t j = 0; j < headers.size(); ++j) d.text(0, j, headers[j]);
    for (std::uint32_t r = 1; r <= kRows; ++r) {
      d.text(r, 0, r % 2 == 1 ? "Plan" : "Actual");
      for (std::uint32_t c = 1; c <= 4; ++c) d.number(r, c, 1 + pick(100000));
    }
    TablePair out;
    out.old_grid = d.grid();
    const std::uint32_t negated = 1 + pick(4);
    for (std::uint32_t r = 1; r <= kRows; r += 2) {
      if (swapped) {
        d.move(r, 1, 1, 2, r, 5);
        d.move(r, 1, 3, 2, r, 1);
        d.move(r, 1, 5, 2, r, 3);
      } else {
        d.number(r, negated, -d.at(r, negated)->value()->as_number());
      }
    }
    out.steps = swapped ? "plan rows: Q1:Q2 swapped with Q3:Q4" : cat({"plan rows: column ", n(negated), " negated"});
    out.new_grid = d.grid();
    TableTruth t = in_place(out.old_grid, out.new_grid);
    // Each swap is two 1x2 rectangles trading places: half the size of four cell edits.
    if (swapped)
      for (std::uint32_t r = 1; r <= kRows; r += 2) {
        t.moved_rects.push_back({r, 1, 1, 2, r, 3});
        t.moved_rects.push_back({r, 3, 1, 2, r, 1});
      }
    return finish(std::move(out), std::move(t));
  }

  // 10,000-50,000 answers to six Yes/No questions, some unanswered; one to three rows inserted and
  // one to three deleted, at least 50 rows from each other.
  TablePair survey() {
    const std::uint32_t count = 10000 + pick(40001);
    std::array<std::uint32_t, 6> yes{};
    for (std::uint32_t& p : yes) p = 55 + pick(31);
    const auto answers = [&] {
      std::array<std::uint8_t, 6> a{};
      for (std::uint32_t q = 0; q < 6; ++q) a[q] = chance(3) ? 2 : chance(yes[q]) ? 1 : 0;
      return a;
    };
    std::vector<std::array<std::uint8_t, 6>> rows;
    for (std::uint32_t i = 0; i < count; ++i) rows.push_back(answers());
    std::vector<std::uint32_t> spots;  // data indices of OLD: deleted, or with a row inserted before
    const std::uint32_t deletions = 1 + pick(3), insertions = 1 + pick(3);
    while (spots.size() < deletions + insertions) {
      const std::uint32_t s = pick(count);
      if (std::all_of(spots.begin(), spots.end(), [&](std::uint32_t x) { return (x > s ? x - s : s - x) >= 50; }))
        spots.push_back(s);
    }
    std::vector<std::uint32_t> deleted(spots.begin(), spots.begin() + deletions),
        inserted(spots.begin() + deletions, spots.end());
    std::sort(deleted.begin(), deleted.end());
    std::sort(inserted.begin(), inserted.end());
    const auto render = [&](const std::vector<std::array<std::uint8_t, 6>>& data) {
      Draft d(pool_);
      for (std::uint32_t q = 0; q < 6; ++q) d.text(0, q, cat({"Q", n(q + 1)}));
      for (std::uint32_t i = 0; i < data.size(); ++i)
        for (std::uint32_t q = 0; q < 6; ++q)
          if (data[i][q] != 2) d.text(i + 1, q, data[i][q] == 1 ? "Yes" : "No");
      return d.grid();
    };
    std::vector<std::array<std::uint8_t, 6>> now;
    std::vector<std::uint32_t> removed_rows, added_rows;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (std::binary_search(inserted.begin(), inserted.end(), i)) {
        added_rows.push_back(static_cast<std::uint32_t>(now.size()) + 1);
        now.push_back(answers());
      }
      if (std::binary_search(deleted.begin(), deleted.end(), i))
        removed_rows.push_back(i + 1);
      else
        now.push_back(rows[i]);
    }
    TablePair out;
    out.old_grid = render(rows);
    out.new_grid = render(now);
    out.steps = n(count) + " answers; deleted at";
    for (const std::uint32_t r : removed_rows) out.steps += cat({" ", n(r)});
    out.steps += ", inserted at";
    for (const std::uint32_t r : added_rows) out.steps += cat({" ", n(r)});
    TableTruth t = rows_in_order(out.old_grid, out.new_grid, std::move(removed_rows), std::move(added_rows));
    return finish(std::move(out), std::move(t));
  }

  // A small table and one line typed far past it: a record 1,000-100,000 rows below, or (a third
  // of the pairs) a column at column 100-16,383 as tall as the table. The line is whole, so it is
  // a line added; the empty lines between grow the extent and change nothing.
  TablePair line_typed_far() {
    Draft d(pool_);
    const std::uint32_t w = 3 + pick(4), h = 5 + pick(76);
    const std::vector<Field> fields = first(kInvoices, w);
    table(d, 0, 0, fields, h);
    TablePair out;
    out.old_grid = d.grid();
    const bool right = chance(33);
    const std::uint32_t at = right ? 100 + pick(16284) : h + 1000 + pick(99001);
    if (right) {
      d.text(0, at, one_of({"Checked", "Budget", "Forecast", "Comment"}));
      for (std::uint32_t r = 1; r <= h; ++r) d.number(r, at, (100 + pick(500000)) / 100.0);
    } else {
      for (std::uint32_t j = 0; j < w; ++j) value(d, at, j, fields[j]);
    }
    out.steps = cat({n(h), "x", n(w), " table; a ", right ? "column typed at column " : "record typed at row ", n(at)});
    out.new_grid = d.grid();
    TableTruth t = in_place(out.old_grid, out.new_grid);
    (right ? t.added_cols : t.added_rows).push_back(at);
    return finish(std::move(out), std::move(t));
  }

  // A sheet of one row (3-12 cells) or one column (3-40), a label first half the time; 1-3 of its
  // cells edited, one of them perhaps emptied. The last cell stays filled, so the extent holds.
  TablePair one_line_sheet() {
    Draft d(pool_);
    const bool row = chance(50);
    const std::uint32_t len = row ? 3 + pick(10) : 3 + pick(38);
    const bool label = chance(50);
    const std::array<std::string_view, 5> labels = {"Budget", "Actual", "Forecast", "Total", "Target"};
    const std::uint32_t name = pick(5);
    const auto at = [&](std::uint32_t k) { return row ? std::pair{0u, k} : std::pair{k, 0u}; };
    std::vector<double> values(len);
    for (std::uint32_t k = 0; k < len; ++k) {
      values[k] = 1 + pick(10000);
      if (label && k == 0)
        d.text(0, 0, labels[name]);
      else
        d.number(at(k).first, at(k).second, values[k]);
    }
    TablePair out;
    out.old_grid = d.grid();
    std::vector<std::uint32_t> edited;
    const std::uint32_t edits = 1 + pick(3);
    while (edited.size() < edits) {
      const std::uint32_t k = pick(len);
      if (std::find(edited.begin(), edited.end(), k) == edited.end()) edited.push_back(k);
    }
    const std::uint32_t emptied = chance(30) ? edited[0] : len;  // len: none
    out.steps = cat({"a ", row ? "row" : "column", " of ", n(len), " cells", label ? " after a label" : "", ";"});
    for (const std::uint32_t k : edited) {
      const auto [r, c] = at(k);
      if (k == emptied && k + 1 < len) {
        d.put(r, c, std::nullopt);
        out.steps += cat({" ", n(k), " emptied"});
        continue;
      }
      if (label && k == 0)
        d.text(r, c, labels[(name + 1 + pick(4)) % 5]);
      else
        d.number(r, c, values[k] + 1 + pick(500));
      out.steps += cat({" ", n(k), " edited"});
    }
    out.new_grid = d.grid();
    return finish(std::move(out), {});
  }

  // A flag column appended to a table of 40-300 records: its header, and an "x" every 3-6 rows.
  TablePair sparse_column_appended() {
    Draft d(pool_);
    const std::uint32_t w = 3 + pick(4), h = 40 + pick(261);
    table(d, 0, 0, first(kInvoices, w), h);
    TablePair out;
    out.old_grid = d.grid();
    d.text(0, w, one_of({"Checked", "Flag", "Done", "Sent"}));
    std::uint32_t marks = 0;
    for (std::uint32_t r = 1 + pick(6); r <= h; r += 3 + pick(4), ++marks) d.text(r, w, "x");
    out.steps = cat({n(h), "x", n(w), " table; a column appended with ", n(marks), " marks"});
    out.new_grid = d.grid();
    TableTruth t = in_place(out.old_grid, out.new_grid);
    t.added_cols.push_back(w);
    return finish(std::move(out), std::move(t));
  }

  // Ids in column A and amounts in column L down 200-800 rows; between them a block of 3-5 columns
  // by 20-200 rows of distinct values, cut and pasted 5-60 rows lower in the same columns (over
  // its own old place in three pairs of four). The block's columns hold nothing else, so the
  // paste overwrites only its own cells.
  TablePair block_nudged_down() {
    Draft d(pool_);
    constexpr std::uint32_t kAmounts = 11;
    const std::uint32_t h = 200 + pick(601), cols = 3 + pick(3), left = 2 + pick(6 - cols);
    const bool overlap = chance(75);
    // At most h - 60 rows, so that the block fits 60 rows lower.
    const std::uint32_t rows = overlap ? 20 + pick(std::min<std::uint32_t>(181, h - 79)) : 20 + pick(36);
    const std::uint32_t down = overlap ? 5 + pick(std::min<std::uint32_t>(56, rows - 5)) : rows + pick(61 - rows);
    const std::uint32_t top = 1 + pick(h - rows - down + 1);
    d.text(0, 0, "Id");
    d.text(0, kAmounts, "Amount");
    for (std::uint32_t r = 1; r <= h; ++r) {
      value(d, r, 0, kInvoices[0]);
      value(d, r, kAmounts, kInvoices[3]);
    }
    double x = pick(1000);
    for (std::uint32_t i = 0; i < rows; ++i)
      for (std::uint32_t j = 0; j < cols; ++j) d.number(top + i, left + j, x += (1 + pick(5000)) / 100.0);
    TablePair out;
    out.old_grid = d.grid();
    d.move(top, rows, left, cols, top + down, left);
    out.steps =
        cat({n(h), " rows; ", n(rows), "x", n(cols), " at ", n(top), ",", n(left), " moved ", n(down), " rows down"});
    out.new_grid = d.grid();
    TableTruth t = in_place(out.old_grid, out.new_grid);
    t.moved_rects.push_back({top, left, rows, cols, top + down, left});
    return finish(std::move(out), std::move(t));
  }

  // A 3-10 x 4-8 table of distinct values; 2 rows or more of its last 1-3 columns cut and pasted
  // 10-30 columns right and 0-3 rows lower; half the time a note stands further right on both
  // sides.
  TablePair pasted_far_right() {
    Draft d(pool_);
    const std::uint32_t h = 3 + pick(8), w = 4 + pick(5);
    double x = pick(1000);
    for (std::uint32_t r = 0; r < h; ++r)
      for (std::uint32_t c = 0; c < w; ++c) d.number(r, c, x += 1 + pick(99));
    const std::uint32_t cols = 1 + pick(3), rows = 2 + pick(h - 1), top = pick(h - rows + 1);
    const std::uint32_t left = w - cols, dst_left = left + 10 + pick(21), dst_top = top + pick(4);
    const bool note = chance(50);
    const std::uint32_t note_row = pick(h), note_col = dst_left + cols + 1 + pick(40);
    if (note) d.text(note_row, note_col, one_of({"see sheet 2", "draft", "checked"}));
    TablePair out;
    out.old_grid = d.grid();
    d.move(top, rows, left, cols, dst_top, dst_left);
    out.steps = cat({n(h), "x", n(w), " table; ", n(rows), "x", n(cols), " at ", n(top), ",", n(left), " cut to ",
                     n(dst_top), ",", n(dst_left)});
    if (note) out.steps += cat({"; a note at ", n(note_row), ",", n(note_col)});
    out.new_grid = d.grid();
    TableTruth t = in_place(out.old_grid, out.new_grid);
    t.moved_rects.push_back({top, left, rows, cols, dst_top, dst_left});
    return finish(std::move(out), std::move(t));
  }

  // A checklist of 4-900 rows by 4-8 columns, each cell one of two or three values under a header
  // row; one column typed afresh: its header renamed, each cell drawn again.
  TablePair low_information_retyped() {
    static const std::array<std::vector<std::string>, 4> kValues = {
        {{"Y", "N", "-"}, {"Yes", "No"}, {"ok", "fail", "n/a"}, {"0", "1", "2"}}};
    const std::vector<std::string>& values = kValues[pick(4)];
    const bool numbers = values[0] == "0";
    Draft d(pool_);
    const std::uint32_t h = 4 + pick(897), w = 4 + pick(5);
    const auto cell = [&](std::uint32_t r, std::uint32_t c) {
      const std::uint32_t v = pick(static_cast<std::uint32_t>(values.size()));
      if (numbers)
        d.number(r, c, v);
      else
        d.text(r, c, values[v]);
    };
    for (std::uint32_t c = 0; c < w; ++c) d.text(0, c, cat({"Check ", n(c + 1)}));
    for (std::uint32_t r = 1; r <= h; ++r)
      for (std::uint32_t c = 0; c < w; ++c) cell(r, c);
    TablePair out;
    out.old_grid = d.grid();
    const std::uint32_t col = pick(w);
    d.text(0, col, cat({"Check ", n(col + 1), " (redone)"}));
    for (std::uint32_t r = 1; r <= h; ++r) cell(r, col);
    out.steps = cat({n(h), "x", n(w), " of ", n(static_cast<std::uint32_t>(values.size())), " values; column ", n(col),
                     " typed again"});
    out.new_grid = d.grid();
    return finish(std::move(out), {});
  }

  // A true/false table of 4-900 rows by 4-8 columns under a header row; one row deleted and two
  // cells of other rows toggled.
  TablePair boolean_row_deleted() {
    const std::uint32_t h = 4 + pick(897), w = 4 + pick(5);
    std::vector<std::vector<bool>> rows(h, std::vector<bool>(w));
    for (auto& row : rows)
      for (std::uint32_t c = 0; c < w; ++c) row[c] = chance(50);
    const auto render = [&](const std::vector<std::vector<bool>>& data) {
      Draft d(pool_);
      for (std::uint32_t c = 0; c < w; ++c) d.text(0, c, cat({"Flag ", n(c + 1)}));
      for (std::uint32_t i = 0; i < data.size(); ++i)
        for (std::uint32_t c = 0; c < w; ++c) d.put(i + 1, c, Cell(std::nullopt, CellValue::boolean(data[i][c])));
      return d.grid();
    };
    TablePair out;
    out.old_grid = render(rows);
    const std::uint32_t deleted = pick(h);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> toggled;
    while (toggled.size() < 2) {
      const std::pair<std::uint32_t, std::uint32_t> at{pick(h), pick(w)};
      if (at.first != deleted && std::find(toggled.begin(), toggled.end(), at) == toggled.end()) toggled.push_back(at);
    }
    for (const auto& [r, c] : toggled) rows[r][c] = !rows[r][c];
    out.steps =
        cat({n(h), "x", n(w), " true/false; row ", n(deleted + 1), " deleted, cells ", n(toggled[0].first + 1), ",",
             n(toggled[0].second), " and ", n(toggled[1].first + 1), ",", n(toggled[1].second), " toggled"});
    rows.erase(rows.begin() + deleted);
    out.new_grid = render(rows);
    TableTruth t = rows_in_order(out.old_grid, out.new_grid, {deleted + 1}, {});
    return finish(std::move(out), std::move(t));
  }

  Choices& c_;
  StringPool& pool_;
  std::uint32_t serial_ = 1;
  double date_ = 0;
};

}  // namespace

std::vector<SheetShapeMode> sheet_shape_modes() {
  using S = SheetShape;
  using C = ShapeCost;
  return {
      {"side tables, shifted up", S::SideTablesShiftedUp, C::Small},
      {"side tables, shifted down", S::SideTablesShiftedDown, C::Small},
      {"side tables, shifted right", S::SideTablesShiftedRight, C::Small},
      {"note typed right", S::NoteTypedRight, C::Small},
      {"note typed below", S::NoteTypedBelow, C::Small},
      {"rect cut to the right", S::RectCutRight, C::Small},
      {"side block moved left", S::SideBlockMovedLeft, C::Small},
      {"values pasted over formulas", S::ValuesPastedOverFormulas, C::Small},
      {"cross-sheet, row inserted", S::CrossSheetRowInserted, C::Small},
      {"template rows, two edited", S::TemplateRowsTwoEdited, C::Small},
      {"log, block moved", S::LogBlockMoved, C::Small},
      {"alternating, swapped", S::AlternatingSwapped, C::Long},
      {"alternating, negated", S::AlternatingNegated, C::Long},
      {"survey, rows in and out", S::SurveyRowsInsertedDeleted, C::Slow},
      {"line typed far below", S::LineTypedFarBelow, C::Long},
      {"one-line sheet edited", S::OneLineSheetEdited, C::Small},
      {"sparse column appended", S::SparseColumnAppended, C::Small},
      {"block nudged down", S::BlockNudgedDown, C::Small},
      {"pasted far right", S::PastedFarRight, C::Small},
      {"low-information table retyped", S::LowInformationRetyped, C::Small},
      {"boolean table, row deleted", S::BooleanRowDeleted, C::Small},
      {"side tables, long", S::SideTablesLongShiftedDown, C::Long},
  };
}

TablePair random_shape_pair(Choices& choices, StringPool& pool, SheetShape shape) {
  return ShapeMaker(choices, pool).make(shape);
}

}  // namespace quorvane::testing
