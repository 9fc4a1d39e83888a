#include "core/src/m_section.hpp"

#include "core/src/support/text_lines.hpp"
#include "core/src/support/white_space.hpp"
#include "core/src/support/xml_text.hpp"

namespace quorvane {

std::string_view display_text(SectionParseError e) {
  switch (e.kind()) {
    case SectionParseError::MissingSectionHeader: return "missing section header";
    case SectionParseError::InvalidSectionHeader: return "invalid section header";
    case SectionParseError::InvalidMemberSyntax: return "invalid member syntax";
    case SectionParseError::InvalidUtf8: return "section document is not valid UTF-8";
  }
  return "invalid member syntax";
}

std::string SectionParseError::display() const { return std::string(display_text(*this)); }

namespace m_section {
namespace {

using white_space::trim_start;

bool is_plain_name(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

using text_lines::Lines;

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
  while (end < rest.size() && rest[end] != '=' && !starts_with_white_space(rest.substr(end))) ++end;
  const std::string_view name = rest.substr(0, end);
  if (!is_plain_name(name)) return std::unexpected(SectionParseError::InvalidMemberSyntax);
  rest.remove_prefix(end);
  return std::string(name);
}

}  // namespace

std::expected<std::vector<SectionMember>, SectionParseError> parse_section_members(std::string_view text) {
  // The package reader keeps a main section whose bytes are not UTF-8, so that one bad byte in
  // a query costs the query comparison and not the whole file's; here it stops the split.
  if (!xml_text::is_valid_utf8(text)) return std::unexpected(SectionParseError::InvalidUtf8);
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
