// The references of a formula text as spreadsheet programs write them, found by one scan that
// the relative form of a formula and the carrying of its references through a sheet's pairing
// share. Only references written the way those programs write them are read: upper-case column
// letters up to XFD, row numbers 1 to 1048576 without leading zeros, each part optionally
// absolute; cells (B2), ranges of cells (B2:C9), whole columns (A:C) and whole rows (1:3), with or
// without a sheet prefix. String literals, quoted and bracketed parts, names, functions and
// numbers are text between references.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "core/src/support/ascii.hpp"

namespace quorvane::reference_scan {

// The last column (XFD) and row a reference may name.
inline constexpr std::uint32_t kMaxColumn = 16384;
inline constexpr std::uint32_t kMaxRow = 1048576;

// Bytes that continue a name, a number or a reference; a reference is a whole run of them.
// Bytes from 0x80 up (letters of other scripts) count, so that no reference is read out of the
// middle of a name.
inline bool is_word_byte(unsigned char c) {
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
// that sheet prefix at [sheet_begin, sheet_end) (the name as written, quotes included). After a
// 3-D span written with its names apart ("First:Last!", "'First 1':Last!"), span_begin is where
// the first name starts, quotes included, the ':' ending it at sheet_begin - 1; a word read as a
// reference before the ':' ("A1:Sheet2!B2") starts none.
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
  std::size_t span_begin = std::string_view::npos;
};

// Reads "$?LETTERS" at i (upper case, at most XFD).
inline bool read_col(std::string_view t, std::size_t& i, std::size_t end, RefPart& p) {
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
inline bool read_row(std::string_view t, std::size_t& i, std::size_t end, RefPart& p) {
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
inline bool read_cell_word(std::string_view t, std::size_t b, std::size_t e, Corner& c) {
  std::size_t i = b;
  return read_col(t, i, e, c.col) && read_row(t, i, e, c.row) && i == e;
}
inline bool read_col_word(std::string_view t, std::size_t b, std::size_t e, Corner& c) {
  std::size_t i = b;
  return read_col(t, i, e, c.col) && i == e;
}
inline bool read_row_word(std::string_view t, std::size_t b, std::size_t e, Corner& c) {
  std::size_t i = b;
  return read_row(t, i, e, c.row) && i == e;
}

inline std::size_t word_end(std::string_view t, std::size_t i) {
  while (i < t.size() && is_word_byte(static_cast<unsigned char>(t[i]))) ++i;
  return i;
}

// Whether the word ending at e names something other than a reference: a function or a sheet.
inline bool followed_by_call_or_sheet(std::string_view t, std::size_t e) {
  return e < t.size() && (t[e] == '(' || t[e] == '!');
}

// The end of a quoted run starting at i (t[i] is the quote; a doubled quote stays inside).
inline std::size_t skip_quoted(std::string_view t, std::size_t i) {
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
inline std::size_t skip_brackets(std::string_view t, std::size_t i) {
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
  // The last sheet prefix seen and where a reference after it starts; the last name (a quoted run
  // or a word that is no reference), which may open a span.
  std::size_t sheet_begin = 0, sheet_end = 0, prefixed_at = std::string_view::npos;
  std::size_t span_begin = std::string_view::npos, name_begin = 0, name_end = std::string_view::npos;
  const auto prefix = [&](std::size_t b, std::size_t e) {
    if (e < t.size() && t[e] == '!') {
      span_begin = b > 0 && t[b - 1] == ':' && name_end == b - 1 ? name_begin : std::string_view::npos;
      sheet_begin = b;
      sheet_end = e;
      prefixed_at = e + 1;
    }
    name_begin = b;
    name_end = e;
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
    // A word that reads as a cell but stands before ':' and a sheet's prefix is the first sheet
    // of a 3-D span (S1:S3!A1), unless a '$' makes it a reference ($A$100:Sheet2!B2) or a prefix
    // stands before it (Data!B1:Data!B5): one spreadsheet writes sheet names that look like cells
    // unquoted.
    const std::size_t next_end = e + 1 >= t.size() || t[e] != ':' ? e
                                 : t[e + 1] == '\'' ? skip_quoted(t, e + 1)
                                                    : word_end(t, e + 1);
    const bool span_start = next_end > e + 1 && next_end < t.size() && t[next_end] == '!' &&
                            t.substr(i, e - i).find('$') == std::string_view::npos && (i == 0 || t[i - 1] != '!');
    if (!followed_by_call_or_sheet(t, e) && !span_start) {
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
      r.span_begin = span_begin;
    }
    if (r.range) {
      r.mid_begin = r.first.row.present ? r.first.row.end : r.first.col.end;
      r.mid_end = r.second.col.present ? r.second.col.begin : r.second.row.begin;
    }
    if (lit < r.begin) literal(lit, r.begin);
    // An on_ref that answers false stops the scan there.
    if constexpr (std::is_same_v<std::invoke_result_t<OnRef&, const Ref&>, bool>) {
      if (!on_ref(r)) return;
    } else {
      on_ref(r);
    }
    i = lit = r.end;
  }
  if (lit < t.size()) literal(lit, t.size());
}

// Whether the sheet prefix [b, e) names `own`, letter case aside as sheet names compare: the
// last sheet of a 3-D span ("Sheet1:Sheet3!") and a sheet of another workbook ("[1]Sheet1!") do
// not, nor does any name when `own` is empty.
inline bool names_own_sheet(std::string_view t, std::size_t b, std::size_t e, std::string_view own) {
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

}  // namespace quorvane::reference_scan
