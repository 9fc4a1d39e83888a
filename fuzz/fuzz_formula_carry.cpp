// Formulas carried through small sheet edits. The input builds the edit (each axis of a sheet of up
// to 12 rows and 8 columns edited by a few inserts, deletes and block moves, the moved blocks
// numbered and kept in place as a sort leaves them; blocks cut and pasted; sheets renamed; a second
// sheet's pairing; how moved lines read) and a formula text, assembled from references of every
// form the carrier reads (cells, ranges, whole rows and columns, references at the sheet's last
// row and column, sheet prefixes quoted or not, 3-D spans, another workbook's sheets) and raw bytes,
// or given whole.
//
// Input: a flag byte (see kOracle, kLiteral); with kLiteral a length byte and that many bytes of
// text; then the edit (see read_edit); then, without kLiteral, the pieces of the text.
//
// Checks besides crashes:
// - the carried text reads as the old text carried (same(t, carried_text(t)), either quoting);
// - carried through nothing, a text reads as itself and is written as it stands, but for how its
//   sheet prefixes are spelt; writing it carried again changes nothing;
// - a text assembled as a spreadsheet writes formulas (no raw bytes, no pieces joined) that the
//   formula parser reads is still read once carried;
// - same_moved and same_form_moved, given the new text as the old one's relative form moved with
//   the cell, answer as same does; same_each_way as same does where the reading is decided;
// - with kOracle, a text of the sheet's own cells and ranges is carried as computed here line by
//   line, when moved lines are followed and when they are read as sorted.
// Texts whose prefixes no spreadsheet writes so (a quoted name right after a word, a name that
// needs quotes written bare) are spared the checks they would fail for that alone, and so are a
// span whose first name reads as a cell when names are quoted only where needed (respelt_otherwise)
// and the forms the parser does not read (beyond_the_parser).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/formula.hpp"
#include "core/src/formula_carry.hpp"
#include "core/src/reference_scan.hpp"
#include "core/src/support/unicode_case.hpp"

using namespace quorvane;
namespace fc = quorvane::formula_carry;
namespace rs = quorvane::reference_scan;

