#include "core/src/formula_carry.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <limits>
#include <tuple>

#include "core/src/addressing.hpp"
#include "core/src/reference_scan.hpp"
#include "core/src/support/unicode_case.hpp"

namespace quorvane::formula_carry {

namespace {

using namespace reference_scan;

// Marks what the comparable form writes in place of a reference; text bytes equal to it (never in
// valid UTF-8) are doubled, so that text and references cannot be confused.
constexpr char kMarker = static_cast<char>(0xFF);

void append_literal(std::string& out, std::string_view bytes) {
  std::size_t from = 0;
  for (std::size_t k; (k = bytes.find(kMarker, from)) != std::string_view::npos; from = k + 1) {
    out.append(bytes.substr(from, k + 1 - from));
    out.push_back('x');
  }
  out.append(bytes.substr(from));
}
// The bytes append_literal wrote for `bytes`.
std::size_t literal_size(std::string_view bytes) {
  return bytes.size() + static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), kMarker));
}

// A name as a prefix writes it, without its quotes (a doubled quote standing for one).
std::string_view unquoted_name(std::string_view name, std::string& unquoted) {
  if (name.size() < 2 || name.front() != '\'' || name.back() != '\'') return name;
  unquoted.clear();
  for (std::size_t k = 1; k + 1 < name.size(); ++k) {
    if (name[k] == '\'' && k + 2 < name.size() && name[k + 1] == '\'') ++k;
    unquoted.push_back(name[k]);
  }
  return unquoted;
}

// What a reference's sheet prefix names.
enum class PrefixKind {
  None,      // no prefix: the formula's own sheet
  Sheet,     // one sheet of this workbook
  Span,      // a 3-D span of sheets (Sheet1:Sheet3!, or 'Sheet 1:Sheet 3'!)
  External,  // a sheet of another workbook ([1]Sheet1!): kept as written
  Gone,      // a sheet that was removed (#REF!B2, as one program writes it): the reference is #REF!
};

// A prefix read: its kind, where the whole prefix starts (the span's first name included), and
// the names it holds, unquoted (`last` empty but for a span).
struct Prefix {
  PrefixKind kind = PrefixKind::None;
  std::size_t begin = 0;
  std::string_view first, last;
};

Prefix read_prefix(std::string_view t, const Ref& r, Scratch& scratch) {
  Prefix p;
  if (!r.has_sheet) return p;
  p.begin = r.sheet_begin;
  const char before = r.sheet_begin > 0 ? t[r.sheet_begin - 1] : '\0';
  if (before == ']') {
    p.kind = PrefixKind::External;
    return p;
  }
  const std::string_view written = t.substr(r.sheet_begin, r.sheet_end - r.sheet_begin);
  if (r.span_begin != std::string_view::npos) {
    // A span written with its names apart, either of them quoted: First:Last!, 'First 1':Last!.
    if (r.span_begin > 0 && t[r.span_begin - 1] == ']') {
      p.kind = PrefixKind::External;
      return p;
    }
    p.kind = PrefixKind::Span;
    p.begin = r.span_begin;
    p.first = unquoted_name(t.substr(r.span_begin, r.sheet_begin - 1 - r.span_begin), scratch.first);
    p.last = unquoted_name(written, scratch.unquoted);
    return p;
  }
  const std::string_view name = unquoted_name(written, scratch.unquoted);
  // No sheet name holds a colon: one inside quotes joins the two ends of a span.
  if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
    p.kind = PrefixKind::Span;
    p.first = name.substr(0, colon);
    p.last = name.substr(colon + 1);
    return p;
  }
  // A removed sheet's reference as one program writes it: #REF!B2.
  if (written == "REF" && r.sheet_begin > 0 && t[r.sheet_begin - 1] == '#') {
    p.kind = PrefixKind::Gone;
    p.begin = r.sheet_begin - 1;
    return p;
  }
  // After a reference and a ':' ($A$100:Sheet2!B2) the prefix names its sheet alone.
  p.kind = PrefixKind::Sheet;
  p.first = name;
  return p;
}

// The old side's prefix as the removal of sheets leaves it: a removed sheet's is gone; a span
// narrows past its removed ends (to one sheet, it reads as that sheet's prefix).
Prefix settled(Prefix p, const SheetRenames* renames) {
  if (renames == nullptr || (p.kind != PrefixKind::Sheet && p.kind != PrefixKind::Span)) return p;
  const std::string first = unicode_case::lowered(p.first);
  if (p.kind == PrefixKind::Sheet) {
    if (renames->removed(first)) p.kind = PrefixKind::Gone;
    return p;
  }
  const std::string last = unicode_case::lowered(p.last);
  const SheetRenames::Span span = renames->narrowed(first, last, p.first, p.last);
  if (span.gone) {
    p.kind = PrefixKind::Gone;
    return p;
  }
  p.first = span.first;
  p.last = span.last;
  // A span narrowed to one sheet is written as that sheet; one written with one sheet at both
  // ends (Jan:Jan!A1) stays as written.
  if (first != last && span.first == span.last) p.kind = PrefixKind::Sheet;
  return p;
}

// One part of the comparable form: its kind, whether it is absolute, its zero-based line.
void append_part(std::string& out, char letter, bool absolute, std::uint32_t line) {
  char bytes[7] = {kMarker, letter, absolute ? '$' : '-'};
  std::memcpy(bytes + 3, &line, 4);
  out.append(bytes, sizeof bytes);
}

void append_part_text(std::string& out, bool absolute, bool column, std::uint32_t line) {
  if (absolute) out.push_back('$');
  if (column) {
    addressing::append_column_letters(out, line);
  } else {
    char buf[16];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::uint64_t{line} + 1);
    out.append(buf, end);
  }
}

// Whether a sheet name is written quoted before a reference: a name that holds anything but
// letters (of any script), digits and '_', or starts with a digit, would not read back as that
// name otherwise. With `reference_like`, so is a name that reads as a reference itself (A1, XFD7,
// R1C1, R, C), as some programs write them.
bool needs_quotes(std::string_view name, bool reference_like) {
  if (name.empty()) return true;
  const auto letter = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80; };
  const auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  if (digit(static_cast<unsigned char>(name[0]))) return true;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (!letter(c) && !digit(c) && c != '_') return true;
  }
  if (!reference_like) return false;
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(ascii::to_upper(c));
  Corner corner;
  if (read_cell_word(upper, 0, upper.size(), corner)) return true;
  // R1C1 references: R, C, R2, C3, R2C3, RC.
  std::size_t i = 0;
  const auto part = [&](char letter_of) {
    if (i >= upper.size() || upper[i] != letter_of) return false;
    ++i;
    while (i < upper.size() && digit(static_cast<unsigned char>(upper[i]))) ++i;
    return true;
  };
  const bool row = part('R');
  const bool col = part('C');
  return (row || col) && i == upper.size();
}

// A sheet name (or span of names) quoted, a quote inside doubled.
void append_quoted(std::string& out, std::string_view name) {
  out.push_back('\'');
  for (const char c : name) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
}

// What a spreadsheet writes in place of a reference whose every line was deleted.
constexpr std::string_view kGoneText = "#REF!";

// The lines of a reference as written (a part it does not have reads 0 - 1, never used).
Lines as_written(const Ref& r) {
  return {r.first.col.value - 1, r.first.row.value - 1, r.second.col.value - 1, r.second.row.value - 1};
}

Shape shape_of(const Ref& r) {
  const auto bits = static_cast<std::uint8_t>((r.first.col.absolute ? 1 : 0) | (r.first.row.absolute ? 2 : 0) |
                                              (r.second.col.absolute ? 4 : 0) | (r.second.row.absolute ? 8 : 0));
  return {r.first.col.present, r.first.row.present, r.second.col.present, r.second.row.present, r.range, bits};
}

// How one reference's lines are carried: whether each axis reads its moved lines where they stood
// (sorted), and how far a sort moved the formula's own cell (the relative parts of a reference
// into its own sheet move with it).
struct Way {
  Selector rows, cols;
  std::int64_t dr = 0, dc = 0;
  bool shifted = false;  // blocks that may be either read as shifted
  friend bool operator==(const Way&, const Way&) = default;
};

// A reference to cells (a cell, or a range of cells) lying wholly inside a block cut and pasted
// moves with the block; one that only overlaps it stays as the axes carry it.
// Whether the cut's source holds rows [r_lo, r_hi] and columns [c_lo, c_hi].
bool holds(const Cut& k, std::uint32_t r_lo, std::uint32_t r_hi, std::uint32_t c_lo, std::uint32_t c_hi) {
  return r_lo >= k.src_row && std::uint64_t{r_hi} < std::uint64_t{k.src_row} + k.rows && c_lo >= k.src_col &&
         std::uint64_t{c_hi} < std::uint64_t{k.src_col} + k.cols;
}

std::optional<std::size_t> first_holding(std::span<const Cut> cuts, std::uint32_t r_lo, std::uint32_t r_hi,
                                         std::uint32_t c_lo, std::uint32_t c_hi) {
  for (std::size_t k = 0; k < cuts.size(); ++k)
    if (holds(cuts[k], r_lo, r_hi, c_lo, c_hi)) return k;
  return std::nullopt;
}

// Which way a cut shifts its cells: down its columns (true), right along its rows (false), or
// neither (a block moved elsewhere).
std::optional<bool> shifts_down(const Cut& k) {
  if (k.src_col == k.dst_col && k.src_row != k.dst_row) return true;
  if (k.src_row == k.dst_row && k.src_col != k.dst_col) return false;
  return std::nullopt;
}

