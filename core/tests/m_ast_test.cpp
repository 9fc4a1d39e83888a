/*
 * Checks the M lexer, parser and canonical form by comparing compact text renderings of their
 * output. show_token, show_literal, binary_name and put turn a parsed MExpr into an S-expression
 * string. parsed() returns that string, or the parse error as text, so each test can be a table of
 * input text and expected rendering. Further tests pin error codes, the nesting bound, canonical
 * hash values and which edits the canonical hash ignores. The last test checks that canonicalizing
 * is stable and idempotent.
 */
#include "core/src/m_ast.hpp"

#include <gtest/gtest.h>
#include <string>

#include "core/src/support/overload.hpp"

namespace quorvane {
namespace {

using Code = MParseError::Code;

// A compact S-expression of a tree, for tables of expected shapes.

std::string show_token(const MToken& t) {
  // Identifiers, strings and numbers show their kind and decoded text. A symbol shows its
  // character when it is ASCII; any other code point shows as the fixed marker U+?.
  switch (t.kind) {
    case MTokenKind::Identifier: return std::string("id:").append(t.text);
    case MTokenKind::StringLiteral: return std::string("str:").append(t.text);
    case MTokenKind::Number: return std::string("num:").append(t.text);
    case MTokenKind::Symbol: return t.symbol < 0x80 ? std::string(1, static_cast<char>(t.symbol)) : "U+?";
    // Every other kind is a keyword, shown by its enum value; the Shapes table expects in as kw1,
    // if as kw2, then as kw3 and else as kw4.
    default: return std::string("kw").append(std::to_string(static_cast<int>(t.kind)));
  }
}

std::string show_literal(const MLiteral& l) {
  // Text literals are re-quoted without escaping, so a decoded inner quote shows as a bare quote,
  // as in "a"b". Numbers keep their source text, so 1.50 stays 1.50.
  return std::visit(Overload{
                        [](const MLiteral::Text& t) { return std::string("\"").append(t.value).append("\""); },
                        [](const MLiteral::Number& n) { return n.text; },
                        [](const MLiteral::Logical& b) { return std::string(b.value ? "true" : "false"); },
                        [](const MLiteral::Null&) { return std::string("null"); },
                    },
                    l.value);
}

const char* binary_name(MBinaryOp op) {
  // Indexed by the enumerator value, so this order must follow the declaration order of MBinaryOp,
  // from + through or; a new operator needs an entry in the matching place.
  static const char* names[] = {"+", "-", "*", "/", "&", "=", "<>", "<", "<=", ">", ">=", "and", "or"};
  return names[static_cast<int>(op)];
}

// Appends to one buffer: building the text by operator+ on temporaries trips a false -Wrestrict
// warning of g++ 12.
void put(std::string& s, const MExpr& e);

// Items are separated by single spaces with none before the first, so an empty vector adds nothing
// and f() renders as f().
void put_list(std::string& s, const std::vector<MExpr>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) s += ' ';
    put(s, items[i]);
  }
}

