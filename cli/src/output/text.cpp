/*
 * Renders a diff report as the plain-text report: a header naming the compared files and any keyed
 * run, the operations grouped into workbook, per-sheet, Power Query and model sections, and a
 * summary that counts the operations per category and gives the completeness status. TextOpLines,
 * a visitor over the operation payload variant, turns each operation into whole lines appended to
 * a std::string. write_sections and write_text_summary pass those buffers to BufferedWriter and
 * stop at the first write error. Numbers go through shown_decimal, so values that compare equal
 * print the same. Verbosity 2 and above adds detail lines; levels 0 and 1 print the same operation
 * lines.
 */
#include "cli/src/output/text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <variant>

#include "cli/src/host_kind.hpp"
#include "cli/src/output/text_lines.hpp"
#include "core/src/addressing.hpp"
#include "core/src/support/overload.hpp"
#include "core/src/support/saturating.hpp"
#include "ui_payload/src/sheet_ops.hpp"

namespace quorvane::cli::output {
namespace {

// Lowercase hex digits, indexed by a four-bit value in hash_line to print a 64-bit hash.
constexpr char kHex[] = "0123456789abcdef";
// Printed where an optional string id is absent or lies outside the string table.
constexpr std::string_view kNone = "<none>";
constexpr std::string_view kArrow = " \xE2\x86\x92 ";  // " → "

// A 24-byte buffer holds any int64 (at most 19 digits plus a sign), so to_chars cannot run out of
// room and r.ptr always marks the end of the text.
void append_i64(std::string& out, std::int64_t n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// Numbers print as a spreadsheet shows them: to 15 significant digits, the digits cells are
// compared by, in plain decimal between 1e-7 and 1e21 and in exponent form outside it. A fixed
// count of decimals would print a small number as 0 and a large one as every digit of its binary
// expansion.
constexpr int kShownDigits = 15;
// Compared with Decimal::exponent: 0.0000001 has exponent -7 and prints plain, while 1.5e-8 has
// exponent -8 and prints as "1.5E-08".
constexpr int kLowestPlainExponent = -7;   // 1e-7
constexpr int kHighestPlainExponent = 20;  // below 1e21

// A finite nonzero number as significant digits without trailing zeros and the decimal exponent
// of the first: d.ddd x 10^exponent.
struct Decimal {
  char digits[17];  // the most a shortest form of a double needs
  // How many of digits are in use; parse_scientific trims trailing zeros but keeps at least one
  // digit.
  int count = 0;
  // Power of ten of the first digit: 0.00123 is held as digits "123" with exponent -3.
  int exponent = 0;
  bool negative = false;
};

// Reads to_chars' scientific form, "-d.ddde+XX".
Decimal parse_scientific(const char* first, const char* last) {
  // Walks the text once: sign, then the digits up to 'e', then the exponent.
  Decimal d;
  const char* p = first;
  // to_chars writes a leading '-' for negative values; it is recorded and skipped so that only
  // digits are collected.
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  // The decimal point is skipped, so "1.25" is collected as "125"; digits past the array's 17
  // slots are dropped rather than written out of bounds.
  for (; p != last && *p != 'e'; ++p)
    if (*p != '.' && d.count < static_cast<int>(sizeof d.digits)) d.digits[d.count++] = *p;
  // from_chars for integers does not accept a leading '+', so p steps onto the '+' and parsing
  // starts after it; a '-' is left in place for from_chars to read as a negative exponent.
  if (p != last && p + 1 != last && p[1] == '+') ++p;
  // Reads the signed exponent, e.g. "e-05" gives -5 and "e+308" gives 308.
  if (p != last) std::from_chars(p + 1, last, d.exponent);
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  return d;
}

// The shortest text that reads back to the double nearest x's 15-digit decimal, the rounding that
// number equality uses: two numbers print alike exactly when they compare equal, so no change
// reads as "0.3 → 0.3". The largest doubles, which that rounding keeps as they are, are rounded
// to 15 digits here.
Decimal shown_decimal(double x) {
  // 32 bytes covers the longest scientific form of a double, sign, 17 digits, point and a
  // three-digit exponent included.
  char buf[32];
  // Reinterprets the bits canonical_number_bits returns for x as a double, the value that is then
  // printed.
  const double rounded = std::bit_cast<double>(canonical_number_bits(x));
  // Shortest scientific text that reads back to rounded; its digit count decides whether that text
  // is used.
  auto r = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::scientific);
  const Decimal d = parse_scientific(buf, r.ptr);
  // Up to 15 significant digits are used as they are; a longer shortest form goes on to the
  // fixed-precision path.
  if (d.count <= kShownDigits) return d;
  // A precision of 14 digits after the point gives 15 significant digits, rounded from x itself
  // rather than from rounded.
  r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, kShownDigits - 1);
  return parse_scientific(buf, r.ptr);
}

// Writes d without an exponent, padding with zeros on either side of the digits as the exponent
// demands.
void append_plain(std::string& out, const Decimal& d) {
  if (d.negative) out += '-';
  const std::string_view digits(d.digits, static_cast<std::size_t>(d.count));
  // A negative exponent puts every digit after the point: digits "15" with exponent -3 give "0."
  // plus two zeros plus "15", i.e. "0.0015".
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += digits;
    return;
  }
  // exponent + 1 digits stand before the point: digits "12345" with exponent 2 give "123.45".
  const auto whole = static_cast<std::size_t>(d.exponent) + 1;
  out += digits.substr(0, whole);
  if (digits.size() > whole) {
    out += '.';
    out += digits.substr(whole);
  } else {
    // Fewer digits than whole places are padded with zeros and no point: digits "15" with exponent
    // 4 give "15000".
    out.append(whole - digits.size(), '0');
  }
}

// "1.5E-17", "1E+308": the exponent signed and of at least two digits.
void append_exponent_form(std::string& out, const Decimal& d) {
  // Example: digits "15" with exponent -17 give "1.5E-17"; a single digit gets no point, so digits
  // "1" with exponent 308 give "1E+308".
  if (d.negative) out += '-';
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
  }
  out += d.exponent < 0 ? "E-" : "E+";
  const int magnitude = std::abs(d.exponent);
  // Pads a one-digit magnitude so that exponent 5 prints as "E+05" and -8 as "E-08".
  if (magnitude < 10) out += '0';
  append_i64(out, magnitude);
}