std::optional<std::size_t> first_shift(std::span<const Cut> cuts, bool down, bool with_either, std::uint32_t lo,
                                       std::uint32_t hi) {
  for (std::size_t k = 0; k < cuts.size(); ++k) {
    const Cut& c = cuts[k];
    if (!(c.kind == CutKind::Shifted || (with_either && c.kind == CutKind::Either)) || shifts_down(c) != down) continue;
    const std::uint32_t strip = down ? c.src_col : c.src_row, width = down ? c.cols : c.rows;
    if (lo >= strip && std::uint64_t{hi} < std::uint64_t{strip} + width) return k;
  }
  return std::nullopt;
}

std::optional<bool> carry_through_cut(const SheetLines& lines, const Shape& sh, const Lines& w, Lines& at) {
  const std::span<const Cut> cuts = lines.cuts;
  if (cuts.empty() || !sh.col1 || !sh.row1) return std::nullopt;
  const bool range = sh.range && sh.col2 && sh.row2;
  if (sh.range && !range) return std::nullopt;
  const std::uint32_t c_lo = range ? std::min(w.col1, w.col2) : w.col1, c_hi = range ? std::max(w.col1, w.col2) : w.col1;
  const std::uint32_t r_lo = range ? std::min(w.row1, w.row2) : w.row1, r_hi = range ? std::max(w.row1, w.row2) : w.row1;
  const std::optional<std::size_t> found = lines.index != nullptr ? lines.index->holding(cuts, r_lo, r_hi, c_lo, c_hi)
                                                                  : first_holding(cuts, r_lo, r_hi, c_lo, c_hi);
  if (found) {
    const Cut& k = cuts[*found];
    // A block pasted past the sheet's end takes its references nowhere.
    if (std::uint64_t{k.dst_col} + (c_hi - k.src_col) >= kMaxColumn ||
        std::uint64_t{k.dst_row} + (r_hi - k.src_row) >= kMaxRow)
      return false;
    at.col1 = k.dst_col + (w.col1 - k.src_col);
    at.row1 = k.dst_row + (w.row1 - k.src_row);
    if (range) {
      at.col2 = k.dst_col + (w.col2 - k.src_col);
      at.row2 = k.dst_row + (w.row2 - k.src_row);
    }
    return true;
  }
  return std::nullopt;
}

// Cells inserted or deleted with the cells below (or right) shifted: a reference within the
// shifted columns (rows) is carried along them as lines are: a line at or past the shift's start
// moves with it, one in the part deleted is gone (a range's corner there moves to the nearest line
// of the range left), and a range grows or shrinks with its corners; its other lines stay as the
// axes carried them (into `at`). False when every line it read was deleted.
bool carry_through_shifts(const SheetLines& lines, const Way& way, const Shape& sh, const Lines& w, Lines& at) {
  if (lines.cuts.empty()) return true;
  // The first shift whose strip holds the reference's span across it (its columns for a shift
  // down, its rows for one right).
  std::optional<std::size_t> first;
  bool down = false, range = false;
  for (const bool d : {true, false}) {
    const bool across_present = d ? sh.col1 : sh.row1;
    const bool along_present = d ? sh.row1 : sh.col1;
    if (!across_present || !along_present) continue;
    const bool r = sh.range && (d ? sh.col2 && sh.row2 : sh.row2 && sh.col2);
    if (sh.range && !r) continue;
    const std::uint32_t a1 = d ? w.col1 : w.row1, a2 = r ? (d ? w.col2 : w.row2) : a1;
    const std::uint32_t lo = std::min(a1, a2), hi = std::max(a1, a2);
    const std::optional<std::size_t> k = lines.index != nullptr ? lines.index->first_shift(d, way.shifted, lo, hi)
                                                                : first_shift(lines.cuts, d, way.shifted, lo, hi);
    if (k && (!first || *k < *first)) first = k, down = d, range = r;
  }
  if (first) {
    const Cut& k = lines.cuts[*first];
    const std::uint32_t from = down ? k.src_row : k.src_col, to = down ? k.dst_row : k.dst_col;
    const std::uint32_t v1 = down ? w.row1 : w.col1, v2 = range ? (down ? w.row2 : w.col2) : v1;
    const std::int64_t d = std::int64_t{to} - std::int64_t{from};
    // The lines deleted lie just before `from`, as many as the shift moved it beyond what the
    // sheet's lines moved it (inserted ones lie on the new side alone). A line at or past `from`
    // moves with the shifted cells.
    const std::optional<std::uint32_t> base = (down ? *lines.rows : *lines.cols).line(from, 0);
    const std::int64_t gap = std::int64_t{to} - (base ? std::int64_t{*base} : std::int64_t{from});
    const std::uint64_t gone_from = gap < 0 ? std::uint64_t{from} - std::min<std::uint64_t>(from, -gap) : from;
    const auto deleted = [&](std::uint32_t v) { return v >= gone_from && v < from; };
    // As lines inserted push them: a line pushed past the sheet's end is gone, a range's far corner
    // stops at the end.
    const std::int64_t last = down ? kMaxRow - 1 : kMaxColumn - 1;
    const auto moved = [&](std::uint32_t v) { return std::clamp<std::int64_t>(std::int64_t{v} + d, 0, last + 1); };
    std::uint32_t& n1 = down ? at.row1 : at.col1;
    std::uint32_t& n2 = down ? at.row2 : at.col2;
    if (!range) {
      if (deleted(v1)) return false;
      if (v1 >= from) {
        if (moved(v1) > last) return false;
        n1 = static_cast<std::uint32_t>(moved(v1));
      }
      return true;
    }
    const std::uint32_t lo = std::min(v1, v2), hi = std::max(v1, v2);
    if (deleted(lo) && deleted(hi)) return false;
    if (lo >= from && moved(lo) > last) return false;
    // A corner in the part deleted moves to the first line after it (the low corner) or the last
    // line before it (the high one).
    const auto settle = [&](std::uint32_t v, std::uint32_t& n) {
      if (deleted(v)) {
        n = static_cast<std::uint32_t>(std::min<std::int64_t>(v == lo ? to : (to > 0 ? to - 1 : 0), last));
      } else if (v >= from) {
        n = static_cast<std::uint32_t>(std::min(moved(v), last));
      }
    };
    settle(v1, n1);
    settle(v2, n2);
    return true;
  }
  return true;
}

// The lines `w` of a reference of shape `sh` into a sheet whose lines moved as `lines` says,
// carried the `way` given into `at`; false when one is gone. `beyond_used`, when given, is set
// when a line past the old side's last was moved.
bool carry_lines(const SheetLines& lines, const Shape& sh, const Lines& w, int row_opt, int col_opt, const Way& way,
                 Lines& at, bool* beyond_used) {
  if (const std::optional<bool> cut = carry_through_cut(lines, sh, w, at)) return *cut;
  // One axis of the reference: a single line moves to its partner, a range's corners as ranges do.
  // `last` is the axis's last line: a single line carried past it is gone, as is a range whose
  // every line is; a range's far corner stops at it, and one written there stays there whatever
  // is inserted or deleted (the spreadsheet keeps a range that reaches the sheet's end reaching it).
  // A sort's shift moves the relative parts (`rel_a`, `rel_b`) after; off the sheet they are gone.
  const auto carry = [&](const Axis& axis, int opt, const Selector& read, std::int64_t shift_rel, std::uint32_t last, bool a,
                         bool b, bool rel_a, bool rel_b, std::uint32_t va, std::uint32_t vb, std::uint32_t& out_a,
                         std::uint32_t& out_b) {
    if (!a) return true;
    const auto beyond = [&](std::uint32_t hi) -> std::int64_t {
      if (!axis.past_end(hi)) return 0;
      if (beyond_used != nullptr) *beyond_used = true;
      const auto [x, y] = axis.beyond_shifts();
      return opt == 0 ? x : y;
    };
    const auto rebased = [&](std::uint32_t v, bool rel, std::uint32_t& out) {
      const std::int64_t moved = std::int64_t{v} + (rel ? shift_rel : 0);
      if (moved < 0 || moved > std::int64_t{last}) return false;
      out = static_cast<std::uint32_t>(moved);
      return true;
    };
    if (!sh.range || !b) {
      const auto v = axis.line(va, beyond(va), read);
      return v && *v <= last && rebased(*v, rel_a, out_a);
    }
    const std::uint32_t lo = std::min(va, vb), hi = std::max(va, vb);
    const std::int64_t shift = beyond(hi);
    auto x = axis.corner(va, lo, hi, shift, read), y = axis.corner(vb, lo, hi, shift, read);
    if (!x || !y) return false;
    std::uint32_t& far = va == hi ? *x : *y;
    const std::uint32_t near = va == hi ? *y : *x;
    if (hi == last || far > last) far = last;
    if (near > last) return false;
    return rebased(*x, rel_a, out_a) && rebased(*y, rel_b, out_b);
  };
  const auto rel = [&](std::uint8_t bit) { return (sh.absolute & bit) == 0; };
  if (!carry(*lines.cols, col_opt, way.cols, way.dc, kMaxColumn - 1, sh.col1, sh.col2, rel(1), rel(4), w.col1,
             w.col2, at.col1, at.col2) ||
      !carry(*lines.rows, row_opt, way.rows, way.dr, kMaxRow - 1, sh.row1, sh.row2, rel(2), rel(8), w.row1,
             w.row2, at.row1, at.row2))
    return false;
  return carry_through_shifts(lines, way, sh, w, at);
}

