// Splitting of a section document («section Name;» then «shared Member = expression;» lines)
// into its shared members, without parsing the M expressions. Line-oriented: the header is the
// first line that starts with "section"; each member starts on a line of its own and ends at the
// first ";" of its expression that lies outside string literals, quoted identifiers and comments.
// A document that is not UTF-8 is refused whole. Pure functions over borrowed text; results are
// owned.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/support/error_chain.hpp"
#include "core/src/support/white_space.hpp"

namespace quorvane {

struct SectionMember {
  std::string section_name;
  std::string member_name;   // quotes of a #"..." name removed, doubled quotes reduced to one
  std::string expression_m;  // lines joined by "\n", trimmed
  bool is_shared = true;

  friend bool operator==(const SectionMember&, const SectionMember&) = default;
};

// Why a section document could not be split; the display texts carry no code. It converts to its
// kind, so it compares and switches like a plain enumeration.
class SectionParseError final : public ChainedError {
 public:
  enum Kind : std::uint8_t { MissingSectionHeader, InvalidSectionHeader, InvalidMemberSyntax, InvalidUtf8 };

  SectionParseError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  operator Kind() const { return kind_; }

  // "missing section header", "invalid section header", "invalid member syntax" or "section
  // document is not valid UTF-8".
  std::string display() const override;

 private:
  Kind kind_;
};

std::string_view display_text(SectionParseError e);

namespace m_section {

std::expected<std::vector<SectionMember>, SectionParseError> parse_section_members(std::string_view text);

// Unicode White_Space trimming, as the splitter applies it to names and expressions.
using white_space::starts_with_white_space;
using white_space::trim_white_space;

}  // namespace m_section
}  // namespace quorvane
