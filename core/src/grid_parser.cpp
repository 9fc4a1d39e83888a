#include "core/src/grid_parser.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/src/relative_formula.hpp"
#include "core/src/support/seeded_hash.hpp"
#include "core/src/support/text_position.hpp"
#include "core/src/support/white_space.hpp"
#include "core/src/support/xml_text.hpp"

namespace quorvane::grid_parser {

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
// Cells between two re-examinations of the storage choice while a sheet is read.
constexpr std::uint32_t kCheckInterval = 4096;

// The scanners skip the five bytes of ASCII white space.
constexpr bool is_ws(char c) { return white_space::is_ascii_space(c); }
constexpr bool is_name_delim(char c) { return is_ws(c) || c == '/' || c == '>'; }

std::uint32_t sat_inc(std::uint32_t v) { return v == kU32Max ? v : v + 1; }

std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == npos ? name : name.substr(colon + 1);
}

std::size_t find_byte(std::string_view bytes, char c, std::size_t from) {
  if (from >= bytes.size()) return npos;
  const void* hit = std::memchr(bytes.data() + from, c, bytes.size() - from);
  return hit == nullptr ? npos : static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data());
}

// The next `c` at or after `from`. Markup is dense in these parts, so the few bytes right after
// `from` are tested before handing the rest to memchr.
inline std::size_t find_near(std::string_view bytes, char c, std::size_t from) {
  const std::size_t n = bytes.size();
  const std::size_t near = std::min(n, from + 16);
  for (std::size_t i = from; i < near; ++i) {
    if (bytes[i] == c) return i;
  }
  return find_byte(bytes, c, near);
}
inline std::size_t find_lt(std::string_view bytes, std::size_t from) { return find_near(bytes, '<', from); }
// Whether a short text (an attribute value, a cell's text) holds a reference.
inline bool has_amp(std::string_view text) { return find_near(text, '&', 0) != npos; }
// Whether element text holds a carriage return, which an XML reader turns into a line feed.
inline bool has_cr(std::string_view text) { return text.find('\r') != npos; }
// Whether a cell text may hold an escaped character ("_x000D_").
inline bool has_escape(std::string_view text) { return text.find("_x") != npos; }

// The worksheet grid: a cell or row past it is no spreadsheet's, and its extent would be paid
// for by the comparison.
constexpr std::uint32_t kMaxSheetRows = 1048576;
constexpr std::uint32_t kMaxSheetColumns = 16384;

// The first '>' at or after `from` that is not inside a quoted run.
std::size_t find_tag_end(std::string_view bytes, std::size_t from) {
  const std::size_t n = bytes.size();
  for (std::size_t i = from; i < n; ++i) {
    const char c = bytes[i];
    if (c == '>') return i;
    if (c == '"' || c == '\'') {
      i = find_near(bytes, c, i + 1);
      if (i == npos) return npos;
    }
  }
  return npos;
}

bool starts_with_at(std::string_view bytes, std::size_t at, std::string_view what) {
  return bytes.size() - at >= what.size() && bytes.compare(at, what.size(), what) == 0;
}

// The messages for unterminated or malformed markup, which name the context they occur in.
struct MarkupMessages {
  const char* comment;
  const char* instruction;
  const char* cdata;
  const char* declaration;
  const char* malformed_tag;
  const char* unterminated_tag;
};
constexpr MarkupMessages kTopLevel{"unterminated XML comment",   "unterminated XML processing instruction",
                                   "unterminated CDATA section", "unterminated declaration",
                                   "malformed XML tag",          "unterminated XML tag"};
constexpr MarkupMessages kInCell{
    "unterminated XML comment inside cell", "unterminated XML processing instruction inside cell",
    "unterminated CDATA inside cell",       "unterminated declaration inside cell",
    "malformed XML tag inside cell",        "unterminated XML tag inside cell"};
constexpr MarkupMessages kElementText{"unterminated XML comment while reading element text",
                                      "unterminated XML processing instruction while reading element text",
                                      "unterminated CDATA section while reading element text",
                                      "unterminated declaration while reading element text",
                                      "malformed XML tag while reading element text",
                                      "unterminated XML tag while reading element text"};
constexpr MarkupMessages kInlineString{
    "unterminated XML comment in inline string",   "unterminated XML processing instruction in inline string",
    "unterminated CDATA section in inline string", "unterminated declaration in inline string",
    "malformed XML tag in inline string",          "unterminated XML tag in inline string"};
constexpr MarkupMessages kSharedStrings{
    "unterminated XML comment in sharedStrings",   "unterminated XML processing instruction in sharedStrings",
    "unterminated CDATA section in sharedStrings", "unterminated declaration in sharedStrings",
    "malformed XML tag in sharedStrings",          "unterminated XML tag in sharedStrings"};

// One construct that starts at a '<'.
struct Markup {
  enum class Kind { Skipped, Cdata, Tag } kind = Kind::Skipped;
  std::size_t lt = 0;
  std::size_t next = 0;  // first byte after the construct
  // Cdata: the content; Tag: the name.
  std::size_t body = 0;
  std::size_t body_end = 0;
  bool closing = false;
  bool self_closing = false;
  std::size_t gt = 0;  // Tag: its '>'

  std::string_view name(std::string_view bytes) const { return bytes.substr(body, body_end - body); }
};

std::expected<Markup, GridParseError> read_markup(std::string_view bytes, std::size_t lt, const MarkupMessages& msg) {
  Markup m;
  m.lt = lt;
  const std::size_t n = bytes.size();
  const std::size_t rest = n - lt;
  if (rest >= 2 && bytes[lt + 1] == '!') {
    if (rest >= 4 && bytes[lt + 2] == '-' && bytes[lt + 3] == '-') {
      const std::size_t end = bytes.find("-->", lt + 4);
      if (end == npos) return std::unexpected(xml_error_at(bytes, lt, msg.comment));
      m.next = end + 3;
      return m;
    }
    if (starts_with_at(bytes, lt, "<![CDATA[")) {
      const std::size_t end = bytes.find("]]>", lt + 9);
      if (end == npos) return std::unexpected(xml_error_at(bytes, lt, msg.cdata));
      m.kind = Markup::Kind::Cdata;
      m.body = lt + 9;
      m.body_end = end;
      m.next = end + 3;
      return m;
    }
    const std::size_t end = find_tag_end(bytes, lt + 2);
    if (end == npos) return std::unexpected(xml_error_at(bytes, lt, msg.declaration));
    m.next = end + 1;
    return m;
  }
  if (rest >= 2 && bytes[lt + 1] == '?') {
    const std::size_t end = bytes.find("?>", lt + 2);
    if (end == npos) return std::unexpected(xml_error_at(bytes, lt, msg.instruction));
    m.next = end + 2;
    return m;
  }
  m.kind = Markup::Kind::Tag;
  std::size_t i = lt + 1;
  if (i < n && bytes[i] == '/') {
    m.closing = true;
    ++i;
  }
  while (i < n && is_ws(bytes[i])) ++i;
  m.body = i;
  while (i < n && !is_name_delim(bytes[i])) ++i;
  m.body_end = i;
  if (m.body == n || m.body_end == m.body) return std::unexpected(xml_error_at(bytes, lt, msg.malformed_tag));
  const std::size_t gt = i == n ? npos : find_tag_end(bytes, i);
  if (gt == npos) return std::unexpected(xml_error_at(bytes, lt, msg.unterminated_tag));
  m.gt = gt;
  m.next = gt + 1;
  if (!m.closing) {
    std::size_t k = gt;
    while (k > m.body_end && is_ws(bytes[k - 1])) --k;
    m.self_closing = k > m.body_end && bytes[k - 1] == '/';
  }
  return m;
}