bool carry_lines(const SheetLines& lines, const Ref& r, int row_opt, int col_opt, const Way& way, Lines& at,
                 bool* beyond_used) {
  return carry_lines(lines, shape_of(r), as_written(r), row_opt, col_opt, way, at, beyond_used);
}

// A sheet prefix written before the #REF! of a reference whose lines are gone: the spreadsheet
// writes it, or not (in a defined name), so neither side's comparable form keeps it.
void drop_prefixes_of_gone(std::string& out) {
  for (std::size_t at = out.find(kGoneText); at != std::string::npos; at = out.find(kGoneText, at + 1)) {
    if (at == 0 || out[at - 1] != '!') continue;
    std::size_t b = at - 1;
    if (b > 0 && out[b - 1] == '\'') {
      // A quoted name: back to its opening quote, a doubled quote standing for one.
      std::size_t k = b - 1;
      while (k > 0) {
        --k;
        if (out[k] != '\'') continue;
        if (k > 0 && out[k - 1] == '\'') {
          --k;
          continue;
        }
        break;
      }
      b = k;
    } else {
      while (b > 0 && out[b - 1] != kMarker && is_word_byte(static_cast<unsigned char>(out[b - 1]))) --b;
    }
    out.erase(b, at - b);
    at = b;
  }
}

// How a reference into the sheet whose lines are `lines` is carried under `trial`: each move of
// each axis read as decided, tried or forced; a reference into the formula's own sheet (`own_rows`
// its rows axis) moved with the formula's cell where a sort carried it, in its relative parts.
Way way_of(const SheetLines& lines, const Axis& own_rows, const Axis& own_cols, const ReadingTrial& trial,
           const Place* place) {
  const auto select = [&](const Axis& axis) {
    return trial.forced == &axis ? Selector{trial.tried, trial.move, trial.forced_as} : Selector{trial.tried};
  };
  const bool forced_cuts = trial.cuts_of != nullptr && trial.cuts_of == lines.rows &&
                           trial.forced_cuts != CutKind::Either;
  const CutKind cuts = forced_cuts ? trial.forced_cuts : lines.either_read_as;
  Way way{select(*lines.rows), select(*lines.cols), 0, 0,
          cuts == CutKind::Shifted || (cuts == CutKind::Either && trial.shifted)};
  if (place != nullptr && lines.rows == &own_rows) {
    if (own_rows.read_of(place->old_row, way.rows) == Reading::Sorted)
      way.dr = own_rows.sort_shift(place->old_row, place->new_row);
    if (own_cols.read_of(place->old_col, way.cols) == Reading::Sorted)
      way.dc = own_cols.sort_shift(place->old_col, place->new_col);
  }
  return way;
}

// The readings an undecided carrier tries after its first (Carrier::same).
constexpr ReadingTrial kOtherTrials[] = {{Reading::Reinserted},
                                         {Reading::Sorted},
                                         {Reading::Swapped},
                                         {Reading::Followed, nullptr, 0, Reading::Followed, true}};

// Carriers told apart by the form caches of Scratch.
std::atomic<std::uint64_t> next_carrier_id{1};

}  // namespace

// ---- SheetRenames ----

void SheetRenames::add(std::string_view old_name, std::string_view new_name) {
  renames_.insert_or_assign(unicode_case::lowered(old_name), std::string(new_name));
}

const std::string* SheetRenames::renamed(std::string_view old_name_lower) const {
  const auto it = renames_.find(old_name_lower);
  return it == renames_.end() ? nullptr : &it->second;
}

void SheetRenames::add_sheet(std::string_view old_name, bool removed) {
  sheets_.push_back({unicode_case::lowered(old_name), std::string(old_name), removed});
  sheet_at_.try_emplace(sheets_.back().lower, sheets_.size() - 1);
  any_removed_ = any_removed_ || removed;
}

bool SheetRenames::removed(std::string_view old_name_lower) const {
  if (!any_removed_) return false;
  const auto it = sheet_at_.find(old_name_lower);
  return it != sheet_at_.end() && sheets_[it->second].removed;
}

SheetRenames::Span SheetRenames::narrowed(std::string_view first_lower, std::string_view last_lower,
                                          std::string_view first, std::string_view last) const {
  Span span{false, first, last};
  if (!any_removed_) return span;
  const auto ia = sheet_at_.find(first_lower), ib = sheet_at_.find(last_lower);
  if (ia == sheet_at_.end() || ib == sheet_at_.end()) return span;
  std::size_t a = ia->second, b = ib->second;
  if (a > b) std::swap(a, b);
  while (a <= b && sheets_[a].removed) ++a;
  while (b > a && sheets_[b].removed) --b;
  if (a > b || sheets_[a].removed) return {true, {}, {}};
  return {false, sheets_[a].written, sheets_[b].written};
}

// ---- Axis ----

Axis Axis::in_place(std::uint32_t old_count, std::uint32_t new_count) {
  Axis a({}, new_count);
  a.in_place_ = true;
  a.old_count_ = old_count;
  return a;
}

Axis::Axis(std::span<const std::uint32_t> old_to_new, std::uint32_t new_count, std::span<const std::uint32_t> kept,
           std::span<const std::uint32_t> blocks)
    : old_to_new_(old_to_new),
      kept_(kept.size() == old_to_new.size() ? kept : std::span<const std::uint32_t>{}),
      blocks_(blocks.size() == old_to_new.size() ? blocks : std::span<const std::uint32_t>{}),
      old_count_(static_cast<std::uint32_t>(old_to_new.size())),
      new_count_(new_count) {
  if (kept_.empty()) return;
  moves_ = find_moves(old_to_new_, kept_, blocks_);
  if (moves_) {
    readings_.assign(moves_->moves.size(), Reading::Either);
    readings_[0] = Reading::Followed;
    choices_.assign(moves_->moves.size(), kAllReadings);
    // A move that is no swap reads Swapped as Reinserted: one choice.
    for (std::size_t m = 1; m < choices_.size(); ++m)
      if (!moves_->moves[m].swap) choices_[m] &= static_cast<std::uint8_t>(~bit_of(Reading::Swapped));
  }
}

Axis::Axis(const Axis& other)
    : old_to_new_(other.old_to_new_),
      kept_(other.kept_),
      blocks_(other.blocks_),
      old_count_(other.old_count_),
      new_count_(other.new_count_),
      in_place_(other.in_place_),
      moves_(other.moves_),
      readings_(other.readings_),
      choices_(other.choices_) {}

std::shared_ptr<const Axis::Moves> Axis::find_moves(std::span<const std::uint32_t> old_to_new,
                                                    std::span<const std::uint32_t> kept,
                                                    std::span<const std::uint32_t> blocks) {
  const std::size_t n = old_to_new.size();
  const auto paired = [&](std::size_t i) { return old_to_new[i] != kGone && kept[i] != kGone; };
  // The new lines each displaced line spans, from where a sort leaves it to where it went: lines
  // whose spans overlap were displaced by one move.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  for (std::size_t i = 0; i < n; ++i) {
    if (!paired(i)) continue;
    const std::uint32_t a = kept[i], b = old_to_new[i];
    if (a != b || (!blocks.empty() && blocks[i] != 0)) spans.emplace_back(std::min(a, b), std::max(a, b));
  }
  if (spans.empty()) return nullptr;
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> merged;
  for (const auto& x : spans) {
    if (!merged.empty() && x.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, x.second);
    else
      merged.push_back(x);
  }
  auto out = std::make_shared<Moves>();
  out->of_line.assign(n, 0);
  out->moves.assign(merged.size() + 1, Move{});
  // A line belongs to the move whose span holds the place a sort leaves it: those places ascend
  // with the old lines, so each move holds a run of them.
  std::size_t k = 0;
  std::uint32_t last = 0;  // the move of the last paired line
  std::size_t last_at = 0;
  std::vector<std::uint8_t> seen(merged.size() + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (!paired(i)) continue;
    while (k < merged.size() && merged[k].second < kept[i]) ++k;
    const auto m = static_cast<std::uint32_t>(k < merged.size() && merged[k].first <= kept[i] ? k + 1 : 0);
    // Lines deleted between two lines of one move belong to it.
    if (m != 0 && m == last)
      for (std::size_t d = last_at + 1; d < i; ++d) out->of_line[d] = m;
    out->of_line[i] = m;
    if (m != 0) {
      Move& mv = out->moves[m];
      if (!seen[m]) mv.lo = static_cast<std::uint32_t>(i);
      seen[m] = 1;
      mv.hi = static_cast<std::uint32_t>(i);
    }
    last = m;
    last_at = i;
  }
  // Two blocks swapped: the move's lines are two runs, each kept in order, the second now
  // before the first, and the pairing moved one of them.
  if (blocks.empty()) return out;
  for (std::size_t m = 1; m < out->moves.size(); ++m) {
    Move& mv = out->moves[m];
    std::uint32_t split = 0;
    bool two_runs = mv.hi > mv.lo;
    for (std::uint32_t i = mv.lo; two_runs && i <= mv.hi; ++i) {
      if (!paired(i)) two_runs = false;
      else if (i > mv.lo && old_to_new[i] != old_to_new[i - 1] + 1) {
        if (split != 0) two_runs = false;
        split = i;
      }
    }
    if (!two_runs || split == 0 || old_to_new[mv.hi] + 1 != old_to_new[mv.lo]) continue;
    const auto all_moved = [&](std::uint32_t a, std::uint32_t b, bool moved) {
      for (std::uint32_t i = a; i <= b; ++i)
        if ((blocks[i] != 0) != moved) return false;
      return true;
    };
    if (all_moved(mv.lo, split - 1, true) && all_moved(split, mv.hi, false)) {
      mv.swap = true;
      mv.other_lo = split;
      mv.other_hi = mv.hi;
    } else if (all_moved(mv.lo, split - 1, false) && all_moved(split, mv.hi, true)) {
      mv.swap = true;
      mv.other_lo = mv.lo;
      mv.other_hi = split - 1;
    }
  }
  return out;
}