namespace {

constexpr std::uint8_t kOracle = 1;   // a text of own-sheet cells and ranges, checked line by line
constexpr std::uint8_t kLiteral = 2;  // the text follows the flags, as written

constexpr std::uint32_t kMaxRows = 12, kMaxCols = 8;
constexpr std::uint32_t kLastRow = rs::kMaxRow - 1, kLastCol = rs::kMaxColumn - 1;  // zero-based

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
  std::string_view take(std::size_t n) {
    n = std::min(n, size_ - at_);
    const std::string_view out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }
  bool empty() const { return at_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_, at_ = 0;
};

// What the failing input built, for the report (set once the edit is read).
std::string g_edit;

[[noreturn]] void fail(const char* what, std::string_view text, std::string_view got = {},
                       std::string_view want = {}) {
  std::fprintf(stderr, "%s\n  text: [%.*s]\n  got:  [%.*s]\n  want: [%.*s]\n%s", what, static_cast<int>(text.size()),
               text.data(), static_cast<int>(got.size()), got.data(), static_cast<int>(want.size()), want.data(),
               g_edit.c_str());
  std::fprintf(stderr, "  text bytes:");
  for (const char c : text) std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\n");
  std::abort();
}

// ---- the edit ----

// One axis of a sheet pair as an edit leaves it, with the lists the carrier borrows.
struct AxisLines {
  std::uint32_t new_count = 0;
  std::vector<std::uint32_t> old_to_new, kept, blocks;
  fc::Axis axis() const { return fc::Axis(old_to_new, new_count, kept, blocks); }
  std::uint32_t old_count() const { return static_cast<std::uint32_t>(old_to_new.size()); }
  bool has_kept() const { return !kept.empty(); }
};

// A count byte, an edit count byte, then three bytes an edit: kind (and count), place, target.
// Kinds: insert 1-3 lines, delete 1-2, move a block of 1-3 lines before another line (a block
// numbered as the engine numbers moves). A last flag byte drops the moved blocks' numbering (bit
// 0) or the sorted pairing (bit 1), as a pairing without them reads.
AxisLines read_axis(Bytes& in, std::uint32_t max_lines) {
  const std::uint32_t n = 1 + in.next() % max_lines;
  std::vector<std::uint32_t> order(n);  // new line -> old line (kGone: inserted)
  for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
  std::vector<std::uint32_t> block_of(n, 0);
  std::uint32_t blocks = 0;
  const std::uint32_t edits = in.next() % 5;
  for (std::uint32_t e = 0; e < edits; ++e) {
    const std::uint8_t op = in.next(), a = in.next(), b = in.next();
    const std::uint32_t count = 1 + (op >> 2) % 3;
    switch (op % 3) {
      case 0:
        order.insert(order.begin() + a % (order.size() + 1), count, fc::kGone);
        break;
      case 1:
        if (!order.empty()) {
          const std::size_t at = a % order.size();
          order.erase(order.begin() + at, order.begin() + std::min(order.size(), at + std::min(count, 2u)));
        }
        break;
      default:
        if (order.size() >= 2) {
          const std::size_t from = a % order.size(), len = std::min<std::size_t>(count, order.size() - from);
          std::vector<std::uint32_t> moved(order.begin() + from, order.begin() + from + len);
          order.erase(order.begin() + from, order.begin() + from + len);
          order.insert(order.begin() + b % (order.size() + 1), moved.begin(), moved.end());
          ++blocks;
          for (const std::uint32_t o : moved)
            if (o != fc::kGone) block_of[o] = blocks;
        }
    }
  }
  AxisLines out;
  out.new_count = static_cast<std::uint32_t>(order.size());
  out.old_to_new.assign(n, fc::kGone);
  for (std::uint32_t k = 0; k < order.size(); ++k)
    if (order[k] != fc::kGone) out.old_to_new[order[k]] = k;
  std::vector<std::uint8_t> moved(n, 0);
  bool any = false;
  for (std::uint32_t i = 0; i < n; ++i)
    if (out.old_to_new[i] != fc::kGone && block_of[i] != 0) moved[i] = 1, any = true;
  const std::uint8_t drop = in.next();
  if (any && (drop & 1) == 0) {
    out.blocks.assign(n, 0);
    for (std::uint32_t i = 0; i < n; ++i) out.blocks[i] = moved[i] ? block_of[i] : 0;
  }
  if ((drop & 2) == 0) out.kept = fc::kept_in_place(out.old_to_new, moved);
  return out;
}

fc::Reading reading_of(std::uint8_t b) {
  constexpr fc::Reading kAll[] = {fc::Reading::Either, fc::Reading::Followed, fc::Reading::Reinserted,
                                  fc::Reading::Sorted};
  return kAll[b & 3];
}

// Sheet names texts use: the formula's own sheet first; names that need quotes, that read as
// references, that hold a quote, that are not ASCII.
constexpr std::string_view kNames[] = {"Orders", "Data", "Price List", "O'Brien", "Jan", "Mar 24", "S1", "S3",
                                       "A1", "TRUE", "\xC3\x9Cn\xC3\xAF", "R1C1", "data_v2", "2024", "A", "B"};
constexpr std::string_view kNewNames[] = {"Sales", "Jan 24", "Q1", "X1", "My Data", "it's", "\xC3\x84pfel", "Data"};

// Everything an input builds but the text.
struct Edit {
  AxisLines rows, cols;
  fc::Reading own_rows = fc::Reading::Either, own_cols = fc::Reading::Either;
  bool own_in_pairings = false;
  std::vector<fc::Cut> cuts;
  fc::SheetRenames renames;
  std::string new_own{kNames[0]};
  fc::SheetPairings sheets;
  std::optional<fc::Place> place;
  std::int64_t dr = 0, dc = 0;  // how far the formula's cell moved, for same_moved
};

std::string list_text(const std::vector<std::uint32_t>& v) {
  std::string out = "[";
  for (const std::uint32_t x : v) out += (x == fc::kGone ? std::string("-") : std::to_string(x)) + " ";
  return out + "]";
}

std::string axis_text(const char* what, const AxisLines& a) {
  return std::string("  ") + what + ": old_to_new " + list_text(a.old_to_new) + " new_count " +
         std::to_string(a.new_count) + " kept " + list_text(a.kept) + " blocks " + list_text(a.blocks) + "\n";
}

void read_edit(Bytes& in, Edit& e) {
  e.rows = read_axis(in, kMaxRows);
  e.cols = read_axis(in, kMaxCols);
  const std::uint8_t readings = in.next();
  e.own_rows = reading_of(readings);
  e.own_cols = reading_of(readings >> 2);
  e.own_in_pairings = (readings & 16) != 0;
  for (std::uint32_t n = in.next() % 4, k = 0; k < n && k < 2; ++k) {
    fc::Cut c;
    const std::uint8_t far = in.next();
    c.rows = 1 + in.next() % 4;
    c.cols = 1 + in.next() % 3;
    c.src_row = in.next() % 14;
    c.src_col = in.next() % 10;
    c.dst_row = in.next() % 14;
    c.dst_col = in.next() % 10;
    // Near the sheet's end, as a block pasted there is.
    if (far & 1) c.src_row = rs::kMaxRow - c.rows - c.src_row % 3;
    if (far & 2) c.dst_row = rs::kMaxRow - c.rows - c.dst_row % 3;
    if (far & 4) c.src_col = rs::kMaxColumn - c.cols - c.src_col % 3;
    if (far & 8) c.dst_col = rs::kMaxColumn - c.cols - c.dst_col % 3;
    // Pasted, shifted along its lines, or either (read as the trial says).
    c.kind = static_cast<fc::CutKind>((far >> 4) % 3);
    e.cuts.push_back(c);
  }
  for (std::uint32_t n = in.next() % 4, k = 0; k < n && k < 2; ++k) {
    const std::uint8_t from = in.next(), to = in.next();
    const std::string_view old_name = kNames[from % std::size(kNames)];
    const std::string_view new_name = kNewNames[to % std::size(kNewNames)];
    e.renames.add(old_name, new_name);
    if (old_name == kNames[0] && k == 0) e.new_own = new_name;
  }
  // Another sheet whose lines moved (none when the byte says so).
  if (const std::uint8_t other = in.next(); other % 4 != 0) {
    const std::string_view name = kNames[1 + (other >> 2) % (std::size(kNames) - 1)];
    AxisLines r = read_axis(in, kMaxRows), c = read_axis(in, kMaxCols);
    const std::uint8_t how = in.next();
    std::vector<fc::Cut> cuts;
    if (how & 16) cuts.push_back({1, 1, 2, 2, 5, 3});
    e.sheets.add(name, r.old_to_new, r.new_count, c.old_to_new, c.new_count, cuts, r.kept, c.kept, r.blocks,
                 c.blocks);
    std::string lower(name);
    for (char& ch : lower)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if ((how & 32) == 0) e.sheets.set_reading(lower, reading_of(how), reading_of(how >> 2));
  }
  if (e.own_in_pairings) {
    e.sheets.add(kNames[0], e.rows.old_to_new, e.rows.new_count, e.cols.old_to_new, e.cols.new_count, e.cuts,
                 e.rows.kept, e.cols.kept, e.rows.blocks, e.cols.blocks);
    e.sheets.set_reading("orders", e.own_rows, e.own_cols);
  }
  // The formula's cell: where it stood and where its row and column went (or anywhere).
  const std::uint8_t at = in.next(), row = in.next(), col = in.next();
  if ((at & 3) != 0) {
    fc::Place p;
    p.old_row = row % (kMaxRows + 2);
    p.old_col = col % (kMaxCols + 2);
    const auto partner = [](const AxisLines& a, std::uint32_t o, std::uint8_t any) {
      return (any & 1) || o >= a.old_count() || a.old_to_new[o] == fc::kGone ? std::uint32_t{any % 16u}
                                                                             : a.old_to_new[o];
    };
    p.new_row = partner(e.rows, p.old_row, (at & 4) ? at >> 3 : 0);
    p.new_col = partner(e.cols, p.old_col, (at & 4) ? at >> 4 : 0);
    e.place = p;
  }
  const std::uint8_t move = in.next();
  e.dr = static_cast<std::int64_t>(move & 7) - 3;
  e.dc = static_cast<std::int64_t>((move >> 3) & 7) - 3;
  if (e.place && (move & 64)) {
    e.dr = std::int64_t{e.place->new_row} - e.place->old_row;
    e.dc = std::int64_t{e.place->new_col} - e.place->old_col;
  }
}

// ---- the text ----

void append_col(std::string& out, std::uint32_t col) {  // one-based
  char letters[4];
  int n = 0;
  for (; col > 0; col = (col - 1) / 26) letters[n++] = static_cast<char>('A' + (col - 1) % 26);
  while (n > 0) out.push_back(letters[--n]);
}

std::uint32_t pick_col(std::uint8_t b) {
  const std::uint32_t v = b % 16;
  if (v < 10) return v + 1;
  constexpr std::uint32_t kFar[] = {rs::kMaxColumn, rs::kMaxColumn - 1, rs::kMaxColumn - 2, 26, 27, 703};
  return kFar[v - 10];
}
std::uint32_t pick_row(std::uint8_t b) {
  const std::uint32_t v = b % 16;
  if (v < 13) return v + 1;
  return rs::kMaxRow - (v - 13);
}

// A reference of the sheet's own lines, as a list of parts: what the oracle carries.
struct OwnRef {
  enum Kind : std::uint8_t { Cell, Range, Cols, Rows } kind = Cell;
  std::uint32_t col1 = 0, row1 = 0, col2 = 0, row2 = 0;  // one-based
  std::uint8_t absolute = 0;                            // bits: col1, row1, col2, row2
};

OwnRef read_ref(Bytes& in) {
  OwnRef r;
  const std::uint8_t kind = in.next();
  r.kind = static_cast<OwnRef::Kind>(kind % 4);
  r.absolute = static_cast<std::uint8_t>(kind >> 4);
  r.col1 = pick_col(in.next());
  r.row1 = pick_row(in.next());
  if (r.kind != OwnRef::Cell) {
    r.col2 = pick_col(in.next());
    r.row2 = pick_row(in.next());
  }
  return r;
}

void append_part(std::string& out, bool column, std::uint32_t v, bool absolute) {
  if (absolute) out.push_back('$');
  if (column) {
    append_col(out, v);
  } else {
    out += std::to_string(v);
  }
}

void append_ref(std::string& out, const OwnRef& r) {
  const bool cols = r.kind != OwnRef::Rows, rows = r.kind != OwnRef::Cols;
  if (cols) append_part(out, true, r.col1, r.absolute & 1);
  if (rows) append_part(out, false, r.row1, r.absolute & 2);
  if (r.kind == OwnRef::Cell) return;
  out.push_back(':');
  if (cols) append_part(out, true, r.col2, r.absolute & 4);
  if (rows) append_part(out, false, r.row2, r.absolute & 8);
}

void append_quoted(std::string& out, std::string_view name) {
  out.push_back('\'');
  for (const char c : name) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
}

// Whether a sheet name is written quoted before a reference, as carried_text writes it: when it
// would not read back as that name unquoted, or (reference_like) when it reads as a reference.
bool quoted_name(std::string_view name, bool reference_like) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return true;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
    if (!letter && !(c >= '0' && c <= '9') && c != '_') return true;
  }
  if (!reference_like) return false;
  std::string up(name);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  rs::Corner corner;
  if (rs::read_cell_word(up, 0, up.size(), corner)) return true;
  // R1C1 forms: R, C, RC, R2, C3, R2C3.
  std::size_t i = 0;
  const auto part = [&](char letter) {
    if (i >= up.size() || up[i] != letter) return false;
    for (++i; i < up.size() && up[i] >= '0' && up[i] <= '9';) ++i;
    return true;
  };
  const bool r = part('R'), c = part('C');
  return (r || c) && i == up.size();
}

