/*
 * Tests for the spreadsheet formula parser and the passes built on it: canonical form, reference
 * shifting, change classification and the formula cache. Small helpers build the exact text that
 * `debug_text` is expected to print, so each table row reads as an expression tree. `parsed` and
 * `canonical` wrap `parse_formula`, with and without `canonicalize_formula`, and turn both success
 * and failure into one string to compare. Later tests drive `classify_formula_change` through a
 * `StringPool` and a `FormulaCache`, and check which cache entries exist after each call.
 */
#include "core/src/formula.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/src/config.hpp"
#include "core/src/string_pool.hpp"

namespace quorvane {
namespace {

// Builders of expected debug texts, so that the tables below read as trees.
std::string rel(long v) { return "Relative(" + std::to_string(v) + ")"; }
// Absolute part, written with `$` in A1 style and as a bare number in R1C1 style, for example
// R2C3.
std::string abs_(long v) { return "Absolute(" + std::to_string(v) + ")"; }
// Offset part, the bracketed R1C1 form such as `R[-1]`, which shifting leaves as it is.
std::string off(long v) { return "Offset(" + std::to_string(v) + ")"; }
// An empty sheet argument means there is no sheet prefix, printed as None.
std::string sheet_text(const std::string& sheet) { return sheet.empty() ? "None" : "Some(\"" + sheet + "\")"; }
// Field order and spacing must match `debug_text` byte for byte. The same text appears alone
// inside `CellRef` and as each corner of a range.
std::string cref(const std::string& row, const std::string& col, const std::string& sheet = "", bool spill = false) {
  return "CellReference { sheet: " + sheet_text(sheet) + ", row: " + row + ", col: " + col +
         ", spill: " + (spill ? "true" : "false") + " }";
}
// `CellRef` wrapper around `cref`. Pass `spill` as true for a trailing `#`, as in `A1#`.
std::string cell(const std::string& row, const std::string& col, const std::string& sheet = "", bool spill = false) {
  return "CellRef(" + cref(row, col, sheet, spill) + ")";
}
// A1-style relative cell: a1(1, 2) is B1.
std::string a1(long row, long col) { return cell(rel(row), rel(col)); }
// Each corner carries its own sheet. In `Sheet1!A1:B2` only the start corner names Sheet1, so the
// end corner is built with an empty sheet.
std::string range(const std::string& sheet, const std::string& start, const std::string& end) {
  return "RangeRef(RangeReference { sheet: " + sheet_text(sheet) + ", start: " + start + ", end: " + end + " })";
}
// Takes the number as text so each table states the exact printed form, such as "1.0", "inf" or
// "1e16".
std::string num(const std::string& v) { return "Number(" + v + ")"; }
// Does no escaping. Callers pass text already escaped as `debug_text` prints it, for example
// `a\"b` for a text holding a quote mark.
std::string text(const std::string& v) { return "Text(\"" + v + "\")"; }
// The name is passed as printed, with any sheet prefix, brackets or quoting already resolved by
// the parser.
std::string named(const std::string& v) { return "NamedRef(\"" + v + "\")"; }
// Op is the variant name, such as Minus, Plus or Percent.
std::string un(const std::string& op, const std::string& x) { return "UnaryOp { op: " + op + ", operand: " + x + " }"; }
// Op is the variant name, such as Add, Sub, Mul, Div, Pow, Concat, Eq, Ne, Lt, Le or Ge.
std::string bin(const std::string& op, const std::string& l, const std::string& r) {
  return "BinaryOp { op: " + op + ", left: " + l + ", right: " + r + " }";
}
// An empty argument list prints as `args: []`. Arguments are joined with a comma and a space, none
// before the first.
std::string call(const std::string& name, const std::vector<std::string>& args) {
  std::string out = "FunctionCall { name: \"" + name + "\", args: [";
  for (std::size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + args[i];
  return out + "] }";
}

// Folds both outcomes into one string: the tree text, or "error: message at position", so a table
// can expect either.
std::string parsed(std::string_view formula) {
  auto r = formula::parse_formula(formula);
  if (!r) return "error: " + r.error().message + " at " + std::to_string(r.error().position);
  return r->debug_text();
}

// Drops the position and canonicalises in place before printing, so expected texts show the
// canonical tree.
std::string canonical(std::string_view formula) {
  auto r = formula::parse_formula(formula);
  if (!r) return "error: " + r.error().message;
  formula::canonicalize_formula(*r);
  return r->debug_text();
}

// Each formula must parse, and its tree must print exactly as expected.
TEST(FormulaParse, TreesOfValidFormulas) {
  struct Case {
    const char* formula;
    std::string tree;
  };
  // Expected trees pin precedence. `^` is right-associative and binds looser than a leading minus,
  // so -2^2 is (-2)^2. `&` binds tighter than `=`, and comparisons chain left. Literals show
  // case-insensitive error names, unknown `#` texts kept verbatim, doubled quotes inside text and
  // overflow to inf. References show that four letters (ABCD1) or a lone `1:3` become `NamedRef`,
  // while XFD1048576, ZZZ1 and A0 stay cells.
  const Case cases[] = {
      // Precedence and associativity.
      {"=1+2*3", bin("Add", num("1.0"), bin("Mul", num("2.0"), num("3.0")))},
      {"1-2-3", bin("Sub", bin("Sub", num("1.0"), num("2.0")), num("3.0"))},
      {"2^3^2", bin("Pow", num("2.0"), bin("Pow", num("3.0"), num("2.0")))},
      {"-2^2", bin("Pow", un("Minus", num("2.0")), num("2.0"))},
      {"--1", un("Minus", un("Minus", num("1.0")))},
      {"-50%", un("Minus", un("Percent", num("50.0")))},
      {"50%%", un("Percent", un("Percent", num("50.0")))},
      {"=+A1", un("Plus", a1(1, 1))},
      {"1&2=3", bin("Eq", bin("Concat", num("1.0"), num("2.0")), num("3.0"))},
      {"1<2<>3>=4", bin("Ge", bin("Ne", bin("Lt", num("1.0"), num("2.0")), num("3.0")), num("4.0"))},
      {"A1 <= B1", bin("Le", a1(1, 1), a1(1, 2))},
      {"(A1)", a1(1, 1)},
      {"((1+2))*3", bin("Mul", bin("Add", num("1.0"), num("2.0")), num("3.0"))},
      {" =1 ", num("1.0")},
      // Literals.
      {"\"a\"\"b\"", text("a\\\"b")},
      {"\"\"", text("")},
      {"#n/a", "Error(NA)"},
      {"#GETTING_DATA", "Error(GettingData)"},
      {"#ref!", "Error(Ref)"},
      {"#FOO!", "Error(Unknown(\"#FOO!\"))"},
      {"#", "Error(Unknown(\"#\"))"},
      {"#REF!A1", "Error(Unknown(\"#REF!A1\"))"},
      {"#REF!/$B$2", bin("Div", "Error(Ref)", cell(abs_(2), abs_(2)))},
      {"#DIV/0!/#N/A/2", bin("Div", bin("Div", "Error(Div0)", "Error(NA)"), num("2.0"))},
      {"1.", num("1.0")},
      {"1e400", num("inf")},
      {"1e-400", num("0.0")},
      {"TRUE", "Boolean(true)"},
      {"false", "Boolean(false)"},
      {"TRUE()", call("TRUE", {})},
      {"Sheet1!TRUE", named("Sheet1!TRUE")},
      {"{1,2;3,4}", "Array([[Number(1.0), Number(2.0)], [Number(3.0), Number(4.0)]])"},
      {"{}", "Array([])"},
      {"{1,}", "Array([[Number(1.0)]])"},
      {"{1;}", "Array([[Number(1.0)]])"},
      {"{{1}}", "Array([[Array([[Number(1.0)]])]])"},
      // A1 references.
      {"$A$1", cell(abs_(1), abs_(1))},
      {"a1", a1(1, 1)},
      {"XFD1048576", a1(1048576, 16384)},
      {"ZZZ1", a1(1, 18278)},
      {"A$7", cell(abs_(7), rel(1))},
      {"ABCD1", named("ABCD1")},
      {"A0", a1(0, 1)},
      {"A1#", cell(rel(1), rel(1), "", true)},
      {"Sheet1!A1:B2", range("Sheet1", cref(rel(1), rel(1), "Sheet1"), cref(rel(2), rel(2)))},
      {"A1 : $B$2", range("", cref(rel(1), rel(1)), cref(abs_(2), abs_(2)))},
      {"Sheet1 ! A1", cell(rel(1), rel(1), "Sheet1")},
      {"'It''s'!A1", cell(rel(1), rel(1), "It's")},
      {"[1]Sheet1!A1", cell(rel(1), rel(1), "[1]Sheet1")},
      {"R1", a1(1, 18)},
      // R1C1 references.
      {"RC", cell(rel(0), rel(0))},
      {"R[-1]C[2]", cell(off(-1), off(2))},
      {"r[ -1]c", cell(off(-1), rel(0))},
      {"R2C3", cell(abs_(2), abs_(3))},
      {"RC1", cell(rel(0), abs_(1))},
      {"Sheet1!R1C1", cell(abs_(1), abs_(1), "Sheet1")},
      // Row ranges, names, calls and structured references.
      {"1:3", named("1:3")},
      {"Sheet1!1:3", named("Sheet1!1:3")},
      {"'My Sheet'!01 :\t3", named("My Sheet!1:3")},
      {"sum(1;2)", call("sum", {num("1.0"), num("2.0")})},
      {"SUM(1,)", call("SUM", {num("1.0")})},
      {"SUM( )", call("SUM", {})},
      {"Sheet1!SUM(A1)", call("Sheet1!SUM", {a1(1, 1)})},
      {"ROUND(A1,2)", call("ROUND", {a1(1, 1), num("2.0")})},
      {"RATE", named("RATE")},
      {"_xlfn.XLOOKUP", named("_xlfn.XLOOKUP")},
      {"Table1[[#This Row],[Amount]]", named("Table1[[#This Row],[Amount]]")},
      {"'S 1'!T[x]", named("S 1!T[x]")},
  };
  // Streams the formula so a failing row names its input.
  for (const auto& c : cases) EXPECT_EQ(parsed(c.formula), c.tree) << c.formula;
}

// Each malformed formula must fail with an exact message and byte offset.
TEST(FormulaParse, ErrorsCarryMessageAndPosition) {
  struct Case {
    const char* formula;
    const char* message;
    std::size_t position;
  };
  // The position is where the parser stopped. In "A1=<B1" the `=` is read as an operator, and the
  // operand expected at byte 3 is `<`. In "12abc" the number ends at byte 2, leaving "abc" as
  // trailing characters.
  const Case cases[] = {
      {"", "unexpected token", 0},
      {"=", "unexpected token", 0},
      {"==1", "unexpected token", 0},
      {"A1=<B1", "unexpected token", 3},
      {".5", "unexpected token", 0},
      {"1+", "unexpected token", 2},
      {"\\x", "unexpected token", 0},
      {"SUM(1,,2)", "unexpected token", 6},
      {"12abc", "trailing characters", 2},
      {"A1:B", "trailing characters", 3},
      {"A1:Sheet2!B2", "trailing characters", 3},
      {"A:C", "trailing characters", 1},
      {"R1C1:R2C2", "trailing characters", 4},
      {"LOG10(100)", "trailing characters", 5},
      {"\"abc", "unterminated string literal", 4},
      {"(1+2", "expected ')'", 4},
      {"{1 2}", "expected ',', ';', or '}'", 3},
      {"{1", "expected ',', ';', or '}'", 2},
      {"SUM(1 2)", "expected ',' or ')'", 6},
      {"SUM(1", "expected ',' or ')'", 5},
      {"_xlfn.XLOOKUP(A1,B:B,C:C)", "expected ',' or ')'", 18},
      {"1e", "invalid number", 2},
      {"2E+", "invalid number", 3},
      {"1:4294967296", "invalid number", 12},
      {"4294967296:1", "invalid number", 10},
      {"A4294967296", "invalid row", 11},
      {"A1:B99999999999", "invalid row", 15},
      {"'abc", "unterminated sheet name", 4},
      {"'abc'", "expected identifier", 0},
      {"Sheet1!5", "expected identifier", 7},
      {"[Col]", "expected identifier", 0},
      {"Table1[Amount", "unterminated structured reference", 13},
  };
  // Every row must fail. The test then compares message and position together.
  for (const auto& c : cases) {
    auto r = formula::parse_formula(c.formula);
    // ASSERT stops the test on a formula that parses, since `error()` must not be read from a
    // result that holds a value.
    ASSERT_FALSE(r.has_value()) << c.formula;
    EXPECT_EQ(r.error(), (FormulaParseError{c.message, c.position})) << c.formula;
  }
}

// Trimming at the two ends accepts Unicode White_Space. Token separation inside the formula
// accepts only four ASCII characters.
TEST(FormulaParse, TrimsUnicodeWhiteSpaceButNotInsideTokens) {
  // No-break space, ideographic space, line separator: White_Space, trimmed around the text.
  EXPECT_EQ(parsed("\u00A0\u3000=1\u2028"), num("1.0"));
  // Vertical tab and form feed are trimmed at the ends as well.
  EXPECT_EQ(parsed("\v=1\f"), num("1.0"));
  // Inside the formula only space, tab, line feed and carriage return separate tokens.
  EXPECT_EQ(parsed("1\u00A0+1"), "error: trailing characters at 1");
  // Carriage return, line feed and tab between tokens act like spaces.
  EXPECT_EQ(parsed("1\r\n+\t1"), bin("Add", num("1.0"), num("1.0")));
  // A zero-width space is not White_Space.
  EXPECT_EQ(parsed("\u200B1"), "error: unexpected token at 0");
  // Ill-formed UTF-8 at either end is kept and then refused.
  EXPECT_EQ(parsed("1\xC3"), "error: trailing characters at 1");
}

// Every recursive construct counts toward one depth limit, and going past it is an error, not deep
// recursion.
TEST(FormulaParse, NestingBeyondTheLimitIsAPositionedError) {
  // Nesting depth at which parsing fails.
  const std::uint32_t limit = formula::kMaxNestingDepth;
  // Builds `levels` copies of `open`, then "1", then as many copies of `close`. An empty close
  // gives prefix chains such as "---1".
  auto nested = [](std::uint32_t levels, std::string_view open, std::string_view close) {
    std::string s;
    for (std::uint32_t i = 0; i < levels; ++i) s += open;
    s += "1";
    for (std::uint32_t i = 0; i < levels; ++i) s += close;
    return s;
  };
  // One level under the limit still parses. At the limit, parsing fails at byte `limit`, just past
  // the last `(` where the 1 begins.
  EXPECT_TRUE(formula::parse_formula(nested(limit - 1, "(", ")")).has_value());
  EXPECT_EQ(formula::parse_formula(nested(limit, "(", ")")).error(), (FormulaParseError{"nesting too deep", limit}));
  // Unary minus, calls, arrays and right-associative `^` each nest, and 100000 levels of any of
  // them must fail with the same message.
  EXPECT_EQ(formula::parse_formula(nested(100000, "-", "")).error().message, "nesting too deep");
  EXPECT_EQ(formula::parse_formula(nested(100000, "F(", ")")).error().message, "nesting too deep");
  EXPECT_EQ(formula::parse_formula(nested(100000, "{", "}")).error().message, "nesting too deep");
  EXPECT_EQ(formula::parse_formula(nested(100000, "2^", "")).error().message, "nesting too deep");

  // An unparsable formula yields no cache entry, and classification then falls back to a plain
  // text change.
  FormulaCache cache;
  StringPool pool;
  // 5000 levels is far over the limit, so this text never parses.
  const StringId deep = pool.intern(nested(5000, "(", ")"));
  const StringId flat = pool.intern("1");
  EXPECT_EQ(cache.get_or_parse(pool.strings(), deep), nullptr);
  EXPECT_EQ(formula::classify_formula_change(pool.strings(), cache, flat, deep, 0, 0, DiffConfig::most_precise()),
            FormulaDiffResult::TextChange);
}

// A 100000-operand sum is parsed, canonicalised, shifted, compared, cloned and printed to show
// these passes handle very deep trees.
TEST(FormulaParse, LongOperatorChainsStayOffTheStack) {
  // A left-associative chain needs no parser recursion but makes a very deep tree; every pass
  // over the tree must cope with it.
  std::string chain = "=A1";
  // `i % 1000 + 1` keeps references between A1 and A1000, so many operands repeat.
  for (int i = 2; i <= 100000; ++i) chain += "+A" + std::to_string(i % 1000 + 1);
  auto expr = formula::parse_formula(chain);
  ASSERT_TRUE(expr.has_value());
  formula::canonicalize_formula(*expr);
  // Shifting one row moves every A-reference, so the result must differ from the source.
  const FormulaExpr shifted = formula::shift_formula(*expr, 1, 0);
  EXPECT_FALSE(FormulaExpr::eq(*expr, shifted));
  EXPECT_TRUE(FormulaExpr::eq(*expr, expr->clone()));
  // Each node prints far more text than its source, so the output is longer than the input.
  EXPECT_GT(expr->debug_text().size(), chain.size());
}

// 30000 arguments in reverse order must still sort quickly.
TEST(FormulaCanonical, LongArgumentListsSortInLogLinearTime) {
  // Arguments in reverse order are the worst case of a quadratic sort.
  const int n = 30000;
  std::string text = "=SUM(";
  // Builds SUM(A30000,A29999,…,A1), closing with `)` after the last argument.
  for (int i = n; i >= 1; --i) {
    text += 'A';
    text += std::to_string(i);
    text += i > 1 ? ',' : ')';
  }
  auto e = formula::parse_formula(text);
  ASSERT_TRUE(e.has_value());
  formula::canonicalize_formula(*e);
  // Arguments of the root call node, in canonical order.
  const auto args = e->args(e->node(e->root()));
  ASSERT_EQ(args.size(), static_cast<std::size_t>(n));
  // Row parts compare as text: A1, A10, A100, ...
  EXPECT_EQ(e->cell(e->node(args[0]).a).row.value, 1);
  EXPECT_EQ(e->cell(e->node(args[1]).a).row.value, 10);
  EXPECT_EQ(e->cell(e->node(args[n - 1]).a).row.value, 9999);
}

// Whole numbers below 1e16 print with ".0". From 1e16 up, and from 1e-5 down, they print in
// exponent form, while 0.0001 stays plain. Text escapes follow below.
TEST(FormulaDebugText, NumbersAndEscapes) {
  struct Case {
    const char* formula;
    std::string tree;
  };
  // Ill-formed UTF-8 bytes print as escapes in the range that starts at DC00, each carrying the
  // byte value.
  const Case cases[] = {
      {"1", num("1.0")},
      {"0", num("0.0")},
      {"0.5", num("0.5")},
      {"0.0001", num("0.0001")},
      {"1e15", num("1000000000000000.0")},
      {"9999999999999998", num("9999999999999998.0")},
      {"1e16", num("1e16")},
      {"0.00001", num("1e-5")},
      {"0.00000015", num("1.5e-7")},
      {"123.456", num("123.456")},
      {"1.7976931348623157e308", num("1.7976931348623157e308")},
      {"0.1", num("0.1")},
      // Quotes, backslashes and controls are escaped; printable text is kept, quote marks too.
      {"\"a\\b\tc\"", text("a\\\\b\\tc")},
      {"\"it's\"", text("it's")},
      {"\"\x01\x7F\"", text("\\u{1}\\u{7f}")},
      // Format character, combining mark, no-break space, private use: escaped. Letters: kept.
      {"\"a\u200Db\u0301\u00A0\uE000\"", text("a\\u{200d}b\\u{301}\\u{a0}\\u{e000}")},
      {"\"é日本\"", text("é日本")},
      // Each byte of ill-formed UTF-8 gets its own escape.
      {"\"\xFF\xC3\"", text("\\u{dcff}\\u{dcc3}")},
  };
  // Streams the formula so a failing row names its input.
  for (const auto& c : cases) EXPECT_EQ(parsed(c.formula), c.tree) << c.formula;
}

// Function, sheet and defined names are upper-cased. Text literals keep their case. Sortable
// arguments are ordered.
TEST(FormulaCanonical, ExamplesOfTheCanonicalForm) {
  EXPECT_EQ(canonical("=sum(b1, 2)"), call("SUM", {a1(1, 2), num("2.0")}));
  EXPECT_EQ(canonical("'x y'!A1"), cell(rel(1), rel(1), "X Y"));
  EXPECT_EQ(canonical("=SUM(2,A1)"), call("SUM", {a1(1, 1), num("2.0")}));
  // Rows before columns; swapped corners take their sheets along.
  EXPECT_EQ(canonical("A2:B1"), range("", cref(rel(1), rel(2)), cref(rel(2), rel(1))));
  EXPECT_EQ(canonical("'s'!B2:A1"), range("S", cref(rel(1), rel(1)), cref(rel(2), rel(2), "S")));
  // Both corners are row 1, column 1, and Absolute sorts before Relative, so the `$A$1` corner
  // becomes the start.
  EXPECT_EQ(canonical("A1:$A$1"), range("", cref(abs_(1), abs_(1)), cref(rel(1), rel(1))));
  // A structured reference is upper-cased whole, brackets included.
  EXPECT_EQ(canonical("sheet1!t[x]"), named("SHEET1!T[X]"));
  // A workbook-prefixed function name is upper-cased like any other name.
  EXPECT_EQ(canonical("[1]s!f(\"a\")"), call("[1]S!F", {text("a")}));
}

// Canonical equality covers the commutative operators `+`, `*`, `=` and `<>`, but not `-`, `&` or
// a flipped `<`. SUM, MAX and PRODUCT sort their arguments, while IF and sheet-qualified calls do
// not. Parentheses vanish, but a unary plus or an array's order does not.
TEST(FormulaCanonical, EquivalenceTable) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"=A1+B1", "=B1+A1", true},
      {"=A1*2", "=2*A1", true},
      {"=A1=B1", "=B1=A1", true},
      {"=A1<>B1", "=B1<>A1", true},
      {"=A1-B1", "=B1-A1", false},
      {"=A1<B1", "=B1>A1", false},
      {"=A1&B1", "=B1&A1", false},
      {"=SUM(B1,A1)", "=sum(a1, b1)", true},
      {"=MAX(A1,1)", "=MAX(1,A1)", true},
      {"=product(C1,B1,A1)", "=PRODUCT(A1,C1,B1)", true},
      {"=IF(A1,1,2)", "=IF(A1,2,1)", false},
      {"=Sheet1!SUM(B1,A1)", "=Sheet1!SUM(A1,B1)", false},
      {"=Sheet1!A1", "=SHEET1!A1", true},
      {"=\"abc\"", "=\"ABC\"", false},
      {"=#FOO!", "=#foo!", false},
      {"=#ref!", "=#REF!", true},
      {"=myName", "=MYNAME", true},
      {"=SUM(B2:A1)", "=SUM(A1:B2)", true},
      {"='S'!B2:A1", "='S'!A1:B2", false},
      {"=-A1", "=A1*-1", false},
      {"=+A1", "=A1", false},
      {"=(A1)", "=A1", true},
      {"=1+2+3", "=3+2+1", false},  // only the two operands of one node are ordered
      {"=(1+2)*(3+4)", "=(4+3)*(2+1)", true},
      {"={1,2}", "={2,1}", false},
      {"=A1+1", "=1+A1", true},
      {"=A1", "=A1#", false},
      {"=TRUE", "=true", true},
  };
  // Both sides are canonicalised before comparing. Idempotence is then checked on the first side.
  for (const auto& c : cases) {
    auto a = formula::parse_formula(c.a);
    auto b = formula::parse_formula(c.b);
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    formula::canonicalize_formula(*a);
    formula::canonicalize_formula(*b);
    EXPECT_EQ(FormulaExpr::eq(*a, *b), c.equal) << c.a << " / " << c.b;
    // Canonicalising a canonical tree changes nothing.
    FormulaExpr again = a->clone();
    formula::canonicalize_formula(again);
    EXPECT_TRUE(FormulaExpr::eq(again, *a)) << c.a;
  }
}