// Each variant has its own bracket shape so tests can tell node kinds apart. Lets, functions,
// operators, try, if and each render as parenthesised forms headed by a word or operator. Records,
// lists, calls and accesses keep M-like brackets.
void put(std::string& s, const MExpr& e) {
  std::visit(Overload{
                 [&](const MExpr::Let& n) {
                   s += "(let";
                   // Bindings keep source order, and names print decoded, so #"Changed Type" shows
                   // as Changed Type with its space.
                   for (const auto& b : n.bindings) {
                     s += ' ';
                     s += b.name;
                     s += '=';
                     put(s, b.value);
                   }
                   s += " in ";
                   put(s, *n.body);
                   s += ')';
                 },
                 [&](const MExpr::Record& n) {
                   s += '[';
                   for (std::size_t i = 0; i < n.fields.size(); ++i) {
                     if (i) s += ' ';
                     s += n.fields[i].name;
                     s += '=';
                     put(s, n.fields[i].value);
                   }
                   s += ']';
                 },
                 [&](const MExpr::List& n) {
                   s += '{';
                   put_list(s, n.items);
                   s += '}';
                 },
                 [&](const MExpr::FunctionCall& n) {
                   s += n.name;
                   s += '(';
                   put_list(s, n.args);
                   s += ')';
                 },
                 [&](const MExpr::FunctionLiteral& n) {
                   s += "(fn";
                   for (const auto& p : n.params) {
                     s += ' ';
                     s += p.name;
                     // A typed parameter shows as name:type, with the type printed as stored; the
                     // Shapes table expects it lowercased.
                     if (p.type_name) {
                       s += ':';
                       s += *p.type_name;
                     }
                   }
                   if (n.return_type) {
                     s += " ->";
                     s += *n.return_type;
                   }
                   s += " => ";
                   put(s, *n.body);
                   s += ')';
                 },
                 [&](const MExpr::Unary& n) {
                   // Indexed by the MUnaryOp value, so this order must follow that enum's
                   // declaration order.
                   static const char* ops[] = {"not", "+", "-"};
                   s += '(';
                   s += ops[static_cast<int>(n.op)];
                   s += ' ';
                   put(s, *n.expr);
                   s += ')';
                 },
                 [&](const MExpr::Binary& n) {
                   s += '(';
                   s += binary_name(n.op);
                   s += ' ';
                   put(s, *n.left);
                   s += ' ';
                   put(s, *n.right);
                   s += ')';
                 },
                 [&](const MExpr::TypeAssertion& n) {
                   s += "(as ";
                   put(s, *n.expr);
                   s += ' ';
                   s += n.type_name;
                   s += ')';
                 },
                 [&](const MExpr::TryOtherwise& n) {
                   s += "(try ";
                   put(s, *n.body);
                   s += ' ';
                   put(s, *n.otherwise);
                   s += ')';
                 },
                 [&](const MExpr::Identifier& n) { s += n.name; },
                 [&](const MExpr::IfThenElse& n) {
                   s += "(if ";
                   put(s, *n.condition);
                   s += ' ';
                   put(s, *n.then_branch);
                   s += ' ';
                   put(s, *n.else_branch);
                   s += ')';
                 },
                 [&](const MExpr::Each& n) {
                   s += "(each ";
                   put(s, *n.body);
                   s += ')';
                 },
                 [&](const MExpr::Access& n) {
                   // Field access renders as target[key] and any other kind as target{key},
                   // matching M's syntax for field and item access.
                   const bool field = n.kind == MAccessKind::Field;
                   put(s, *n.target);
                   s += field ? '[' : '{';
                   put(s, *n.key);
                   s += field ? ']' : '}';
                 },
                 [&](const MLiteral& l) { s += show_literal(l); },
                 [&](const MExpr::Opaque& n) {
                   // Opaque nodes hold a token run the parser kept unstructured. Angle brackets
                   // show exactly which tokens fell outside the tree, as in <( )> for ().
                   s += '<';
                   for (std::size_t i = 0; i < n.tokens.size(); ++i) {
                     if (i) s += ' ';
                     s += show_token(n.tokens[i]);
                   }
                   s += '>';
                 },
             },
             e.node);
}

std::string show(const MExpr& e) {
  std::string s;
  put(s, e);
  return s;
}

std::string parsed(std::string_view text) {
  auto r = m_ast::parse_m_expression(text);
  // A failed parse becomes a string too, so successes and errors can share one table of expected
  // texts.
  if (!r) return "error: " + r.error().display();
  return show(*r);
}

std::uint64_t hash_of(std::string_view text) {
  auto h = m_ast::canonical_hash(text);
  // Records the failure but still returns 0 for unparsable text, so the calling test goes on
  // instead of dereferencing an empty optional.
  EXPECT_TRUE(h.has_value()) << text;
  return h.value_or(0);
}

TEST(MLexer, TokensAndTheirTexts) {
  // One text covers case-insensitive keywords, quoted identifiers and strings with doubled quotes,
  // both comment styles, a no-break space and a non-ASCII letter.
  auto r = m_ast::lex_m("LET #\"a \"\"b\"\" c\" = #date(1.2.3, \"x\"\"y\") /* c */ // d\n in\u00A0é 1e5 #\"\"");
  ASSERT_TRUE(r.has_value());
  std::string s;
  for (const auto& t : r->tokens) {
    s += std::to_string(static_cast<int>(t.kind)) + ":";
    s += t.kind == MTokenKind::Symbol ? std::to_string(t.symbol) : std::string(t.text);
    s += " ";
  }
  // Each token renders as kind:text, or kind:code point for symbols. LET and in come out as
  // keyword kinds 0 and 1 with empty text, and doubled quotes collapse to one. The comments and
  // the no-break space vanish, and é is symbol 233. 1e5 splits into number 1 and identifier e5,
  // and #"" is an empty identifier.
  EXPECT_EQ(s, "0: 6:a \"b\" c 9:61 6:#date 9:40 8:1.2.3 9:44 7:x\"y 9:41 1: 9:233 8:1 6:e5 6: ");
  // An invalid UTF-8 byte is a symbol of its own.
  auto bad = m_ast::lex_m("a\xFF");
  ASSERT_TRUE(bad.has_value());
  ASSERT_EQ(bad->tokens.size(), 2u);
  // The lone 0xFF byte does not end lexing: it becomes a symbol token carrying the replacement
  // character U+FFFD, after the identifier a.
  EXPECT_EQ(bad->tokens[1].symbol, U'\uFFFD');
}

