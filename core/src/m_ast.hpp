// M expressions (the text a query of a section document binds to its name) as syntax trees: the
// lexer, the tolerant parser, the canonical form and the canonical hash. The parser recognises
// lets, records, lists, calls, function literals, operators, if, each, try, field and item access
// and literals, and keeps any other run of tokens as an Opaque node, so that nearly every text
// gives a tree; it fails only on lexical errors, an empty text, a malformed let, nesting deeper
// than kMaxNestingDepth (so that no walk over a tree can exhaust the stack), or a text whose
// nesting would cost far more work than its length (so that parsing time stays near linear). The
// canonical hash is part of the output (QueryDefinitionChanged) and is reproduced bit for bit.
// Pure functions; trees own their texts.
#pragma once
#include <cstdint>
#include <expected>
#include <forward_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/src/support/error_chain.hpp"
#include "core/src/support/hash_feed.hpp"

namespace quorvane {

// The token kinds; the value enters the canonical hash.
enum class MTokenKind : std::uint8_t {
  Let = 0,
  In = 1,
  If = 2,
  Then = 3,
  Else = 4,
  Each = 5,
  Identifier = 6,     // as written, a quoted identifier's content, or "#" and a word
  StringLiteral = 7,  // the content, doubled quotes reduced to one
  Number = 8,         // digits and dots as written
  Symbol = 9,         // one character
};

// A token owned by a tree (the tokens of an Opaque node).
struct MToken {
  MTokenKind kind = MTokenKind::Symbol;
  std::string text;     // Identifier, StringLiteral, Number
  char32_t symbol = 0;  // Symbol

  void hash(HashFeed& h) const;
  friend bool operator==(const MToken&, const MToken&) = default;
};

// A token as the lexer hands it out: its text borrows the lexed text or the list's own storage.
struct MTokenRef {
  MTokenKind kind = MTokenKind::Symbol;
  char32_t symbol = 0;
  std::string_view text;
};

// The tokens of one text. Move-only: the texts of unescaped literals live in the list itself.
struct MTokenList {
  std::vector<MTokenRef> tokens;
  std::forward_list<std::string> unescaped;

  MTokenList() = default;
  MTokenList(MTokenList&&) = default;
  MTokenList& operator=(MTokenList&&) = default;
};

class MParseError final : public ChainedError {
 public:
  enum class Code : std::uint8_t {
    Empty = 0,                // no token, or an empty run where an expression is needed
    UnterminatedString = 1,   // string literal or quoted identifier without its closing quote
    UnterminatedComment = 2,  // block comment without "*/"
    UnbalancedBrackets = 3,   // a closing bracket that does not match, or brackets left open
    InvalidLet = 4,           // a malformed let binding
    MissingIn = 5,            // a let without its "in" part
    TooDeep = 6,              // nesting beyond kMaxNestingDepth
    TooComplex = 7,           // more parsing work than the text's length can justify
  };
  MParseError(Code code) : code_(code) {}
  Code code() const { return code_; }
  std::string display() const override;
  friend bool operator==(const MParseError& a, const MParseError& b) { return a.code_ == b.code_; }

 private:
  Code code_;
};

enum class MUnaryOp : std::uint8_t { Not = 0, Plus = 1, Minus = 2 };
enum class MBinaryOp : std::uint8_t {
  Add = 0,
  Subtract = 1,
  Multiply = 2,
  Divide = 3,
  Concatenate = 4,
  Equal = 5,
  NotEqual = 6,
  Less = 7,
  LessOrEqual = 8,
  Greater = 9,
  GreaterOrEqual = 10,
  And = 11,
  Or = 12,
};
enum class MAccessKind : std::uint8_t { Field = 0, Item = 1 };  // [key], {key}

// A literal; the alternative index enters the hash.
struct MLiteral {
  struct Text {
    std::string value;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Number {
    std::string text;  // as written, with a leading "-" for a negative literal
    friend bool operator==(const Number&, const Number&) = default;
  };
  struct Logical {
    bool value = false;
    friend bool operator==(const Logical&, const Logical&) = default;
  };
  struct Null {
    friend bool operator==(const Null&, const Null&) = default;
  };
  std::variant<Text, Number, Logical, Null> value;

  void hash(HashFeed& h) const;
  friend bool operator==(const MLiteral&, const MLiteral&) = default;
};

struct MParam {
  std::string name;
  std::optional<std::string> type_name;  // a dotted name, lower-cased
  friend bool operator==(const MParam&, const MParam&) = default;
};

struct MNamedExpr;  // a let binding or a record field

// One node of a tree. The alternative index and the order of the fields enter the hash.
struct MExpr {
  using Box = std::unique_ptr<MExpr>;