void append_name(std::string& out, std::string_view name, int form) {
  switch (form) {
    case 0: out += name; break;
    case 1: append_quoted(out, name); break;
    case 2:
      for (const char c : name) out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
      break;
    default:
      if (quoted_name(name, form == 4)) {
        append_quoted(out, name);
      } else {
        out += name;
      }
  }
}

std::string_view pick_name(std::uint8_t b) { return kNames[b % std::size(kNames)]; }

// A piece of a text; false for raw bytes.
bool append_piece(Bytes& in, std::string& out) {
  const std::uint8_t kind = in.next();
  switch (kind % 14) {
    case 0:
    case 1:
    case 2:
      append_ref(out, read_ref(in));
      break;
    case 3: {  // a sheet prefix and a reference
      const std::uint8_t how = in.next();
      append_name(out, pick_name(in.next()), how % 5);
      out.push_back('!');
      append_ref(out, read_ref(in));
      break;
    }
    case 4: {  // a 3-D span: names apart, each quoted or not, or quoted together
      const std::uint8_t how = in.next();
      const std::string_view first = pick_name(in.next()), last = pick_name(in.next());
      if (how & 1) {
        std::string both(first);
        both.push_back(':');
        both += last;
        append_quoted(out, both);
      } else {
        append_name(out, first, (how >> 1) % 5);
        out.push_back(':');
        append_name(out, last, (how >> 4) % 5);
      }
      out.push_back('!');
      append_ref(out, read_ref(in));
      break;
    }
    case 5: {  // the sheet named on both corners of a range
      const std::uint8_t how = in.next();
      const std::string_view name = pick_name(in.next());
      OwnRef a = read_ref(in), b = read_ref(in);
      a.kind = b.kind = OwnRef::Cell;
      append_name(out, name, how % 5);
      out.push_back('!');
      append_ref(out, a);
      out.push_back(':');
      append_name(out, (how & 128) ? pick_name(how) : name, (how >> 3) % 5);
      out.push_back('!');
      append_ref(out, b);
      break;
    }
    case 6: {  // a reference, ':' and a prefixed one: no span
      OwnRef a = read_ref(in);
      a.kind = OwnRef::Cell;
      append_ref(out, a);
      out.push_back(':');
      append_name(out, pick_name(in.next()), in.next() % 5);
      out.push_back('!');
      append_ref(out, read_ref(in));
      break;
    }
    case 7: {
      constexpr std::string_view kStrings[] = {"\"A1\"", "\"Data!B2:B9\"", "\"'x'!A1\"", "\"a\"\"B3\"\"\"",
                                               "\"Jan:Mar!B1\"", "\"\""};
      out += kStrings[in.next() % std::size(kStrings)];
      break;
    }
    case 8: {
      constexpr std::string_view kWords[] = {"SUM(", "IF(", "LOG10(", "A1(", "INDIRECT(\"A1\")", "TRUE", "R1C1",
                                             "R[1]C[-1]", "Table1[Col]", "name_1", "1.5E+3", "{1,2;3,4}"};
      out += kWords[in.next() % std::size(kWords)];
      break;
    }
    case 9: {  // #REF! as written, after a prefix, as a corner
      const std::uint8_t how = in.next();
      if (how & 1) {
        append_name(out, pick_name(in.next()), (how >> 1) % 5);
        out.push_back('!');
      }
      out += "#REF!";
      if (how & 16) {
        out.push_back(':');
        append_ref(out, read_ref(in));
      }
      break;
    }
    case 10: {  // another workbook's sheet
      const std::uint8_t how = in.next();
      out += (how & 1) ? "[1]" : "'[Book 2.xlsx]";
      append_name(out, pick_name(in.next()), 0);
      if ((how & 1) == 0) out.push_back('\'');
      if (how & 2) {
        out += ":";
        out += pick_name(in.next());
      }
      out.push_back('!');
      append_ref(out, read_ref(in));
      break;
    }
    case 11: {  // the own sheet named
      append_name(out, kNames[0], in.next() % 5);
      out.push_back('!');
      append_ref(out, read_ref(in));
      break;
    }
    default:
      out += in.take(in.next() % 8);
      return false;
  }
  return true;
}