TEST(MParser, Errors) {
  // Texts made only of whitespace or comments fail as Empty rather than parsing to nothing; a let
  // is checked wherever it nests, even inside a call or an if branch.
  const std::pair<const char*, Code> cases[] = {
      {"", Code::Empty},
      {"// only a comment", Code::Empty},
      {" \t\r\n", Code::Empty},
      {"\"abc", Code::UnterminatedString},
      {"#\"abc\"\"", Code::UnterminatedString},
      {"/* x", Code::UnterminatedComment},
      {"/*/", Code::UnterminatedComment},
      {"(]", Code::UnbalancedBrackets},
      {"((", Code::UnbalancedBrackets},
      {")", Code::UnbalancedBrackets},
      {"let x = 1", Code::MissingIn},
      {"let", Code::MissingIn},
      {"let x = 1,", Code::MissingIn},
      {"let x = , y = 2 in y", Code::InvalidLet},
      {"let 1 = 2 in 3", Code::InvalidLet},
      {"let x in 3", Code::InvalidLet},
      {"let x = 1 in", Code::InvalidLet},
      // A malformed let anywhere fails the whole text.
      {"f(1, let x = 1)", Code::MissingIn},
      {"{1, if a then let in else 2}", Code::InvalidLet},
  };
  for (const auto& [text, code] : cases) {
    auto r = m_ast::parse_m_expression(text);
    // The message dereferences r only when the assertion fails, that is only when r does hold a
    // tree, so printing it is well defined.
    ASSERT_FALSE(r.has_value()) << text << " gave " << show(*r);
    EXPECT_EQ(r.error().code(), code) << text;
  }
}

