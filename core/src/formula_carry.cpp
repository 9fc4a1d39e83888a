#include "core/src/formula_carry.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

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
  for (const char c : bytes) {
    out.push_back(c);
    if (c == kMarker) out.push_back('x');
  }
}
// The bytes append_literal wrote for `bytes`.
std::size_t literal_size(std::string_view bytes) {
  return bytes.size() + static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), kMarker));
}

// A sheet prefix names one plain sheet of this workbook: not the last sheet of a 3-D span
// ("Sheet1:Sheet3!") nor a sheet of another workbook ("[1]Sheet1!").
bool plain_prefix(std::string_view t, const Ref& r) {
  return r.has_sheet && !(r.sheet_begin > 0 && (t[r.sheet_begin - 1] == ':' || t[r.sheet_begin - 1] == ']'));
}

// The sheet name a prefix writes, without its quotes (a doubled quote standing for one),
// lower-cased into `out`.
void prefix_name_lower(std::string_view t, const Ref& r, std::string& out, std::string& unquoted) {
  std::string_view name = t.substr(r.sheet_begin, r.sheet_end - r.sheet_begin);
  if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'') {
    unquoted.clear();
    for (std::size_t k = 1; k + 1 < name.size(); ++k) {
      if (name[k] == '\'' && k + 2 < name.size() && name[k + 1] == '\'') ++k;
      unquoted.push_back(name[k]);
    }
    name = unquoted;
  }
  out.clear();
  unicode_case::append_lower(name, out);
}

void append_u32(std::string& out, std::uint32_t v) {
  char bytes[4];
  std::memcpy(bytes, &v, 4);
  out.append(bytes, 4);
}

// One part of the comparable form: its kind, whether it is absolute, its zero-based line.
void append_part(std::string& out, char letter, bool absolute, std::uint32_t line) {
  out.push_back(kMarker);
  out.push_back(letter);
  out.push_back(absolute ? '$' : '-');
  append_u32(out, line);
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

// The parts of one reference at their carried lines, in the order written: first corner's column
// and row, second corner's. Lines of an axis the reference does not name stay kGone.
struct Lines {
  std::uint32_t col1 = kGone, row1 = kGone, col2 = kGone, row2 = kGone;
};

// The lines a reference names as written (a part it does not have reads 0 - 1, never used).
Lines as_written(const Ref& r) {
  return {r.first.col.value - 1, r.first.row.value - 1, r.second.col.value - 1, r.second.row.value - 1};
}

// The lines of a reference to the sheet's own cells, carried; false when one is gone.
// `beyond_used`, when given, is set when a line past the old side's last was moved.
bool carry_lines(const Axis& rows, const Axis& cols, const Ref& r, std::int64_t row_beyond, std::int64_t col_beyond,
                 Lines& at, bool* beyond_used) {
  // One axis of the reference: a single line moves to its partner, a range's corners as ranges do.
  const auto carry = [&](const Axis& axis, const RefPart& a, const RefPart& b, std::int64_t beyond,
                         std::uint32_t& out_a, std::uint32_t& out_b) {
    if (!a.present) return true;
    const std::uint32_t va = a.value - 1;
    if (!r.range || !b.present) {
      if (beyond_used != nullptr && axis.past_end(va)) *beyond_used = true;
      const auto v = axis.line(va, beyond);
      if (v) out_a = *v;
      return v.has_value();
    }
    const std::uint32_t vb = b.value - 1;
    const std::uint32_t lo = std::min(va, vb), hi = std::max(va, vb);
    if (beyond_used != nullptr && axis.past_end(hi)) *beyond_used = true;
    const auto x = axis.corner(va, lo, hi, beyond), y = axis.corner(vb, lo, hi, beyond);
    if (!x || !y) return false;
    out_a = *x;
    out_b = *y;
    return true;
  };
  return carry(cols, r.first.col, r.second.col, col_beyond, at.col1, at.col2) &&
         carry(rows, r.first.row, r.second.row, row_beyond, at.row1, at.row2);
}

}  // namespace

// ---- SheetRenames ----

void SheetRenames::add(std::string_view old_name, std::string_view new_name) {
  renames_.emplace_back(unicode_case::lowered(old_name), std::string(new_name));
}

const std::string* SheetRenames::renamed(std::string_view old_name_lower) const {
  for (const auto& [from, to] : renames_)
    if (from == old_name_lower) return &to;
  return nullptr;
}