// Chooses among four forms: words for NaN and infinities, an integer for small whole numbers, and
// otherwise plain or exponent notation depending on the decimal exponent.
void append_number(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "NaN";
    return;
  }
  if (std::isinf(x)) {
    out += x > 0 ? "inf" : "-inf";
    return;
  }
  // Whole numbers of up to 15 digits are their own 15-digit decimal; -0 prints as 0.
  if (std::fabs(x) < 1e15 && x == std::trunc(x)) {
    // The cast is exact because any whole double below 1e15 in magnitude fits in int64.
    append_i64(out, static_cast<std::int64_t>(x));
    return;
  }
  // Everything else lands here: fractions, and whole numbers of 1e15 or more, which print plain up
  // to exponent 20 and as "1E+21" from exponent 21.
  const Decimal d = shown_decimal(x);
  // Example: 1234.5 becomes digits "12345" with exponent 3, which is in range, so append_plain
  // prints "1234.5".
  if (d.exponent >= kLowestPlainExponent && d.exponent <= kHighestPlainExponent)
    append_plain(out, d);
  else
    append_exponent_form(out, d);
}

// The side's formula text, none when it has none or its id lies outside the table.
std::optional<std::string_view> formula_text(Strings strings, const CellSnapshot& side) {
  // A formula id at or beyond the table's size is treated as no formula, so the index below never
  // falls outside strings.
  if (!side.formula || *side.formula >= strings.size()) return std::nullopt;
  return std::string_view(strings[*side.formula]);
}

// Zero-based index of the last of `count` items from `start`; a zero count at 0 stays at 0.
std::uint64_t last_index(std::uint32_t start, std::uint32_t count) {
  // The sum is taken in 64 bits, so a start near UINT32_MAX cannot wrap; start 4 with count 3
  // gives index 6.
  return saturating::sub(std::uint64_t{start} + count, std::uint64_t{1});
}

// Column letters followed by the one-based row, so row index 0 prints as row 1.
void append_a1(std::string& out, std::uint64_t row, std::uint64_t column) {
  addressing::append_column_letters(out, column);
  append_u64(out, row + 1);
}

template <class K, std::size_t I = 0>
constexpr std::size_t kind_of() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, DiffOp::Payload>, K>)
    return I;
  else
    return kind_of<K, I + 1>();
}

using D = DiffOp;
// The four report sections, in the order write_sections writes them.
enum class Section : std::uint8_t { Workbook, Sheet, PowerQuery, Model };

// Relies on the order of the payload's alternatives: the query kinds form one run, every kind from
// TableAdded on is model, and the VBA-to-named-range run is workbook, so reordering the variant
// moves kinds between sections. The query range is tested before the ">= TableAdded" test, so it
// takes precedence.
Section section_of(std::size_t kind) {
  if (kind >= kind_of<D::QueryAdded>() && kind <= kind_of<D::QueryMetadataChanged>()) return Section::PowerQuery;
  if (kind >= kind_of<D::TableAdded>()) return Section::Model;
  if (kind >= kind_of<D::VbaModuleAdded>() && kind <= kind_of<D::NamedRangeChanged>()) return Section::Workbook;
  return Section::Sheet;
}

// Fold expression that is true when K is the same type as any of Kinds.
template <class K, class... Kinds>
constexpr bool kOneOf = (std::is_same_v<K, Kinds> || ...);

// The summary's counter lines, in the order they are printed. Every operation is counted on
// exactly one of them, so the lines add up to the total.
enum class Tally : std::uint8_t {
  Sheets,
  Rows,
  Columns,
  Moves,
  Cells,
  VbaModules,
  NamedRanges,
  Charts,
  Queries,
  Model,
  // Sizes the tally and label arrays; kTallyLabels is indexed by the enum value, so both must keep
  // the same order.
  kCount
};
// One label per Tally in enum order, with the two-space indent and the trailing ": " already
// included.
constexpr std::array<std::string_view, static_cast<std::size_t>(Tally::kCount)> kTallyLabels = {
    "  Sheet changes: ", "  Row changes: ",        "  Column changes: ",      "  Block moves: ",
    "  Cell edits: ",    "  VBA module changes: ", "  Named range changes: ", "  Chart changes: ",
    "  Query changes: ", "  Model changes: "};

// Every kind is named on one line, so a new kind does not compile until it is placed.
template <class K>
constexpr Tally tally_of() {
  // Because the final static_assert's condition depends on K, it fires only when the chain is
  // instantiated for an unlisted kind, not whenever the template is read.
  if constexpr (kOneOf<K, D::SheetAdded, D::SheetRemoved, D::SheetRenamed>)
    return Tally::Sheets;
  else if constexpr (kOneOf<K, D::RowAdded, D::RowRemoved, D::DuplicateKeyCluster, D::RowReplaced>)
    return Tally::Rows;
  else if constexpr (kOneOf<K, D::ColumnAdded, D::ColumnRemoved>)
    return Tally::Columns;
  else if constexpr (kOneOf<K, D::BlockMovedRows, D::BlockMovedColumns, D::BlockMovedRect, D::RectReplaced>)
    return Tally::Moves;
  else if constexpr (kOneOf<K, D::CellEdited>)
    return Tally::Cells;
  else if constexpr (kOneOf<K, D::VbaModuleAdded, D::VbaModuleRemoved, D::VbaModuleChanged>)
    return Tally::VbaModules;
  else if constexpr (kOneOf<K, D::NamedRangeAdded, D::NamedRangeRemoved, D::NamedRangeChanged>)
    return Tally::NamedRanges;
  else if constexpr (kOneOf<K, D::ChartAdded, D::ChartRemoved, D::ChartChanged>)
    return Tally::Charts;
  else if constexpr (kOneOf<K, D::QueryAdded, D::QueryRemoved, D::QueryRenamed, D::QueryDefinitionChanged,
                            D::QueryMetadataChanged>)
    return Tally::Queries;
  else if constexpr (kOneOf<K, D::TableAdded, D::TableRemoved, D::ModelColumnAdded, D::ModelColumnRemoved,
                            D::ModelColumnTypeChanged, D::ModelColumnPropertyChanged,
                            D::CalculatedColumnDefinitionChanged, D::RelationshipAdded, D::RelationshipRemoved,
                            D::RelationshipPropertyChanged, D::MeasureAdded, D::MeasureRemoved,
                            D::MeasureDefinitionChanged>)
    return Tally::Model;
  else
    static_assert(sizeof(K) == 0, "place the new operation kind on a summary line");
}

