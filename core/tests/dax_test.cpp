/*
 * Tests dax::semantic_hash, which tokenizes and parses an expression and hashes the resulting tree
 * with XXH64. Layout, identifier case, comments, redundant parentheses and the spelling of numbers
 * leave the hash unchanged, while any difference in the tree changes it. Feed rebuilds by hand the
 * byte stream the hash is taken over: little-endian 64-bit words, text ended by a 0xFF byte, and
 * single bytes, digested with seed 0. The remaining tests pin error messages, the tokenizer's
 * rendering and the nesting limit.
 */
#include "core/src/dax.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <xxhash.h>

namespace quorvane {
namespace {

using dax::semantic_hash;

// Records the failure and returns 0, so the test that called it goes on checking the other cases.
std::uint64_t hash_ok(std::string_view text) {
  auto h = semantic_hash(text);
  if (!h) {
    ADD_FAILURE() << "failed: " << text << ": " << h.error().message;
    return 0;
  }
  return *h;
}

// Fails when the text unexpectedly hashes, and otherwise returns the parser's message for
// comparison.
std::string hash_err(std::string_view text) {
  auto h = semantic_hash(text);
  if (h) {
    ADD_FAILURE() << "hashed: " << text;
    return {};
  }
  return h.error().message;
}

// The bytes the hash is defined over, built by hand from the node layout.
struct Feed {
  std::string bytes;
  Feed& u64(std::uint64_t v) {
    // Little-endian, so u64(9) appends 09 followed by seven zero bytes.
    for (int k = 0; k < 8; ++k) bytes.push_back(static_cast<char>(v >> (8 * k)));
    return *this;
  }
  Feed& text(std::string_view t) {
    bytes.append(t);
    // A 0xFF byte never occurs in valid UTF-8, so the terminator keeps "ab" then "c" apart from
    // "a" then "bc".
    bytes.push_back('\xFF');
    return *this;
  }
  Feed& byte(unsigned char b) {
    bytes.push_back(static_cast<char>(b));
    return *this;
  }
  std::uint64_t digest() const { return XXH64(bytes.data(), bytes.size(), 0); }
};

constexpr std::uint64_t kOne = 0x3FF0000000000000ULL;  // the bit pattern of 1.0

TEST(DaxHash, WorkedValues) {
  // The second expression differs only in case, quoting, spacing and a trailing comment, so it
  // must give the same pinned value.
  EXPECT_EQ(hash_ok("SUM(Sales[Amount])"), 7267389867017196376ULL);
  EXPECT_EQ(hash_ok("sum ( 'Sales'[AMOUNT] ) -- total"), 7267389867017196376ULL);
  EXPECT_EQ(hash_ok("1 + 2 * 3"), 558520777290270341ULL);
}

TEST(DaxHash, EveryNodeKindFeedsItsDocumentedBytes) {
  struct Case {
    const char* text;
    Feed feed;
  };
  // Identifier text reaches the feed in lower case ("m" for [M]), while string-literal text keeps
  // its case ("S"). In both VAR cases, the word after the leading 9 equals the number of bindings.
  const Case cases[] = {
      {"VAR x = 1 RETURN x", Feed().u64(9).u64(1).text("x").u64(0).u64(kOne).u64(3).text("x")},
      {"VAR a = 1 VAR b = a RETURN b",
       Feed().u64(9).u64(2).text("a").u64(0).u64(kOne).text("b").u64(3).text("a").u64(3).text("b")},
      {"NOT TRUE", Feed().u64(7).u64(2).u64(2).byte(1)},
      {"-[M] & \"S\"", Feed().u64(8).u64(13).u64(7).u64(1).u64(4).text("m").u64(1).text("S")},
      {"+FALSE", Feed().u64(7).u64(0).u64(2).byte(0)},
      {"f()", Feed().u64(6).text("f").u64(0)},
  };
  for (const Case& c : cases) EXPECT_EQ(hash_ok(c.text), c.feed.digest()) << c.text;
}

TEST(DaxHash, LayoutOnlyDifferencesHashEqual) {
  // The pairs cover precedence and associativity: ^ groups to the right, - and = group to the
  // left, & binds looser than +, and unary minus binds tighter than ^. They also cover Unicode
  // lowering, including final sigma and İ becoming two characters, an unclosed block comment, and
  // non-ASCII spaces.
  const std::pair<const char*, const char*> same[] = {
      {"SUM(Sales[Amount])", "sum(\n\t'SALES'[amount] /* note */)"},
      {"CALCULATE([Total], Sales[Region] = \"West\")", "calculate ( [TOTAL] , 'Sales' [Region]=\"West\" ) // x"},
      {"(a)", "a"},
      {"((1 + 2)) * 3", "(1+2)*3"},
      {"1", "1.0"},
      {"1", "1e0"},
      {"1", "01"},
      {"1", "1."},
      {".5", "0.5"},
      {"100", "1E+2"},
      {"VAR x = 1 RETURN x", "var X = 1 Return X"},
      {"'var' x = 1 RETURN x", "VAR x = 1 RETURN x"},
      {"'True'", "TRUE"},
      {"a ^ b ^ c", "a ^ (b ^ c)"},
      {"a - b - c", "(a - b) - c"},
      {"a & b + c", "a & (b + c)"},
      {"a = b = c", "(a = b) = c"},
      {"a || b && c", "a || (b && c)"},
      {"a < b & c", "a < (b & c)"},
      {"-2^2", "(-2)^2"},
      {"-a*b", "(-a)*b"},
      {"NOT a = b", "(NOT a) = b"},
      {"NOT(x)", "NOT x"},
      {"'ΣΑΣ'", "'σας'"},             // final sigma
      {"[\xC4\xB0]", "[i\xCC\x87]"},  // capital I with dot above lowers to two characters
      {"1 /* open", "1"},
      {"1 /*/ 2 */ + 3", "1 + 3"},
      {"1 // x\r+ 2", "1+2"},
      {"1\xC2\xA0+\xE3\x80\x80"
       "2\xE2\x80\xA8",
       "1+2"},
      {"return + 1", "RETURN+1"},
  };
  for (const auto& [a, b] : same) EXPECT_EQ(hash_ok(a), hash_ok(b)) << a << " | " << b;
}

TEST(DaxHash, TreeDifferencesHashDifferently) {
  // String-literal case, a unary plus, the grouping of operators, bracketed versus bare names, an
  // empty call versus a bare name, and numbers one step apart in the last bit must all change the
  // hash.
  const std::pair<const char*, const char*> differ[] = {
      {"\"abc\"", "\"ABC\""},
      {"+1", "1"},
      {"a ^ b ^ c", "(a ^ b) ^ c"},
      {"a - b - c", "a - (b - c)"},
      {"a & b + c", "(a & b) + c"},
      {"[Amount]", "Amount"},
      {"[Amount]", "Sales[Amount]"},
      {"Sales.Amount", "Sales"},
      {"f()", "f"},
      {"TRUE", "\"TRUE\""},
      {"TRUE", "FALSE"},
      {"VAR x = 1 RETURN x", "VAR y = 1 RETURN y"},
      {"f(a, b)", "f(b, a)"},
      {"f(g(a), b)", "f(g(a, b))"},
      {"1", "1.0000000000000002"},
  };
  for (const auto& [a, b] : differ) EXPECT_NE(hash_ok(a), hash_ok(b)) << a << " | " << b;
}

TEST(DaxHash, FailuresCarryTheirTexts) {
  // Number tokens render as the bit pattern of their double. String literals render with their
  // quotes and backslashes escaped.
  const std::pair<const char*, const char*> cases[] = {
      {"", "unexpected token End"},
      {"  -- only a comment", "unexpected token End"},
      {"--1", "unexpected token End"},
      {"TRUE()", "unexpected trailing tokens"},
      {"IF(TRUE(), 1)", "expected ',' or ')' in call"},
      {"f(a,)", "unexpected token RParen"},
      {"f(,a)", "unexpected token Comma"},
      {"f(1", "expected ',' or ')' in call"},
      {"()", "unexpected token RParen"},
      {"(1", "expected RParen, got End"},
      {"(1 2)", "expected RParen, got Number(4611686018427387904)"},
      {"VAR x 1 RETURN x", "expected Operator(Eq), got Number(4607182418800017408)"},
      {"VAR 1 = 2 RETURN 1", "expected identifier after VAR, got Number(4607182418800017408)"},
      {"VAR \"a\\\"\"b\" = 1 RETURN 1", "expected identifier after VAR, got StringLiteral(\"a\\\\\\\"b\")"},
      {"VAR x = 1 x", "expected VAR or RETURN"},
      {"VAR x = 1 RETURN", "unexpected token End"},
      {"a == b", "unexpected token Operator(Eq)"},
      {"a * * b", "unexpected token Operator(Mul)"},
      {"a | b", "unexpected '|'"},
      {"a ! b", "unexpected character '!'"},
      {"a ] b", "unexpected character ']'"},
      {"a . b", "unexpected character '.'"},
      {"1e", "invalid number literal '1e'"},
      {"2end", "invalid number literal '2e'"},
      {"2e+", "invalid number literal '2e+'"},
      {"1.2.3", "unexpected trailing tokens"},
      {"Ums\xC3\xA4tze", "unexpected character '\xC3\xA4'"},
      {"\"abc", "unterminated string literal"},
      {"\"abc\"\"", "unterminated string literal"},
      {"'abc", "unterminated quoted identifier"},
      {"[abc]]", "unterminated bracket identifier"},
      {"1 2", "unexpected trailing tokens"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(hash_err(text), message) << text;
  // The UTF-8 message continues with decoder detail, so only its prefix is pinned.
  EXPECT_TRUE(hash_err("\xFF").starts_with("text is not UTF-8: ")) << hash_err("\xFF");
}

TEST(DaxHash, AcceptsWhatTheGrammarAllows) {
  // These must parse: an overflowing exponent, non-ASCII letters inside quoted and bracketed
  // names, dotted identifiers, and chained VARs.
  for (const char* text : {"1e999", "'Ums\xC3\xA4tze'[Betrag]", "[Ums\xC3\xA4tze]", "f()", "TRUE", "FALSE", "_x1.y_2",
                           "VAR v = 1 VAR w = v RETURN v + w", "IF(a, b, IF(c, d))"})
    EXPECT_TRUE(semantic_hash(text).has_value()) << text;
}

TEST(DaxTokenize, ReadsLiteralsAndCompoundTokens) {
  auto tokens = dax::tokenize("1.2.3 Sales.Amount == \"a\"\"b\" '''q' [x]]y] <> <= >= && || /*/ x */ 2");
  ASSERT_TRUE(tokens.has_value());
  std::vector<std::string> shown;
  for (const DaxToken& t : *tokens) shown.push_back(t.render());
  const std::vector<std::string> expected = {"Number(4608083138725491507)",
                                             "Number(4599075939470750515)",
                                             "Ident(\"sales.amount\")",
                                             "Operator(Eq)",
                                             "Operator(Eq)",
                                             "StringLiteral(\"a\\\"b\")",
                                             "Ident(\"'q\")",
                                             "BracketIdent(\"x]y\")",
                                             "Operator(Ne)",
                                             "Operator(Le)",
                                             "Operator(Ge)",
                                             "Operator(And)",
                                             "Operator(Or)",
                                             "Number(4611686018427387904)",
                                             "End"};
  EXPECT_EQ(shown, expected);
}

// Nesting past the bound fails with a text (so the caller falls back to text hashes) instead of
// exhausting the stack; long flat chains are no nesting and still hash.
TEST(DaxHash, DeepNestingFailsCleanly) {
  // Each shape below nests 100000 levels through a different rule: parentheses, unary minus, NOT,
  // right-associative ^, calls, and VAR bodies.
  const std::size_t n = 100000;
  const std::string deep[] = {
      std::string(n, '(') + "1" + std::string(n, ')'),
      [&] {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += "- ";
        return s + "1";
      }(),
      [&] {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += "NOT ";
        return s + "x";
      }(),
      [&] {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += "a^";
        return s + "a";
      }(),
      [&] {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += "f(";
        return s + std::string(n, ')');
      }(),
      [&] {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += "VAR x = 1 RETURN ";
        return s + "x";
      }(),
  };
  for (const std::string& text : deep) EXPECT_EQ(hash_err(text), "expression nested too deeply");

  // One level under DaxParser::kMaxDepth still parses, and the redundant parentheses hash the same
  // as the bare literal.
  const std::size_t ok = DaxParser::kMaxDepth - 1;
  EXPECT_EQ(hash_ok(std::string(ok, '(') + "1" + std::string(ok, ')')), hash_ok("1"));

  // A chain of 100000 left-associative additions adds no nesting depth, so it must still hash.
  std::string flat = "1";
  for (std::size_t i = 0; i < n; ++i) flat += "+1";
  EXPECT_TRUE(semantic_hash(flat).has_value());
}

}  // namespace
}  // namespace quorvane