void Axis::set_reading(Reading r) {
  for (std::uint32_t m = 1; m < readings_.size(); ++m) set_reading(m, r);
}

std::uint8_t Axis::choices(std::uint32_t m) const {
  if (m >= choices_.size()) return kAllReadings;
  return choices_[m];
}

void Axis::copy_readings(const Axis& other) {
  if (other.readings_.size() != readings_.size()) return;
  readings_ = other.readings_;
  choices_ = other.choices_;
}

bool Axis::undecided() const {
  return std::find(readings_.begin() + (readings_.empty() ? 0 : 1), readings_.end(), Reading::Either) !=
         readings_.end();
}

Reading Axis::read_of(std::uint32_t i, const Selector& read) const {
  const std::uint32_t m = move_of(i);
  if (m == 0) return Reading::Followed;
  Reading r = read.move == m ? read.as : readings_[m] != Reading::Either ? readings_[m] : read.tried;
  // Only two blocks swapped read otherwise told the other way round.
  if (r == Reading::Swapped && !moves_->moves[m].swap) r = Reading::Reinserted;
  return r;
}

bool Axis::moved_by(std::uint32_t m, std::uint32_t k, Reading way) const {
  const Move& mv = moves_->moves[m];
  if (way == Reading::Swapped) return k >= mv.other_lo && k <= mv.other_hi;
  return blocks_[k] != 0;
}

bool Axis::wholly_moved(std::uint32_t m, std::uint32_t lo, std::uint32_t hi, Reading way) const {
  const Move& mv = moves_->moves[m];
  if (way == Reading::Swapped) return lo >= mv.other_lo && hi <= mv.other_hi;
  return hi < old_count_ && blocks_[lo] != 0 && blocks_[lo] == blocks_[hi];
}

std::uint32_t Axis::kept_around(std::uint32_t m, std::uint32_t i, std::uint32_t bound, bool right,
                                Reading way) const {
  const Move& mv = moves_->moves[m];
  // The moved lines end at `inner_end` toward the bound; past them any line with a partner is kept.
  std::uint32_t j = kGone;
  if (way == Reading::Swapped) {
    if (right ? mv.other_hi >= bound : mv.other_lo <= bound) return kGone;
    const std::uint32_t from = right ? mv.other_hi + 1 : mv.other_lo - 1;
    if (from >= old_count_) return kGone;
    return right ? nearest_right(from, bound, false) : nearest_left(from, bound, false);
  }
  // Within the move, a line it did not move; past it, any line.
  if (right) {
    const std::uint32_t inner = std::min(bound, mv.hi);
    if (i <= inner) j = nearest_right(i, inner, true);
    if (j != kGone || mv.hi >= bound || mv.hi + 1 >= old_count_) return j;
    return nearest_right(mv.hi + 1, bound, false);
  }
  const std::uint32_t inner = std::max(bound, mv.lo);
  if (i >= inner) j = nearest_left(i, inner, true);
  if (j != kGone || mv.lo <= bound || mv.lo == 0) return j;
  return nearest_left(mv.lo - 1, bound, false);
}

std::int64_t Axis::sort_shift(std::uint32_t o, std::uint32_t n) const {
  if (in_place_ || kept_.empty() || o >= old_count_ || old_to_new_[o] != n || kept_[o] == kGone) return 0;
  return std::int64_t{n} - std::int64_t{kept_[o]};
}

std::pair<std::int64_t, std::int64_t> Axis::beyond_shifts() const {
  std::call_once(beyond_once_, [&] {
    const std::int64_t net = std::int64_t{new_count_} - std::int64_t{old_count_};
    beyond_ = {net, net};
    if (in_place_) return;
    std::int64_t last_old = -1, last_new = -1;
    for (std::size_t i = 0; i < old_to_new_.size(); ++i)
      if (old_to_new_[i] != kGone) {
        last_old = static_cast<std::int64_t>(i);
        last_new = std::max<std::int64_t>(last_new, old_to_new_[i]);
      }
    if (last_old < 0) return;
    const std::int64_t old_tail = std::int64_t{old_count_} - 1 - last_old;
    const std::int64_t new_tail = std::int64_t{new_count_} - 1 - last_new;
    beyond_.second = net - new_tail + old_tail;
  });
  return beyond_;
}

bool Axis::unmoved() const {
  if (in_place_) return old_count_ == new_count_;
  if (old_count_ != new_count_) return false;
  for (std::uint32_t i = 0; i < old_count_; ++i)
    if (old_to_new_[i] != i) return false;
  return true;
}

std::optional<std::int64_t> Axis::uniform_shift() const {
  std::call_once(uniform_once_, [&] {
    const std::int64_t net = std::int64_t{new_count_} - std::int64_t{old_count_};
    if (in_place_) {
      if (net == 0) uniform_ = 0;
      return;
    }
    for (std::size_t i = 0; i < old_to_new_.size(); ++i)
      if (old_to_new_[i] == kGone || std::int64_t{old_to_new_[i]} - static_cast<std::int64_t>(i) != net) return;
    uniform_ = net;
  });
  return uniform_;
}