using Tallies = std::array<std::uint64_t, static_cast<std::size_t>(Tally::kCount)>;

// One pass over ops: each payload is visited and the counter for its kind's tally is incremented;
// an empty list leaves every counter at zero.
Tallies count_ops(const std::vector<DiffOp>& ops) {
  // Value-initialised, so every counter starts at zero.
  Tallies t{};
  for (const DiffOp& op : ops)
    std::visit([&](const auto& k) { ++t[static_cast<std::size_t>(tally_of<std::remove_cvref_t<decltype(k)>>())]; },
               op.payload);
  return t;
}

// The lines of one operation in the text report's forms.
class TextOpLines {
 public:
  // verbose_ holds for verbosity 2 and above; below that, levels 0 and 1 print the same lines.
  TextOpLines(std::string& out, std::string_view prefix, Strings strings, std::uint8_t verbosity)
      : out_(out), prefix_(prefix), s_(strings), verbose_(verbosity >= 2) {}

  // Each overload writes one or more whole lines, each beginning with prefix_ and ending with a
  // line feed, so callers can split the buffer or append to it.
  void operator()(const D::SheetAdded& o) { quoted_status("Sheet \"", o.sheet, "ADDED"); }
  void operator()(const D::SheetRemoved& o) { quoted_status("Sheet \"", o.sheet, "REMOVED"); }
  void operator()(const D::SheetRenamed& o) {
    start() += "Sheet renamed: \"";
    quoted(o.from);
    out_ += "\" -> \"";
    quoted(o.to);
    out_ += '"';
    end();
  }
  // Row operations carry zero-based indices; row_line prints them one-based.
  void operator()(const D::RowAdded& o) { row_line(o.row_idx, "ADDED"); }
  void operator()(const D::RowRemoved& o) { row_line(o.row_idx, "REMOVED"); }
  // Key values are separated by ", "; the row lists print as full one-based lists when verbose and
  // otherwise as counts, e.g. "left_rows=2 right_rows=3".
  void operator()(const D::DuplicateKeyCluster& o) {
    start() += "Duplicate key cluster: key=[";
    append_key(out_, s_, o.key);
    out_ += "] left_rows=";
    rows(o.left_rows);
    out_ += " right_rows=";
    rows(o.right_rows);
    end();
  }
  void operator()(const D::RowReplaced& o) { row_line(o.row_idx, "REPLACED"); }
  void operator()(const D::ColumnAdded& o) { column_line(o.col_idx, "ADDED"); }
  void operator()(const D::ColumnRemoved& o) { column_line(o.col_idx, "REMOVED"); }
  // Example: source 4, destination 10, count 3 give "rows 5-7 → rows 11-13" and then, when
  // verbose, a hash line.
  void operator()(const D::BlockMovedRows& o) {
    start() += "Block moved: rows ";
    append_row_span(out_, o.src_start_row, o.row_count);
    out_ += kArrow;
    out_ += "rows ";
    append_row_span(out_, o.dst_start_row, o.row_count);
    end();
    hash_line(o.block_hash);
  }
  // Same layout as the row form, using column letters and the inclusive last column from
  // last_index.
  void operator()(const D::BlockMovedColumns& o) {
    start() += "Block moved: columns ";
    append_column_span(out_, o.src_start_col, o.col_count);
    out_ += kArrow;
    out_ += "columns ";
    append_column_span(out_, o.dst_start_col, o.col_count);
    end();
    hash_line(o.block_hash);
  }
  void operator()(const D::BlockMovedRect& o) {
    // Cells that stood where they stood while the lines around them were added, removed or moved
    // went nowhere a reader can see: their rows or columns paired elsewhere, and they did not.
    if (o.src_start_row == o.dst_start_row && o.src_start_col == o.dst_start_col) {
      start() += "Block stayed in place: ";
      append_range(out_, o.src_start_row, o.src_start_col, o.src_row_count, o.src_col_count);
      out_ += " (the lines around it moved)";
      end();
      hash_line(o.block_hash);
      return;
    }
    start() += "Block moved: ";
    append_range(out_, o.src_start_row, o.src_start_col, o.src_row_count, o.src_col_count);
    out_ += kArrow;
    // The destination range uses the source's row and column counts as well.
    append_range(out_, o.dst_start_row, o.dst_start_col, o.src_row_count, o.src_col_count);
    end();
    hash_line(o.block_hash);
  }
  // A single range, with no hash line.
  void operator()(const D::RectReplaced& o) {
    start() += "Rect replaced: ";
    append_range(out_, o.start_row, o.start_col, o.row_count, o.col_count);
    end();
  }
  // One of three forms: a kept formula, a formula change whose values print alike, or a change of
  // values.
  void operator()(const D::CellEdited& o) {
    start() += "Cell ";
    addressing::append_address(out_, o.addr.row, o.addr.col);
    out_ += ": ";
    // A carried formula ends the operation after one line; the verbose formula lines are not
    // added.
    if (!o.carried.empty()) {
      append_kept_formula(out_, s_, o);
      end();
      return;
    }
    // Values that read alike would tell no change, so the line tells the formulas, verbose or not.
    if (formula_carries_edit(s_, o)) {
      append_formula_or_value(out_, s_, o.from);
      out_ += kArrow;
      append_formula_or_value(out_, s_, o.to);
      // Both sides' values print alike, so the new side's value alone is shown after the formulas.
      append_shared_value(out_, s_, o.to);
    } else {
      // Values only; a formula change whose values differ shows only those values unless verbose
      // adds the formula lines.
      append_cell_value(out_, s_, o.from.value);
      out_ += kArrow;
      append_cell_value(out_, s_, o.to.value);
    }
    end();
    // Each verbose formula line appears only when that side has a formula id inside the string
    // table.
    if (!verbose_) return;
    formula_line("  old formula: =", o.from.formula);
    formula_line("  new formula: =", o.to.formula);
  }
  void operator()(const D::VbaModuleAdded& o) { quoted_status("VBA module \"", o.name, "ADDED"); }
  void operator()(const D::VbaModuleRemoved& o) { quoted_status("VBA module \"", o.name, "REMOVED"); }
  void operator()(const D::VbaModuleChanged& o) { quoted_status("VBA module \"", o.name, "CHANGED"); }
  void operator()(const D::NamedRangeAdded& o) { quoted_status("Named range \"", o.name, "ADDED"); }
  void operator()(const D::NamedRangeRemoved& o) { quoted_status("Named range \"", o.name, "REMOVED"); }
  // A carried reference prints a single line stating the kept reference and the carried text;
  // verbose adds nothing to it.
  void operator()(const D::NamedRangeChanged& o) {
    if (!o.carried.empty()) {
      // Kept as it was: what it reads, and what the edit would have made it.
      start() += "Named range \"";
      quoted(o.name);
      out_ += "\": CHANGED, ";
      name(o.old_ref);
      out_ += " kept where the edit would have made it ";
      append_escaped(out_, o.carried);
      end();
      return;
    }
    // Verbose mode adds the old and new references, each printed unquoted through append_name.
    quoted_status("Named range \"", o.name, "CHANGED");
    if (!verbose_) return;
    start() += "  refers_to: ";
    name(o.old_ref);
    out_ += " -> ";
    name(o.new_ref);
    end();
  }
  void operator()(const D::ChartAdded& o) { quoted_status("Chart \"", o.name, "ADDED"); }
  void operator()(const D::ChartRemoved& o) { quoted_status("Chart \"", o.name, "REMOVED"); }
  void operator()(const D::ChartChanged& o) {
    // With no kept series the plain status line is printed; returning the void call keeps the
    // early return to one statement.
    if (o.kept.empty()) return quoted_status("Chart \"", o.name, "CHANGED");
    // A series kept as it was: what it reads, and what the edit would have made it.
    start() += "Chart \"";
    quoted(o.name);
    out_ += "\": CHANGED, series ";
    append_escaped(out_, o.kept);
    out_ += " kept where the edit would have made it ";
    append_escaped(out_, o.carried);
    end();
  }
  void operator()(const D::QueryAdded& o) { quoted_status("Query \"", o.name, "ADDED"); }
  void operator()(const D::QueryRemoved& o) { quoted_status("Query \"", o.name, "REMOVED"); }
  // Separates the names with the arrow kArrow, whereas SheetRenamed uses ASCII "->".
  void operator()(const D::QueryRenamed& o) {
    start() += "Query renamed: \"";
    quoted(o.from);
    out_ += '"';
    out_ += kArrow;
    out_ += '"';
    quoted(o.to);
    out_ += '"';
    end();
  }
  // The head line comes from the shared helper, so this form matches other callers of it; detail
  // lines follow only when semantic detail is present.
  void operator()(const D::QueryDefinitionChanged& o) {
    start();
    append_query_definition_changed(out_, s_, o);
    end();
    if (o.semantic_detail) query_detail(*o.semantic_detail);
  }
  void operator()(const D::QueryMetadataChanged& o) {
    start() += "Query \"";
    quoted(o.name);
    out_ += "\": ";
    out_ += query_metadata_field_word(o.field);
    out_ += " changed: ";
    metadata_value(o.old_value);
    out_ += kArrow;
    metadata_value(o.new_value);
    end();
  }
  void operator()(const D::TableAdded& o) { quoted_status("Table \"", o.name, "ADDED"); }
  void operator()(const D::TableRemoved& o) { quoted_status("Table \"", o.name, "REMOVED"); }
  // The type line needs verbose mode, a type id and that id lying inside the table; otherwise the
  // status line stands alone.
  void operator()(const D::ModelColumnAdded& o) {
    column_status(o.table, o.name, "ADDED");
    if (verbose_ && o.data_type && *o.data_type < s_.size()) {
      start() += "  type: ";
      name(*o.data_type);
      end();
    }
  }
  void operator()(const D::ModelColumnRemoved& o) { column_status(o.table, o.name, "REMOVED"); }
  void operator()(const D::ModelColumnTypeChanged& o) {
    column_head(o.table, o.name);
    out_ += "type changed: ";
    append_property_value(out_, s_, o.old_type);
    out_ += " -> ";
    append_property_value(out_, s_, o.new_type);
    end();
  }
  // The property name follows the head, and property_change completes the line.
  void operator()(const D::ModelColumnPropertyChanged& o) {
    column_head(o.table, o.name);
    out_ += model_column_property_name(o.field);
    property_change(o.old_value, o.new_value);
  }
  // Prints the change kind as a word, e.g. "(formatting only)".
  void operator()(const D::CalculatedColumnDefinitionChanged& o) {
    start() += "Calculated column \"";
    quoted(o.table);
    out_ += '.';
    quoted(o.name);
    out_ += "\": definition changed (";
    out_ += model_change_kind_word(o.change_kind);
    out_ += ')';
    end();
  }
  void operator()(const D::RelationshipAdded& o) { relationship_status(o, "ADDED"); }
  void operator()(const D::RelationshipRemoved& o) { relationship_status(o, "REMOVED"); }
  // Same relationship text as the add and remove lines, followed by the property name and its
  // change.
  void operator()(const D::RelationshipPropertyChanged& o) {
    start() += "Relationship ";
    append_relationship(out_, s_, o.from_table, o.from_column, o.to_table, o.to_column);
    out_ += ": ";
    out_ += relationship_property_name(o.field);
    property_change(o.old_value, o.new_value);
  }
  void operator()(const D::MeasureAdded& o) { quoted_status("Measure \"", o.name, "ADDED"); }
  void operator()(const D::MeasureRemoved& o) { quoted_status("Measure \"", o.name, "REMOVED"); }
  void operator()(const D::MeasureDefinitionChanged& o) {
    start() += "Measure \"";
    quoted(o.name);
    out_ += "\": definition changed (";
    out_ += model_change_kind_word(o.change_kind);
    out_ += ')';
    end();
  }