// None starts with '(' or '!': a word before either is a function's or a sheet's name.
constexpr std::string_view kSeparators[] = {"+", "-", "*", "/", ",",  "&",     "^",  "+(",
                                            ")", " ", "=", "<>", "%+", "+SUM(", ")/", "&\"A1\"&"};
// Separators that may join pieces into other references (general texts only).
constexpr std::string_view kJoins[] = {":", "!", "'", "\"", "", "$", "[", "]", "("};

// A text of pieces; `written` tells whether it was written from pieces and separators alone, as
// a spreadsheet writes a formula (no raw bytes, no piece joined to the next).
std::string read_text(Bytes& in, bool& written) {
  std::string out = "=";
  written = true;
  const std::uint32_t pieces = 1 + in.next() % 8;
  for (std::uint32_t k = 0; k < pieces; ++k) {
    if (k > 0) {
      const std::uint8_t s = in.next();
      written = written && (s & 128) == 0;
      out += s & 128 ? kJoins[s % std::size(kJoins)] : kSeparators[s % std::size(kSeparators)];
    }
    written = append_piece(in, out) && written;
  }
  return out;
}

// ---- the oracle: a text of own-sheet references carried line by line ----

struct OracleText {
  std::vector<OwnRef> refs;
  std::vector<std::string> between;  // refs.size() + 1 literals
};

OracleText read_oracle_text(Bytes& in) {
  OracleText t;
  t.between.emplace_back("=");
  const std::uint32_t count = 1 + in.next() % 6;
  for (std::uint32_t k = 0; k < count; ++k) {
    t.refs.push_back(read_ref(in));
    const std::uint8_t s = in.next();
    t.between.emplace_back(k + 1 == count && (s & 64) == 0 ? "" : kSeparators[s % std::size(kSeparators)]);
  }
  return t;
}

std::string text_of(const OracleText& t, const std::vector<std::optional<OwnRef>>& refs) {
  std::string out = t.between[0];
  for (std::size_t k = 0; k < refs.size(); ++k) {
    if (refs[k]) {
      append_ref(out, *refs[k]);
    } else {
      out += "#REF!";
    }
    out += t.between[k + 1];
  }
  return out;
}

// One axis as the oracle reads it: the new line of each old line (zero-based), read `sorted` or
// followed, and how far the formula's cell moved for its relative parts.
struct OracleAxis {
  const AxisLines& a;
  bool sorted;
  std::int64_t shift;
  std::uint32_t last;