  struct Let {
    std::vector<MNamedExpr> bindings;  // in source order
    Box body;
  };
  struct Record {
    std::vector<MNamedExpr> fields;
  };
  struct List {
    std::vector<MExpr> items;
  };
  struct FunctionCall {
    std::string name;  // dotted, parts joined by "."
    std::vector<MExpr> args;
  };
  struct FunctionLiteral {
    std::vector<MParam> params;
    std::optional<std::string> return_type;
    Box body;
  };
  struct Unary {
    MUnaryOp op = MUnaryOp::Not;
    Box expr;
  };
  struct Binary {
    MBinaryOp op = MBinaryOp::Add;
    Box left;
    Box right;
  };
  struct TypeAssertion {
    Box expr;
    std::string type_name;
  };
  struct TryOtherwise {
    Box body;
    Box otherwise;
  };
  struct Identifier {
    std::string name;
  };
  struct IfThenElse {
    Box condition;
    Box then_branch;
    Box else_branch;
  };
  struct Each {
    Box body;
  };
  struct Access {
    Box target;
    MAccessKind kind = MAccessKind::Field;
    Box key;
  };
  struct Opaque {
    std::vector<MToken> tokens;
  };
  using Node = std::variant<Let, Record, List, FunctionCall, FunctionLiteral, Unary, Binary, TypeAssertion,
                            TryOtherwise, Identifier, IfThenElse, Each, Access, MLiteral, Opaque>;

  Node node;

  // Writes the canonical-hash feed of this subtree.
  void hash(HashFeed& h) const;
};

struct MNamedExpr {
  std::string name;
  MExpr value;
};

bool operator==(const MExpr& a, const MExpr& b);

namespace m_ast {

// How deep brackets, operators and other constructs may nest. Real queries stay far below; the
// bound keeps every recursive walk (parsing, canonical form, hashes, step model, tree diffs, the
// destruction of a tree) well inside the stack.
inline constexpr std::uint32_t kMaxNestingDepth = 256;

// The tokens of a UTF-8 text, borrowing it. A byte that is not part of valid UTF-8 is a Symbol
// U+FFFD of its own.
std::expected<MTokenList, MParseError> lex_m(std::string_view text);

// The tree of a lexed run of tokens (brackets in it must pair up).
std::expected<MExpr, MParseError> parse_tokens(std::span<const MTokenRef> run);

// Lexes the whole text and parses its tokens.
std::expected<MExpr, MParseError> parse_m_expression(std::string_view text);

// Calls f on each child expression of e, in field order: a let's binding values then its body,
// record field values, list items, call arguments, the body of a function literal or each, the
// operand of a unary operator or type assertion, left then right, the tried expression then the
// fallback, condition then both branches, an access's target then its key. Expr is MExpr or
// const MExpr.
template <class Expr, class F>
void for_each_child(Expr& e, F&& f) {
  std::visit(
      [&](auto& n) {
        using N = std::remove_cvref_t<decltype(n)>;
        if constexpr (std::is_same_v<N, MExpr::Let>) {
          for (auto& b : n.bindings) f(b.value);
          f(*n.body);
        } else if constexpr (std::is_same_v<N, MExpr::Record>) {
          for (auto& field : n.fields) f(field.value);
        } else if constexpr (std::is_same_v<N, MExpr::List>) {
          for (auto& item : n.items) f(item);
        } else if constexpr (std::is_same_v<N, MExpr::FunctionCall>) {
          for (auto& arg : n.args) f(arg);
        } else if constexpr (std::is_same_v<N, MExpr::FunctionLiteral> || std::is_same_v<N, MExpr::Each>) {
          f(*n.body);
        } else if constexpr (std::is_same_v<N, MExpr::Unary> || std::is_same_v<N, MExpr::TypeAssertion>) {
          f(*n.expr);
        } else if constexpr (std::is_same_v<N, MExpr::Binary>) {
          f(*n.left);
          f(*n.right);
        } else if constexpr (std::is_same_v<N, MExpr::TryOtherwise>) {
          f(*n.body);
          f(*n.otherwise);
        } else if constexpr (std::is_same_v<N, MExpr::IfThenElse>) {
          f(*n.condition);
          f(*n.then_branch);
          f(*n.else_branch);
        } else if constexpr (std::is_same_v<N, MExpr::Access>) {
          f(*n.target);
          f(*n.key);
        }
      },
      e.node);
}

// Brings a tree to canonical form in place: record fields sorted by name (stable, bytewise), type
// names lower-cased, true/false/null inside Opaque runs lower-cased.
void canonicalize_expr(MExpr& expr);

// The canonical hash of a text: XXH64 of the feed of its canonical tree; none when it does not
// parse.
std::optional<std::uint64_t> canonical_hash(std::string_view text);

}  // namespace m_ast
}  // namespace quorvane