 private:
  // Appends the prefix and returns out_, so callers can chain += onto the start of a line.
  std::string& start() { return out_ += prefix_; }
  void end() { out_ += '\n'; }
  // Unquoted, escaped name; quoted() below is for names between double quotes.
  void name(StringId id) { append_name(out_, s_, id); }
  // A name between double quotes.
  void quoted(StringId id) { append_quoted_name(out_, s_, id); }

  // "{head}{name}\": {status}"
  void quoted_status(std::string_view head, StringId id, std::string_view status) {
    start() += head;
    quoted(id);
    out_ += "\": ";
    out_ += status;
    end();
  }
  // The index is widened before adding one, so UINT32_MAX prints as 4294967296 rather than
  // wrapping to 0.
  void row_line(std::uint32_t row, std::string_view status) {
    start() += "Row ";
    append_u64(out_, std::uint64_t{row} + 1);
    out_ += ": ";
    out_ += status;
    end();
  }
  void column_line(std::uint32_t col, std::string_view status) {
    start() += "Column ";
    addressing::append_column_letters(out_, col);
    out_ += ": ";
    out_ += status;
    end();
  }
  // The full one-based list when verbose, otherwise only how many rows there are.
  void rows(const std::vector<std::uint32_t>& list) {
    if (verbose_)
      append_row_numbers(out_, list);
    else
      append_u64(out_, list.size());
  }
  // Verbose only. It prints 16 hex digits, highest nibble first and zero-padded, by shifting from
  // 60 down to 0 in steps of 4: 0xff prints as "00000000000000ff".
  void hash_line(const std::optional<std::uint64_t>& hash) {
    if (!verbose_ || !hash) return;
    start() += "  (hash: ";
    for (int shift = 60; shift >= 0; shift -= 4) out_ += kHex[(*hash >> shift) & 0xF];
    out_ += ')';
    end();
  }
  // Skips a side without a formula or whose id lies outside the table, the same test formula_text
  // applies.
  void formula_line(std::string_view head, const std::optional<StringId>& formula) {
    if (!formula || *formula >= s_.size()) return;
    start() += head;
    name(*formula);
    end();
  }
  void metadata_value(const std::optional<StringId>& v) {
    if (v)
      name(*v);
    else
      out_ += kNone;
  }
  // Starts a line "Column \"table.column\": " with both parts escaped as quoted names; the caller
  // completes the line.
  void column_head(StringId table, StringId column) {
    start() += "Column \"";
    quoted(table);
    out_ += '.';
    quoted(column);
    out_ += "\": ";
  }
  void column_status(StringId table, StringId column, std::string_view status) {
    column_head(table, column);
    out_ += status;
    end();
  }
  // Completes a line the caller began, with both values printed through append_property_value,
  // then ends it.
  void property_change(const std::optional<StringId>& old_value, const std::optional<StringId>& new_value) {
    out_ += " changed: ";
    append_property_value(out_, s_, old_value);
    out_ += " -> ";
    append_property_value(out_, s_, new_value);
    end();
  }
  // Template, so RelationshipAdded and RelationshipRemoved, which share these field names, use one
  // body.
  template <class O>
  void relationship_status(const O& o, std::string_view status) {
    start() += "Relationship ";
    append_relationship(out_, s_, o.from_table, o.from_column, o.to_table, o.to_column);
    out_ += ": ";
    out_ += status;
    end();
  }
  // Step diffs take precedence: when any exist the AST summary is not printed at all.
  void query_detail(const QuerySemanticDetail& d) {
    if (!d.step_diffs.empty()) {
      start() += "  ";
      append_step_counts(out_, d.step_diffs);
      end();
      // Example: 7 step diffs without verbose print the counts line, 5 step lines and "... (2
      // more)".
      const std::size_t limit = verbose_ ? 50 : 5;
      const std::size_t shown = std::min(limit, d.step_diffs.size());
      for (std::size_t i = 0; i < shown; ++i) {
        start() += "  ";
        append_step_line(out_, s_, d.step_diffs[i]);
        end();
      }
      if (d.step_diffs.size() > limit) {
        start() += "  ... (";
        append_u64(out_, d.step_diffs.size() - limit);
        out_ += " more)";
        end();
      }
      return;
    }
    // Without step diffs or an AST summary, no detail lines are printed.
    if (!d.ast_summary) return;
    const AstDiffSummary& a = *d.ast_summary;
    start() += "  ast: mode=";
    out_ += ast_diff_mode_debug_name(a.mode);
    append_ast_counts(out_, a);
    end();
    if (!verbose_) return;
    // Verbose only, and at most the first 8 move hints.
    const std::size_t hints = std::min<std::size_t>(8, a.move_hints.size());
    for (std::size_t i = 0; i < hints; ++i) {
      const AstMoveHint& h = a.move_hints[i];
      start() += "  ast_move: hash=";
      append_u64(out_, h.subtree_hash);
      out_ += " size=";
      append_u64(out_, h.subtree_size);
      out_ += " from=";
      append_u64(out_, h.from_preorder);
      out_ += " to=";
      append_u64(out_, h.to_preorder);
      end();
    }
  }