  bool gone(std::uint32_t i) const { return i < a.old_count() && a.old_to_new[i] == fc::kGone; }
  // A line past the old side's last moves by the difference of the sides' lengths.
  std::optional<std::int64_t> to(std::uint32_t i) const {
    if (i >= a.old_count()) return std::int64_t{i} + std::int64_t{a.new_count} - a.old_count();
    if (gone(i)) return std::nullopt;
    return sorted && a.has_kept() ? a.kept[i] : a.old_to_new[i];
  }
  // A corner: its line, or the nearest line toward the other corner that is left.
  std::optional<std::int64_t> corner(std::uint32_t i, std::uint32_t other) const {
    if (!gone(i)) return to(i);
    for (std::uint32_t k = i; k != other;) {
      k = other > i ? k + 1 : k - 1;
      if (!gone(k)) return to(k);
    }
    return std::nullopt;
  }
  bool rebase(std::int64_t v, bool relative, std::uint32_t& out) const {
    v += relative ? shift : 0;
    if (v < 0 || v > last) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
  }
  // Carries one-based lines v1 (and v2 of a range) into out1, out2; false: #REF!.
  bool carry(bool range, std::uint32_t v1, std::uint32_t v2, bool abs1, bool abs2, std::uint32_t& out1,
             std::uint32_t& out2) const {
    const std::uint32_t a1 = v1 - 1, a2 = v2 - 1;
    if (!range) {
      const auto x = to(a1);
      if (!x || *x < 0 || *x > last) return false;
      return rebase(*x, !abs1, out1) && (++out1, true);
    }
    auto x = corner(a1, a2), y = corner(a2, a1);
    if (!x || !y) return false;
    // The corner written at the larger line is the far one: it stops at the sheet's last line, and
    // stays there when written there.
    const std::uint32_t hi = std::max(a1, a2);
    std::int64_t& far = a1 == hi ? *x : *y;
    const std::int64_t near = a1 == hi ? *y : *x;
    if (hi == last || far > last) far = last;
    if (near > last || *x < 0 || *y < 0) return false;
    if (!rebase(*x, !abs1, out1) || !rebase(*y, !abs2, out2)) return false;
    ++out1, ++out2;
    return true;
  }
};

// The text the oracle carries the references to; none where a reading it does not model applies.
std::optional<std::string> oracle_text(const OracleText& t, const Edit& e, fc::Reading rows_way,
                                       fc::Reading cols_way, const fc::Place* place) {
  if (!e.rows.has_kept()) rows_way = fc::Reading::Followed;
  if (!e.cols.has_kept()) cols_way = fc::Reading::Followed;
  if (rows_way == fc::Reading::Reinserted || cols_way == fc::Reading::Reinserted) return std::nullopt;
  const auto shift = [](const AxisLines& a, bool sorted, std::optional<std::uint32_t> o,
                        std::uint32_t n) -> std::int64_t {
    // A sort carried the formula from its line's place among the lines to its own.
    if (!sorted || !o || *o >= a.old_count() || a.old_to_new[*o] != n || a.kept[*o] == fc::kGone) return 0;
    return std::int64_t{n} - a.kept[*o];
  };
  const bool rs_sorted = rows_way == fc::Reading::Sorted, cs_sorted = cols_way == fc::Reading::Sorted;
  const OracleAxis rows{e.rows, rs_sorted,
                        place ? shift(e.rows, rs_sorted, place->old_row, place->new_row) : 0, kLastRow};
  const OracleAxis cols{e.cols, cs_sorted,
                        place ? shift(e.cols, cs_sorted, place->old_col, place->new_col) : 0, kLastCol};
  std::vector<std::optional<OwnRef>> out;
  for (const OwnRef& r : t.refs) {
    OwnRef c = r;
    const bool range = r.kind != OwnRef::Cell;
    bool ok = true;
    if (r.kind != OwnRef::Rows)
      ok = ok && cols.carry(range, r.col1, r.col2, r.absolute & 1, r.absolute & 4, c.col1, c.col2);
    if (r.kind != OwnRef::Cols)
      ok = ok && rows.carry(range, r.row1, r.row2, r.absolute & 2, r.absolute & 8, c.row1, c.row2);
    out.push_back(ok ? std::optional<OwnRef>(c) : std::nullopt);
  }
  return text_of(t, out);
}

// ---- reading texts back ----

std::string unquoted(std::string_view name) {
  if (name.size() < 2 || name.front() != '\'' || name.back() != '\'') return std::string(name);
  std::string out;
  for (std::size_t k = 1; k + 1 < name.size(); ++k) {
    if (name[k] == '\'' && k + 2 < name.size() && name[k + 1] == '\'') ++k;
    out.push_back(name[k]);
  }
  return out;
}

bool written_as_carried(std::string_view written, bool reference_like) {
  const std::string name = unquoted(written);
  std::string canonical;
  if (quoted_name(name, reference_like)) {
    append_quoted(canonical, name);
  } else {
    canonical = name;
  }
  return canonical == written;
}