// Where the first tag after the root element's end stands, when the root closes before the
// part's last tag (at `last_tag`); nullopt when it never closes, so the part was cut short. Walked
// only once a part has failed the end check, so the cost of reading every tag again is paid by
// broken parts alone.
std::optional<std::size_t> first_tag_after_root(std::string_view bytes, const Markup& root, std::size_t last_tag) {
  std::uint64_t depth = root.self_closing ? 0 : 1;
  std::size_t pos = root.next;
  while (depth > 0) {
    const std::size_t lt = find_lt(bytes, pos);
    if (lt == npos || lt >= last_tag) return std::nullopt;
    auto m = read_markup(bytes, lt, kTopLevel);
    if (!m) return std::nullopt;
    pos = m->next;
    if (m->kind != Markup::Kind::Tag || m->self_closing) continue;
    if (m->closing) {
      --depth;
    } else {
      ++depth;
    }
  }
  // Comments and processing instructions may follow the root; the scan saw a tag by `last_tag`.
  while (true) {
    const std::size_t lt = find_lt(bytes, pos);
    if (lt == npos) return std::nullopt;
    auto m = read_markup(bytes, lt, kTopLevel);
    if (!m) return std::nullopt;
    if (m->kind == Markup::Kind::Tag) return lt;
    pos = m->next;
  }
}

// Whether a part that scanned cleanly ends where a whole document ends: its last tag (at
// `last_tag`, none when it had no tag) closes the element its first tag opened, or is that
// element closing itself. A part cut short at a row or an item boundary scans cleanly, and must
// not read as a sheet with fewer rows or a table with fewer strings. Only the head (up to the
// root's start tag) and the last tag are read again.
std::optional<GridParseError> check_document_end(std::string_view bytes, std::size_t last_tag) {
  if (last_tag == npos) return xml_error_at(bytes, bytes.size(), "no element found");
  // The scan read every construct up to the last tag already, so none of these reads fails and
  // a tag comes at the latest at `last_tag`.
  std::expected<Markup, GridParseError> root = read_markup(bytes, find_lt(bytes, 0), kTopLevel);
  while (root && root->kind != Markup::Kind::Tag) root = read_markup(bytes, find_lt(bytes, root->next), kTopLevel);
  auto last = read_markup(bytes, last_tag, kTopLevel);
  if (!root || !last) return std::move(!root ? root.error() : last.error());
  const bool whole = last->closing ? !root->closing && last->name(bytes) == root->name(bytes)
                                   : last_tag == root->lt && last->self_closing;
  if (whole) return std::nullopt;
  if (auto after = first_tag_after_root(bytes, *root, last_tag))
    return xml_error_at(bytes, *after, "content after the root element");
  return xml_error_at(bytes, bytes.size(), "unexpected EOF before the root element closes");
}

// Calls on_attr(name, value) for each attribute of the tag bytes [from, to) until it returns
// false or the attributes end; stops at the first malformed attribute (an empty name, a value
// without quotes or without its closing quote), and then returns false.
template <class F>
bool for_each_attribute(std::string_view bytes, std::size_t from, std::size_t to, F&& on_attr) {
  std::size_t i = from;
  while (true) {
    while (i < to && is_ws(bytes[i])) ++i;
    if (i >= to) return true;
    const std::size_t name_start = i;
    while (i < to && !is_ws(bytes[i]) && bytes[i] != '/' && bytes[i] != '=' && bytes[i] != '>') ++i;
    if (i == name_start) {
      // The '/' of a self-closing tag ends the attributes; anything else there is malformed.
      if (bytes[i] != '/') return false;
      ++i;
      while (i < to && is_ws(bytes[i])) ++i;
      return i >= to;
    }
    const std::string_view name = bytes.substr(name_start, i - name_start);
    std::size_t j = i;
    while (j < to && is_ws(bytes[j])) ++j;
    if (j >= to || bytes[j] != '=') continue;  // an attribute without a value
    ++j;
    while (j < to && is_ws(bytes[j])) ++j;
    if (j >= to || (bytes[j] != '"' && bytes[j] != '\'')) return false;
    const char quote = bytes[j];
    std::size_t close = j + 1;
    while (close < to && bytes[close] != quote) ++close;
    if (close >= to) return false;
    if (!on_attr(name, bytes.substr(j + 1, close - j - 1))) return true;
    i = close + 1;
  }
}

// The raw value of the first attribute called `name` in the tag bytes [from, to); `readable` is
// false when a malformed attribute ended the lookup before one was found.
struct AttributeLookup {
  std::optional<std::string_view> value;
  bool readable = true;
};

AttributeLookup lookup_attribute(std::string_view bytes, std::size_t from, std::size_t to, std::string_view name) {
  AttributeLookup found;
  found.readable =
      for_each_attribute(bytes, from, std::min(to, bytes.size()), [&](std::string_view n, std::string_view v) {
        if (n != name) return true;
        found.value = v;
        return false;
      });
  return found;
}

// Decodes an attribute value that holds '&' (and any value when `always_check_utf8`).
std::expected<std::string_view, std::string> decode_attribute(std::string_view raw, std::string& scratch,
                                                              const char* what, bool always_check_utf8) {
  const bool amp = has_amp(raw);
  if (!amp && !always_check_utf8) return raw;
  if (auto e = xml_text::utf8_error(raw)) return std::unexpected("invalid UTF-8 in " + std::string(what) + ": " + *e);
  if (!amp) return raw;
  scratch.clear();
  if (auto r = xml_text::unescape_append(raw, scratch); !r) return std::unexpected(r.error().message());
  return std::string_view(scratch);
}

struct TextResult {
  std::string_view text;
  std::size_t next;
};