  // A reference to the caller's buffer and a view of its prefix: both must outlive the visitor,
  // which append_text_op_lines builds for one visit only.
  std::string& out_;
  std::string_view prefix_;
  Strings s_;
  bool verbose_;
};

using WriteResult = std::expected<void, OutputError>;

// Matches the AppendOpLines shape that write_sections takes, and indents each operation line by
// two spaces under its section header.
void append_indented_op_lines(std::string& out, Strings strings, const DiffOp& op, std::uint8_t verbosity) {
  append_text_op_lines(out, "  ", strings, op, verbosity);
}

}  // namespace

// ---- Shared line helpers (text_lines.hpp) ----

void append_u64(std::string& out, std::uint64_t n) {
  // 24 bytes holds the 20 digits of the largest uint64.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// One-based and inclusive: start 4 with count 3 prints "5-7".
void append_row_span(std::string& out, std::uint32_t start, std::uint32_t count) {
  append_u64(out, std::uint64_t{start} + 1);
  out += '-';
  append_u64(out, std::uint64_t{start} + count);
}

// Inclusive column span: start 2 with count 3 covers indices 2 to 4, printed as letters through
// last_index.
void append_column_span(std::string& out, std::uint32_t start, std::uint32_t count) {
  addressing::append_column_letters(out, start);
  out += '-';
  addressing::append_column_letters(out, last_index(start, count));
}

// One-based, separated by ", "; an empty list writes nothing.
void append_row_numbers(std::string& out, std::span<const std::uint32_t> rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ", ";
    append_u64(out, std::uint64_t{rows[i]} + 1);
  }
}

