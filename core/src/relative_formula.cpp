/*
 * Turns formula texts into comparable forms and into shifted copies, both driven by
 * reference_scan::scan, which calls one callback for literal stretches and another for each
 * reference. write_relative_form replaces each relative column or row with a marker, a letter and
 * its 8-byte distance from the formula's own cell, and intern_form hands that form to the string
 * pool for an id. ShiftTemplate records each reference's parts and offsets once, then shift
 * rebuilds the text for any displacement, writing #REF! for references pushed off the sheet.
 * reads_own_place and reads_of classify what a formula's value depends on by scanning its text.
 */
#include "core/src/relative_formula.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/src/addressing.hpp"
#include "core/src/reference_scan.hpp"

namespace quorvane::relative_formula {

namespace {

using namespace reference_scan;

constexpr char kMarker = static_cast<char>(0xFF);

void append_i64(std::string& out, std::int64_t v) {
  char bytes[8];
  std::memcpy(bytes, &v, 8);
  out.append(bytes, 8);
}

// A marker in the output is thus followed by 'x' for a text byte, or by 'c' or 'r' for a distance,
// which keeps the form one-to-one.
void append_literal(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    out.push_back(c);
    // A marker byte in the text itself (never in valid UTF-8) is doubled, so that text and
    // distances cannot be confused.
    if (c == kMarker) out.push_back('x');
  }
}

void append_part_form(std::string& out, std::string_view t, const RefPart& p, char letter, std::uint32_t own) {
  if (!p.present) return;
  if (p.absolute) {
    out.append(t.substr(p.begin, p.end - p.begin));
    return;
  }
  out.push_back(kMarker);
  out.push_back(letter);
  // The part's value counts from 1 and the cell from 0: B2 seen from A1 (row 0, col 0) gives
  // column and row distances 2 - 1 - 0 = 1, and A1 seen from B2 gives -1 for both.
  append_i64(out, std::int64_t{p.value} - 1 - std::int64_t{own});
}

void append_corner_form(std::string& out, std::string_view t, const Corner& c, std::uint32_t row, std::uint32_t col) {
  // Column before row, as A1 notation writes them; absolute parts are copied as written, so $A$1
  // gives the same bytes in every cell.
  append_part_form(out, t, c.col, 'c', col);
  append_part_form(out, t, c.row, 'r', row);
}

bool has_relative_part(const Ref& r) {
  const auto rel = [](const RefPart& p) { return p.present && !p.absolute; };
  return rel(r.first.col) || rel(r.first.row) || (r.range && (rel(r.second.col) || rel(r.second.row)));
}

}  // namespace

bool write_relative_form(std::string_view text, std::uint32_t row, std::uint32_t col, std::string& out,
                         std::string_view own_sheet) {
  out.clear();
  bool moves = true;
  scan(
      text, [&](std::size_t b, std::size_t e) { append_literal(out, text.substr(b, e - b)); },
      [&](const Ref& r) {
        // A reference into another sheet keeps its text here, yet shift_text moves its relative
        // parts, so a moved copy of the formula would get a different form; the false return
        // reports that.
        if (r.has_sheet && !names_own_sheet(text, r.sheet_begin, r.sheet_end, own_sheet)) {
          append_literal(out, text.substr(r.begin, r.end - r.begin));
          if (has_relative_part(r)) moves = false;
          return;
        }
        append_corner_form(out, text, r.first, row, col);
        if (!r.range) return;
        // What stands between the corners (":") is kept as written.
        append_literal(out, text.substr(r.mid_begin, r.mid_end - r.mid_begin));
        append_corner_form(out, text, r.second, row, col);
      });
  return moves;
}

std::uint32_t intern_form(StringPool& pool, std::string_view text, std::uint32_t row, std::uint32_t col,
                          std::string& scratch, std::string_view own_sheet) {
  write_relative_form(text, row, col, scratch, own_sheet);
  return pool.intern_formula_form(scratch);
}