// The raw text of a `v` or `f` element: text and CDATA content, also inside nested elements,
// as the caller decodes it (a CDATA section's '&' written as a reference). Returns a view into
// `bytes` when the text is plain, else into `buffer`.
std::expected<TextResult, GridParseError> read_element_text(std::string_view bytes, std::size_t start, char element,
                                                            std::string& buffer) {
  const std::size_t n = bytes.size();
  std::size_t lt = find_lt(bytes, start);
  if (lt == npos) return std::unexpected(xml_error_at(bytes, n, "unexpected EOF while reading element text"));
  // The usual shape: plain text followed at once by the end tag.
  if (n - lt >= 4 && bytes[lt + 1] == '/' && bytes[lt + 2] == element && bytes[lt + 3] == '>') {
    return TextResult{bytes.substr(start, lt - start), lt + 4};
  }
  buffer.clear();
  std::size_t pos = start;
  std::uint32_t depth = 0;
  while (true) {
    buffer.append(bytes.substr(pos, lt - pos));
    auto m = read_markup(bytes, lt, kElementText);
    if (!m) return std::unexpected(std::move(m.error()));
    pos = m->next;
    if (m->kind == Markup::Kind::Cdata) {
      // A CDATA section's text stands as written: its '&' go into the raw text as references,
      // which the one decoding of the whole text turns back.
      for (const char c : bytes.substr(m->body, m->body_end - m->body)) {
        if (c == '&') {
          buffer += "&amp;";
        } else {
          buffer += c;
        }
      }
    } else if (m->kind == Markup::Kind::Tag) {
      if (m->closing) {
        if (depth > 0) {
          --depth;
        } else {
          const std::string_view name = local_name(m->name(bytes));
          if (name.size() == 1 && name[0] == element) return TextResult{buffer, m->next};
          return std::unexpected(xml_error_at(
              bytes, lt, "unexpected closing tag '</" + xml_text::utf8_lossy(name) + ">' while reading element text"));
        }
      } else if (!m->self_closing) {
        ++depth;
      }
    }
    lt = find_lt(bytes, pos);
    if (lt == npos) return std::unexpected(xml_error_at(bytes, n, "unexpected EOF while reading element text"));
  }
}

// Reads one `t` run from `start` (the byte after its start tag) through its end tag and appends
// its character data to `out`.
std::expected<std::size_t, GridParseError> read_t_run(std::string_view bytes, std::size_t start,
                                                      const char* utf8_message, std::string& out) {
  const std::size_t n = bytes.size();
  std::size_t pos = start;
  bool has_cdata = false;
  while (true) {
    const std::size_t lt = find_lt(bytes, pos);
    if (lt == npos) return std::unexpected(xml_error_at(bytes, n, "unexpected EOF while reading <t> text"));
    if (starts_with_at(bytes, lt, "<![CDATA[")) {
      const std::size_t end = bytes.find("]]>", lt + 9);
      if (end == npos) return std::unexpected(xml_error_at(bytes, lt, "unterminated CDATA in <t> text"));
      has_cdata = true;
      pos = end + 3;
      continue;
    }
    if (lt + 1 >= n || bytes[lt + 1] != '/') {
      return std::unexpected(xml_error_at(bytes, lt, "unexpected nested markup inside <t> text"));
    }
    std::size_t i = lt + 2;
    while (i < n && is_ws(bytes[i])) ++i;
    const std::size_t name_start = i;
    while (i < n && !is_ws(bytes[i]) && bytes[i] != '>') ++i;
    if (name_start == n || i == name_start) {
      return std::unexpected(xml_error_at(bytes, lt, "malformed closing tag in <t> text"));
    }
    const std::size_t gt = find_tag_end(bytes, i);
    if (gt == npos) return std::unexpected(xml_error_at(bytes, lt, "unterminated closing tag in <t> text"));
    const std::string_view name = bytes.substr(name_start, i - name_start);
    const std::string_view local = local_name(name);
    if (local != "t") {
      return std::unexpected(
          xml_error_at(bytes, lt, "unexpected closing tag '</" + xml_text::utf8_lossy(local) + ">' inside <t>"));
    }
    const std::string_view raw = bytes.substr(start, lt - start);
    if (auto e = xml_text::utf8_error(raw)) {
      return std::unexpected(xml_error_at(bytes, start, std::string(utf8_message) + ": " + *e));
    }
    // Plain text is copied as it stands; only references, line ends and CDATA need decoding.
    if (!has_cdata && !has_amp(raw) && !has_cr(raw)) {
      out.append(raw);
    } else if (auto r = xml_text::append_char_data(raw, out); !r) {
      return std::unexpected(xml_error_at(bytes, start, r.error().message()));
    }
    return gt + 1;
  }
}

// Reads an inline string from `start` (the byte after the `is` start tag) into `buffer`; returns
// the position after `</is>`.
std::expected<std::size_t, GridParseError> read_inline_string(std::string_view bytes, std::size_t start,
                                                              std::string& buffer) {
  const std::size_t n = bytes.size();
  buffer.clear();
  std::size_t pos = start;
  std::uint32_t phonetic_depth = 0;
  while (true) {
    const std::size_t lt = find_lt(bytes, pos);
    if (lt == npos) return std::unexpected(xml_error_at(bytes, n, "unexpected EOF inside inline string"));
    auto m = read_markup(bytes, lt, kInlineString);
    if (!m) return std::unexpected(std::move(m.error()));
    pos = m->next;
    if (m->kind != Markup::Kind::Tag) continue;
    const std::string_view name = local_name(m->name(bytes));
    if (m->closing) {
      if (name == "is") return m->next;
      if (name == "rPh" && phonetic_depth > 0) --phonetic_depth;
      continue;
    }
    if (m->self_closing) continue;
    if (name == "t") {
      // Phonetic guide runs are read (and checked) but are not part of the cell's text.
      const std::size_t keep = buffer.size();
      auto next = read_t_run(bytes, m->next, "invalid UTF-8 in inline string text", buffer);
      if (!next) return std::unexpected(std::move(next.error()));
      if (phonetic_depth > 0) buffer.resize(keep);
      pos = *next;
    } else if (name == "rPh") {
      ++phonetic_depth;
    }
  }
}

bool all_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
  return s;
}

// A failure of a cell value's text, which the scanner positions at the start of the text.
GridParseError value_error(std::string message) { return GridParseError::XmlError{std::move(message)}; }

// Interns a cell value text, checked as UTF-8, as its character data with escaped characters
// decoded; `scratch` holds the text while it is decoded.
std::expected<StringId, GridParseError> intern_value_text(std::string_view s, StringPool& pool, std::string& scratch) {
  if (auto e = xml_text::utf8_error(s)) return std::unexpected(value_error("invalid UTF-8 in cell value: " + *e));
  if (!has_amp(s) && !has_cr(s) && !has_escape(s)) return pool.intern(s);
  scratch.clear();
  if (auto r = xml_text::append_element_text(s, scratch); !r) return std::unexpected(value_error(r.error().message()));
  xml_text::decode_cell_text_escapes(scratch);
  return pool.intern(scratch);
}

std::expected<std::optional<CellValue>, GridParseError> text_value(std::string_view s, StringPool& pool,
                                                                   std::string& scratch) {
  auto id = intern_value_text(s, pool, scratch);
  if (!id) return std::unexpected(std::move(id.error()));
  return CellValue::text(*id);
}