// Each key value is formatted as a cell value, so an absent one prints "<empty>".
void append_key(std::string& out, Strings strings, std::span<const std::optional<CellValue>> key) {
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i > 0) out += ", ";
    append_cell_value(out, strings, key[i]);
  }
}

void append_property_value(std::string& out, Strings strings, const std::optional<StringId>& value) {
  if (value && *value < strings.size())
    append_escaped(out, strings[*value]);
  else
    out += kNone;
}

// Prints "table[column] -> table[column]" with each name escaped.
void append_relationship(std::string& out, Strings strings, StringId from_table, StringId from_column,
                         StringId to_table, StringId to_column) {
  append_name(out, strings, from_table);
  out += '[';
  append_name(out, strings, from_column);
  out += "] -> ";
  append_name(out, strings, to_table);
  out += '[';
  append_name(out, strings, to_column);
  out += ']';
}

// Example: 2 added and 1 modified print "steps: +2 -0 ~1 r0".
void append_step_counts(std::string& out, std::span<const StepDiff> steps) {
  const StepCounts c = count_steps(steps);
  out += "steps: +";
  append_u64(out, c.added);
  out += " -";
  append_u64(out, c.removed);
  out += " ~";
  append_u64(out, c.modified);
  out += " r";
  append_u64(out, c.reordered);
}

// The head of the definition-change line, with neither the prefix nor the line feed, so callers
// frame it themselves.
void append_query_definition_changed(std::string& out, Strings strings, const DiffOp::QueryDefinitionChanged& op) {
  out += "Query \"";
  append_quoted_name(out, strings, op.name);
  out += "\": definition changed (";
  out += query_change_kind_word(op.change_kind);
  out += ')';
}

// Appends the four counts after the mode that the caller has already written.
void append_ast_counts(std::string& out, const AstDiffSummary& a) {
  out += " moved=";
  append_u64(out, a.moved);
  out += " inserted=";
  append_u64(out, a.inserted);
  out += " deleted=";
  append_u64(out, a.deleted);
  out += " updated=";
  append_u64(out, a.updated);
}

// True only when the formula texts differ and the values print alike, e.g. =A1+1 becoming =B1+1
// with 3 on both sides. An absent or out-of-table formula counts as none, and values are compared
// as printed, so numbers equal to 15 digits count as alike.
bool formula_carries_edit(Strings strings, const DiffOp::CellEdited& op) {
  if (formula_text(strings, op.from) == formula_text(strings, op.to)) return false;
  return format_cell_value(strings, op.from.value) == format_cell_value(strings, op.to.value);
}

// Uses the same test as formula_text: the side has a formula id that lies inside the table.
bool has_formula(Strings strings, const CellSnapshot& side) { return formula_text(strings, side).has_value(); }

// A formula prints with a leading '=' and escaped text; a side without one falls back to its
// value.
void append_formula_or_value(std::string& out, Strings strings, const CellSnapshot& side) {
  if (const auto formula = formula_text(strings, side)) {
    out += '=';
    append_escaped(out, *formula);
  } else {
    append_cell_value(out, strings, side.value);
  }
}

// Shows the new side's formula or value, then the old value, with an arrow to the new value only
// when the two print differently, and finally the carried text after '='.
void append_kept_formula(std::string& out, Strings strings, const DiffOp::CellEdited& op) {
  append_formula_or_value(out, strings, op.to);
  out += " (value ";
  append_cell_value(out, strings, op.from.value);
  if (format_cell_value(strings, op.from.value) != format_cell_value(strings, op.to.value)) {
    out += kArrow;
    append_cell_value(out, strings, op.to.value);
  }
  out += "), kept where the edit would have made it =";
  append_escaped(out, op.carried);
}

void append_shared_value(std::string& out, Strings strings, const CellSnapshot& side) {
  out += " (value ";
  append_cell_value(out, strings, side.value);
  out += ')';
}

// Builds a fresh visitor for each operation and dispatches on the payload's kind.
void append_text_op_lines(std::string& out, std::string_view prefix, Strings strings, const DiffOp& op,
                          std::uint8_t verbosity) {
  std::visit(TextOpLines(out, prefix, strings, verbosity), op.payload);
}

// ---- Public helpers ----

void append_name(std::string& out, Strings strings, StringId id) {
  // The name looked up through sheet_ops::name_or_unknown, escaped.
  append_escaped(out, ui_payload::sheet_ops::name_or_unknown(strings, id));
}

void append_quoted_name(std::string& out, Strings strings, StringId id) {
  append_quoted_escaped(out, ui_payload::sheet_ops::name_or_unknown(strings, id));
}

// Example: row 4, column 1, 3 rows and 2 columns span from (4,1) to (6,2), with rows printed as 5
// to 7.
void append_range(std::string& out, std::uint32_t row, std::uint32_t column, std::uint32_t row_count,
                  std::uint32_t column_count) {
  append_a1(out, row, column);
  out += ':';
  append_a1(out, last_index(row, row_count), last_index(column, column_count));
}