// Arguments sort by the bytes of their debug text. Kind names come first, so Array sorts before
// BinaryOp, Boolean, CellRef and on to UnaryOp.
TEST(FormulaCanonical, SortOrderFollowsDebugTextBytes) {
  // Kinds by name; cells without a sheet before those with one; row part first, compared as
  // text; Absolute before Offset before Relative.
  struct Case {
    std::string formula;
    std::vector<std::string> sorted;
  };
  // Long texts that differ only far in: the keys are compared past any first chunk.
  const std::string pad(500, 'x');
  // A quoted sheet name is upper-cased in the result, so the sorted cells carry X and A or B. A1
  // sorts before A10's row text only as "1" < "9", which puts A10 ahead of A9.
  const Case cases[] = {
      {"SUM(\"" + pad + "b\",\"" + pad + "a\")", {text(pad + "a"), text(pad + "b")}},
      {"SUM(\"" + pad + "\",\"" + pad + "!\")", {text(pad + "!"), text(pad)}},
      {"SUM('" + pad + "b'!A1,'" + pad + "a'!A2)",
       {cell(rel(2), rel(1), std::string(500, 'X') + 'A'), cell(rel(1), rel(1), std::string(500, 'X') + 'B')}},
      {"SUM(-1,{1},1+1,TRUE,A1,#N/A,F(),x,1,A1:B2,\"t\")",
       {"Array([[Number(1.0)]])", bin("Add", num("1.0"), num("1.0")), "Boolean(true)", a1(1, 1), "Error(NA)",
        call("F", {}), named("X"), num("1.0"), range("", cref(rel(1), rel(1)), cref(rel(2), rel(2))), text("t"),
        un("Minus", num("1.0"))}},
      {"SUM(S!A1,A1)", {a1(1, 1), cell(rel(1), rel(1), "S")}},
      {"SUM(A2,B1)", {a1(1, 2), a1(2, 1)}},
      {"SUM(A9,A10)", {a1(10, 1), a1(9, 1)}},
      {"SUM(A1,R[1]C[1],$A$9)", {cell(abs_(9), abs_(1)), cell(off(1), off(1)), a1(1, 1)}},
      {"SUM(\"ab!\",\"ab\")", {text("ab!"), text("ab")}},  // '!' sorts before the closing quote
      {"SUM(2,1,2)", {num("1.0"), num("2.0"), num("2.0")}},
  };
  // Every case is a SUM call, so the expected tree is built from the sorted list.
  for (const auto& c : cases) EXPECT_EQ(canonical(c.formula), call("SUM", c.sorted)) << c.formula;
}