std::expected<std::optional<CellValue>, GridParseError> number_value(std::string_view t, StringPool& pool,
                                                                     std::string& scratch) {
  std::size_t i = 0;
  const std::size_t n = t.size();
  bool negative = false;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    i = 1;
  }
  if (i == n || t[i] < '0' || t[i] > '9') return text_value(t, pool, scratch);
  std::uint64_t acc = 0;
  bool overflow = false;
  for (; i < n && t[i] >= '0' && t[i] <= '9'; ++i) {
    const auto d = static_cast<std::uint64_t>(t[i] - '0');
    if (acc > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
      overflow = true;
      break;
    }
    acc = acc * 10 + d;
  }
  if (!overflow && i == n) {
    const double v = static_cast<double>(acc);
    return CellValue::number(negative ? -v : v);
  }
  if (overflow || t[i] == '.' || t[i] == 'e' || t[i] == 'E') {
    if (auto v = xml_text::parse_decimal_f64(t)) return CellValue::number(*v);
  }
  return text_value(t, pool, scratch);
}

}  // namespace

GridParseError xml_error_at(std::string_view bytes, std::size_t position, std::string message) {
  const text_position::LineColumn at = text_position::line_column_at(bytes, position);
  return GridParseError::XmlErrorAt{at.line, at.column, std::move(message)};
}

std::optional<std::string_view> find_attribute(std::string_view bytes, std::size_t from, std::size_t to,
                                               std::string_view name) {
  return lookup_attribute(bytes, from, to, name).value;
}

// ---- Cell values and addresses ----

std::optional<CellAddress> parse_a1(std::string_view text) {
  const addressing::ColumnLetters letters = addressing::read_column_letters(text, kU32Max);
  if (letters.too_large) return std::nullopt;
  const auto col = static_cast<std::uint32_t>(letters.number);
  std::size_t i = letters.length;
  if (i == 0 || i == text.size()) return std::nullopt;
  std::uint32_t row = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t next = static_cast<std::uint64_t>(row) * 10 + static_cast<std::uint32_t>(c - '0');
    if (next > kU32Max) return std::nullopt;
    row = static_cast<std::uint32_t>(next);
  }
  if (row == 0) return std::nullopt;
  return CellAddress{row - 1, col - 1};
}

std::optional<Dimension> parse_dimension(std::string_view text) {
  const std::size_t colon = text.find(':');
  const std::string_view first = text.substr(0, colon);
  std::string_view second = first;
  if (colon != npos) {
    second = text.substr(colon + 1);
    second = second.substr(0, second.find(':'));
  }
  const auto start = parse_a1(first);
  const auto end = parse_a1(second);
  if (!start || !end || end->row < start->row || end->col < start->col) return std::nullopt;
  // A range past the worksheet grid says nothing true of the sheet: it would only inflate it.
  if (end->row >= kMaxSheetRows || end->col >= kMaxSheetColumns) return std::nullopt;
  return Dimension{sat_inc(end->row - start->row), sat_inc(end->col - start->col)};
}

std::expected<std::optional<CellValue>, GridParseError> parse_cell_value(std::string_view text, CellType type,
                                                                         std::span<const StringId> shared_strings,
                                                                         StringPool& pool, std::string& scratch) {
  // A text result is the text as written, white space and emptiness included: " " and "" are
  // the values of formulas that return them. Any other type holds nothing without its digits.
  if (type == CellType::Str || type == CellType::InlineStr) return text_value(text, pool, scratch);
  const std::string_view t = trim_ws(text);
  if (t.empty()) return std::optional<CellValue>();
  switch (type) {
    case CellType::SharedString: {
      std::uint64_t index = 0;
      if (t.size() <= 19 && all_ascii_digits(t)) {
        for (char c : t) index = index * 10 + static_cast<std::uint64_t>(c - '0');
      } else {
        if (auto e = xml_text::utf8_error(t)) return std::unexpected(value_error("invalid UTF-8 in cell value: " + *e));
        auto parsed = xml_text::parse_u64(t);
        if (!parsed) return std::unexpected(value_error(parsed.error().message()));
        index = *parsed;
      }
      if (index >= shared_strings.size()) {
        return std::unexpected(GridParseError::SharedStringOutOfBounds{index});
      }
      return CellValue::text(shared_strings[index]);
    }
    case CellType::Bool:
      if (t == "0") return CellValue::boolean(false);
      if (t == "1") return CellValue::boolean(true);
      return std::optional<CellValue>();
    case CellType::Error: {
      auto id = intern_value_text(t, pool, scratch);
      if (!id) return std::unexpected(std::move(id.error()));
      return CellValue::error(*id);
    }
    case CellType::Str:
    case CellType::InlineStr: break;
    case CellType::Number: return number_value(t, pool, scratch);
  }
  return std::optional<CellValue>();
}

std::expected<std::optional<CellValue>, GridParseError> parse_cell_value(std::string_view text, CellType type,
                                                                         std::span<const StringId> shared_strings,
                                                                         StringPool& pool) {
  std::string scratch;
  return parse_cell_value(text, type, shared_strings, pool, scratch);
}

// ---- Storage choice and building ----

bool should_use_dense(std::uint32_t rows, std::uint32_t cols, std::uint64_t filled, std::optional<UsedBox> used) {
  const std::uint64_t exact = static_cast<std::uint64_t>(rows) * cols;
  // Slots are addressed by 32-bit indices: a larger extent could not hold all its cells densely.
  if (exact > kU32Max) return false;
  if (workbook::dense_storage_pays(exact, filled)) return true;
  if (!used || exact == 0) return false;
  // A well-filled used box justifies dense storage of the whole extent only while that box
  // covers at least 1/20 of it, so that the slots stay proportional to the cells stored.
  const std::uint64_t threshold = std::min(std::max<std::uint64_t>(exact / 20, workbook::kDenseMinSlots), exact);
  const std::uint64_t box = static_cast<std::uint64_t>(sat_inc(used->max_row)) * sat_inc(used->max_col);
  if (box < threshold) return false;
  const std::uint32_t box32 = box > kU32Max ? kU32Max : static_cast<std::uint32_t>(box);
  return workbook::dense_storage_pays(box32, filled);
}

namespace {

// Builds a grid from cells given as (row, col, Cell); empty cells are skipped.
template <class Cells, class Unpack>
Grid build_from(std::uint32_t rows, std::uint32_t cols, const Cells& cells, std::uint64_t filled,
                std::optional<UsedBox> used, Unpack unpack) {
  Grid grid(rows, cols);
  if (should_use_dense(rows, cols, filled, used)) {
    grid.storage = GridStorage::dense(rows, cols);
  } else {
    grid.storage.sparse().cells.reserve(cells.size());
  }
  for (const auto& c : cells) {
    const auto [row, col, cell] = unpack(c);
    if (!cell.is_empty()) grid.storage.insert(row, col, cell);
  }
  return grid;
}

}  // namespace