// Whether every sheet prefix of `t` is spelt as carried_text spells it: each name quoted exactly
// where it needs quotes, each end of a 3-D span on its own, and none a removed sheet's #REF!.
bool prefixes_as_carried(std::string_view t, bool reference_like) {
  bool ok = true;
  rs::scan(
      t, [](std::size_t, std::size_t) {},
      [&](const rs::Ref& r) {
        if (!r.has_sheet || (r.sheet_begin > 0 && t[r.sheet_begin - 1] == ']')) return;
        const std::string_view written = t.substr(r.sheet_begin, r.sheet_end - r.sheet_begin);
        // A reference into a removed sheet as one program writes it (#REF!B2) is carried as #REF!.
        if (written == "REF" && r.sheet_begin > 0 && t[r.sheet_begin - 1] == '#') {
          ok = false;
          return;
        }
        if (r.span_begin != std::string_view::npos) {
          if (r.span_begin > 0 && t[r.span_begin - 1] == ']') return;
          ok = ok && written_as_carried(t.substr(r.span_begin, r.sheet_begin - 1 - r.span_begin), reference_like) &&
               written_as_carried(written, reference_like);
          return;
        }
        ok = ok && unquoted(written).find(':') == std::string::npos && written_as_carried(written, reference_like);
      });
  return ok;
}

// Whether `t` has a 3-D span or an unquoted sheet name that is not ASCII: the formula parser
// reads neither (spreadsheets write both: Jan:Mar!B1, Ünï!B1).
bool beyond_the_parser(std::string_view t) {
  bool found = false;
  rs::scan(
      t, [](std::size_t, std::size_t) {},
      [&](const rs::Ref& r) {
        if (!r.has_sheet) return;
        const std::string_view written = t.substr(r.sheet_begin, r.sheet_end - r.sheet_begin);
        if (r.span_begin != std::string_view::npos || unquoted(written).find(':') != std::string::npos) found = true;
        if (written.front() != '\'' && std::any_of(written.begin(), written.end(), [](char c) {
              return static_cast<unsigned char>(c) >= 0x80;
            }))
          found = true;
      });
  return found;
}

// `t` with the relative parts of its references into the own sheet moved by (dr, dc), as the
// relative form of a formula moved with its cell reads it; none when one would leave the sheet.
std::optional<std::string> moved_text(std::string_view t, std::int64_t dr, std::int64_t dc) {
  std::string out;
  bool ok = true;
  rs::scan(
      t, [&](std::size_t b, std::size_t e) { out.append(t.substr(b, e - b)); },
      [&](const rs::Ref& r) {
        const bool own = !r.has_sheet || (r.span_begin == std::string_view::npos &&
                                          rs::names_own_sheet(t, r.sheet_begin, r.sheet_end, kNames[0]));
        std::size_t at = r.begin;
        const auto part = [&](const rs::RefPart& p, bool column) {
          if (!p.present) return;
          out.append(t.substr(at, p.begin - at));
          at = p.end;
          const std::int64_t v = std::int64_t{p.value} + (own && !p.absolute ? (column ? dc : dr) : 0);
          if (v < 1 || v > (column ? rs::kMaxColumn : rs::kMaxRow)) {
            ok = false;
            return;
          }
          append_part(out, column, static_cast<std::uint32_t>(v), p.absolute);
        };
        part(r.first.col, true);
        part(r.first.row, false);
        // A corner after ':' that was not read whole may have left a part behind.
        if (r.range) {
          part(r.second.col, true);
          part(r.second.row, false);
        }
        out.append(t.substr(at, r.end - at));
      });
  if (!ok) return std::nullopt;
  return out;
}

// Whether `t` writes a sheet's name unquoted where it needs quotes (6!B1): no spreadsheet writes
// it so, and the parser may read such a text as something else (#REF!6!B1 is one error literal).
bool unquoted_needing_quotes(std::string_view t) {
  bool found = false;
  const auto check = [&](std::string_view written) {
    if (!written.empty() && written.front() != '\'' && quoted_name(written, false)) found = true;
  };
  rs::scan(
      t, [](std::size_t, std::size_t) {},
      [&](const rs::Ref& r) {
        if (!r.has_sheet) return;
        check(t.substr(r.sheet_begin, r.sheet_end - r.sheet_begin));
        if (r.span_begin != std::string_view::npos) check(t.substr(r.span_begin, r.sheet_begin - 1 - r.span_begin));
      });
  return found;
}

// Whether a reference of `t` is glued to a ':' that joins it to no second corner (J1:%, A1 :B2,
// B2097150:B1048576 with a row past the sheet's last) or to a '#' (A1#, a spilled range, which a
// file writes as ANCHORARRAY(A1); #A1): the parser reads such a text, but not once the reference
// is #REF!.
bool glued_to_a_reference(std::string_view t) {
  bool found = false;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  rs::scan(
      t, [](std::size_t, std::size_t) {},
      [&](const rs::Ref& r) {
        const std::size_t b = !r.has_sheet ? r.begin : r.span_begin != std::string_view::npos ? r.span_begin
                                                                                               : r.sheet_begin;
        std::size_t after = r.end, before = b;
        while (after < t.size() && blank(t[after])) ++after;
        while (before > 0 && blank(t[before - 1])) --before;
        if ((after < t.size() && t[after] == ':') || (before > 0 && t[before - 1] == ':')) found = true;
        if ((r.end < t.size() && t[r.end] == '#') || (b > 0 && t[b - 1] == '#')) found = true;
      });
  return found;
}

// Whether a 3-D span of `t` starts, under its new name, with a name that reads as a cell (S1):
// carried_text writes it unquoted when quoting only where a name needs it, and S1:S3!A1 reads as
// the cell S1, ':' and S3!A1.
bool span_reads_as_cell(std::string_view t, const fc::SheetRenames& renames) {
  bool found = false;
  rs::scan(
      t, [](std::size_t, std::size_t) {},
      [&](const rs::Ref& r) {
        if (!r.has_sheet || (r.sheet_begin > 0 && t[r.sheet_begin - 1] == ']')) return;
        std::string first;
        if (r.span_begin != std::string_view::npos) {
          first = unquoted(t.substr(r.span_begin, r.sheet_begin - 1 - r.span_begin));
        } else {
          const std::string name = unquoted(t.substr(r.sheet_begin, r.sheet_end - r.sheet_begin));
          const std::size_t colon = name.find(':');
          if (colon == std::string::npos) return;
          first = name.substr(0, colon);
        }
        if (const std::string* to = renames.renamed(unicode_case::lowered(first))) first = *to;
        rs::Corner corner;
        if (rs::read_cell_word(first, 0, first.size(), corner)) found = true;
      });
  return found;
}