// Shifting adds the row and column deltas to Relative parts only. Absolute and Offset parts, names
// and row ranges keep their values.
TEST(FormulaShift, MovesRelativePartsOnly) {
  struct Case {
    const char* formula;
    std::int32_t dr, dc;
    std::string tree;
  };
  // Rows stay in range: A1 moved up five ends at row 0, and row 4294967295 moved down ten stays at
  // 4294967295. RC with a one-row shift gets Relative row 1. Cells nested inside arrays and calls
  // move too.
  const Case cases[] = {
      {"A1", 1, 0, a1(2, 1)},
      {"A1", 0, 3, a1(1, 4)},
      {"$B$1", 5, 5, cell(abs_(1), abs_(2))},
      {"R[1]C[1]", 2, 2, cell(off(1), off(1))},
      {"RC", 1, 0, cell(rel(1), rel(0))},
      {"A1", -5, 0, a1(0, 1)},
      {"A4294967295", 10, 0, a1(4294967295, 1)},
      {"A1:B$2", 1, 1, range("", cref(rel(2), rel(2)), cref(abs_(2), rel(3)))},
      {"SUM(1:3,Name)", 1, 0, call("SUM", {named("1:3"), named("Name")})},
      {"-F({A1})", 1, 0, un("Minus", call("F", {"Array([[" + a1(2, 1) + "]])"}))},
  };
  for (const auto& c : cases) {
    auto e = formula::parse_formula(c.formula);
    ASSERT_TRUE(e) << c.formula;
    // Kept to show that `shift_formula` returns a new tree and leaves its argument as it was.
    const std::string before = e->debug_text();
    EXPECT_EQ(formula::shift_formula(*e, c.dr, c.dc).debug_text(), c.tree) << c.formula;
    EXPECT_EQ(e->debug_text(), before) << c.formula;
  }
  // Shifting the old formula one row gives SUM(B2,A2)*2, which canonicalises the same as
  // 2*SUM(A2,B2). A one-column shift gives SUM(C1,B1)*2, which does not match.
  auto old_f = formula::parse_formula("=SUM(B1,A1)*2");
  auto new_f = formula::parse_formula("=2*SUM(A2,B2)");
  EXPECT_TRUE(formula::formulas_equivalent_modulo_shift(*old_f, *new_f, 1, 0));
  EXPECT_FALSE(formula::formulas_equivalent_modulo_shift(*old_f, *new_f, 0, 1));
}