ShiftTemplate::ShiftTemplate(std::string_view text) : text_(text) {
  // The offsets stay valid after the caller's text is gone because they index text_, the
  // template's own copy.
  const auto part = [](const RefPart& p) {
    return Part{p.present, p.absolute, p.value, static_cast<std::uint32_t>(p.begin), static_cast<std::uint32_t>(p.end)};
  };
  scan(
      text_, [](std::size_t, std::size_t) {},
      [&](const auto& r) {
        Slots t;
        t.col1 = part(r.first.col);
        t.row1 = part(r.first.row);
        t.range = r.range;
        t.begin = static_cast<std::uint32_t>(r.begin);
        t.end = static_cast<std::uint32_t>(r.end);
        if (r.range) {
          t.col2 = part(r.second.col);
          t.row2 = part(r.second.row);
          t.mid_begin = static_cast<std::uint32_t>(r.mid_begin);
          t.mid_end = static_cast<std::uint32_t>(r.mid_end);
        }
        refs_.push_back(t);
      });
}

bool ShiftTemplate::shift(std::int64_t dr, std::int64_t dc, std::string& out) const {
  out.clear();
  bool kept = true;
  // Absent and absolute parts keep their value and always pass; a relative part must land in
  // 1..max, so row 1 shifted by dr = -1 fails.
  const auto moved = [](const Part& p, std::int64_t d, std::uint32_t max, std::uint32_t& v) {
    v = p.value;
    if (!p.present || p.absolute) return true;
    const std::int64_t x = std::int64_t{p.value} + d;
    if (x < 1 || x > std::int64_t{max}) return false;
    v = static_cast<std::uint32_t>(x);
    return true;
  };
  const auto append = [&](const Part& p, std::uint32_t v, bool column) {
    if (!p.present) return;
    if (p.absolute) {
      out.append(text_, p.begin, p.end - p.begin);
    } else if (column) {
      // v counts from 1, while the column letters are asked for with a zero-based index.
      addressing::append_column_letters(out, v - 1);
    } else {
      char buf[16];
      const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
      out.append(buf, end);
    }
  };
  std::uint32_t lit = 0;
  for (const Slots& r : refs_) {
    // lit marks where the previous reference ended; the stretch up to this reference, and after
    // the loop the tail, is copied unchanged.
    out.append(text_, lit, r.begin - lit);
    lit = r.end;
    std::uint32_t c1 = 0, r1 = 0, c2 = 0, r2 = 0;
    if (!moved(r.col1, dc, kMaxColumn, c1) || !moved(r.row1, dr, kMaxRow, r1) ||
        (r.range && (!moved(r.col2, dc, kMaxColumn, c2) || !moved(r.row2, dr, kMaxRow, r2)))) {
      out.append("#REF!");
      kept = false;
      continue;
    }
    append(r.col1, c1, true);
    append(r.row1, r1, false);
    if (!r.range) continue;
    out.append(text_, r.mid_begin, r.mid_end - r.mid_begin);
    append(r.col2, c2, true);
    append(r.row2, r2, false);
  }
  out.append(text_, lit, text_.size() - lit);
  return kept;
}

bool shift_text(std::string_view text, std::int64_t dr, std::int64_t dc, std::string& out) {
  return ShiftTemplate(text).shift(dr, dc, out);
}

bool reads_own_place(std::string_view text) {
  // No call, no ROW: most formulas of a tall sheet are sums and products of cells.
  if (text.find('(') == std::string_view::npos) return false;
  const auto word = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      // A string literal or a quoted name: a doubled quote stands for one.
      std::size_t k = i + 1;
      while (k < text.size()) {
        if (text[k] != c) {
          ++k;
        } else if (k + 1 < text.size() && text[k + 1] == c) {
          k += 2;
        } else {
          break;
        }
      }
      // An unterminated quote ends the scan: k stops at the text's size and i moves past it.
      i = k + 1;
      continue;
    }
    if (!word(c)) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && word(text[i])) ++i;
    // Only a word directly followed by '(' is taken as a call; dots and digits are word
    // characters, so a longer name that merely contains ROW does not match.
    if (i >= text.size() || text[i] != '(') continue;
    const std::string_view name = text.substr(start, i - start);
    const auto is = [&](std::string_view want) {
      return name.size() == want.size() &&
             std::equal(name.begin(), name.end(), want.begin(),
                        [](char a, char b) { return (a >= 'a' && a <= 'z' ? a - 32 : a) == b; });
    };
    if (is("ROW") || is("COLUMN")) return true;
  }
  return false;
}

FormulaReads reads_of(std::string_view text) {
  if (reads_own_place(text)) return FormulaReads::OwnPlace;
  // Any '!' in the text, even one inside a string literal, gives Anything, the widest answer.
  return text.find('!') == std::string_view::npos ? FormulaReads::OwnSheet : FormulaReads::Anything;
}

}  // namespace quorvane::relative_formula