// Whether a sheet prefix of `t` follows a word, a quote or another prefix with nothing between:
// after a word ($12$'Data'!A1) or a quote (''c!B3), the name quoted or unquoted joins what stands
// before it; after another prefix (X!Data!A1), a reference carried to #REF! leaves one prefix
// that a text's form drops and carried_text does not; a 3-D span after a ':' (A:'A':B!X1) reads,
// its first name unquoted, as whole columns or rows before it. No spreadsheet writes any of them.
bool prefix_joined(std::string_view t) {
  bool found = false;
  rs::scan(
      t, [](std::size_t, std::size_t) {},
      [&](const rs::Ref& r) {
        if (!r.has_sheet) return;
        const std::size_t b = r.span_begin != std::string_view::npos ? r.span_begin : r.sheet_begin;
        if (b == 0) return;
        if (t[b - 1] == '!' || t[b - 1] == '\'' || rs::is_word_byte(static_cast<unsigned char>(t[b - 1])) ||
            (t[b - 1] == ':' && r.span_begin != std::string_view::npos))
          found = true;
      });
  return found;
}

// Whether carried_text may spell a prefix of `t` so that it reads otherwise (see above).
bool respelt_otherwise(std::string_view t, const fc::SheetRenames& renames, bool reference_like) {
  return (!reference_like && span_reads_as_cell(t, renames)) || prefix_joined(t);
}

bool parses(std::string_view t) { return formula::parse_formula(t).has_value(); }

// ---- the checks ----

void check_identity(std::string_view t, const Edit& e, fc::Scratch& scratch) {
  const fc::Carrier id({kNames[0], kNames[0]}, fc::Axis::in_place(e.rows.old_count(), e.rows.old_count()),
                       fc::Axis::in_place(e.cols.old_count(), e.cols.old_count()));
  if (!id.same(t, t, scratch)) fail("carried through nothing, the text reads otherwise", t);
  for (const auto q : {fc::Carrier::Quoting::Needed, fc::Carrier::Quoting::ReferenceLike}) {
    const bool reference_like = q == fc::Carrier::Quoting::ReferenceLike;
    const std::string c = id.carried_text(t, nullptr, q);
    if (respelt_otherwise(t, {}, reference_like)) continue;
    if (!id.same(t, c, scratch)) fail("carried through nothing, the carried text reads otherwise", t, c);
    if (id.carried_text(c, nullptr, q) != c) fail("carried through nothing, the carried text changes again", t, c);
    if ((t.find('!') == std::string_view::npos || prefixes_as_carried(t, reference_like)) && c != t)
      fail("carried through nothing, a text spelt as carried changed", t, c, t);
  }
}

// `written`: the text was written as a spreadsheet writes formulas; the parser reads other texts
// in ways no carrying can keep (#REF!!A1 is one error literal, and #REF!!#REF! is none).
void check_carrier(std::string_view t, bool written, std::string_view other, const Edit& e, fc::Scratch& scratch) {
  const fc::SheetNames names{kNames[0], e.new_own, &e.renames, &e.sheets};
  fc::Carrier carrier(names, e.rows.axis(), e.cols.axis(), e.cuts);
  if (!e.own_in_pairings) carrier.set_reading(e.own_rows, e.own_cols);
  const fc::Place* place = e.place ? &*e.place : nullptr;
  const bool parsed = written && parses(t) && !unquoted_needing_quotes(t) && !glued_to_a_reference(t);
  for (const auto q : {fc::Carrier::Quoting::Needed, fc::Carrier::Quoting::ReferenceLike}) {
    if (respelt_otherwise(t, e.renames, q == fc::Carrier::Quoting::ReferenceLike)) continue;
    for (const fc::Place* at : {place, static_cast<const fc::Place*>(nullptr)}) {
      const std::string c = carrier.carried_text(t, at, q);
      if (!carrier.same(t, c, scratch, at)) fail("the carried text does not read as the text carried", t, c);
      if (parsed && !parses(c) && !beyond_the_parser(c)) fail("the carried text no longer parses", t, c);
    }
  }
  // Arbitrary pairs: no crash, and answers that agree.
  const bool same = carrier.same(t, other, scratch, place);
  const std::array<bool, 3> each = carrier.same_each_way(t, other, "orders", scratch, place);
  // The own sheet's readings, as the carrier took them: none from a pairing that moved nothing
  // (not kept), though a block put back in its place gave its lines a sorted reading.
  const bool own_kept = !e.own_in_pairings || e.sheets.find("orders").has_value();
  const fc::Reading rows_way = own_kept ? e.own_rows : fc::Reading::Either;
  const fc::Reading cols_way = own_kept ? e.own_cols : fc::Reading::Either;
  // Blocks that may be cut or shifted are tried both ways by same, as pasted alone by
  // same_each_way: the two answer alike only where none is undecided.
  const bool others_decided =
      !e.sheets.any_undecided() &&
      std::none_of(e.cuts.begin(), e.cuts.end(), [](const fc::Cut& k) { return k.kind == fc::CutKind::Either; });
  if (others_decided && rows_way == cols_way && rows_way != fc::Reading::Either) {
    const std::size_t k = static_cast<std::size_t>(rows_way) - 1;
    if (each[k] != same) fail("same_each_way disagrees with same under the decided reading", t, other);
  }
  if (others_decided && rows_way == fc::Reading::Either && cols_way == fc::Reading::Either &&
      same != (each[0] || each[1] || each[2]))
    fail("same disagrees with same_each_way under an undecided reading", t, other);
  (void)carrier.same_moved(t, other, false, e.dr, e.dc, scratch);

  // The new text as the old one moved with its cell: the answers by form are those of the texts.
  if (const std::optional<std::string> moved = moved_text(t, e.dr, e.dc)) {
    if (carrier.same_moved(t, *moved, true, e.dr, e.dc, scratch) != carrier.same(t, *moved, scratch))
      fail("same_moved disagrees with same", t, *moved);
    const std::uint32_t row = place ? place->old_row : 4, col = place ? place->old_col : 2;
    const fc::Place where{row, col, static_cast<std::uint32_t>(row + e.dr), static_cast<std::uint32_t>(col + e.dc)};
    const bool placed = std::int64_t{row} + e.dr >= 0 && std::int64_t{col} + e.dc >= 0;
    const bool want = carrier.same(t, *moved, scratch, placed ? &where : nullptr);
    for (int again = 0; again < 2; ++again)
      if (carrier.same_form_moved(t, *moved, 7, row, col, e.dr, e.dc, scratch) != want)
        fail("same_form_moved disagrees with same", t, *moved);
    // The same form at another cell: read from the cache.
    if (const std::optional<std::string> t2 = moved_text(t, 1, 1))
      if (const std::optional<std::string> moved2 = moved_text(*t2, e.dr, e.dc)) {
        const fc::Place where2{row + 1, col + 1, static_cast<std::uint32_t>(row + 1 + e.dr),
                               static_cast<std::uint32_t>(col + 1 + e.dc)};
        const bool placed2 = std::int64_t{row} + 1 + e.dr >= 0 && std::int64_t{col} + 1 + e.dc >= 0;
        if (carrier.same_form_moved(*t2, *moved2, 7, row + 1, col + 1, e.dr, e.dc, scratch) !=
            carrier.same(*t2, *moved2, scratch, placed2 ? &where2 : nullptr))
          fail("same_form_moved of a cached form disagrees with same", *t2, *moved2);
      }
  }
}