// Moving a formula's own rows leaves references into other sheets where they are; a filled-down
// formula is one whose own references alone moved.
TEST(FormulaShift, ReferencesIntoOtherSheetsStay) {
  // Each case moves a formula one row down on Sheet1 and checks the result against the parse of
  // `want`.
  const struct {
    const char* formula;
    const char* want;  // the formula moved one row down on Sheet1
  } cases[] = {
      {"Inputs!A1+A1", "Inputs!A1+A2"},
      {"Inputs!A1:B2", "Inputs!A1:B2"},
      {"'My Sheet'!A1:B2*C1", "'My Sheet'!A1:B2*C2"},
      {"[1]Sheet1!A1", "[1]Sheet1!A1"},
      {"Sheet1!A1:B2", "Sheet1!A2:B3"},
      {"sheet1!A1", "sheet1!A2"},
      {"'Sheet1'!A1", "'Sheet1'!A2"},
  };
  for (const auto& c : cases) {
    auto e = formula::parse_formula(c.formula);
    auto want = formula::parse_formula(c.want);
    ASSERT_TRUE(e && want) << c.formula;
    // With the formula's own sheet given, references into another sheet stay. References qualified
    // with the same sheet move, whatever their quoting or letter case.
    EXPECT_EQ(formula::shift_formula(*e, 1, 0, "Sheet1").debug_text(), want->debug_text()) << c.formula;
  }
  StringPool pool;
  FormulaCache cache;
  const DiffConfig config = DiffConfig::most_precise();
  // Classifies a one-row move down on Sheet1, interning both texts on each call.
  const auto classify = [&](std::string_view a, std::string_view b) {
    return formula::classify_formula_change(pool.strings(), cache, pool.intern(a), pool.intern(b), 1, 0, config,
                                            "Sheet1");
  };
  // Moving the Inputs reference as well is not a fill, since that reference should have stayed.
  EXPECT_EQ(classify("=Inputs!B1*C1", "=Inputs!B2*C2"), FormulaDiffResult::SemanticChange);
  // Only the own-sheet reference moved, which counts as filled.
  EXPECT_EQ(classify("=Inputs!B1*C1", "=Inputs!B1*C2"), FormulaDiffResult::Filled);
  // A prefix naming the formula's own sheet moves like an unqualified reference.
  EXPECT_EQ(classify("=Sheet1!B1*C1", "=Sheet1!B2*C2"), FormulaDiffResult::Filled);
}