TEST(MParser, Shapes) {
  // Where a construct is not understood, the parser keeps it as an opaque token run rather than
  // failing, as in x as nullable number, [a] or f(a)(b). Keywords and logical and null words are
  // case-insensitive, and type names are lowercased. A minus before a number literal folds into
  // the literal, while one before an identifier stays a unary node.
  const std::pair<const char*, const char*> cases[] = {
      // let
      {"LET x = 1 IN x", "(let x=1 in x)"},
      {"let in 5", "(let in 5)"},
      {"let a = let b = 1 in b, c = 2 in a", "(let a=(let b=1 in b) c=2 in a)"},
      {"let #\"Changed Type\" = Source in #\"Changed Type\"", "(let Changed Type=Source in Changed Type)"},
      // parentheses and operators
      {"((1 + 2))", "(+ 1 2)"},
      {"()", "<( )>"},
      {"1 - 2 - 3", "(- (- 1 2) 3)"},
      {"a or b and c", "(or a (and b c))"},
      {"a = b as number", "(as (= a b) number)"},
      {"x <> y", "(<> x y)"},
      {"x < = y", "(<= x y)"},
      {"x >= y", "(>= x y)"},
      {"a & b * c + d", "(& a (+ (* b c) d))"},
      {"a * -b", "(- <id:a *> b)"},
      {"x as Number.Type", "(as x number.type)"},
      {"x as nullable number", "<id:x id:as id:nullable id:number>"},
      {"(a) + (b)", "(+ a b)"},
      {"a + (b + c)", "(+ a (+ b c))"},
      {"a + b - c * d / e", "(- (+ a b) (/ (* c d) e))"},
      // unary and literals
      {"-5", "-5"},
      {"- x", "(- x)"},
      {"not x", "(not x)"},
      {"+ - 5", "(- <+> 5)"},
      {"+ 5", "(+ 5)"},
      {"TRUE", "true"},
      {"Null", "null"},
      {"\"a\"\"b\"", "\"a\"b\""},
      {"1.50", "1.50"},
      // identifiers
      {"#\"Changed Type\"", "Changed Type"},
      {"#shared", "#shared"},
      {"if", "if"},
      {"in", "<kw1>"},
      // records, lists, access, calls
      {"[b = 1, a = 2]", "[b=1 a=2]"},
      {"[\"a b\" = 1, each = 2]", "[a b=1 each=2]"},
      {"[a]", "<[ id:a ]>"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"{1, {2}}", "{1 {2}}"},
      {"{1,}", "<{ num:1 , }>"},
      {"Source{0}[Data]", "Source{0}[Data]"},
      {"x[]", "<id:x [ ]>"},
      {"[a=1][a]", "<[ id:a = num:1 ] [ id:a ]>"},
      {"Table.SelectRows(t, each [x] > 1)", "Table.SelectRows(t (each (> <[ id:x ]> 1)))"},
      {"f()", "f()"},
      {"f(a)(b)", "<id:f ( id:a ) ( id:b )>"},
      {"f(a,)", "<id:f ( id:a , )>"},
      {"a.b.c(1)", "a.b.c(1)"},
      {"f(let x = 1, y = 2 in x, 3)", "f((let x=1 y=2 in x) 3)"},
      // function literals
      {"(x as number, y) as number => x + y", "(fn x:number y ->number => (+ x y))"},
      {"() => 1", "(fn => 1)"},
      {"(x) =>", "(= x <>>)"},
      {"(optional x as Text.Type) => x", "(fn optional:text.type => x)"},
      {"(x y) => 1", "(> <( id:x id:y ) => 1)"},
      // try, if, each
      {"try a otherwise b", "(try a b)"},
      {"try a", "<id:try id:a>"},
      {"if a then b else if c then d else e", "(if a b (if c d e))"},
      {"if a then if b then c else d else e", "(if a (if b c d) e)"},
      {"if a then b", "<kw2 id:a kw3 id:b>"},
      {"if X then if a then b + c else else Y", "(if X (+ <kw2 id:a kw3 id:b> <id:c kw4>) Y)"},
      {"if a then if b then if c then 1 else 2 else 3 else 4", "(if a (if b (if c 1 2) 3) 4)"},
      {"each _ + 1", "(each (+ _ 1))"},
      {"1 + each _", "(+ 1 (each _))"},
  };
  // Each case compares the whole rendering, so a change in precedence, associativity or opaque
  // fallback shows up as a text mismatch naming the input.
  for (const auto& [text, tree] : cases) EXPECT_EQ(parsed(text), tree) << text;
}

TEST(MParser, NestingIsBounded) {
  // Stays two levels below kMaxNestingDepth, so each nesting form parses with some margin under
  // the bound.
  const std::uint32_t limit = m_ast::kMaxNestingDepth;
  // nested(2, "{", "1", "}") gives {{1}}; an empty close, as for prefix operators, leaves the
  // inner text at the very end.
  auto nested = [](std::uint32_t n, std::string_view open, std::string_view inner, std::string_view close) {
    std::string s;
    for (std::uint32_t i = 0; i < n; ++i) s += open;
    s += inner;
    for (std::uint32_t i = 0; i < n; ++i) s += close;
    return s;
  };
  // chain(2, "+") gives 1+1+1, that is n operators between n + 1 operands.
  auto chain = [](std::uint32_t n, std::string_view op) {
    std::string s = "1";
    for (std::uint32_t i = 0; i < n; ++i) s += std::string(op) + "1";
    return s;
  };
  // Within the bound everything parses; far beyond it parsing fails (too deep, or too much work
  // for the text's length) instead of overflowing the stack or taking seconds, whatever nests.
  const std::string fine[] = {nested(limit - 2, "{", "1", "}"), nested(limit - 2, "f(", "1", ")"),
                              chain(limit - 2, "+"), nested(limit - 2, "", "x", "[a]")};
  for (const auto& text : fine) EXPECT_TRUE(m_ast::parse_m_expression(text).has_value()) << text.substr(0, 20);
  // Each form nests 100000 times, far past the bound, through a different grammar rule: brackets,
  // calls, records, prefix operators, each, infix chains, accesses, if and let.
  const std::string deep[] = {
      nested(100000, "{", "1", "}"),
      nested(100000, "f(", "1", ")"),
      nested(100000, "[a=", "1", "]"),
      nested(100000, "-", "x", ""),
      nested(100000, "each ", "_", ""),
      nested(100000, "not ", "x", ""),
      chain(100000, "+"),
      chain(100000, " and "),
      nested(100000, "", "x", "[a]"),
      nested(100000, "if a then ", "1", " else 2"),
      nested(100000, "let a = ", "1", " in a"),
  };
  for (const auto& text : deep) {
    auto r = m_ast::parse_m_expression(text);
    ASSERT_FALSE(r.has_value()) << text.substr(0, 20);
    // Only these two codes count; a success or any other error code fails the test.
    EXPECT_TRUE(r.error().code() == Code::TooDeep || r.error().code() == Code::TooComplex) << text.substr(0, 20);
  }
  // Parentheses around one expression add no level to the tree.
  EXPECT_EQ(parsed(nested(100000, "(", "1", ")")), "1");
}