// ---- Axis ----

Axis Axis::in_place(std::uint32_t old_count, std::uint32_t new_count) {
  Axis a({}, new_count);
  a.in_place_ = true;
  a.old_count_ = old_count;
  return a;
}

Axis::Axis(std::span<const std::uint32_t> old_to_new, std::uint32_t new_count)
    : old_to_new_(old_to_new), old_count_(static_cast<std::uint32_t>(old_to_new.size())) {
  const std::int64_t net = std::int64_t{new_count} - std::int64_t{old_count_};
  beyond_ = {net, net};
  for (std::size_t i = old_to_new.size(); i-- > 0;)
    if (old_to_new[i] != kGone) {
      beyond_.second = std::int64_t{old_to_new[i]} - static_cast<std::int64_t>(i);
      break;
    }
}

Axis::Axis(const Axis& other)
    : old_to_new_(other.old_to_new_),
      old_count_(other.old_count_),
      in_place_(other.in_place_),
      beyond_(other.beyond_) {}

std::optional<std::uint32_t> Axis::line(std::uint32_t i, std::int64_t beyond) const {
  if (in_place_) return i;
  if (i >= old_count_) {
    const std::int64_t v = std::int64_t{i} + beyond;
    if (v < 0 || v >= kGone) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  const std::uint32_t p = old_to_new_[i];
  return p == kGone ? std::nullopt : std::optional<std::uint32_t>(p);
}

std::uint32_t Axis::nearest_left(std::uint32_t i, std::uint32_t lo) const {
  std::call_once(nearest_once_, [&] {
    auto n = std::make_unique<Nearest>();
    n->left.resize(old_count_);
    n->right.resize(old_count_);
    std::uint32_t last = kGone;
    for (std::uint32_t k = 0; k < old_count_; ++k) n->left[k] = last = old_to_new_[k] != kGone ? k : last;
    last = kGone;
    for (std::uint32_t k = old_count_; k-- > 0;) n->right[k] = last = old_to_new_[k] != kGone ? k : last;
    nearest_ = std::move(n);
  });
  const std::uint32_t j = nearest_->left[i];
  return j != kGone && j >= lo ? j : kGone;
}

std::uint32_t Axis::nearest_right(std::uint32_t i, std::uint32_t hi) const {
  (void)nearest_left(i, 0);  // builds the lists
  const std::uint32_t j = nearest_->right[i];
  return j != kGone && j <= hi ? j : kGone;
}

std::optional<std::uint32_t> Axis::corner(std::uint32_t i, std::uint32_t lo, std::uint32_t hi,
                                          std::int64_t beyond) const {
  if (in_place_ || i >= old_count_ || old_to_new_[i] != kGone) return line(i, beyond);
  if (lo == hi) return std::nullopt;
  if (i == lo) {
    const std::uint32_t j = nearest_right(i, hi);
    if (j != kGone) return old_to_new_[j];
    // Every line of the range on the old side is gone; one past it is not.
    return hi >= old_count_ ? line(old_count_, beyond) : std::nullopt;
  }
  const std::uint32_t j = nearest_left(i, lo);
  return j != kGone ? std::optional<std::uint32_t>(old_to_new_[j]) : std::nullopt;
}

// ---- Carrier ----

Carrier::Carrier(SheetNames names, Axis rows, Axis cols)
    : names_(names), rows_(std::move(rows)), cols_(std::move(cols)) {
  unicode_case::append_lower(names_.old_name, old_own_);
  unicode_case::append_lower(names_.new_name, new_own_);
}

bool Carrier::write_form(std::string_view text, bool old_side, std::int64_t row_beyond, std::int64_t col_beyond,
                         bool& beyond_used, std::string& out, Scratch& scratch) const {
  out.clear();
  bool ok = true;
  std::string& lowered = scratch.lowered;
  const std::string& own = old_side ? old_own_ : new_own_;
  scan(
      text, [&](std::size_t b, std::size_t e) { append_literal(out, text.substr(b, e - b)); },
      [&](const Ref& r) {
        if (!ok) return;
        bool own_sheet = !r.has_sheet;
        if (plain_prefix(text, r)) {
          // The prefix (name and "!") was written as text: it is written again as the sheet it names.
          out.resize(out.size() - literal_size(text.substr(r.sheet_begin, r.begin - r.sheet_begin)));
          prefix_name_lower(text, r, lowered, scratch.unquoted);
          own_sheet = !own.empty() && lowered == own;
          if (old_side && names_.renames != nullptr)
            if (const std::string* to = names_.renames->renamed(lowered)) {
              lowered.clear();
              unicode_case::append_lower(*to, lowered);
            }
          out.push_back(kMarker);
          out.push_back('s');
          out.append(lowered);
          out.push_back(kMarker);
          out.push_back('e');
        }
        Lines at = as_written(r);
        if (old_side && own_sheet) {
          ok = carry_lines(rows_, cols_, r, row_beyond, col_beyond, at, &beyond_used);
          if (!ok) return;
        }
        const auto part = [&](const RefPart& p, char letter, std::uint32_t line) {
          if (p.present) append_part(out, letter, p.absolute, line);
        };
        part(r.first.col, 'c', at.col1);
        part(r.first.row, 'r', at.row1);
        if (!r.range) return;
        append_literal(out, text.substr(r.mid_begin, r.mid_end - r.mid_begin));
        part(r.second.col, 'c', at.col2);
        part(r.second.row, 'r', at.row2);
      });
  return ok;
}

bool Carrier::same(std::string_view old_text, std::string_view new_text, Scratch& scratch) const {
  bool unused = false;
  write_form(new_text, false, 0, 0, unused, scratch.b, scratch);
  const auto [r1, r2] = rows_.beyond_shifts();
  const auto [c1, c2] = cols_.beyond_shifts();
  bool beyond_used = false;
  if (write_form(old_text, true, r1, c1, beyond_used, scratch.a, scratch) && scratch.a == scratch.b) return true;
  if (!beyond_used || (r1 == r2 && c1 == c2)) return false;
  // A reference past the sheet's last line moved with lines inserted or deleted at the end, or
  // stayed while lines were typed there: either reading carries it.
  const std::pair<std::int64_t, std::int64_t> tries[] = {{r1, c1}, {r2, c1}, {r1, c2}, {r2, c2}};
  for (std::size_t k = 1; k < 4; ++k) {
    if (std::find(tries, tries + k, tries[k]) != tries + k) continue;
    if (write_form(old_text, true, tries[k].first, tries[k].second, beyond_used, scratch.a, scratch) &&
        scratch.a == scratch.b)
      return true;
  }
  return false;
}

std::optional<std::string> Carrier::carried_text(std::string_view text) const {
  std::string out, lowered, unquoted;
  bool ok = true;
  const std::int64_t row_beyond = rows_.beyond_shifts().first;
  const std::int64_t col_beyond = cols_.beyond_shifts().first;
  scan(
      text, [&](std::size_t b, std::size_t e) { out.append(text.substr(b, e - b)); },
      [&](const Ref& r) {
        if (!ok) return;
        bool own_sheet = !r.has_sheet;
        if (plain_prefix(text, r)) {
          out.resize(out.size() - (r.begin - r.sheet_begin));
          prefix_name_lower(text, r, lowered, unquoted);
          own_sheet = !old_own_.empty() && lowered == old_own_;
          const std::string* to = names_.renames != nullptr ? names_.renames->renamed(lowered) : nullptr;
          std::string_view name =
              to != nullptr ? std::string_view(*to) : text.substr(r.sheet_begin, r.sheet_end - r.sheet_begin);
          if (to != nullptr || name.front() != '\'') {
            out.push_back('\'');
            for (const char c : name) {
              out.push_back(c);
              if (c == '\'') out.push_back('\'');
            }
            out.push_back('\'');
          } else {
            out.append(name);
          }
          out.push_back('!');
        }
        Lines at = as_written(r);
        if (own_sheet) {
          ok = carry_lines(rows_, cols_, r, row_beyond, col_beyond, at, nullptr);
          if (!ok) return;
        }
        const auto part = [&](const RefPart& p, bool column, std::uint32_t line) {
          if (p.present) append_part_text(out, p.absolute, column, line);
        };
        part(r.first.col, true, at.col1);
        part(r.first.row, false, at.row1);
        if (!r.range) return;
        out.append(text.substr(r.mid_begin, r.mid_end - r.mid_begin));
        part(r.second.col, true, at.col2);
        part(r.second.row, false, at.row2);
      });
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace quorvane::formula_carry