// Absent values print "<empty>", blank cells "<blank>", numbers through append_number, text
// between double quotes, booleans as TRUE or FALSE, and errors as their table text or "#ERROR"
// when the id lies outside the table.
void append_cell_value(std::string& out, Strings strings, const std::optional<CellValue>& value) {
  if (!value) {
    out += "<empty>";
    return;
  }
  switch (value->kind()) {
    case CellValue::Kind::Blank: out += "<blank>"; return;
    case CellValue::Kind::Number: append_number(out, value->as_number()); return;
    case CellValue::Kind::Text:
      out += '"';
      append_quoted_escaped(out, ui_payload::sheet_ops::name_or_unknown(strings, value->as_id()));
      out += '"';
      return;
    case CellValue::Kind::Bool: out += value->as_bool() ? "TRUE" : "FALSE"; return;
    case CellValue::Kind::Error:
      if (value->as_id() < strings.size())
        append_escaped(out, strings[value->as_id()]);
      else
        out += "#ERROR";
      return;
  }
}

// The printed form as a string, used to compare values as a reader sees them in
// formula_carries_edit and append_kept_formula.
std::string format_cell_value(Strings strings, const std::optional<CellValue>& value) {
  std::string out;
  append_cell_value(out, strings, value);
  return out;
}

// The return after the switch covers a value that matches none of the enumerators; the same holds
// for the word functions below.
std::string_view query_change_kind_word(QueryChangeKind v) {
  switch (v) {
    case QueryChangeKind::Semantic: return "semantic change";
    case QueryChangeKind::FormattingOnly: return "formatting only";
    case QueryChangeKind::Renamed: return "renamed";
  }
  return "semantic change";
}

std::string_view model_change_kind_word(ModelChangeKind v) {
  switch (v) {
    case ModelChangeKind::Semantic: return "semantic change";
    case ModelChangeKind::FormattingOnly: return "formatting only";
    case ModelChangeKind::Unknown: return "unknown";
  }
  return "unknown";
}

std::string_view query_metadata_field_word(QueryMetadataField v) {
  switch (v) {
    case QueryMetadataField::LoadToSheet: return "load_to_sheet";
    case QueryMetadataField::LoadToModel: return "load_to_model";
    case QueryMetadataField::GroupPath: return "group_path";
    case QueryMetadataField::ConnectionOnly: return "connection_only";
  }
  return "load_to_sheet";
}

std::string_view step_kind_word(StepKind v) {
  switch (v) {
    case StepKind::TableSelectRows: return "Table.SelectRows";
    case StepKind::TableRemoveColumns: return "Table.RemoveColumns";
    case StepKind::TableRenameColumns: return "Table.RenameColumns";
    case StepKind::TableTransformColumnTypes: return "Table.TransformColumnTypes";
    case StepKind::TableNestedJoin: return "Table.NestedJoin";
    case StepKind::TableJoin: return "Table.Join";
    case StepKind::Other: return "Other";
  }
  return "Other";
}

// One visit per step, counting each of the four step-diff kinds; an empty span gives all zeros.
StepCounts count_steps(std::span<const StepDiff> steps) {
  StepCounts c;
  for (const StepDiff& s : steps) {
    std::visit(
        Overload{[&](const StepDiff::StepAdded&) { ++c.added; }, [&](const StepDiff::StepRemoved&) { ++c.removed; },
                 [&](const StepDiff::StepModified&) { ++c.modified; },
                 [&](const StepDiff::StepReordered&) { ++c.reordered; }},
        s.diff);
  }
  return c;
}

// Forms: "+ name (kind)", "- name (kind)", "r name from -> to", and "~ name (kind)" followed by a
// bracketed change list.
void append_step_line(std::string& out, Strings strings, const StepDiff& step) {
  const auto named = [&](char mark, const StepSnapshot& snap) {
    out += mark;
    out += ' ';
    append_name(out, strings, snap.name);
    out += " (";
    out += step_kind_word(snap.step_type);
    out += ')';
  };
  std::visit(Overload{[&](const StepDiff::StepAdded& s) { named('+', s.step); },
                      [&](const StepDiff::StepRemoved& s) { named('-', s.step); },
                      [&](const StepDiff::StepReordered& s) {
                        out += "r ";
                        append_name(out, strings, s.name);
                        out += ' ';
                        append_u64(out, s.from_index);
                        out += " -> ";
                        append_u64(out, s.to_index);
                      },
                      [&](const StepDiff::StepModified& s) {
                        named('~', s.after);
                        // A modified step with no recorded changes gets no brackets.
                        if (s.changes.empty()) return;
                        out += " [";
                        for (std::size_t i = 0; i < s.changes.size(); ++i) {
                          if (i > 0) out += ", ";
                          std::visit(Overload{[&](const StepChange::Renamed& r) {
                                                out += "renamed ";
                                                append_name(out, strings, r.from);
                                                out += " -> ";
                                                append_name(out, strings, r.to);
                                              },
                                              [&](const StepChange::SourceRefsChanged& r) {
                                                // Prints only the counts of removed and added
                                                // references, not the references themselves.
                                                out += "refs -";
                                                append_u64(out, r.removed.size());
                                                out += " +";
                                                append_u64(out, r.added.size());
                                              },
                                              [&](const StepChange::ParamsChanged&) { out += "params"; }},
                                     s.changes[i].change);
                        }
                        out += ']';
                      }},
             step.diff);
}

// Stores pointers into report.ops, so the sections are valid only while the report lives.
// Operations keep their report order within each group, and sheet operations are keyed by sheet
// name.
ReportSections group_sections(const DiffReport& report) {
  ReportSections sections;
  for (const DiffOp& op : report.ops) {
    switch (section_of(op.kind_index())) {
      case Section::Workbook: sections.workbook.push_back(&op); break;
      case Section::Sheet:
        sections.sheets[ui_payload::sheet_ops::name_or_unknown(report.strings, ui_payload::sheet_ops::sheet_of(op))]
            .push_back(&op);
        break;
      case Section::PowerQuery: sections.power_query.push_back(&op); break;
      case Section::Model: sections.model.push_back(&op); break;
    }
  }
  return sections;
}

