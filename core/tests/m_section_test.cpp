/*
 * Tests m_section::parse_section_members, which reads a section document into members, or refuses
 * it with a SectionParseError. Each member carries its section name, member name, expression and a
 * flag. The cases cover the section header, member names and spacing, where a member's expression
 * ends, which lines count as member lines, and UTF-8 checking of the whole text. The last test
 * covers the white-space trimming the parser exposes.
 */
#include "core/src/m_section.hpp"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;  // name, expression

// A failed parse is recorded as a test failure with its text, and an empty list comes back so the
// caller's comparison fails too.
Members split(std::string_view text) {
  auto r = m_section::parse_section_members(text);
  EXPECT_TRUE(r.has_value()) << text;
  Members out;
  if (r) {
    for (const auto& m : *r) out.emplace_back(m.member_name, m.expression_m);
  }
  return out;
}

TEST(SectionMembers, MultiLineMemberWithCrLf) {
  // The text starts with a UTF-8 byte order mark and uses CRLF line ends.
  auto r = m_section::parse_section_members(
      "\xEF\xBB\xBFsection Section1;\r\nshared Query1 = let\r\n    Source = 1\r\nin\r\n    Source;");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 1u);
  // The expected expression shows CRLF turned into LF, with the closing ";" and the space around
  // the expression dropped.
  EXPECT_EQ((*r)[0], (SectionMember{"Section1", "Query1", "let\n    Source = 1\nin\n    Source", true}));
}

TEST(SectionMembers, Headers) {
  struct Case {
    const char* text;
    std::expected<std::string, SectionParseError> section;
  };
  // The header may follow any lines, but a commented header does not count. The name must be one
  // bare word with nothing after its ";". The keyword is case-sensitive, so "Section" counts as no
  // header at all.
  const Case cases[] = {
      {"section   Section1  ;\nshared Q = 1;", "Section1"},
      {"anything at all\n// section X;\n\n  section S_2;\nshared Q = 1;", "S_2"},
      {"section Section1; // main\nshared Q = 1;", std::unexpected(SectionParseError::InvalidSectionHeader)},
      {"sectionX;", std::unexpected(SectionParseError::InvalidSectionHeader)},
      {"section Sec tion;", std::unexpected(SectionParseError::InvalidSectionHeader)},
      {"section ;", std::unexpected(SectionParseError::InvalidSectionHeader)},
      {"section S-1;", std::unexpected(SectionParseError::InvalidSectionHeader)},
      {"Section Section1;\nshared Q = 1;", std::unexpected(SectionParseError::MissingSectionHeader)},
      {"", std::unexpected(SectionParseError::MissingSectionHeader)},
  };
  for (const auto& c : cases) {
    auto r = m_section::parse_section_members(c.text);
    // Each case holds either the section name wanted or the error wanted, and this picks which to
    // check.
    if (c.section) {
      ASSERT_TRUE(r.has_value()) << c.text;
      ASSERT_EQ(r->size(), 1u) << c.text;
      EXPECT_EQ((*r)[0].section_name, *c.section);
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.section.error()) << c.text;
    }
  }
  // A header on the last line with no member after it gives an empty list, not an error.
  auto last = m_section::parse_section_members("x\nsection Section1;");
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(last->empty());
}

// Section errors are chained errors like the readers' coded ones: their text, and no cause.
TEST(SectionMembers, ErrorsDisplayTheirTexts) {
  const std::pair<SectionParseError, std::string> cases[] = {
      {SectionParseError::MissingSectionHeader, "missing section header"},
      {SectionParseError::InvalidSectionHeader, "invalid section header"},
      {SectionParseError::InvalidMemberSyntax, "invalid member syntax"},
      {SectionParseError::InvalidUtf8, "section document is not valid UTF-8"},
  };
  for (const auto& [error, text] : cases) {
    // Each error value is viewed through ChainedError to check its display text and null cause.
    const ChainedError& chained = error;
    EXPECT_EQ(chained.display(), text);
    EXPECT_EQ(chained.cause(), nullptr);
  }
}

TEST(SectionMembers, NamesAndSpacing) {
  EXPECT_EQ(split("section S;\nshared Query1=1;"), (Members{{"Query1", "1"}}));
  EXPECT_EQ(split("section S;\nshared   Query1   =   1   ;"), (Members{{"Query1", "1"}}));
  // In a quoted name a doubled quote stands for one quote, and an empty quoted name is kept as an
  // empty name.
  EXPECT_EQ(split("section S;\nshared #\"My \"\"Query\"\"\" = 1;"), (Members{{"My \"Query\"", "1"}}));
  EXPECT_EQ(split("section S;\nshared #\"\" = 1;"), (Members{{"", "1"}}));
  // Unicode white space counts as white space (ideographic space, no-break space).
  EXPECT_EQ(split("section S;\n\u3000shared\u00A0Q\u3000= 1;"), (Members{{"Q", "1"}}));
}

