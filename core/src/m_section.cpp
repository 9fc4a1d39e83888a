#include "core/src/m_section.hpp"

#include <cstdint>

#include "core/src/support/unicode.hpp"

namespace quorvane {

std::string_view display_text(SectionParseError e) {
  switch (e) {
    case SectionParseError::MissingSectionHeader: return "missing section header";
    case SectionParseError::InvalidSectionHeader: return "invalid section header";
    case SectionParseError::InvalidMemberSyntax: return "invalid member syntax";
  }
  return "invalid member syntax";
}

namespace m_section {
namespace {

constexpr std::uint32_t kInvalid = 0xFFFFFFFFu;

// Decodes one UTF-8 character at the start of s; len is its byte length (1 for an invalid byte).
std::uint32_t decode_first(std::string_view s, std::size_t& len) {
  len = 1;
  if (s.empty()) return kInvalid;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return b0;
  std::size_t n;
  std::uint32_t cp;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return kInvalid;
  }
  if (s.size() < n) return kInvalid;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return kInvalid;
    cp = (cp << 6) | (b & 0x3F);
  }
  len = n;
  return cp;
}

// Length of the white-space character that ends s, or 0.
std::size_t trailing_space_length(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t start = s.size() - 1;
  for (int back = 0; back < 3 && start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80; ++back) --start;
  std::size_t len;
  const std::uint32_t cp = decode_first(s.substr(start), len);
  if (cp == kInvalid || start + len != s.size() || !unicode::is_white_space(cp)) return 0;
  return len;
}

std::string_view trim_start(std::string_view s) {
  std::size_t len;
  while (!s.empty() && unicode::is_white_space(decode_first(s, len))) s.remove_prefix(len);
  return s;
}

bool is_plain_name(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Hands out the lines of a text: split at "\n", a "\r" right before it dropped with it.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  bool next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    const std::size_t nl = text_.find('\n', pos_);
    if (nl == std::string_view::npos) {
      line = text_.substr(pos_);
      pos_ = text_.size();
      return true;
    }
    line = text_.substr(pos_, nl - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = nl + 1;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Finds the ";" that ends a member's expression. A ";" inside a string literal, a quoted
// identifier or a comment belongs to the expression: real queries carry them (CSV delimiters,
// Text.Combine separators), and cutting there would silently drop the rest of the query.
// The scan resumes where it stopped when more lines are appended; lines are always joined by
// "\n", so a quote, "/" or "*" at the end of the buffer never pairs with the next line's start.
class ExpressionEnd {
 public:
  std::size_t scan(std::string_view buf) {
    while (pos_ < buf.size()) {
      const char c = buf[pos_];
      const char next = pos_ + 1 < buf.size() ? buf[pos_ + 1] : '\0';
      switch (mode_) {
        case Mode::Code:
          if (c == ';') return pos_;
          if (c == '"') {
            mode_ = Mode::Quoted;  // also the body of a #"..." identifier
          } else if (c == '/' && next == '/') {
            mode_ = Mode::LineComment;
            ++pos_;
          } else if (c == '/' && next == '*') {
            mode_ = Mode::BlockComment;
            ++pos_;
          }
          break;
        case Mode::Quoted:
          if (c == '"') {
            if (next == '"') {
              ++pos_;
            } else {
              mode_ = Mode::Code;
            }
          }
          break;
        case Mode::LineComment:
          if (c == '\n') mode_ = Mode::Code;
          break;
        case Mode::BlockComment:
          if (c == '*' && next == '/') {
            mode_ = Mode::Code;
            ++pos_;
          }
          break;
      }
      ++pos_;
    }
    return std::string_view::npos;
  }

 private:
  enum class Mode { Code, Quoted, LineComment, BlockComment };
  Mode mode_ = Mode::Code;
  std::size_t pos_ = 0;
};

std::expected<std::string, SectionParseError> parse_header(std::string_view line) {
  std::string_view rest = line.substr(7);
  if (rest.empty() || !starts_with_white_space(rest)) return std::unexpected(SectionParseError::InvalidSectionHeader);
  rest = trim_start(rest);
  if (rest.empty() || rest.back() != ';') return std::unexpected(SectionParseError::InvalidSectionHeader);
  const std::string_view name = trim_white_space(rest.substr(0, rest.size() - 1));
  if (!is_plain_name(name)) return std::unexpected(SectionParseError::InvalidSectionHeader);
  return std::string(name);
}

// Reads the member name at the start of rest and advances rest past it.
std::expected<std::string, SectionParseError> parse_member_name(std::string_view& rest) {
  if (rest.starts_with("#\"")) {
    std::string name;
    std::size_t i = 2;
    for (;;) {
      const std::size_t q = rest.find('"', i);
      if (q == std::string_view::npos) return std::unexpected(SectionParseError::InvalidMemberSyntax);
      name.append(rest.substr(i, q - i));
      if (q + 1 < rest.size() && rest[q + 1] == '"') {
        name.push_back('"');
        i = q + 2;
        continue;
      }
      rest.remove_prefix(q + 1);
      return name;
    }
  }
  std::size_t end = 0;
  while (end < rest.size() && rest[end] != '=') {
    std::size_t len;
    if (unicode::is_white_space(decode_first(rest.substr(end), len))) break;
    end += len;
  }
  const std::string_view name = rest.substr(0, end);
  if (!is_plain_name(name)) return std::unexpected(SectionParseError::InvalidMemberSyntax);
  rest.remove_prefix(end);
  return std::string(name);
}

}  // namespace

bool starts_with_white_space(std::string_view text) {
  std::size_t len;
  return unicode::is_white_space(decode_first(text, len));
}

std::string_view trim_white_space(std::string_view text) {
  text = trim_start(text);
  while (const std::size_t n = trailing_space_length(text)) text.remove_suffix(n);
  return text;
}

std::expected<std::vector<SectionMember>, SectionParseError> parse_section_members(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Lines lines(text);
  std::string_view line;

  std::string section_name;
  bool have_header = false;
  while (lines.next(line)) {
    const std::string_view t = trim_white_space(line);
    if (t.size() >= 7 && !t.starts_with("//") && t.starts_with("section")) {
      auto name = parse_header(t);
      if (!name) return std::unexpected(name.error());
      section_name = std::move(*name);
      have_header = true;
      break;
    }
  }
  if (!have_header) return std::unexpected(SectionParseError::MissingSectionHeader);

  std::vector<SectionMember> members;
  while (lines.next(line)) {
    const std::string_view t = trim_white_space(line);
    if (t.size() < 6 || t.starts_with("//") || !t.starts_with("shared")) continue;
    std::string_view rest = t.substr(6);
    if (rest.empty() || !starts_with_white_space(rest)) return std::unexpected(SectionParseError::InvalidMemberSyntax);
    rest = trim_start(rest);
    if (rest.empty()) return std::unexpected(SectionParseError::InvalidMemberSyntax);

    auto name = parse_member_name(rest);
    if (!name) return std::unexpected(name.error());
    const std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos || !trim_start(rest.substr(0, eq)).empty()) {
      return std::unexpected(SectionParseError::InvalidMemberSyntax);
    }

    std::string buffer(rest.substr(eq + 1));
    ExpressionEnd end;
    std::size_t cut;
    while ((cut = end.scan(buffer)) == std::string::npos) {
      if (!lines.next(line)) return std::unexpected(SectionParseError::InvalidMemberSyntax);
      buffer.push_back('\n');
      buffer.append(line);
    }
    members.push_back(SectionMember{section_name, std::move(*name),
                                    std::string(trim_white_space(std::string_view(buffer).substr(0, cut))), true});
  }
  return members;
}

}  // namespace m_section
}  // namespace quorvane