TEST(MCanonicalHash, WorkedValues) {
  // Fixed values pin both the hash function and the canonical form that feeds it, so any change to
  // either fails here, even one that keeps equal texts equal.
  EXPECT_EQ(hash_of("x"), 0x50859a63d8fb50eaULL);
  EXPECT_EQ(hash_of("1"), 0x87b84766fac27559ULL);
  EXPECT_EQ(hash_of("x + 1"), 0xbb1073d5a1cfec07ULL);
  EXPECT_EQ(hash_of("[b = 1, a = 2]"), 0xf072ae1770ac63beULL);
}

TEST(MCanonicalHash, WhatCountsAsFormatting) {
  // Pairs that must hash alike. Record field order, the case of type names, keywords, logical and
  // null words, redundant parentheses, comments, whitespace and the quoting of a plain identifier
  // all count as formatting.
  const std::pair<const char*, const char*> equal[] = {
      {"[a = 1, b = 2]", "[b = 2, a = 1]"},
      {"x as Number", "x as number"},
      {"(x as NUMBER) as Text => x", "(x as number) as text => x"},
      {"f(TRUE or NULL x)", "f(true or null x)"},
      {"(1)", "1"},
      {"let x = 1 in x // note", "let x=1 in x"},
      {"LET x = 1 IN x", "let x = 1 in x"},
      {"#\"x\"", "x"},
  };
  for (const auto& [a, b] : equal) EXPECT_EQ(hash_of(a), hash_of(b)) << a << " vs " << b;
  // Pairs that must hash apart. List items and let bindings keep their order, and identifiers and
  // function names are case-sensitive. Number texts are kept as written, and string contents keep
  // their case, even inside an opaque token run.
  const std::pair<const char*, const char*> different[] = {
      {"{1, 2}", "{2, 1}"},
      {"let a = 1, b = 2 in a", "let b = 2, a = 1 in a"},
      {"Table.SelectRows(t, f)", "table.selectrows(t, f)"},
      {"Source", "source"},
      {"1.0", "1"},
      {"\"TRUE\"", "\"true\""},
      {"f(\"TRUE\" x)", "f(\"true\" x)"},
  };
  for (const auto& [a, b] : different) EXPECT_NE(hash_of(a), hash_of(b)) << a << " vs " << b;
  // A text that fails to parse has no canonical hash at all, rather than a hash of its raw text.
  EXPECT_EQ(m_ast::canonical_hash("let x = 1"), std::nullopt);
}

TEST(MCanonicalForm, SortsStablyAndIsAFixedPoint) {
  // The record has a duplicate field b and fields that differ only in case; the nested record and
  // the opaque call argument must be canonicalized too.
  auto expr = m_ast::parse_m_expression("[b = 1, a = [d = f(TRUE x), c = 2], b = 0, A = 3]");
  ASSERT_TRUE(expr.has_value());
  m_ast::canonicalize_expr(*expr);
  // Fields sort by name with A before a. The two b fields keep their source order, 1 then 0, so
  // the sort is stable, and TRUE inside the opaque run is lowercased.
  EXPECT_EQ(show(*expr), "[A=3 a=[c=2 d=f(<id:true id:x>)] b=1 b=0]");
  auto again = m_ast::parse_m_expression("[b = 1, a = [d = f(TRUE x), c = 2], b = 0, A = 3]");
  m_ast::canonicalize_expr(*again);
  // Canonicalizing an already canonical tree must change nothing, so two passes equal one.
  m_ast::canonicalize_expr(*again);
  EXPECT_TRUE(*again == *expr);
}

}  // namespace
}  // namespace quorvane