void check_oracle(const OracleText& o, const Edit& e, fc::Scratch& scratch) {
  const std::string t = text_of(o, std::vector<std::optional<OwnRef>>(o.refs.begin(), o.refs.end()));
  fc::Carrier carrier({kNames[0], kNames[0]}, e.rows.axis(), e.cols.axis());
  carrier.set_reading(e.own_rows, e.own_cols);
  const fc::Place* place = e.place ? &*e.place : nullptr;
  const auto decided = [](fc::Reading r, fc::Reading tried) { return r == fc::Reading::Either ? tried : r; };
  // As carried_text writes it: moved lines read as decided, undecided ones followed.
  if (const auto want = oracle_text(o, e, decided(e.own_rows, fc::Reading::Followed),
                                    decided(e.own_cols, fc::Reading::Followed), place)) {
    const std::string got = carrier.carried_text(t, place);
    if (got != *want) fail("carried otherwise than line by line", t, got, *want);
    if (!carrier.same(t, *want, scratch, place)) fail("the text carried line by line is not the same", t, *want);
  }
  // Undecided lines are tried as sorted too.
  if (e.own_rows == fc::Reading::Either || e.own_cols == fc::Reading::Either)
    if (const auto want = oracle_text(o, e, decided(e.own_rows, fc::Reading::Sorted),
                                      decided(e.own_cols, fc::Reading::Sorted), place))
      if (!carrier.same(t, *want, scratch, place)) fail("the text carried as sorted is not the same", t, *want);
  // Each reading forced on the sheet.
  for (const fc::Reading k : {fc::Reading::Followed, fc::Reading::Sorted})
    if (const auto want = oracle_text(o, e, k, k, place)) {
      const std::array<bool, 3> each = carrier.same_each_way(t, *want, "orders", scratch, place);
      if (!each[static_cast<std::size_t>(k) - 1]) fail("same_each_way rejects the text carried line by line", t, *want);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const std::uint8_t flags = in.next();
  std::string literal;
  if (flags & kLiteral) literal = std::string(in.take(in.next()));
  Edit e;
  read_edit(in, e);
  g_edit = axis_text("rows", e.rows) + axis_text("cols", e.cols) + "  readings " +
           std::to_string(static_cast<int>(e.own_rows)) + "/" + std::to_string(static_cast<int>(e.own_cols)) +
           " cuts " + std::to_string(e.cuts.size()) + " place " +
           (e.place ? std::to_string(e.place->old_row) + "," + std::to_string(e.place->old_col) + "->" +
                          std::to_string(e.place->new_row) + "," + std::to_string(e.place->new_col)
                    : std::string("none")) +
           " move " + std::to_string(e.dr) + "," + std::to_string(e.dc) + "\n";
  fc::Scratch scratch;  // reused by every call, as the engine reuses one per thread
  if ((flags & kOracle) && !(flags & kLiteral)) {
    const OracleText o = read_oracle_text(in);
    check_oracle(o, e, scratch);
    const std::string t = text_of(o, std::vector<std::optional<OwnRef>>(o.refs.begin(), o.refs.end()));
    check_identity(t, e, scratch);
    check_carrier(t, true, t, e, scratch);
    return 0;
  }
  bool written = false, other_written = false;
  const std::string t = (flags & kLiteral) ? literal : read_text(in, written);
  const std::string other = (flags & 4) ? read_text(in, other_written) : t;
  check_identity(t, e, scratch);
  check_carrier(t, written, other, e, scratch);
  return 0;
}