Grid build_grid(std::uint32_t rows, std::uint32_t cols, std::span<const PendingCell> cells,
                std::optional<UsedBox> used) {
  return build_from(rows, cols, cells, cells.size(), used, [](const PendingCell& c) {
    return std::tuple<std::uint32_t, std::uint32_t, Cell>(c.row, c.col, Cell(c.formula, c.value));
  });
}

namespace {

Grid build_buffered(std::uint32_t rows, std::uint32_t cols, const auto& cells, std::uint64_t filled,
                    std::optional<UsedBox> used) {
  return build_from(rows, cols, cells, filled, used, [](const auto& c) {
    return std::tuple<std::uint32_t, std::uint32_t, const Cell&>(c.row, c.col, c.cell);
  });
}

GridStorage relayout_dense(const GridStorage& from, std::uint32_t rows, std::uint32_t stride) {
  GridStorage to = GridStorage::dense(rows, stride);
  from.for_each_cell_any_order([&](std::uint32_t r, std::uint32_t c, const Cell& cell) { to.insert(r, c, cell); });
  return to;
}

GridStorage to_sparse(const GridStorage& from) {
  GridStorage to;
  to.sparse().cells.reserve(from.cell_count());
  from.for_each_cell_any_order([&](std::uint32_t r, std::uint32_t c, const Cell& cell) { to.insert(r, c, cell); });
  return to;
}

}  // namespace

Grid regrid(Grid grid, std::uint32_t rows, std::uint32_t cols, std::optional<UsedBox> used) {
  const bool want_dense = should_use_dense(rows, cols, grid.cell_count(), used);
  if (rows == grid.nrows && cols == grid.ncols && want_dense == grid.storage.is_dense()) return grid;
  grid.row_signatures.reset();
  grid.col_signatures.reset();
  if (!want_dense) {
    if (grid.storage.is_dense()) grid.storage = to_sparse(grid.storage);
  } else if (grid.storage.is_dense() && grid.storage.dense().ncols == cols) {
    grid.storage.dense().cells.resize(static_cast<std::size_t>(rows) * cols);
  } else {
    grid.storage = relayout_dense(grid.storage, rows, cols);
  }
  grid.nrows = rows;
  grid.ncols = cols;
  return grid;
}

std::optional<UsedBox> SheetGridBuilder::used() const {
  if (!seen_cell_) return std::nullopt;
  return UsedBox{max_row_, max_col_};
}

std::uint32_t SheetGridBuilder::wanted_rows() const {
  const std::uint32_t by_cells = seen_cell_ ? sat_inc(max_row_) : 0;
  return std::max(dimension_ ? dimension_->rows : 0u, by_cells);
}

std::uint32_t SheetGridBuilder::wanted_cols() const {
  const std::uint32_t by_cells = seen_cell_ ? sat_inc(max_col_) : 0;
  return std::max(dimension_ ? dimension_->cols : 0u, by_cells);
}

void SheetGridBuilder::set_dimension(std::optional<Dimension> dimension) {
  dimension_ = dimension;
  if (dimension_ && !built_ && pending_.size() >= kCheckInterval) build_if_dense();
}

// Builds the grid from the buffered cells once they justify dense storage. Buffering costs less
// than a map and keeps a sheet headed for dense storage from being filled sparse first.
void SheetGridBuilder::build_if_dense() {
  const std::uint32_t rows = wanted_rows();
  const std::uint32_t cols = wanted_cols();
  if (!should_use_dense(rows, cols, distinct_pending_, used())) return;
  Grid grid = build_buffered(rows, cols, pending_, distinct_pending_, used());
  storage_ = std::move(grid.storage);
  nrows_ = rows;
  ncols_ = cols;
  built_ = true;
  pending_.clear();
  pending_.shrink_to_fit();
}

// Widens the built grid. Dense storage grows in place with an amortised stride and row count and
// stays dense while it is at least 20 % full (half the threshold for choosing it), so that data
// running past a small early extent neither copies the grid per row nor flips between kinds.
void SheetGridBuilder::grow_to(std::uint32_t rows, std::uint32_t cols) {
  const std::uint64_t filled = storage_.cell_count();
  const std::uint64_t exact = static_cast<std::uint64_t>(rows) * cols;
  if (storage_.is_dense()) {
    const bool keep = should_use_dense(rows, cols, filled, used()) ||
                      (exact <= kU32Max && static_cast<double>(filled) >= 0.2 * static_cast<double>(exact));
    if (!keep) {
      storage_ = to_sparse(storage_);
    } else {
      std::uint32_t stride = storage_.dense().ncols;
      if (cols > stride) {
        const std::uint64_t doubled = std::max<std::uint64_t>(cols, 2ull * stride);
        stride = static_cast<std::uint64_t>(rows) * doubled <= kU32Max ? static_cast<std::uint32_t>(doubled) : cols;
        storage_ = relayout_dense(storage_, rows, stride);
      }
      // Slots stay addressable by 32-bit indices: past that the wider stride is given up.
      if (static_cast<std::uint64_t>(rows) * stride > kU32Max) {
        stride = cols;
        storage_ = relayout_dense(storage_, rows, stride);
      }
      auto& cells = storage_.dense().cells;
      const std::size_t need = static_cast<std::size_t>(rows) * stride;
      if (cells.size() < need) cells.resize(need);
    }
  } else if (should_use_dense(rows, cols, filled, used())) {
    storage_ = relayout_dense(storage_, rows, cols);
  }
  nrows_ = rows;
  ncols_ = cols;
}

void SheetGridBuilder::store(std::uint32_t row, std::uint32_t col, const Cell& cell) {
  if (!storage_.is_dense()) {
    storage_.insert(row, col, cell);
    return;
  }
  auto& d = storage_.dense();
  Cell& slot = d.cells[static_cast<std::size_t>(row) * d.ncols + col];
  const bool was_empty = slot.is_empty();
  slot = cell;
  if (was_empty && !cell.is_empty()) {
    ++d.non_empty;
  } else if (!was_empty && cell.is_empty()) {
    --d.non_empty;
  }
}

void SheetGridBuilder::add_cell(const PendingCell& cell) {
  add_cell(cell.row, cell.col, Cell(cell.formula, cell.value));
}

void SheetGridBuilder::add_cell(std::uint32_t row, std::uint32_t col, const Cell& cell) {
  if (!seen_cell_) {
    seen_cell_ = true;
    max_row_ = row;
    max_col_ = col;
  } else {
    max_row_ = std::max(max_row_, row);
    max_col_ = std::max(max_col_, col);
  }
  if (!built_) {
    const std::uint64_t key = workbook::cell_key(row, col);
    if (!cell.is_empty() && (distinct_pending_ == 0 || key > last_counted_key_)) {
      ++distinct_pending_;
      last_counted_key_ = key;
    }
    pending_.push_back({row, col, cell});
    if (dimension_ && pending_.size() % kCheckInterval == 0) build_if_dense();
    return;
  }
  if (row >= nrows_ || col >= ncols_) {
    grow_to(std::max(nrows_, wanted_rows()), std::max(ncols_, wanted_cols()));
  }
  store(row, col, cell);
  if (++inserts_since_check_ < kCheckInterval) return;
  inserts_since_check_ = 0;
  if (storage_.is_sparse() && should_use_dense(nrows_, ncols_, storage_.cell_count(), used())) {
    storage_ = relayout_dense(storage_, nrows_, ncols_);
  }
}