TEST(SectionMembers, InvalidMembers) {
  // Each text gives InvalidMemberSyntax: a bad bare name, no space after the keyword, or a missing
  // "=" or ";". So do a line break before "=", an unclosed quoted name, a last member without ";",
  // and a string or block comment left open to the end.
  for (const char* text : {
           "section S;\nshared Query-1 = 1;",
           "section S;\nsharedQuery = 1;",
           "section S;\nshared Query1",
           "section S;\nshared   ",
           "section S;\nshared Q x = 1;",
           "section S;\nshared Q\n= 1;",
           "section S;\nshared #\"open = 1;",
           "section S;\nshared A = 1;\nshared B = 2",
           "section S;\nshared A = \"never closed;\n",
           "section S;\nshared A = 1 /* never closed;\n",
       }) {
    auto r = m_section::parse_section_members(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), SectionParseError::InvalidMemberSyntax) << text;
  }
}

// Anywhere in the document, even in a comment, a byte sequence that is not UTF-8 refuses it.
TEST(SectionMembers, TextThatIsNotUtf8IsRefused) {
  // A bad byte inside a string literal, a bad sequence in a comment before the header, and a
  // cut-off sequence at the very end are all refused. So the check covers every byte.
  for (const char* text : {"section S;\nshared A = \"caf\xE9\";", "// \xC0\xAF\nsection S;\nshared A = 1;",
                           "section S;\nshared A = 1;\xC3"}) {
    auto r = m_section::parse_section_members(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), SectionParseError::InvalidUtf8) << text;
  }
}

TEST(SectionMembers, LineRules) {
  // A second member on the line of another member's ";" is dropped; commented member lines are
  // passed over; lines taken into an expression are never member lines.
  EXPECT_EQ(split("section S;\nshared A = 1; shared B = 2;\n// shared X = 1;\nshared C = 3;"),
            (Members{{"A", "1"}, {"C", "3"}}));
  // Once A's expression is open, "shared B = 2" is part of it up to the ";" after "in B".
  EXPECT_EQ(split("section S;\nshared A = let\nshared B = 2\nin B;"), (Members{{"A", "let\nshared B = 2\nin B"}}));
  // Duplicate member names are both kept, in document order.
  EXPECT_EQ(split("section S;\nshared Q = 1;\nshared Q = 2;"), (Members{{"Q", "1"}, {"Q", "2"}}));
}

TEST(SectionMembers, SemicolonsInsideLiteralsAndCommentsDoNotEndTheMember) {
  const std::pair<const char*, const char*> cases[] = {
      {"Csv.Document(x, [Delimiter=\";\"])", "Csv.Document(x, [Delimiter=\";\"])"},
      {"\"a\"\";b\"", "\"a\"\";b\""},
      {"Text.Combine({a, b}, \"; \")", "Text.Combine({a, b}, \"; \")"},
      {"let #\"a;b\" = 1 in #\"a;b\"", "let #\"a;b\" = 1 in #\"a;b\""},
      {"1 // note; more\n + 2", "1 // note; more\n + 2"},
      {"/* a;\n b; */ 3", "/* a;\n b; */ 3"},
      {"\"multi;\nline\"", "\"multi;\nline\""},
      {"\"/*\" & \"//\"", "\"/*\" & \"//\""},
  };
  for (const auto& [expr, want] : cases) {
    // A following member is added so that getting both members back proves Q ended at its own ";"
    // and not at one inside a literal, quoted name or comment.
    const std::string text = std::string("section S;\nshared Q = ") + expr + ";\nshared After = 2;";
    EXPECT_EQ(split(text), (Members{{"Q", want}, {"After", "2"}})) << text;
  }
}

TEST(SectionMembers, TrimsUnicodeWhiteSpace) {
  // An em space, a no-break space and a tab are trimmed from both ends, while the inner space is
  // kept.
  EXPECT_EQ(m_section::trim_white_space("\u2003 a b\u00A0\t"), "a b");
  // A lone lead byte or continuation byte is not taken as white space, so it stays. Only the ASCII
  // space before it is trimmed.
  EXPECT_EQ(m_section::trim_white_space("\xC2"), "\xC2");  // a stray lead byte is not space
  EXPECT_EQ(m_section::trim_white_space(" \x80"), "\x80");
}

}  // namespace
}  // namespace quorvane
