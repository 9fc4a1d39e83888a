// Canonical hashing of one DAX expression (a measure or calculated-column definition), so that
// definitions differing only in layout hash equal: whitespace, comments, the letter case of names
// and keywords, quoting of table names, redundant parentheses and the spelling of numbers. The
// text is lexed, parsed by precedence climbing into one tree and the tree is fed to XXH64 (seed
// 0). Text outside the recognised grammar, and nesting deeper than kMaxDepth, yields an error
// text instead of a hash; the model diff then compares raw texts. Pure functions, no state.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/support/error_chain.hpp"

struct XXH64_state_s;

namespace quorvane {

// The binary operators; the index is fed to the hash.
enum class DaxBinaryOp : std::uint8_t {
  Or = 0,
  And = 1,
  Eq = 2,
  Ne = 3,
  Lt = 4,
  Le = 5,
  Gt = 6,
  Ge = 7,
  Add = 8,
  Sub = 9,
  Mul = 10,
  Div = 11,
  Pow = 12,
  Concat = 13,
};

// The prefix operators; the index is fed to the hash.
enum class DaxUnaryOp : std::uint8_t { Plus = 0, Neg = 1, Not = 2 };

// "+" and "-" have tokens of their own: they are prefix and infix operators both.
enum class DaxTokenKind : std::uint8_t {
  Ident = 0,          // bare or 'quoted' identifier, lower-cased
  BracketIdent = 1,   // [name], lower-cased
  StringLiteral = 2,  // "text", case kept, doubled quotes reduced
  Number = 3,         // bit pattern of the 64-bit float
  Operator = 4,       // any DaxBinaryOp but Add and Sub
  Plus = 5,
  Minus = 6,
  LParen = 7,
  RParen = 8,
  Comma = 9,
  End = 10,
};

struct DaxToken {
  DaxTokenKind kind = DaxTokenKind::End;
  DaxBinaryOp op = DaxBinaryOp::Or;  // Operator only
  std::uint64_t number = 0;          // Number only
  std::string text;                  // Ident, BracketIdent and StringLiteral only
  friend bool operator==(const DaxToken&, const DaxToken&) = default;

  // The diagnostic form used in error texts: Ident("x"), Operator(Eq), Number(4607182418800017408), End.
  std::string render() const;
};

// A lexer or parser failure; the text is for diagnosis only.
class DaxError final : public ChainedError {
 public:
  explicit DaxError(std::string message) : message(std::move(message)) {}
  std::string display() const override { return message; }
  std::string message;
  friend bool operator==(const DaxError& a, const DaxError& b) { return a.message == b.message; }
};

// The node kinds; the index of the first ten is fed to the hash. A Binding is one "name = value"
// of a VarBlock and feeds only its name; it keeps the walk over a tree uniform.
enum class DaxExprKind : std::uint8_t {
  Number = 0,        // bits
  String = 1,        // text
  Boolean = 2,       // bits: 0 or 1
  Identifier = 3,    // text
  MeasureRef = 4,    // text
  ColumnRef = 5,     // text (table), column
  FunctionCall = 6,  // text (name), children: the arguments
  Unary = 7,         // op, children: the operand
  Binary = 8,        // op, children: left, right
  VarBlock = 9,      // children: the Bindings in source order, then the body
  Binding = 10,      // text (name), children: the value
};

// One node. Nodes live in their DaxTree; children are a run of the tree's link list, so a tree of
// any shape is freed without recursion.
struct DaxExpr {
  DaxExprKind kind = DaxExprKind::Number;
  std::uint8_t op = 0;  // DaxUnaryOp or DaxBinaryOp
  std::uint64_t bits = 0;
  std::string text;
  std::string column;
  std::uint32_t first_child = 0;  // index into DaxTree::links
  std::uint32_t child_count = 0;
};

struct DaxTree {
  std::vector<DaxExpr> nodes;
  std::vector<std::uint32_t> links;

  // Feeds the subtree at `node` depth first, each node's bytes before its children's: the kind
  // index and payload as 8-byte little-endian integers, texts as UTF-8 and one 0xFF byte. The walk
  // keeps its own stack.
  void hash(std::uint32_t node, XXH64_state_s& hasher) const;
};

// Precedence climbing over a token list that ends with End.
class DaxParser {
 public:
  // Nesting deeper than this (parentheses, arguments, operands of prefix operators and of
  // right-hand operator chains) fails, so no input can exhaust the stack.
  static constexpr std::uint32_t kMaxDepth = 256;

  explicit DaxParser(std::vector<DaxToken> tokens);

  // Parses one expression whose operators bind at least as tightly as `min_precedence`; returns
  // the node's index in tree().
  std::expected<std::uint32_t, DaxError> parse_expr(std::uint32_t min_precedence);
  // One operand with its prefix operators.
  std::expected<std::uint32_t, DaxError> parse_primary();
  // Consumes the next token when it equals `token`; else "expected {}, got {}", nothing consumed.
  std::expected<void, DaxError> expect(const DaxToken& token);

  bool at_end() const { return tokens_[pos_].kind == DaxTokenKind::End; }
  DaxTree& tree() { return tree_; }

 private:
  std::vector<DaxToken> tokens_;
  std::size_t pos_ = 0;
  std::uint32_t depth_ = 0;
  DaxTree tree_;
  std::vector<std::uint32_t> pending_;  // children collected for calls and variable blocks
};

namespace dax {

// The token list of `text`, always ending with End, or the first lexical error.
std::expected<std::vector<DaxToken>, DaxError> tokenize(std::string_view text);

// The canonical 64-bit hash of one whole expression, or the first lexical or syntax error.
std::expected<std::uint64_t, DaxError> semantic_hash(std::string_view text);

}  // namespace dax
}  // namespace quorvane