Grid SheetGridBuilder::finish() && {
  if (!seen_cell_) return Grid();
  const std::uint32_t rows = wanted_rows();
  const std::uint32_t cols = wanted_cols();
  if (!built_) return build_buffered(rows, cols, pending_, distinct_pending_, used());
  if (nrows_ < rows || ncols_ < cols) grow_to(std::max(nrows_, rows), std::max(ncols_, cols));
  Grid grid(nrows_, ncols_);
  if (storage_.is_dense()) {
    const auto& d = storage_.dense();
    if (d.ncols != ncols_ || d.cells.size() != static_cast<std::size_t>(nrows_) * ncols_) {
      storage_ = relayout_dense(storage_, nrows_, ncols_);
    }
  }
  grid.storage = std::move(storage_);
  return grid;
}

// ---- Worksheet scanner ----

namespace {

class SheetScanner {
 public:
  SheetScanner(std::string_view bytes, std::span<const StringId> shared_strings, StringPool& pool, bool want_drawings,
               std::string_view sheet_name)
      : bytes_(bytes), shared_strings_(shared_strings), pool_(pool), want_drawings_(want_drawings),
        sheet_name_(sheet_name) {}

  std::expected<ParsedSheet, GridParseError> run() {
    std::size_t pos = 0;
    while (true) {
      const std::size_t lt = find_lt(bytes_, pos);
      if (lt == npos) break;
      auto m = read_markup(bytes_, lt, kTopLevel);
      if (!m) return std::unexpected(std::move(m.error()));
      pos = m->next;
      if (m->kind != Markup::Kind::Tag) continue;
      last_tag_ = lt;
      if (m->closing) continue;
      // Elements are told by their local name: some writers bind the spreadsheet namespace to
      // a prefix (x:c, x:row). A one-byte name, the usual cell, has no prefix to strip.
      const std::string_view tag = m->name(bytes_);
      const std::string_view name = tag.size() == 1 ? tag : local_name(tag);
      if (name == "c") {
        if (m->self_closing) {
          skip_empty_cell(*m);
          continue;
        }
        auto next = read_cell(*m);
        if (!next) return std::unexpected(std::move(next.error()));
        pos = *next;
      } else if (name == "row") {
        if (auto r = start_row(*m); !r) return std::unexpected(std::move(r.error()));
      } else if (name == "dimension") {
        if (auto r = read_dimension(*m); !r) return std::unexpected(std::move(r.error()));
      } else if (want_drawings_ && name == "drawing") {
        if (auto r = read_drawing(*m); !r) return std::unexpected(std::move(r.error()));
      }
    }
    if (auto cut = check_document_end(bytes_, last_tag_)) return std::unexpected(std::move(*cut));
    ParsedSheet out;
    out.grid = std::move(builder_).finish();
    out.drawing_rel_ids = std::move(drawing_rel_ids_);
    return out;
  }

 private:
  std::expected<void, GridParseError> read_dimension(const Markup& m) {
    auto raw = find_attribute(bytes_, m.body_end, m.gt, "ref");
    if (!raw) return {};
    auto text = decode_attribute(*raw, scratch_, "dimension", true);
    if (!text) return std::unexpected(xml_error_at(bytes_, m.lt, std::move(text.error())));
    builder_.set_dimension(parse_dimension(*text));
    return {};
  }

  std::expected<void, GridParseError> read_drawing(const Markup& m) {
    auto raw = find_attribute(bytes_, m.body_end, m.gt, "r:id");
    if (!raw) return {};
    auto text = decode_attribute(*raw, scratch_, "r:id", true);
    if (!text) return std::unexpected(xml_error_at(bytes_, m.lt, std::move(text.error())));
    drawing_rel_ids_.emplace_back(*text);
    return {};
  }

  // The `r` of a row is optional: a row without one follows the previous row. A number that
  // cannot be read leaves the row unknown, which matters only to a cell that has no address; a
  // number past the grid refuses the sheet, as a cell there does.
  [[gnu::noinline]] std::expected<void, GridParseError> start_row(const Markup& m) {
    // Most rows start with their number, written plainly: read it without the attribute scan.
    const char* tag = bytes_.data() + m.body_end;
    std::optional<std::uint64_t> number;
    if (m.gt - m.body_end > 4 && tag[0] == ' ' && tag[1] == 'r' && tag[2] == '=' && tag[3] == '"') {
      std::size_t i = m.body_end + 4;
      std::uint64_t n = 0;
      while (i < m.gt && i - m.body_end < 14 && bytes_[i] >= '0' && bytes_[i] <= '9')
        n = n * 10 + static_cast<std::uint64_t>(bytes_[i++] - '0');
      if (bytes_[i] == '"' && n > 0) number = n;
    }
    if (!number) {
      const AttributeLookup r = lookup_attribute(bytes_, m.body_end, m.gt, "r");
      row_ = r.readable ? next_row_ : std::nullopt;
      if (r.value) {
        row_.reset();
        if (auto text = decode_attribute(*r.value, scratch_, "row", false)) {
          if (const auto parsed = xml_text::parse_u64(*text); parsed && *parsed > 0) number = *parsed;
        }
      }
    }
    if (number) {
      if (*number > kMaxSheetRows)
        return std::unexpected(GridParseError::InvalidAddress{"row " + std::to_string(*number)});
      row_ = static_cast<std::uint32_t>(*number - 1);
    }
    next_row_ = row_ ? following(*row_) : std::nullopt;
    next_col_ = 0;
    return {};
  }

  // A self-closing cell holds nothing, but it takes its column: the next cell without an
  // address comes after it.
  [[gnu::noinline]] void skip_empty_cell(const Markup& m) {
    const AttributeLookup r = lookup_attribute(bytes_, m.body_end, m.gt, "r");
    if (!r.value && r.readable) {
      next_col_ = next_col_ ? following(*next_col_) : std::nullopt;
      return;
    }
    next_col_.reset();
    if (!r.value) return;
    auto text = decode_attribute(*r.value, scratch_, "cell address", false);
    if (!text) return;
    if (auto a = parse_a1(*text)) next_col_ = following(a->col);
  }

  // A cell without `r` sits right after the previous cell of its row (in the first column when
  // it is the row's first cell). Kept out of line: most cells carry their address.
  [[gnu::noinline]] std::optional<CellAddress> implied_address() const {
    if (!row_ || !next_col_) return std::nullopt;
    return CellAddress{*row_, *next_col_};
  }

  // The row or column after `index`, when an address can name it.
  static std::optional<std::uint32_t> following(std::uint32_t index) {
    if (index >= kU32Max - 1) return std::nullopt;
    return index + 1;
  }

