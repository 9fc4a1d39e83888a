#include "core/src/relative_formula.hpp"

#include <charconv>
#include <cstring>

#include "core/src/addressing.hpp"
#include "core/src/support/ascii.hpp"

namespace quorvane::relative_formula {

namespace {

constexpr char kMarker = static_cast<char>(0xFF);

// Bytes that continue a name, a number or a reference; a reference is a whole run of them.
// Bytes from 0x80 up (letters of other scripts) count, so that no reference is read out of the
// middle of a name.
bool is_word_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '\\' || c == '$' || c >= 0x80;
}

// One part of a reference: a column or a row, absolute when written with "$".
struct RefPart {
  bool present = false;
  bool absolute = false;
  std::uint32_t value = 0;  // one-based
  std::size_t begin = 0;    // the part's bytes, "$" included
  std::size_t end = 0;
};

// One corner of a reference: a cell has both parts, a whole column or row one.
struct Corner {
  RefPart col;
  RefPart row;
};

// A reference as written: one corner, or two joined by ':' (a range), spanning [begin, end); a
// range's corners are separated by [mid_begin, mid_end) (the ':'). A reference after "name!" has
// that sheet prefix at [sheet_begin, sheet_end) (the name as written, quotes included).
struct Ref {
  Corner first;
  Corner second;
  bool range = false;
  bool has_sheet = false;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t mid_begin = 0;
  std::size_t mid_end = 0;
  std::size_t sheet_begin = 0;
  std::size_t sheet_end = 0;
};

// Reads "$?LETTERS" at i (upper case, at most XFD).
bool read_col(std::string_view t, std::size_t& i, std::size_t end, RefPart& p) {
  const std::size_t start = i;
  std::size_t k = i;
  const bool dollar = k < end && t[k] == '$';
  if (dollar) ++k;
  std::uint32_t v = 0;
  std::size_t letters = 0;
  while (k < end && t[k] >= 'A' && t[k] <= 'Z' && letters < 3) {
    v = v * 26 + static_cast<std::uint32_t>(t[k] - 'A' + 1);
    ++k;
    ++letters;
  }
  if (letters == 0 || v > kMaxColumn) return false;
  p = RefPart{true, dollar, v, start, k};
  i = k;
  return true;
}

// Reads "$?DIGITS" at i (no leading zero, at most 1048576).
bool read_row(std::string_view t, std::size_t& i, std::size_t end, RefPart& p) {
  const std::size_t start = i;
  std::size_t k = i;
  const bool dollar = k < end && t[k] == '$';
  if (dollar) ++k;
  if (k >= end || t[k] < '1' || t[k] > '9') return false;
  std::uint64_t v = 0;
  while (k < end && t[k] >= '0' && t[k] <= '9') {
    v = v * 10 + static_cast<std::uint64_t>(t[k] - '0');
    if (v > kMaxRow) return false;
    ++k;
  }
  p = RefPart{true, dollar, static_cast<std::uint32_t>(v), start, k};
  i = k;
  return true;
}

// A word [b, e) read whole as a cell reference.
bool read_cell_word(std::string_view t, std::size_t b, std::size_t e, Corner& c) {
  std::size_t i = b;
  return read_col(t, i, e, c.col) && read_row(t, i, e, c.row) && i == e;
}
bool read_col_word(std::string_view t, std::size_t b, std::size_t e, Corner& c) {
  std::size_t i = b;
  return read_col(t, i, e, c.col) && i == e;
}
bool read_row_word(std::string_view t, std::size_t b, std::size_t e, Corner& c) {
  std::size_t i = b;
  return read_row(t, i, e, c.row) && i == e;
}

std::size_t word_end(std::string_view t, std::size_t i) {
  while (i < t.size() && is_word_byte(static_cast<unsigned char>(t[i]))) ++i;
  return i;
}

// Whether the word ending at e names something other than a reference: a function or a sheet.
bool followed_by_call_or_sheet(std::string_view t, std::size_t e) {
  return e < t.size() && (t[e] == '(' || t[e] == '!');
}

// The end of a quoted run starting at i (t[i] is the quote; a doubled quote stays inside).
std::size_t skip_quoted(std::string_view t, std::size_t i) {
  const char q = t[i];
  for (++i; i < t.size(); ++i) {
    if (t[i] != q) continue;
    if (i + 1 < t.size() && t[i + 1] == q) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return t.size();
}

// The end of a bracketed run starting at i, nested brackets included.
std::size_t skip_brackets(std::string_view t, std::size_t i) {
  std::size_t depth = 0;
  for (; i < t.size(); ++i) {
    if (t[i] == '[') ++depth;
    if (t[i] == ']' && --depth == 0) return i + 1;
  }
  return t.size();
}

// Calls literal(begin, end) for the text between references and ref(r) for each reference, in
// order; together they cover the whole text.
template <class Literal, class OnRef>
void scan(std::string_view t, Literal literal, OnRef on_ref) {
  std::size_t lit = 0, i = 0;
  // The last sheet prefix seen and where a reference after it starts.
  std::size_t sheet_begin = 0, sheet_end = 0, prefixed_at = std::string_view::npos;
  const auto prefix = [&](std::size_t b, std::size_t e) {
    if (e < t.size() && t[e] == '!') {
      sheet_begin = b;
      sheet_end = e;
      prefixed_at = e + 1;
    }
  };
  while (i < t.size()) {
    const char c = t[i];
    if (c == '"' || c == '\'') {
      const std::size_t b = i;
      i = skip_quoted(t, i);
      if (c == '\'') prefix(b, i);
      continue;
    }
    if (c == '[') {
      i = skip_brackets(t, i);
      continue;
    }
    if (!is_word_byte(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    const std::size_t e = word_end(t, i);
    Ref r;
    r.begin = i;
    bool found = false;
    if (!followed_by_call_or_sheet(t, e)) {
      if (read_cell_word(t, i, e, r.first)) {
        found = true;
        r.end = e;
        // A second cell corner right after ':' makes a range.
        if (e + 1 < t.size() && t[e] == ':') {
          const std::size_t e2 = word_end(t, e + 1);
          if (e2 > e + 1 && !followed_by_call_or_sheet(t, e2) && read_cell_word(t, e + 1, e2, r.second)) {
            r.range = true;
            r.end = e2;
          }
        }
      } else if (e + 1 < t.size() && t[e] == ':') {
        // Whole columns (A:C) or whole rows (1:3): both ends of the same kind.
        const std::size_t e2 = word_end(t, e + 1);
        if (e2 > e + 1 && !followed_by_call_or_sheet(t, e2)) {
          Corner a, b;
          if ((read_col_word(t, i, e, a) && read_col_word(t, e + 1, e2, b)) ||
              (read_row_word(t, i, e, a) && read_row_word(t, e + 1, e2, b))) {
            found = true;
            r.first = a;
            r.second = b;
            r.range = true;
            r.end = e2;
          }
        }
      }
    }
    if (!found) {
      prefix(i, e);
      i = e;
      continue;
    }
    if (r.begin == prefixed_at) {
      r.has_sheet = true;
      r.sheet_begin = sheet_begin;
      r.sheet_end = sheet_end;
    }
    if (r.range) {
      r.mid_begin = r.first.row.present ? r.first.row.end : r.first.col.end;
      r.mid_end = r.second.col.present ? r.second.col.begin : r.second.row.begin;
    }
    if (lit < r.begin) literal(lit, r.begin);
    on_ref(r);
    i = lit = r.end;
  }
  if (lit < t.size()) literal(lit, t.size());
}

void append_i64(std::string& out, std::int64_t v) {
  char bytes[8];
  std::memcpy(bytes, &v, 8);
  out.append(bytes, 8);
}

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
  append_i64(out, std::int64_t{p.value} - 1 - std::int64_t{own});
}

void append_corner_form(std::string& out, std::string_view t, const Corner& c, std::uint32_t row, std::uint32_t col) {
  append_part_form(out, t, c.col, 'c', col);
  append_part_form(out, t, c.row, 'r', row);
}

// Whether the sheet prefix [b, e) names `own`, letter case aside as sheet names compare: the
// last sheet of a 3-D span ("Sheet1:Sheet3!") and a sheet of another workbook ("[1]Sheet1!") do
// not, nor does any name when `own` is empty.
bool names_own_sheet(std::string_view t, std::size_t b, std::size_t e, std::string_view own) {
  if (own.empty() || (b > 0 && (t[b - 1] == ':' || t[b - 1] == ']'))) return false;
  if (t[b] != '\'') return ascii::iequals(t.substr(b, e - b), own);
  // Quoted: the bytes between the quotes, a doubled quote standing for one.
  std::size_t j = 0;
  for (std::size_t k = b + 1; k + 1 < e; ++k, ++j) {
    if (t[k] == '\'') ++k;
    if (j == own.size() || ascii::to_lower(t[k]) != ascii::to_lower(own[j])) return false;
  }
  return j == own.size();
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
      addressing::append_column_letters(out, v - 1);
    } else {
      char buf[16];
      const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
      out.append(buf, end);
    }
  };
  std::uint32_t lit = 0;
  for (const Slots& r : refs_) {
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

}  // namespace quorvane::relative_formula