std::optional<std::uint32_t> Axis::line(std::uint32_t i, std::int64_t beyond, const Selector& read) const {
  if (in_place_) return i;
  if (i >= old_count_) {
    const std::int64_t v = std::int64_t{i} + beyond;
    if (v < 0 || v >= kGone) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  const bool kept = !kept_.empty() && read_of(i, read) == Reading::Sorted;
  const std::uint32_t p = (kept ? kept_ : old_to_new_)[i];
  return p == kGone ? std::nullopt : std::optional<std::uint32_t>(p);
}

std::uint32_t Axis::nearest_left(std::uint32_t i, std::uint32_t lo, bool unmoved) const {
  const int v = unmoved && !blocks_.empty() ? 1 : 0;
  std::call_once(nearest_once_[v], [&] {
    const auto has = [&](std::uint32_t k) { return old_to_new_[k] != kGone && (v == 0 || blocks_[k] == 0); };
    auto n = std::make_unique<Nearest>();
    n->left.resize(old_count_);
    n->right.resize(old_count_);
    std::uint32_t last = kGone;
    for (std::uint32_t k = 0; k < old_count_; ++k) n->left[k] = last = has(k) ? k : last;
    last = kGone;
    for (std::uint32_t k = old_count_; k-- > 0;) n->right[k] = last = has(k) ? k : last;
    nearest_[v] = std::move(n);
  });
  const std::uint32_t j = nearest_[v]->left[i];
  return j != kGone && j >= lo ? j : kGone;
}

std::uint32_t Axis::nearest_right(std::uint32_t i, std::uint32_t hi, bool unmoved) const {
  (void)nearest_left(i, 0, unmoved);  // builds the lists
  const std::uint32_t j = nearest_[unmoved && !blocks_.empty() ? 1 : 0]->right[i];
  return j != kGone && j <= hi ? j : kGone;
}

std::optional<std::uint32_t> Axis::corner(std::uint32_t i, std::uint32_t lo, std::uint32_t hi, std::int64_t beyond,
                                          const Selector& read) const {
  if (in_place_ || i >= old_count_) return line(i, beyond, read);
  // Reinserted lines: a range that lies in one moved block moves with it; one that only reaches
  // into the lines its move moved keeps the lines around them, as deleting the moved lines where
  // they stood and inserting them where they went leaves it.
  const std::uint32_t m = move_of(i);
  const Reading way = read_of(i, read);
  const bool reinserted = m != 0 && !blocks_.empty() && (way == Reading::Reinserted || way == Reading::Swapped);
  const bool paired = old_to_new_[i] != kGone;
  if (paired && !(reinserted && moved_by(m, i, way) && !wholly_moved(m, lo, hi, way))) return line(i, beyond, read);
  if (lo == hi) return std::nullopt;
  if (i == lo) {
    const std::uint32_t j = reinserted ? kept_around(m, i, hi, true, way) : nearest_right(i, hi, false);
    if (j != kGone) return line(j, beyond, read);
    // Every line of the range on the old side is gone; one past it is not.
    return hi >= old_count_ ? line(old_count_, beyond, read) : std::nullopt;
  }
  const std::uint32_t j = reinserted ? kept_around(m, i, lo, false, way) : nearest_left(i, lo, false);
  return j != kGone ? line(j, beyond, read) : std::nullopt;
}

std::vector<std::uint32_t> kept_in_place(std::span<const std::uint32_t> old_to_new, std::span<const std::uint8_t> moved) {
  if (moved.size() != old_to_new.size() || std::find(moved.begin(), moved.end(), 1) == moved.end()) return {};
  // The places the paired lines hold on the new side, ascending, taken by the paired old lines in
  // their old order: the lines laid out as they stood, around those inserted and deleted.
  std::vector<std::uint32_t> places;
  places.reserve(old_to_new.size());
  for (const std::uint32_t n : old_to_new)
    if (n != kGone) places.push_back(n);
  std::sort(places.begin(), places.end());
  std::vector<std::uint32_t> kept(old_to_new.size(), kGone);
  std::size_t k = 0;
  for (std::size_t i = 0; i < old_to_new.size(); ++i)
    if (old_to_new[i] != kGone) kept[i] = places[k++];
  return kept;
}

// ---- SheetPairings ----

SheetPairings::Entry::Entry(std::string key_, std::vector<std::uint32_t> row_lines_, std::uint32_t new_rows,
                            std::vector<std::uint32_t> col_lines_, std::uint32_t new_cols, std::vector<Cut> cut_list,
                            std::vector<std::uint32_t> rows_kept, std::vector<std::uint32_t> cols_kept,
                            std::vector<std::uint32_t> rows_blocks, std::vector<std::uint32_t> cols_blocks)
    : key(std::move(key_)),
      row_lines(std::move(row_lines_)),
      col_lines(std::move(col_lines_)),
      row_kept(std::move(rows_kept)),
      col_kept(std::move(cols_kept)),
      row_blocks(std::move(rows_blocks)),
      col_blocks(std::move(cols_blocks)),
      cuts(std::move(cut_list)),
      index(cuts),
      rows(row_lines, new_rows, row_kept, row_blocks),
      cols(col_lines, new_cols, col_kept, col_blocks) {}

void SheetPairings::add(std::string_view old_name, std::vector<std::uint32_t> rows, std::uint32_t new_rows,
                        std::vector<std::uint32_t> cols, std::uint32_t new_cols, std::vector<Cut> cuts,
                        std::vector<std::uint32_t> rows_kept, std::vector<std::uint32_t> cols_kept,
                        std::vector<std::uint32_t> rows_blocks, std::vector<std::uint32_t> cols_blocks) {
  Entry& e = entries_.emplace_back(unicode_case::lowered(old_name), std::move(rows), new_rows, std::move(cols),
                                   new_cols, std::move(cuts), std::move(rows_kept), std::move(cols_kept),
                                   std::move(rows_blocks), std::move(cols_blocks));
  if (e.cuts.empty() && e.rows.unmoved() && e.cols.unmoved()) {
    entries_.pop_back();
    return;
  }
  if (const auto [it, fresh] = by_key_.insert_or_assign(e.key, &e); fresh && undecided(e)) ++undecided_;
}

bool SheetPairings::any_undecided() const { return undecided_ > 0; }

bool SheetPairings::undecided(const Entry& e) { return e.rows.undecided() || e.cols.undecided() || cuts_undecided(e); }

bool SheetPairings::cuts_undecided(const Entry& e) {
  return e.either_read_as == CutKind::Either &&
         std::any_of(e.cuts.begin(), e.cuts.end(), [](const Cut& k) { return k.kind == CutKind::Either; });
}

bool SheetPairings::undecided_cuts(std::string_view old_name_lower) const {
  const auto it = by_key_.find(old_name_lower);
  return it != by_key_.end() && cuts_undecided(*it->second);
}

void SheetPairings::set_cuts_reading(std::string_view old_name_lower, CutKind read_as) {
  if (const auto it = by_key_.find(old_name_lower); it != by_key_.end()) {
    Entry& e = *it->second;
    const bool was = undecided(e);
    e.either_read_as = read_as;
    if (was != undecided(e)) was ? --undecided_ : ++undecided_;
  }
}

namespace {

// Whether a sheet that `text` names (either end of a span), lower-cased, passes `pick`.
template <class Pick>
bool names_sheet_where(std::string_view text, const Pick& pick) {
  if (text.find('!') == std::string_view::npos) return false;
  Scratch scratch;
  bool found = false;
  scan(
      text, [](std::size_t, std::size_t) {},
      [&](const Ref& r) {
        if (found) return;
        const Prefix p = read_prefix(text, r, scratch);
        if (p.kind != PrefixKind::Sheet && p.kind != PrefixKind::Span) return;
        for (const std::string_view name : {p.first, p.last}) {
          scratch.lowered.clear();
          unicode_case::append_lower(name, scratch.lowered);
          if (pick(scratch.lowered)) found = true;
        }
      });
  return found;
}

}  // namespace

void SheetPairings::mark_unjudged(std::string_view old_name) { unjudged_.insert(unicode_case::lowered(old_name)); }

bool SheetPairings::reads_unjudged(std::string_view text) const {
  if (all_unjudged_) {
    std::vector<std::string> any;
    append_named_sheets(text, any);
    return !any.empty() || text.find(':') != std::string_view::npos;
  }
  if (unjudged_.empty()) return false;
  // One scan of the text, each sheet it names looked up: after a stop, every name and chart asks
  // this, and the sheets left unjudged may be thousands.
  return names_sheet_where(text, [&](const std::string& lowered) { return unjudged_.contains(lowered); });
}

void SheetPairings::set_reading(std::string_view old_name_lower, Reading rows, Reading cols) {
  if (const auto it = by_key_.find(old_name_lower); it != by_key_.end()) {
    Entry& e = *it->second;
    const bool was = undecided(e);
    e.rows.set_reading(rows);
    e.cols.set_reading(cols);
    if (was != undecided(e)) was ? --undecided_ : ++undecided_;
  }
}

void SheetPairings::set_reading(std::string_view old_name_lower, bool cols, std::uint32_t move, Reading reading) {
  if (const auto it = by_key_.find(old_name_lower); it != by_key_.end()) {
    Entry& e = *it->second;
    const bool was = undecided(e);
    (cols ? e.cols : e.rows).set_reading(move, reading);
    if (was != undecided(e)) was ? --undecided_ : ++undecided_;
  }
}

void SheetPairings::set_reading(std::string_view old_name_lower, bool cols, std::uint32_t move, Reading reading,
                                std::uint8_t choices) {
  if (const auto it = by_key_.find(old_name_lower); it != by_key_.end()) {
    Entry& e = *it->second;
    const bool was = undecided(e);
    (cols ? e.cols : e.rows).set_reading(move, reading, choices);
    if (was != undecided(e)) was ? --undecided_ : ++undecided_;
  }
}

std::optional<SheetLines> SheetPairings::find(std::string_view old_name_lower) const {
  const auto it = by_key_.find(old_name_lower);
  if (it == by_key_.end()) return std::nullopt;
  const Entry& e = *it->second;
  return SheetLines{&e.rows, &e.cols, e.cuts, e.either_read_as, &e.index};
}

void append_named_sheets(std::string_view text, std::vector<std::string>& out) {
  Scratch scratch;
  scan(
      text, [](std::size_t, std::size_t) {},
      [&](const Ref& r) {
        const Prefix p = read_prefix(text, r, scratch);
        if (p.kind == PrefixKind::Sheet) out.push_back(unicode_case::lowered(p.first));
      });
}

bool names_sheet(std::string_view text, std::string_view name_lower) {
  return names_sheet_where(text, [&](const std::string& lowered) { return lowered == name_lower; });
}

// ---- CutIndex ----

CutIndex::CutIndex(std::span<const Cut> cuts) {
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  for (std::size_t k = 0; k < cuts.size(); ++k) {
    const Cut& c = cuts[k];
    rows_.push_back({c.src_row, std::uint64_t{c.src_row} + c.rows, 0, k, k});
    const std::optional<bool> down = shifts_down(c);
    if (!down || c.kind == CutKind::Pasted) continue;
    const std::uint32_t lo = *down ? c.src_col : c.src_row;
    (*down ? down_ : right_)
        .push_back({lo, std::uint64_t{lo} + (*down ? c.cols : c.rows), 0, c.kind == CutKind::Shifted ? k : kNone, k});
  }
  // One entry a strip, with the first shift of each kind across it.
  for (std::vector<Span>* strips : {&down_, &right_}) {
    std::ranges::sort(*strips,
                      [](const Span& a, const Span& b) { return std::tie(a.lo, a.end) < std::tie(b.lo, b.end); });
    std::vector<Span> merged;
    for (const Span& x : *strips) {
      if (!merged.empty() && merged.back().lo == x.lo && merged.back().end == x.end) {
        merged.back().first = std::min(merged.back().first, x.first);
        merged.back().first_either = std::min(merged.back().first_either, x.first_either);
      } else {
        merged.push_back(x);
      }
    }
    *strips = std::move(merged);
  }
  std::ranges::sort(rows_, [](const Span& a, const Span& b) { return a.lo < b.lo; });
  for (std::vector<Span>* spans : {&rows_, &down_, &right_}) close(*spans);
}

void CutIndex::close(std::vector<Span>& spans) {
  std::uint64_t reach = 0;
  for (Span& x : spans) x.reach = reach = std::max(reach, x.end);
}

template <class Visit>
void CutIndex::containing(const std::vector<Span>& spans, std::uint32_t lo, std::uint32_t hi, Visit visit) {
  const auto it =
      std::upper_bound(spans.begin(), spans.end(), lo, [](std::uint32_t v, const Span& x) { return v < x.lo; });
  for (auto i = static_cast<std::size_t>(it - spans.begin()); i-- > 0;) {
    if (spans[i].reach <= hi) break;
    if (spans[i].end > hi) visit(spans[i]);
  }
}

std::optional<std::size_t> CutIndex::holding(std::span<const Cut> cuts, std::uint32_t r_lo, std::uint32_t r_hi,
                                             std::uint32_t c_lo, std::uint32_t c_hi) const {
  std::optional<std::size_t> best;
  containing(rows_, r_lo, r_hi, [&](const Span& x) {
    if ((!best || x.first < *best) && holds(cuts[x.first], r_lo, r_hi, c_lo, c_hi)) best = x.first;
  });
  return best;
}

std::optional<std::size_t> CutIndex::first_shift(bool down, bool with_either, std::uint32_t lo,
                                                 std::uint32_t hi) const {
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::size_t best = kNone;
  containing(down ? down_ : right_, lo, hi,
             [&](const Span& x) { best = std::min(best, with_either ? x.first_either : x.first); });
  return best == kNone ? std::nullopt : std::optional<std::size_t>(best);
}

// ---- Carrier ----

Carrier::Carrier(SheetNames names, Axis rows, Axis cols, std::span<const Cut> cuts)
    : names_(names),
      rows_(std::move(rows)),
      cols_(std::move(cols)),
      cuts_(cuts),
      cut_index_(cuts),
      id_(next_carrier_id++) {
  unicode_case::append_lower(names_.old_name, old_own_);
  unicode_case::append_lower(names_.new_name, new_own_);
  // The own sheet's moved lines read as the workbook decided for its pairing.
  if (names_.sheets != nullptr && !old_own_.empty())
    if (const std::optional<SheetLines> own = names_.sheets->find(old_own_)) {
      rows_.copy_readings(*own->rows);
      cols_.copy_readings(*own->cols);
      cuts_read_as_ = own->either_read_as;
    }
}

bool Carrier::reads_rewritten_sheet(std::string_view text, Scratch& scratch) const {
  if (text.find('!') == std::string_view::npos) return false;
  bool found = false;
  std::string_view last;  // the last prefix looked up, as written: most references repeat it
  scan(
      text, [](std::size_t, std::size_t) {},
      [&](const Ref& r) {
        if (found || !r.has_sheet) return;
        const Prefix p = read_prefix(text, r, scratch);
        if (p.kind == PrefixKind::Gone) found = true;
        if (p.kind != PrefixKind::Sheet && p.kind != PrefixKind::Span) return;
        const std::string_view written = text.substr(p.begin, r.begin - p.begin);
        if (written == last) return;
        last = written;
        for (const std::string_view name : {p.first, p.last}) {
          if (name.empty()) continue;
          scratch.lowered.clear();
          unicode_case::append_lower(name, scratch.lowered);
          if (scratch.lowered == old_own_) continue;
          if ((names_.sheets != nullptr && names_.sheets->find(scratch.lowered)) ||
              (names_.renames != nullptr &&
               (names_.renames->renamed(scratch.lowered) != nullptr || names_.renames->removed(scratch.lowered))))
            found = true;
        }
      });
  return found;
}

bool Carrier::any_undecided() const {
  const bool own_cuts = cuts_read_as_ == CutKind::Either &&
                        std::any_of(cuts_.begin(), cuts_.end(), [](const Cut& k) { return k.kind == CutKind::Either; });
  return rows_.undecided() || cols_.undecided() || own_cuts ||
         (names_.sheets != nullptr && names_.sheets->any_undecided());
}

Carrier::Carrier(const Carrier& o)
    : names_(o.names_),
      rows_(o.rows_),
      cols_(o.cols_),
      cuts_(o.cuts_),
      cut_index_(o.cut_index_),
      old_own_(o.old_own_),
      new_own_(o.new_own_),
      id_(next_carrier_id++),
      cells_alone_(o.cells_alone_),
      cuts_read_as_(o.cuts_read_as_) {}

SheetLines Carrier::own_lines() const { return SheetLines{&rows_, &cols_, cuts_, cuts_read_as_, &cut_index_}; }

std::optional<SheetLines> Carrier::lines_of(std::string_view old_name_lower) const {
  if (!old_own_.empty() && old_name_lower == old_own_) return own_lines();
  if (names_.sheets != nullptr) return names_.sheets->find(old_name_lower);
  return std::nullopt;
}

void Carrier::carried_name(std::string_view name, std::string& out) const {
  out.clear();
  unicode_case::append_lower(name, out);
  if (names_.renames == nullptr) return;
  if (const std::string* to = names_.renames->renamed(out)) {
    out.clear();
    unicode_case::append_lower(*to, out);
  }
}

void Carrier::write_form(std::string_view text, bool old_side, int row_opt, int col_opt, const ReadingTrial& trial,
                         const Place* place, bool& beyond_used, std::string& out, Scratch& scratch, bool* others_differ,
                         const std::string* target) const {
  out.clear();
  std::string& lowered = scratch.lowered;
  const auto append_name = [&](std::string_view name) {
    if (old_side) {
      carried_name(name, lowered);
    } else {
      lowered.clear();
      unicode_case::append_lower(name, lowered);
    }
    out.append(lowered);
  };
  // Without a '!' in the text no prefix is written nor dropped: what is written stays, and once it
  // parts from `target` the rest need not be written (nor would another reading or shift past the
  // end write it otherwise, those tried up to here having carried alike).
  if (target != nullptr && text.find('!') != std::string_view::npos) target = nullptr;
  std::size_t checked = 0;
  const auto parts_from_target = [&] {
    if (target == nullptr) return false;
    // What is written only grows: the bytes compared before stay compared.
    if (out.size() > target->size() ||
        out.compare(checked, out.size() - checked, *target, checked, out.size() - checked) != 0)
      return true;
    checked = out.size();
    return false;
  };
  const auto write_ref = [&](const Ref& r) {
    const Prefix read = read_prefix(text, r, scratch);
    const Prefix p = old_side ? settled(read, names_.renames) : read;
    if (p.kind == PrefixKind::Gone) {
      // A removed sheet's reference: #REF!, however its prefix was written.
      out.resize(out.size() - std::min(out.size(), literal_size(text.substr(p.begin, r.begin - p.begin))));
      append_literal(out, kGoneText);
      return;
    }
    std::optional<SheetLines> lines;
    if (old_side && p.kind == PrefixKind::None) lines = own_lines();
    if (old_side && p.kind == PrefixKind::Sheet) {
      lowered.clear();
      unicode_case::append_lower(p.first, lowered);
      lines = lines_of(lowered);
    }
    Lines at = as_written(r);
    const Way way = lines ? way_of(*lines, rows_, cols_, trial, place) : Way{};
    const bool carried = !lines || carry_lines(*lines, r, row_opt, col_opt, way, at, &beyond_used);
    if (lines && others_differ != nullptr && !*others_differ) {
      // Whether the other readings same() tries carry this reference elsewhere.
      for (const ReadingTrial& other : kOtherTrials) {
        const Way w = way_of(*lines, rows_, cols_, other, place);
        if (w == way) continue;
        Lines elsewhere = as_written(r);
        bool beyond = false;
        const bool also = carry_lines(*lines, r, row_opt, col_opt, w, elsewhere, &beyond);
        if (beyond || also != carried || (carried && elsewhere != at)) {
          *others_differ = true;
          break;
        }
      }
    }
    if (!carried) {
      // Every line it read is gone: the spreadsheet writes #REF! in its place.
      append_literal(out, kGoneText);
      return;
    }
    if (p.kind == PrefixKind::Sheet || p.kind == PrefixKind::Span) {
      // The prefix (names and "!") was written as text: it is written again as the sheets it names.
      // The scan puts a prefix after the last reference: its bytes end the text written so far.
      out.resize(out.size() - std::min(out.size(), literal_size(text.substr(p.begin, r.begin - p.begin))));
      out.push_back(kMarker);
      out.push_back(p.kind == PrefixKind::Sheet ? 's' : 't');
      append_name(p.first);
      if (p.kind == PrefixKind::Span) {
        out.push_back(':');
        append_name(p.last);
      }
      out.push_back(kMarker);
      out.push_back('e');
    }
    // A range over every row of its columns reads as those whole columns ($B$1:$B$1048576 is
    // $B:$B), one over every column as whole rows: a spreadsheet writes either.
    const bool cells =
        r.range && r.first.col.present && r.first.row.present && r.second.col.present && r.second.row.present;
    const bool all_rows = cells && at.row1 == 0 && at.row2 == kMaxRow - 1;
    const bool all_cols = cells && at.col1 == 0 && at.col2 == kMaxColumn - 1;
    const auto part = [&](const RefPart& q, char letter, std::uint32_t line) {
      if (q.present && !(letter == 'r' ? all_rows && !all_cols : all_cols && !all_rows))
        append_part(out, letter, q.absolute && !cells_alone_, line);
    };
    part(r.first.col, 'c', at.col1);
    part(r.first.row, 'r', at.row1);
    if (!r.range) return;
    // A range of one cell reads as that cell, however a program spells it ($I$1:$I$1).
    if (cells && at.col1 == at.col2 && at.row1 == at.row2 &&
        (cells_alone_ ||
         (r.first.col.absolute == r.second.col.absolute && r.first.row.absolute == r.second.row.absolute)))
      return;
    append_literal(out, text.substr(r.mid_begin, r.mid_end - r.mid_begin));
    part(r.second.col, 'c', at.col2);
    part(r.second.row, 'r', at.row2);
  };
  scan(
      text, [&](std::size_t b, std::size_t e) { append_literal(out, text.substr(b, e - b)); },
      [&](const Ref& r) {
        if (parts_from_target()) return false;
        write_ref(r);
        return true;
      });
  drop_prefixes_of_gone(out);
}

bool Carrier::same_form_written(std::string_view old_text, const ReadingTrial& trial, const Place* place,
                                Scratch& scratch, bool* others_differ) const {
  bool beyond_used = false;
  write_form(old_text, true, 0, 0, trial, place, beyond_used, scratch.a, scratch, others_differ, &scratch.b);
  if (scratch.a == scratch.b) return true;
  if (beyond_used && others_differ != nullptr) *others_differ = true;
  if (!beyond_used) return false;
  // A reference past a sheet's last line moved with lines inserted or deleted, or stayed while
  // lines were typed at the end: either reading carries it.
  constexpr std::pair<int, int> kTries[] = {{1, 0}, {0, 1}, {1, 1}};
  for (const auto& [row_opt, col_opt] : kTries) {
    write_form(old_text, true, row_opt, col_opt, trial, place, beyond_used, scratch.a, scratch, nullptr, &scratch.b);
    if (scratch.a == scratch.b) return true;
  }
  return false;
}

bool Carrier::same(std::string_view old_text, std::string_view new_text, Scratch& scratch, const Place* place) const {
  bool unused = false;
  write_form(new_text, false, 0, 0, {}, nullptr, unused, scratch.b, scratch);
  // Moved lines and blocks whose reading is not decided carry the formula any way: tried each
  // where one would carry some reference elsewhere.
  const bool undecided = any_undecided();
  bool others_differ = false;
  if (same_form_written(old_text, {}, place, scratch, undecided ? &others_differ : nullptr)) return true;
  if (!others_differ) return false;
  return std::any_of(std::begin(kOtherTrials), std::end(kOtherTrials),
                     [&](const ReadingTrial& t) { return same_form_written(old_text, t, place, scratch); });
}

std::array<bool, 2> Carrier::same_each_cut(std::string_view old_text, std::string_view new_text,
                                           std::string_view sheet_lower, Scratch& scratch,
                                           const Place* place) const {
  const std::optional<SheetLines> lines = lines_of(sheet_lower);
  bool unused = false;
  write_form(new_text, false, 0, 0, {}, nullptr, unused, scratch.b, scratch);
  if (!lines) {
    const bool both = same_form_written(old_text, {}, place, scratch);
    return {both, both};
  }
  // The sheet's moves read as decided (cut and inserted where not yet).
  std::array<bool, 2> out{};
  for (const CutKind k : {CutKind::Pasted, CutKind::Shifted})
    out[k == CutKind::Shifted] = same_form_written(
        old_text, {Reading::Followed, nullptr, 0, Reading::Followed, false, lines->rows, k}, place, scratch);
  return out;
}

std::array<bool, kReadingCount> Carrier::same_each_way(std::string_view old_text, std::string_view new_text,
                                                       std::string_view sheet_lower, bool cols, std::uint32_t move,
                                                       Scratch& scratch, const Place* place) const {
  const Axis* axis = axis_of(sheet_lower, cols);
  bool unused = false;
  write_form(new_text, false, 0, 0, {}, nullptr, unused, scratch.b, scratch);
  std::array<bool, kReadingCount> out{};
  for (std::size_t k = 0; k < out.size(); ++k) {
    // Only two blocks swapped read otherwise told the other way round.
    if (kReadings[k] == Reading::Swapped && (axis == nullptr || !axis->swaps(move))) {
      out[k] = out[1];
      continue;
    }
    out[k] = same_form_written(old_text, {Reading::Followed, axis, move, kReadings[k]}, place, scratch);
  }
  return out;
}

const Axis* Carrier::axis_of(std::string_view sheet_lower, bool cols) const {
  const std::optional<SheetLines> lines = lines_of(sheet_lower);
  if (!lines) return nullptr;
  return cols ? lines->cols : lines->rows;
}

void Carrier::moves_read(std::string_view text, std::string_view sheet_lower, const Place* place,
                         std::vector<std::pair<bool, std::uint32_t>>& out, Scratch& scratch,
                         std::optional<std::uint32_t> form) const {
  const std::optional<SheetLines> lines = lines_of(sheet_lower);
  if (!lines) return;
  const bool own = sheet_lower == old_own_;
  const auto add = [&](bool cols, std::uint32_t line) {
    const std::uint32_t m = (cols ? lines->cols : lines->rows)->move_of(line);
    if (m == 0) return;
    const std::pair<bool, std::uint32_t> key{cols, m};
    if (std::find(out.begin(), out.end(), key) == out.end()) out.push_back(key);
  };
  if (own && place != nullptr) {
    add(false, place->old_row);
    add(true, place->old_col);
  }
  // The references of a relative form are read once per form: their corners where the cell stands.
  if (form && place != nullptr) {
    const Scratch::Form f = form_read(text, *form, place->old_row, place->old_col, scratch);
    if (f.begin <= f.end) {
      for (const FormRef& r : std::span<const FormRef>(scratch.refs).subspan(f.begin, f.end - f.begin)) {
        if (r.own ? !own : !(r.lines && r.lines->rows == lines->rows)) continue;
        for (int k = 0; k < 4; ++k) {
          if (!r.has(k)) continue;
          const std::int64_t at = r.at(k, place->old_row, place->old_col);
          if (at >= 0 && at < kGone) add(k % 2 == 0, static_cast<std::uint32_t>(at));
        }
      }
      return;
    }
  }
  scan(
      text, [](std::size_t, std::size_t) {},
      [&](const Ref& r) {
        const Prefix p = read_prefix(text, r, scratch);
        if (p.kind == PrefixKind::Sheet) {
          scratch.lowered.clear();
          unicode_case::append_lower(p.first, scratch.lowered);
          if (scratch.lowered != sheet_lower) return;
        } else if (p.kind != PrefixKind::None || !own) {
          return;
        }
        const Lines w = as_written(r);
        if (r.first.row.present) add(false, w.row1);
        if (r.first.col.present) add(true, w.col1);
        if (!r.range) return;
        if (r.second.row.present) add(false, w.row2);
        if (r.second.col.present) add(true, w.col2);
      });
}

bool Carrier::read_form(std::string_view text, std::uint32_t row, std::uint32_t col, std::vector<FormRef>& out,
                        Scratch& scratch) const {
  bool whole = false;
  std::string& lowered = scratch.lowered;
  scan(
      text, [](std::size_t, std::size_t) {},
      [&](const Ref& r) {
        if (whole) return;
        const Prefix p = read_prefix(text, r, scratch);
        FormRef f;
        f.shape = shape_of(r);
        // A prefix that a rename or a removed sheet rewrites: the texts are compared whole.
        const auto rewritten = [&](std::string_view name) {
          lowered.clear();
          unicode_case::append_lower(name, lowered);
          return names_.renames != nullptr &&
                 (names_.renames->renamed(lowered) != nullptr || names_.renames->removed(lowered));
        };
        switch (p.kind) {
          case PrefixKind::External: return;
          case PrefixKind::Gone: whole = true; return;
          case PrefixKind::None: f.own = true; break;
          case PrefixKind::Span:
            // Kept as written: only a rename or removal of either end would have rewritten it.
            for (const std::string_view name : {p.first, p.last})
              if (rewritten(name)) whole = true;
            return;
          case PrefixKind::Sheet:
            if (rewritten(p.first)) {
              whole = true;
              return;
            }
            // As the relative form reads a prefix naming the formula's own sheet.
            f.own = names_own_sheet(text, r.sheet_begin, r.sheet_end, names_.old_name);
            if (!f.own) {
              f.lines = lines_of(lowered);
              if (!f.lines) return;  // a sheet whose cells stayed: kept as written
            }
            break;
        }
        const Lines w = as_written(r);
        const RefPart* parts[4] = {&r.first.col, &r.first.row, &r.second.col, &r.second.row};
        const std::uint32_t written[4] = {w.col1, w.row1, w.col2, w.row2};
        for (int k = 0; k < 4; ++k) {
          f.absolute[k] = parts[k]->absolute;
          const bool moves = f.own && !parts[k]->absolute;
          f.value[k] = std::int64_t{written[k]} - (moves ? std::int64_t{k % 2 == 0 ? col : row} : 0);
        }
        out.push_back(f);
      });
  return !whole;
}

namespace {

// Whether each reference of a form read at the old cell (row, col) lands, carried, where the form
// puts it in the cell moved by (dr, dc): the own sheet's relative parts moved with the cell, the
// rest where they were written. Moved lines read as decided, undecided ones as cut and inserted
// (the texts' comparison tries the other), or as `trial` says. A line past the old side's last is
// left to the texts' comparison.
bool lands(std::span<const FormRef> refs, std::uint32_t row, std::uint32_t col, std::int64_t dr, std::int64_t dc,
           const SheetLines& own, const Place* place, const ReadingTrial& trial = {}) {
  for (const FormRef& f : refs) {
    const std::optional<SheetLines> lines = f.own ? std::optional<SheetLines>(own) : f.lines;
    if (!lines) continue;
    std::int64_t at_old[4], want[4];
    for (int k = 0; k < 4; ++k) {
      at_old[k] = f.at(k, row, col);
      want[k] = at_old[k] + (f.moves(k) ? (k % 2 == 0 ? dc : dr) : 0);
    }
    Lines w;
    std::uint32_t* slots[4] = {&w.col1, &w.row1, &w.col2, &w.row2};
    for (int k = 0; k < 4; ++k) {
      if (!f.has(k)) continue;
      if (at_old[k] < 0 || at_old[k] >= kGone) return false;
      *slots[k] = static_cast<std::uint32_t>(at_old[k]);
    }
    Lines at = w;
    bool beyond = false;
    if (!carry_lines(*lines, f.shape, w, 0, 0, way_of(*lines, *own.rows, *own.cols, trial, place), at, &beyond) ||
        beyond)
      return false;
    const std::uint32_t carried[4] = {at.col1, at.row1, at.col2, at.row2};
    for (int k = 0; k < 4; ++k)
      if (f.has(k) && std::int64_t{carried[k]} != want[k]) return false;
  }
  return true;
}

// Forms a thread keeps read per carrier: enough for every column of a wide sheet of formulas; and
// the references they hold, so that long formulas each of its own form (a sheet of sums of a
// thousand cells) keep a few megabytes, not one entry per term of the sheet.
constexpr std::size_t kMaxFormsKept = std::size_t{1} << 16;
constexpr std::size_t kMaxRefsKept = std::size_t{1} << 14;

}  // namespace

bool Carrier::same_moved(std::string_view old_text, std::string_view new_text, bool same_form, std::int64_t dr,
                         std::int64_t dc, Scratch& scratch) const {
  if (!same_form) return same(old_text, new_text, scratch);
  // Equal relative forms: the new text is the old one with the relative parts of references to
  // the sheet's own cells moved by (dr, dc), the rest as written. Each reference then reads the
  // same cells exactly when the carry puts its lines there.
  std::vector<FormRef> refs;
  if (read_form(old_text, 0, 0, refs, scratch) && lands(refs, 0, 0, dr, dc, own_lines(), nullptr)) return true;
  return same(old_text, new_text, scratch);
}

const Scratch::Form& Carrier::form_read(std::string_view old_text, std::uint32_t form, std::uint32_t row,
                                        std::uint32_t col, Scratch& scratch) const {
  if (scratch.forms_of != id_ || scratch.forms.size() >= kMaxFormsKept || scratch.refs.size() >= kMaxRefsKept) {
    scratch.forms.clear();
    scratch.refs.clear();
    scratch.forms_of = id_;
  }
  auto [it, fresh] = scratch.forms.try_emplace(form);
  Scratch::Form& f = it->second;
  // Forms carried from other sheets' pairings are no proof that two texts read alike: read anew for
  // another text, so that what is found never depends on which text came first.
  if (fresh || (names_.forms_carried && f.text != old_text)) {
    f.text = old_text;
    const auto begin = static_cast<std::uint32_t>(scratch.refs.size());
    const bool read = read_form(old_text, row, col, scratch.refs, scratch);
    const auto end = static_cast<std::uint32_t>(scratch.refs.size());
    if (!read) scratch.refs.resize(begin);
    f.begin = read ? begin : begin + 1;
    f.end = begin + (read ? end - begin : 0);
    f.relative_only = read && std::all_of(scratch.refs.begin() + begin, scratch.refs.end(), [](const FormRef& r) {
                        return r.own && !r.absolute[0] && !r.absolute[1] && !r.absolute[2] && !r.absolute[3];
                      });
  }
  return f;
}

bool Carrier::same_form_moved(std::string_view old_text, std::string_view new_text, std::uint32_t form,
                              std::uint32_t row, std::uint32_t col, std::int64_t dr, std::int64_t dc,
                              Scratch& scratch) const {
  const Scratch::Form f = form_read(old_text, form, row, col, scratch);
  const std::int64_t new_row = std::int64_t{row} + dr, new_col = std::int64_t{col} + dc;
  const bool placed = new_row >= 0 && new_row < kGone && new_col >= 0 && new_col < kGone;
  const Place place{row, col, static_cast<std::uint32_t>(new_row), static_cast<std::uint32_t>(new_col)};
  const Place* at = placed ? &place : nullptr;
  if (f.begin > f.end) return same(old_text, new_text, scratch, at);
  // Every line of the sheet moved alike, the cell with them: what it reads relatively moved too.
  if (f.relative_only && cuts_.empty() && rows_.uniform_shift() == dr && cols_.uniform_shift() == dc) return true;
  if (lands(std::span(scratch.refs).subspan(f.begin, f.end - f.begin), row, col, dr, dc, own_lines(), at)) return true;
  return same(old_text, new_text, scratch, at);
}

std::array<bool, kReadingCount> Carrier::same_each_way_moved(std::string_view old_text, std::string_view new_text,
                                                             std::uint32_t form, const Place& place,
                                                             std::string_view sheet_lower, bool cols,
                                                             std::uint32_t move, Scratch& scratch) const {
  // The texts share a relative form: where every reading puts each reference where the form does,
  // all carry it and none tells them apart, found without writing a text. Otherwise the texts
  // decide.
  const Scratch::Form f = form_read(old_text, form, place.old_row, place.old_col, scratch);
  if (f.begin <= f.end) {
    const Axis* axis = axis_of(sheet_lower, cols);
    const SheetLines own = own_lines();
    const std::int64_t dr = std::int64_t{place.new_row} - place.old_row;
    const std::int64_t dc = std::int64_t{place.new_col} - place.old_col;
    const auto refs = std::span<const FormRef>(scratch.refs).subspan(f.begin, f.end - f.begin);
    // A single line reinserted lands where it is followed: only ranges over more than one line of
    // the axis weighed tell those two apart.
    const int a = cols ? 0 : 1;  // the parts of that axis: col1, col2 or row1, row2
    const bool ranges = std::any_of(refs.begin(), refs.end(), [&](const FormRef& r) {
      return r.shape.range && r.at(a, place.old_row, place.old_col) != r.at(a + 2, place.old_row, place.old_col);
    });
    bool all = true;
    for (const Reading way : kReadings) {
      if ((way == Reading::Reinserted || way == Reading::Swapped) && !ranges) continue;
      if (way == Reading::Swapped && (axis == nullptr || !axis->swaps(move))) continue;
      if (!(all = lands(refs, place.old_row, place.old_col, dr, dc, own, &place,
                        {Reading::Followed, axis, move, way})))
        break;
    }
    if (all) {
      std::array<bool, kReadingCount> out;
      out.fill(true);
      return out;
    }
  }
  return same_each_way(old_text, new_text, sheet_lower, cols, move, scratch, &place);
}

std::string Carrier::carried_text(std::string_view text, const Place* place, Quoting quoting,
                                  Reading undecided_as) const {
  std::string out, lowered, name;
  Scratch scratch;
  scan(
      text, [&](std::size_t b, std::size_t e) { out.append(text.substr(b, e - b)); },
      [&](const Ref& r) {
        const Prefix p = settled(read_prefix(text, r, scratch), names_.renames);
        std::optional<SheetLines> lines;
        if (p.kind == PrefixKind::None) lines = own_lines();
        if (p.kind == PrefixKind::Sheet) {
          lowered.clear();
          unicode_case::append_lower(p.first, lowered);
          lines = lines_of(lowered);
        }
        if (p.kind == PrefixKind::Gone) {
          out.resize(out.size() - std::min(out.size(), r.begin - p.begin));
          out.append(kGoneText);
          return;
        }
        Lines at = as_written(r);
        const bool prefixed = p.kind == PrefixKind::Sheet || p.kind == PrefixKind::Span;
        // The prefix was written as text: it is written again below, or dropped with a reference
        // that is gone (the spreadsheet writes #REF! alone).
        if (prefixed) out.resize(out.size() - std::min(out.size(), r.begin - p.begin));
        if (lines && !carry_lines(*lines, r, 0, 0, way_of(*lines, rows_, cols_, {undecided_as}, place), at, nullptr)) {
          out.append(kGoneText);
          return;
        }
        if (prefixed) {
          const auto new_name = [&](std::string_view n) -> std::string_view {
            lowered.clear();
            unicode_case::append_lower(n, lowered);
            const std::string* to = names_.renames != nullptr ? names_.renames->renamed(lowered) : nullptr;
            return to != nullptr ? std::string_view(*to) : n;
          };
          // Each name of a span quoted on its own where it needs quotes ('Jan 24':Mar!).
          const auto append_name = [&](std::string_view n) {
            if (needs_quotes(n, quoting == Quoting::ReferenceLike)) {
              append_quoted(out, n);
            } else {
              out.append(n);
            }
          };
          name.assign(new_name(p.first));
          append_name(name);
          if (p.kind == PrefixKind::Span) {
            out.push_back(':');
            name.assign(new_name(p.last));
            append_name(name);
          }
          out.push_back('!');
        }
        const auto part = [&](const RefPart& q, bool column, std::uint32_t line) {
          if (q.present) append_part_text(out, q.absolute, column, line);
        };
        part(r.first.col, true, at.col1);
        part(r.first.row, false, at.row1);
        if (!r.range) return;
        out.append(text.substr(r.mid_begin, r.mid_end - r.mid_begin));
        part(r.second.col, true, at.col2);
        part(r.second.row, false, at.row2);
      });
  return out;
}

}  // namespace quorvane::formula_carry