  std::expected<CellAddress, GridParseError> cell_address(const Markup& m, std::string_view raw) {
    auto text = decode_attribute(raw, scratch_, "cell address", false);
    if (!text) return std::unexpected(xml_error_at(bytes_, m.lt, std::move(text.error())));
    if (auto a = parse_a1(*text); a && a->row < kMaxSheetRows && a->col < kMaxSheetColumns) return *a;
    const bool decoded = has_amp(raw);
    return std::unexpected(GridParseError::InvalidAddress{decoded ? std::string(*text) : xml_text::utf8_lossy(raw)});
  }

  std::expected<CellType, GridParseError> cell_type(const Markup& m, std::optional<std::string_view> raw) {
    if (!raw) return CellType::Number;
    auto text = decode_attribute(*raw, scratch_, "cell type", false);
    if (!text) return std::unexpected(xml_error_at(bytes_, m.lt, std::move(text.error())));
    const std::string_view t = *text;
    if (t == "s") return CellType::SharedString;
    if (t == "b") return CellType::Bool;
    if (t == "e") return CellType::Error;
    if (t == "str") return CellType::Str;
    if (t == "inlineStr") return CellType::InlineStr;
    return CellType::Number;
  }

  // Reads a cell from its start tag through its end tag; returns the position after it.
  std::expected<std::size_t, GridParseError> read_cell(const Markup& start) {
    std::optional<std::string_view> raw_r, raw_t;
    const bool readable =
        for_each_attribute(bytes_, start.body_end, start.gt, [&](std::string_view name, std::string_view value) {
          if (name.size() == 1) {
            if (name[0] == 'r' && !raw_r) raw_r = value;
            if (name[0] == 't' && !raw_t) raw_t = value;
          }
          return !(raw_r && raw_t);
        });
    std::optional<CellAddress> address;
    if (raw_r) {
      auto a = cell_address(start, *raw_r);
      if (!a) return std::unexpected(std::move(a.error()));
      address = *a;
    }
    auto type = cell_type(start, raw_t);
    if (!type) return std::unexpected(std::move(type.error()));
    if (!address) {
      // An address that is there but cannot be read is not replaced by the implied one.
      if (readable) address = implied_address();
      if (!address) return std::unexpected(xml_error_at(bytes_, start.lt, "cell missing address"));
      if (address->row >= kMaxSheetRows || address->col >= kMaxSheetColumns)
        return std::unexpected(
            GridParseError::InvalidAddress{addressing::index_to_address(address->row, address->col)});
    }
    next_col_ = following(address->col);

    const std::size_t n = bytes_.size();
    Cell cell;
    std::size_t pos = start.next;
    while (true) {
      const std::size_t lt = find_lt(bytes_, pos);
      if (lt == npos) return std::unexpected(xml_error_at(bytes_, n, "unexpected EOF inside cell"));
      // The usual children, written without attributes or blanks, skip the general tag reader.
      if (n - lt >= 4 && bytes_[lt + 2] == '>' && bytes_[lt + 1] != '/' && bytes_[lt + 1] != '!' &&
          bytes_[lt + 1] != '?') {
        if (bytes_[lt + 1] == 'v') {
          auto next = read_value(lt + 3, *type, cell);
          if (!next) return std::unexpected(std::move(next.error()));
          pos = *next;
          continue;
        }
        if (bytes_[lt + 1] == 'f') {
          auto next = read_formula(lt + 3, nullptr, *address, cell);
          if (!next) return std::unexpected(std::move(next.error()));
          pos = *next;
          continue;
        }
      }
      if (n - lt >= 4 && bytes_[lt + 1] == '/' && bytes_[lt + 2] == 'c' && bytes_[lt + 3] == '>') {
        pos = lt + 4;
        break;
      }
      auto m = read_markup(bytes_, lt, kInCell);
      if (!m) return std::unexpected(std::move(m.error()));
      pos = m->next;
      if (m->kind != Markup::Kind::Tag) continue;
      const std::string_view name = local_name(m->name(bytes_));
      if (m->closing) {
        if (name == "c") break;
        continue;
      }
      if (m->self_closing) {
        if (name == "f" && m->name(bytes_) == "f") follow_shared_formula(*m, *address, cell);
        // <v/> is <v></v>: a text result holds the empty text, any other cell nothing.
        if (name == "v" && m->name(bytes_) == "v") {
          auto value = parse_cell_value({}, *type, shared_strings_, pool_, value_scratch_);
          if (!value) return std::unexpected(std::move(value.error()));
          cell.set_value(*value);
        }
        continue;
      }
      if (name == "v") {
        auto next = read_value(m->next, *type, cell);
        if (!next) return std::unexpected(std::move(next.error()));
        pos = *next;
      } else if (name == "f") {
        auto next = read_formula(m->next, &*m, *address, cell);
        if (!next) return std::unexpected(std::move(next.error()));
        pos = *next;
      } else if (name == "is") {
        auto next = read_inline_string(bytes_, m->next, inline_buffer_);
        if (!next) return std::unexpected(std::move(next.error()));
        xml_text::decode_cell_text_escapes(inline_buffer_);
        cell.set_value(CellValue::text(pool_.intern(inline_buffer_)));
        pos = *next;
      }
    }
    builder_.add_cell(address->row, address->col, cell);
    return pos;
  }

  // Reads a `v` element whose content starts at `start` into the cell's value.
  std::expected<std::size_t, GridParseError> read_value(std::size_t start, CellType type, Cell& cell) {
    auto text = read_element_text(bytes_, start, 'v', text_buffer_);
    if (!text) return std::unexpected(std::move(text.error()));
    auto value = parse_cell_value(text->text, type, shared_strings_, pool_, value_scratch_);
    if (!value) {
      if (const auto* message = value.error().get_if<GridParseError::XmlError>()) {
        return std::unexpected(xml_error_at(bytes_, start, message->text));
      }
      return std::unexpected(std::move(value.error()));
    }
    cell.set_value(*value);
    return text->next;
  }

  // Reads an `f` element whose content starts at `start` (its start tag, when it has attributes,
  // is `tag`) into the formula of the cell at `at`. A shared formula's first cell registers the
  // group; a cell of the group whose element is empty shows the first cell's formula moved by its
  // distance from it, as a spreadsheet does.
  std::expected<std::size_t, GridParseError> read_formula(std::size_t start, const Markup* tag, CellAddress at,
                                                          Cell& cell) {
    auto text = read_element_text(bytes_, start, 'f', text_buffer_);
    if (!text) return std::unexpected(std::move(text.error()));
    std::uint64_t group = 0;
    const bool in_group = tag != nullptr && shared_group(*tag, group);
    if (in_group && text->text.empty()) {
      follow_group(group, at, cell);
      return text->next;
    }
    auto formula = intern_formula(text->text);
    if (!formula) return std::unexpected(xml_error_at(bytes_, start, std::move(formula.error())));
    const std::string_view formula_text = pool_.resolve(*formula);
    const bool moves = relative_formula::write_relative_form(formula_text, at.row, at.col, form_buffer_, sheet_name_);
    const std::uint32_t form = pool_.intern_formula_form(form_buffer_);
    const FormulaReads reads = relative_formula::reads_of(formula_text);
    cell.set_formula(*formula, form, reads);
    if (in_group)
      groups_.insert_or_assign(group,
                               SharedGroup{relative_formula::ShiftTemplate(formula_text), at, form, moves, reads});
    return text->next;
  }