// Each pair of cell formulas is classified both with semantic diffing on and with it off.
TEST(FormulaClassify, ClassifiesChangesThroughTheCache) {
  StringPool pool;
  // Wraps the interned id as present, for a cell that holds a formula.
  auto id = [&](std::string_view t) { return std::optional<StringId>(pool.intern(t)); };
  // No formula in the cell, used for added and removed cases.
  const std::optional<StringId> none;
  struct Case {
    std::optional<StringId> old_f, new_f;
    std::int32_t dr, dc;
    FormulaDiffResult semantic;  // with enable_formula_semantic_diff
    FormulaDiffResult plain;     // without
  };
  using R = FormulaDiffResult;
  // With semantic diffing on, reordered or re-spaced text is FormattingOnly, and a move matching
  // the shift is Filled. Other moves, including an absolute reference that changed or a row range
  // that moved, are SemanticChange. Unparsable formulas such as LOG10(...) or "=A1+" stay
  // TextChange. With it off, every textual difference is TextChange.
  const Case cases[] = {
      {none, none, 0, 0, R::Unchanged, R::Unchanged},
      {none, id("=A1"), 0, 0, R::Added, R::Added},
      {id("=A1"), none, 0, 0, R::Removed, R::Removed},
      {id("=A1*2"), id("=A1*2"), 1, 0, R::Unchanged, R::Unchanged},
      {id("=A1+B1"), id("=B1+A1"), 0, 0, R::FormattingOnly, R::TextChange},
      {id("=A1*2"), id("=A1 * 2"), 1, 0, R::FormattingOnly, R::TextChange},
      {id("=A1*2"), id("=A2*2"), 1, 0, R::Filled, R::TextChange},
      {id("=A1*2"), id("=B1*2"), 0, 1, R::Filled, R::TextChange},
      {id("=A1*2"), id("=A2*2"), 0, 0, R::SemanticChange, R::TextChange},
      {id("=A1*2"), id("=A2*2"), 2, 0, R::SemanticChange, R::TextChange},
      {id("=SUM(1:3)"), id("=SUM(2:4)"), 1, 0, R::SemanticChange, R::TextChange},
      {id("=$A$1"), id("=$A$2"), 1, 0, R::SemanticChange, R::TextChange},
      {id("=LOG10(100)"), id("=LOG10(1000)"), 0, 0, R::TextChange, R::TextChange},
      {id("=A1"), id("=A1+"), 0, 0, R::TextChange, R::TextChange},
  };
  for (const auto& c : cases) {
    // Each setting gets a fresh cache, so no result depends on entries left by an earlier run.
    for (const bool enabled : {true, false}) {
      const DiffConfig config = enabled ? DiffConfig::most_precise() : DiffConfig::balanced();
      // Guards the assumption that the two presets differ in this flag.
      ASSERT_EQ(config.enable_formula_semantic_diff, enabled);
      FormulaCache cache;
      EXPECT_EQ(formula::classify_formula_change(pool.strings(), cache, c.old_f, c.new_f, c.dr, c.dc, config),
                enabled ? c.semantic : c.plain)
          << (c.old_f ? pool.resolve(*c.old_f) : "-") << " -> " << (c.new_f ? pool.resolve(*c.new_f) : "-");
    }
  }
}