// Writes each non-empty section as its header, a line feed, the lines of each of its operations
// and then form.after.
WriteResult write_sections(BufferedWriter& out, const DiffReport& report, const SectionForm& form,
                           AppendOpLines append_op, std::uint8_t verbosity) {
  const ReportSections sections = group_sections(report);
  // Reused for every operation, so its capacity carries over instead of being allocated anew each
  // time.
  std::string buf;
  const auto section = [&](std::string_view header, const std::vector<const DiffOp*>& ops) -> WriteResult {
    // An empty section writes nothing, neither its header nor form.after.
    if (ops.empty()) return {};
    if (auto w = out.write_all(header); !w) return w;
    if (auto w = out.write_all("\n"); !w) return w;
    for (const DiffOp* op : ops) {
      buf.clear();
      append_op(buf, report.strings, *op, verbosity);
      if (auto w = out.write_all(buf); !w) return w;
    }
    // Written after each non-empty section; the text report's "\n" leaves a blank line between
    // sections.
    return out.write_all(form.after);
  };
  if (auto w = section(form.workbook, sections.workbook); !w) return w;
  std::string header;
  // Sheets are written in the iteration order of ReportSections::sheets.
  for (const auto& [sheet, ops] : sections.sheets) {
    // Rebuilt for each sheet, e.g. Sheet "Data": with the name escaped as a quoted name.
    header = form.sheet_open;
    append_quoted_escaped(header, sheet);
    header += form.sheet_close;
    if (auto w = section(header, ops); !w) return w;
  }
  if (auto w = section(form.power_query, sections.power_query); !w) return w;
  return section(form.model, sections.model);
}

// Returns the operation's lines without prefix or line feeds, one string per line.
std::vector<std::string> write_text_ops(Strings strings, const DiffOp& op, std::uint8_t verbosity) {
  std::string buf;
  append_text_op_lines(buf, "", strings, op, verbosity);
  // Escaping leaves no line feed inside a line, so the buffer splits cleanly.
  std::vector<std::string> lines;
  std::size_t from = 0;
  // Text after the last line feed would not be kept, but each TextOpLines line ends in one, so
  // none is left over.
  for (std::size_t nl = buf.find('\n'); nl != std::string::npos; nl = buf.find('\n', from)) {
    lines.emplace_back(buf, from, nl - from);
    from = nl + 1;
  }
  return lines;
}

// The path's final component, or the whole path when file_name gives nothing or "..".
std::string_view display_name(std::string_view path) {
  const std::string_view name = file_name(path);
  return name.empty() || name == ".." ? path : name;
}

// Builds the whole summary in one buffer and writes it with a single call.
WriteResult write_text_summary(BufferedWriter& out, const DiffReport& report) {
  const Tallies tallies = count_ops(report.ops);
  std::string buf = "---\nSummary:\n  Total changes: ";
  append_u64(buf, report.ops.size());
  buf += '\n';
  for (std::size_t i = 0; i < tallies.size(); ++i) {
    // Categories with no operations are left out, so an empty report shows only the total and the
    // status.
    if (tallies[i] == 0) continue;
    buf += kTallyLabels[i];
    append_u64(buf, tallies[i]);
    buf += '\n';
  }
  if (report.complete) {
    buf += "  Status: complete\n";
  } else {
    // The incomplete status is followed by each warning, escaped, on its own line.
    buf.append("  ").append(kIncompleteStatus).append("\n");
    // The reasons stand under the status, so the report says why wherever it is read, not only
    // on the terminal that saw standard error.
    for (const std::string& warning : report.warnings) {
      buf += "  Warning: ";
      append_escaped(buf, warning);
      buf += '\n';
    }
  }
  return out.write_all(buf);
}

// Verbosity 0 prints only the summary; otherwise the header, then either a no-difference message
// or the sections, then the summary. finish flushes only when every write has succeeded.
WriteResult write_text_report(BufferedWriter& out, const DiffReport& report, std::string_view old_path,
                              std::string_view new_path, std::uint8_t verbosity, const KeyedRunHeader* keyed) {
  const auto finish = [&]() -> WriteResult {
    if (auto w = write_text_summary(out, report); !w) return w;
    return out.flush();
  };
  // Skips the header, message and operation lines entirely.
  if (verbosity == 0) return finish();

  // Paths are escaped too: under a version-control tool they are names from a repository.
  std::string buf = "Comparing: ";
  append_escaped(buf, display_name(old_path));
  buf += " -> ";
  append_escaped(buf, display_name(new_path));
  buf += '\n';
  if (keyed != nullptr) {
    buf += "Database mode: sheet \"";
    append_quoted_escaped(buf, keyed->sheet);
    // Key columns print as letters separated by commas without spaces.
    buf += keyed->keys.empty() ? "\", no key columns" : "\", key columns ";
    for (std::size_t i = 0; i < keyed->keys.size(); ++i) {
      if (i > 0) buf += ',';
      addressing::append_column_letters(buf, keyed->keys[i]);
    }
    // Flags a keyed run that fell back to spreadsheet comparison.
    if (report.spreadsheet_fallback) buf += "; compared as a spreadsheet";
    buf += '\n';
  }
  // Blank line between the header and what follows.
  buf += '\n';
  // Only a comparison that a limit cut short may have stopped before its first difference; one
  // incomplete for another reason (a warning) ran to its end, and its status line says the rest.
  if (report.ops.empty())
    buf += report.stopped_by_limit ? "Nothing found before the comparison stopped.\n" : "No differences found.\n";
  if (auto w = out.write_all(buf); !w) return w;
  // With no operations there are no sections to write, so the summary follows the message
  // directly.
  if (report.ops.empty()) return finish();

  // The text report's headers: "Workbook:", sheet sections opening as Sheet "name":, "Power
  // Query:" and "Model:", with each section followed by a blank line.
  static constexpr SectionForm kForm{"Workbook:", "Sheet \"", "\":", "Power Query:", "Model:", "\n"};
  if (auto w = write_sections(out, report, kForm, append_indented_op_lines, verbosity); !w) return w;
  return finish();
}

}  // namespace quorvane::cli::output