  // A self-closing `f`: a cell of a shared group, or nothing. The cells of a group repeat one tag
  // byte for byte, which then needs reading only once.
  void follow_shared_formula(const Markup& tag, CellAddress at, Cell& cell) {
    const std::string_view bytes = bytes_.substr(tag.lt, tag.next - tag.lt);
    if (bytes != last_follower_tag_) {
      last_follower_tag_ = bytes;
      last_follower_in_group_ = shared_group(tag, last_follower_group_);
    }
    if (last_follower_in_group_) follow_group(last_follower_group_, at, cell);
  }

  // Whether an `f` tag has t="shared" and a readable si, its group id.
  bool shared_group(const Markup& tag, std::uint64_t& group) {
    std::optional<std::string_view> raw_t, raw_si;
    for_each_attribute(bytes_, tag.body_end, tag.gt, [&](std::string_view name, std::string_view value) {
      if (name == "t" && !raw_t) raw_t = value;
      if (name == "si" && !raw_si) raw_si = value;
      return !(raw_t && raw_si);
    });
    if (!raw_t || *raw_t != "shared" || !raw_si) return false;
    const auto si = xml_text::parse_u64(*raw_si);
    if (!si) return false;
    group = *si;
    return true;
  }

  // A group whose first cell was not read (or came later) leaves the cell without a formula.
  void follow_group(std::uint64_t group, CellAddress at, Cell& cell) {
    const auto it = groups_.find(group);
    if (it == groups_.end()) return;
    const SharedGroup& g = it->second;
    const std::int64_t dr = std::int64_t{at.row} - g.at.row, dc = std::int64_t{at.col} - g.at.col;
    const bool kept = g.text.shift(dr, dc, shifted_);
    const StringId id = pool_.intern(shifted_);
    // Moved with its cell, the formula keeps the first cell's relative form, unless a reference
    // into another sheet moved with it.
    cell.set_formula(id, kept && g.moves ? g.form : form_of(shifted_, at), g.reads);
  }

  std::uint32_t form_of(std::string_view text, CellAddress at) {
    return relative_formula::intern_form(pool_, text, at.row, at.col, form_buffer_, sheet_name_);
  }

  std::expected<StringId, std::string> intern_formula(std::string_view text) {
    if (auto e = xml_text::utf8_error(text)) return std::unexpected("invalid UTF-8 in formula: " + *e);
    if (!has_amp(text) && !has_cr(text)) return pool_.intern(text);
    scratch_.clear();
    if (auto r = xml_text::append_element_text(text, scratch_); !r) return std::unexpected(r.error().message());
    return pool_.intern(scratch_);
  }

  std::string_view bytes_;
  // The last tag the top level met (a cell's own tags are read inside read_cell).
  std::size_t last_tag_ = npos;
  std::span<const StringId> shared_strings_;
  StringPool& pool_;
  bool want_drawings_;
  // The sheet's own name: references naming it move with their cells, others do not.
  std::string sheet_name_;
  SheetGridBuilder builder_;
  std::vector<std::string> drawing_rel_ids_;
  // Where cells without an address go: the current row (none before the first row or when its
  // number is unreadable), the row a row without a number takes, and the column after the row's
  // last cell (none when that cell's address was unreadable).
  std::optional<std::uint32_t> row_;
  std::optional<std::uint32_t> next_row_ = 0;
  std::optional<std::uint32_t> next_col_ = 0;
  std::string text_buffer_;
  std::string inline_buffer_;
  std::string scratch_;
  std::string value_scratch_;
  // The first cell of each shared formula group read so far, by the group's si.
  struct SharedGroup {
    relative_formula::ShiftTemplate text;
    CellAddress at;
    std::uint32_t form = 0;
    bool moves = true;  // whether the cells of the group share the first cell's form
    FormulaReads reads = FormulaReads::Anything;  // what its cells' values follow from
  };
  std::string_view last_follower_tag_;
  std::uint64_t last_follower_group_ = 0;
  bool last_follower_in_group_ = false;
  std::unordered_map<std::uint64_t, SharedGroup, seeded_hash::Hash> groups_;  // by the input's group numbers
  std::string shifted_;
  std::string form_buffer_;
};

}  // namespace

std::expected<ParsedSheet, GridParseError> parse_sheet_xml(std::string_view bytes,
                                                           std::span<const StringId> shared_strings, StringPool& pool,
                                                           bool want_drawings, std::string_view sheet_name) {
  return SheetScanner(bytes, shared_strings, pool, want_drawings, sheet_name).run();
}

// ---- Shared strings ----

std::expected<std::vector<StringId>, GridParseError> parse_shared_strings(std::string_view bytes, StringPool& pool) {
  std::vector<StringId> out;
  std::string text;
  bool in_item = false;
  std::uint32_t phonetic_depth = 0;
  std::size_t pos = 0;
  std::size_t last_tag = npos;
  while (true) {
    const std::size_t lt = find_lt(bytes, pos);
    if (lt == npos) break;
    auto m = read_markup(bytes, lt, kSharedStrings);
    if (!m) return std::unexpected(std::move(m.error()));
    pos = m->next;
    if (m->kind != Markup::Kind::Tag) continue;
    last_tag = lt;
    const std::string_view local = local_name(m->name(bytes));
    if (local == "si") {
      if (m->closing) {
        if (in_item) {
          xml_text::decode_cell_text_escapes(text);
          out.push_back(pool.intern(text));
          in_item = false;
        }
      } else if (m->self_closing) {
        out.push_back(pool.intern(""));
      } else {
        text.clear();
        in_item = true;
        phonetic_depth = 0;
      }
    } else if (local == "t" && in_item && !m->closing && !m->self_closing) {
      // Phonetic guide runs are read (and checked) but are not part of the item's text.
      const std::size_t keep = text.size();
      auto next = read_t_run(bytes, m->next, "invalid UTF-8 in shared string text", text);
      if (!next) return std::unexpected(std::move(next.error()));
      if (phonetic_depth > 0) text.resize(keep);
      pos = *next;
    } else if (local == "rPh" && in_item && !m->self_closing) {
      if (!m->closing) {
        ++phonetic_depth;
      } else if (phonetic_depth > 0) {
        --phonetic_depth;
      }
    }
  }
  if (in_item) return std::unexpected(xml_error_at(bytes, bytes.size(), "unexpected EOF while reading <si>"));
  if (auto cut = check_document_end(bytes, last_tag)) return std::unexpected(std::move(*cut));
  return out;
}

}  // namespace quorvane::grid_parser