// The parsed map returns the same tree for the same id. Canonical entries appear only for a
// classified new side.
TEST(FormulaCache, ParsesOnceAndKeepsNewCanonicalForms) {
  StringPool pool;
  const StringId a = pool.intern("=B1+A1");
  const StringId b = pool.intern("=A1+B1");
  const StringId bad = pool.intern("=LOG10(100)");
  FormulaCache cache;
  // The first lookup parses, and a later one returns the same pointer.
  const FormulaExpr* first = cache.get_or_parse(pool.strings(), a);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(cache.get_or_parse(pool.strings(), a), first);
  EXPECT_EQ(first->debug_text(), bin("Add", a1(1, 2), a1(1, 1)));  // the parsed map keeps the tree as written
  // An unparsable formula yields null from the cache.
  EXPECT_EQ(cache.get_or_parse(pool.strings(), bad), nullptr);

  // Nothing is canonical until a classification stores it.
  EXPECT_EQ(cache.find_canonical(b), nullptr);
  const DiffConfig config = DiffConfig::most_precise();
  // Both sides canonicalise to A1+B1, so the change is formatting only.
  EXPECT_EQ(formula::classify_formula_change(pool.strings(), cache, a, b, 0, 0, config),
            FormulaDiffResult::FormattingOnly);
  EXPECT_EQ(cache.find_canonical(a), nullptr);  // the old side is canonicalised afresh
  // The stored entry holds an optional tree. Here it is present and already in canonical order.
  const auto* stored = cache.find_canonical(b);
  ASSERT_NE(stored, nullptr);
  ASSERT_TRUE(stored->has_value());
  EXPECT_EQ((*stored)->debug_text(), bin("Add", a1(1, 1), a1(1, 2)));
  // A later request reuses the stored entry.
  EXPECT_EQ(formula::classify_formula_change(pool.strings(), cache, a, b, 0, 0, config),
            FormulaDiffResult::FormattingOnly);
  // The pointer is unchanged, so the second call reused the entry and did not replace it.
  EXPECT_EQ(cache.find_canonical(b), stored);
}

// An id outside the pool must end the process, not read past the pool's strings.
TEST(FormulaCacheDeathTest, IdBeyondThePoolStopsTheProcess) {
  StringPool pool;
  FormulaCache cache;
  // The pool is empty, so id 5 has no string.
  EXPECT_DEATH(cache.get_or_parse(pool.strings(), 5), "formula id beyond the string pool");
}

}  // namespace
}  // namespace quorvane
