/*
 * Turns one DAX expression into a 64-bit hash that ignores layout. dax::tokenize checks the text
 * is UTF-8 and runs the Lexer, which skips white space and comments and lower-cases every
 * identifier. DaxParser then builds a flat DaxTree by precedence climbing: each node is appended
 * only after its children, and the children's indices are copied into the shared links vector,
 * while pending_ holds argument and binding indices for a call or VAR block that is still open.
 * semantic_hash requires every token to be consumed, then walks the tree from the root into an
 * XXH64 state seeded with 0.
 */
#include "core/src/dax.hpp"

#ifndef XXH_STATIC_LINKING_ONLY
#define XXH_STATIC_LINKING_ONLY  // stack-allocated streaming state
#endif
#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <xxhash.h>

#include "core/src/support/ascii.hpp"
#include "core/src/support/text_encoding.hpp"
#include "core/src/support/unicode_case.hpp"
#include "core/src/support/white_space.hpp"
#include "core/src/support/xml_text.hpp"

namespace quorvane {
namespace {

// Indexed by the DaxBinaryOp value, so the order must follow the enum; used only by render.
constexpr std::array<std::string_view, 14> kBinaryOpNames = {"Or", "And", "Eq",  "Ne",  "Lt",  "Le",  "Gt",
                                                             "Ge", "Add", "Sub", "Mul", "Div", "Pow", "Concat"};
// Indexed by DaxBinaryOp: Or 1, And 2, the comparisons 3, Concat 4, Add/Sub 5, Mul/Div 6, Pow 7.
// So "a & b + c" groups as a & (b + c).
constexpr std::array<std::uint32_t, 14> kPrecedence = {1, 2, 3, 3, 3, 3, 3, 3, 5, 5, 6, 6, 7, 4};
// Indexed by DaxTokenKind, so the order must follow that enum.
constexpr std::array<std::string_view, 11> kTokenNames = {
    "Ident", "BracketIdent", "StringLiteral", "Number", "Operator", "Plus",
    "Minus", "LParen",       "RParen",        "Comma",  "End"};
// Above every operator's precedence: the operand of a prefix operator is one primary.
constexpr std::uint32_t kPrefixPrecedence = 8;

std::uint32_t precedence(DaxBinaryOp op) { return kPrecedence[static_cast<std::size_t>(op)]; }

DaxError error(std::string text) { return DaxError(std::move(text)); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The scalar value at `i` and its length in bytes. The text was checked to be UTF-8 before
// lexing; should a byte still fail to decode, it stands for U+FFFD on its own.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& len) {
  char32_t cp = 0;
  len = text_encoding::decode_utf8(text, i, cp);
  if (len != 0) return cp;
  len = 1;
  return U'\uFFFD';
}

// A single forward pass over text_ with the cursor i_; scratch_ is a buffer reused between tokens.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // Empty or trivia-only text yields just [End]. The first lexical error ends the run without a
  // partial list.
  std::expected<std::vector<DaxToken>, DaxError> run() {
    std::vector<DaxToken> tokens;
    // A guess from the length, capped: one long string literal is a single token.
    tokens.reserve(std::min<std::size_t>(text_.size() / 4 + 2, 4096));
    for (;;) {
      skip_trivia();
      if (i_ == text_.size()) {
        tokens.push_back(DaxToken{});
        return tokens;
      }
      auto token = next();
      if (!token) return std::unexpected(std::move(token.error()));
      tokens.push_back(std::move(*token));
    }
  }

 private:
  // Gives '\0' past the end, so a lookahead at the last byte never matches a second operator
  // character.
  char peek(std::size_t ahead) const { return i_ + ahead < text_.size() ? text_[i_ + ahead] : '\0'; }

  // White space, line comments (-- and //, up to a line feed or carriage return) and block
  // comments (an unterminated one runs to the end; they do not nest).
  void skip_trivia() {
    // Comment markers are tested before operators, so "1--2" lexes as Number(1) followed by End,
    // and "a//b" as Ident(a) alone.
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if ((c == '-' && peek(1) == '-') || (c == '/' && peek(1) == '/')) {
        i_ += 2;
        while (i_ < text_.size() && text_[i_] != '\n' && text_[i_] != '\r') ++i_;
      } else if (c == '/' && peek(1) == '*') {
        const std::size_t close = text_.find("*/", i_ + 2);
        i_ = close == std::string_view::npos ? text_.size() : close + 2;
      } else {
        std::size_t len = 0;
        // A white-space check on a decoded scalar; multi-byte white space is skipped by its whole
        // length.
        if (!white_space::is_unicode_white_space(decode_at(text_, i_, len))) return;
        i_ += len;
      }
    }
  }

  // Collects up to the closing `quote`, a doubled quote standing for one. False at the end of text.
  bool quoted(char quote, std::string& out) {
    for (std::size_t k = i_ + 1; k < text_.size(); ++k) {
      if (text_[k] != quote) continue;
      out.append(text_.substr(i_ + 1, k - i_ - 1));
      if (k + 1 < text_.size() && text_[k + 1] == quote) {
        out.push_back(quote);
        i_ = k + 1;
        // Moves past the second quote of the pair, so the next chunk to append starts after it.
        k = i_;
        continue;
      }
      i_ = k + 1;
      return true;
    }
    return false;
  }

  // run calls this only when i_ < text_.size(), so reading text_[i_] is in range.
  std::expected<DaxToken, DaxError> next() {
    DaxToken t;
    const char c = text_[i_];
    switch (c) {
      case '"':
        t.kind = DaxTokenKind::StringLiteral;
        if (!quoted('"', t.text)) return std::unexpected(error("unterminated string literal"));
        return t;
      case '\'':
      // Quoted and bare names both become Ident and both are lower-cased, so 'Sales' and Sales
      // give the same token; bracket names keep their own kind.
      case '[': {
        t.kind = c == '[' ? DaxTokenKind::BracketIdent : DaxTokenKind::Ident;
        scratch_.clear();
        if (!quoted(c == '[' ? ']' : '\'', scratch_))
          return std::unexpected(
              error(c == '[' ? "unterminated bracket identifier" : "unterminated quoted identifier"));
        // Quoted names use full Unicode lower-casing; bare names, being ASCII, use ascii::lowered.
        unicode_case::append_lower(scratch_, t.text);
        return t;
      }
      // "&&" is And and a single "&" is Concat.
      case '&': return op(peek(1) == '&' ? DaxBinaryOp::And : DaxBinaryOp::Concat, peek(1) == '&' ? 2 : 1);
      case '|':
        if (peek(1) != '|') return std::unexpected(error("unexpected '|'"));
        return op(DaxBinaryOp::Or, 2);
      case '<':
        if (peek(1) == '=') return op(DaxBinaryOp::Le, 2);
        if (peek(1) == '>') return op(DaxBinaryOp::Ne, 2);
        return op(DaxBinaryOp::Lt, 1);
      case '>': return peek(1) == '=' ? op(DaxBinaryOp::Ge, 2) : op(DaxBinaryOp::Gt, 1);
      case '=': return op(DaxBinaryOp::Eq, 1);
      case '*': return op(DaxBinaryOp::Mul, 1);
      case '/': return op(DaxBinaryOp::Div, 1);
      case '^': return op(DaxBinaryOp::Pow, 1);
      case '+': return punct(DaxTokenKind::Plus);
      case '-': return punct(DaxTokenKind::Minus);
      case '(': return punct(DaxTokenKind::LParen);
      case ')': return punct(DaxTokenKind::RParen);
      case ',': return punct(DaxTokenKind::Comma);
      default: break;
    }
    // A bare name starts with an ASCII letter or '_' and may contain digits, '_' and '.', so "a.b"
    // is one Ident. A non-ASCII first character reaches the error below.
    if (is_ascii_letter(c) || c == '_') {
      const std::size_t start = i_;
      while (i_ < text_.size() &&
             (is_ascii_letter(text_[i_]) || is_ascii_digit(text_[i_]) || text_[i_] == '_' || text_[i_] == '.'))
        ++i_;
      t.kind = DaxTokenKind::Ident;
      t.text = ascii::lowered(text_.substr(start, i_ - start));
      return t;
    }
    // ".5" is a number; a '.' with no digit after it is an unexpected character.
    if (is_ascii_digit(c) || (c == '.' && is_ascii_digit(peek(1)))) return number();
    std::size_t len = 0;
    const char32_t cp = decode_at(text_, i_, len);
    std::string shown;
    text_encoding::append_utf8(shown, cp);
    // The error quotes the whole decoded character, not its first byte only.
    return std::unexpected(error("unexpected character '" + shown + "'"));
  }

  DaxToken op(DaxBinaryOp o, std::size_t len) {
    i_ += len;
    DaxToken t;
    t.kind = DaxTokenKind::Operator;
    t.op = o;
    return t;
  }

  DaxToken punct(DaxTokenKind kind) {
    ++i_;
    DaxToken t;
    t.kind = kind;
    return t;
  }

  // Digits, at most one '.' with the digits after it, then an optional exponent whose digits
  // may be missing (which makes the literal invalid: "2end" is the bad number "2e").
  std::expected<DaxToken, DaxError> number() {
    const std::size_t start = i_;
    const auto digits = [&] {
      while (i_ < text_.size() && is_ascii_digit(text_[i_])) ++i_;
    };
    digits();
    if (peek(0) == '.') {
      ++i_;
      digits();
    }
    if (peek(0) == 'e' || peek(0) == 'E') {
      ++i_;
      if (peek(0) == '+' || peek(0) == '-') ++i_;
      digits();
    }
    const std::string_view literal = text_.substr(start, i_ - start);
    // The shared decimal reader wants a digit before the point; ".5" is "0.5".
    scratch_.clear();
    // The literal is never empty: it starts with a digit, or with '.' followed by a digit.
    if (literal.front() == '.') scratch_.push_back('0');
    scratch_.append(literal);
    const std::optional<double> value = xml_text::parse_decimal_f64(scratch_);
    if (!value) {
      std::string message = "invalid number literal '";
      message.append(literal).push_back('\'');
      return std::unexpected(error(std::move(message)));
    }
    DaxToken t;
    t.kind = DaxTokenKind::Number;
    // The token stores the double's bit pattern, so "1" and "1.0" produce identical tokens and
    // hash alike.
    std::memcpy(&t.number, &*value, sizeof t.number);
    return t;
  }

  std::string_view text_;
  std::size_t i_ = 0;
  std::string scratch_;
};

// Bytes are taken lowest first, so the hash does not depend on the host's byte order.
void feed_u64(XXH64_state_t& h, std::uint64_t v) {
  unsigned char bytes[8];
  for (int k = 0; k < 8; ++k) bytes[k] = static_cast<unsigned char>(v >> (8 * k));
  XXH64_update(&h, bytes, sizeof bytes);
}

// 0xFF never occurs in UTF-8, and tokenize checked the text, so the end marker separates adjacent
// texts: ("ab","c") and ("a","bc") feed different bytes.
void feed_text(XXH64_state_t& h, std::string_view text) {
  static constexpr unsigned char kEnd = 0xFF;
  XXH64_update(&h, text.data(), text.size());
  XXH64_update(&h, &kEnd, 1);
}

// Restores the parser's nesting depth on every way out of a level.
struct DepthLevel {
  std::uint32_t& depth;
  explicit DepthLevel(std::uint32_t& d) : depth(++d) {}
  ~DepthLevel() { --depth; }
  DepthLevel(const DepthLevel&) = delete;
  DepthLevel& operator=(const DepthLevel&) = delete;
};

}  // namespace

// Number shows the raw bit pattern as an integer, not the decimal value.
std::string DaxToken::render() const {
  std::string out(kTokenNames[static_cast<std::size_t>(kind)]);
  switch (kind) {
    case DaxTokenKind::Ident:
    case DaxTokenKind::BracketIdent:
    case DaxTokenKind::StringLiteral: {
      out += "(\"";
      for (const char c : text) {
        switch (c) {
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\t': out += "\\t"; break;
          case '\0': out += "\\0"; break;
          default:
            // Other control bytes are hex-escaped; bytes of multi-byte UTF-8 sequences are copied
            // unchanged.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
              text_encoding::append_hex_escape(out, static_cast<unsigned char>(c));
            } else {
              out += c;
            }
        }
      }
      out += "\")";
      break;
    }
    case DaxTokenKind::Number: out.append("(").append(std::to_string(number)).append(")"); break;
    case DaxTokenKind::Operator:
      out.append("(").append(kBinaryOpNames[static_cast<std::size_t>(op)]).append(")");
      break;
    default: break;
  }
  return out;
}

// An explicit stack replaces recursion, so a tree of any depth cannot exhaust the call stack;
// every node's bytes come before its children's.
void DaxTree::hash(std::uint32_t node, XXH64_state_s& hasher) const {
  std::vector<std::uint32_t> stack{node};
  while (!stack.empty()) {
    const DaxExpr& e = nodes[stack.back()];
    stack.pop_back();
    // A Binding feeds only its name, so the bindings of a VarBlock appear as name, value, name,
    // value.
    if (e.kind != DaxExprKind::Binding) feed_u64(hasher, static_cast<std::uint64_t>(e.kind));
    switch (e.kind) {
      case DaxExprKind::Number: feed_u64(hasher, e.bits); break;
      case DaxExprKind::Boolean: {
        const unsigned char b = e.bits != 0 ? 1 : 0;
        XXH64_update(&hasher, &b, 1);
        break;
      }
      case DaxExprKind::String:
      case DaxExprKind::Identifier:
      case DaxExprKind::MeasureRef:
      case DaxExprKind::Binding: feed_text(hasher, e.text); break;
      case DaxExprKind::ColumnRef:
        feed_text(hasher, e.text);
        feed_text(hasher, e.column);
        break;
      case DaxExprKind::FunctionCall:
        feed_text(hasher, e.text);
        // The argument count makes the fed sequence unambiguous, e.g. f(g(a), b) versus f(g(a,
        // b)).
        feed_u64(hasher, e.child_count);
        break;
      case DaxExprKind::Unary:
      case DaxExprKind::Binary: feed_u64(hasher, e.op); break;
      // The number of bindings; the last child is the body.
      case DaxExprKind::VarBlock: feed_u64(hasher, e.child_count - 1); break;  // the body is no binding
    }
    // Children are pushed in reverse so that they are popped, and hashed, in source order.
    for (std::uint32_t k = e.child_count; k > 0; --k) stack.push_back(links[e.first_child + k - 1]);
  }
}

// A trailing End is ensured, so every lookahead tokens_[pos_] stays in range and the parser stops
// there. The reserves assume at most about one node and one link per token.
DaxParser::DaxParser(std::vector<DaxToken> tokens) : tokens_(std::move(tokens)) {
  if (tokens_.empty() || tokens_.back().kind != DaxTokenKind::End) tokens_.emplace_back();
  tree_.nodes.reserve(tokens_.size());
  tree_.links.reserve(tokens_.size());
}

namespace {

// Children must already be in the tree, so nodes appear in post-order. The returned index is the
// new node's position in nodes.
std::uint32_t add_node(DaxTree& tree, DaxExpr node, std::span<const std::uint32_t> children) {
  node.first_child = static_cast<std::uint32_t>(tree.links.size());
  node.child_count = static_cast<std::uint32_t>(children.size());
  tree.links.insert(tree.links.end(), children.begin(), children.end());
  tree.nodes.push_back(std::move(node));
  return static_cast<std::uint32_t>(tree.nodes.size() - 1);
}

DaxExpr leaf(DaxExprKind kind, std::uint64_t bits = 0, std::string text = {}) {
  DaxExpr e;
  e.kind = kind;
  e.bits = bits;
  e.text = std::move(text);
  return e;
}

DaxExpr with_op(DaxExprKind kind, std::uint8_t op) {
  DaxExpr e;
  e.kind = kind;
  e.op = op;
  return e;
}

// expect compares whole tokens, so fields left at their defaults (op Or, number 0, empty text)
// must match those the lexer leaves in punctuation tokens.
DaxToken token_of(DaxTokenKind kind, DaxBinaryOp op = DaxBinaryOp::Or) {
  DaxToken t;
  t.kind = kind;
  t.op = op;
  return t;
}

}  // namespace

// On a mismatch pos_ is not moved, and the error renders both tokens.
std::expected<void, DaxError> DaxParser::expect(const DaxToken& token) {
  if (tokens_[pos_] == token) {
    ++pos_;
    return {};
  }
  return std::unexpected(error("expected " + token.render() + ", got " + tokens_[pos_].render()));
}

// The depth is raised before the check, so it counts this level; the 257th nested level fails.
// Trace for 1 - 2 - 3: the right side of the first '-' is parsed at 6, stops before the second
// '-', and the result is (1 - 2) - 3.
std::expected<std::uint32_t, DaxError> DaxParser::parse_expr(std::uint32_t min_precedence) {
  const DepthLevel level(depth_);
  if (depth_ > kMaxDepth) return std::unexpected(error("expression nested too deeply"));
  auto left = parse_primary();
  if (!left) return left;
  for (;;) {
    const DaxToken& t = tokens_[pos_];
    DaxBinaryOp op;
    if (t.kind == DaxTokenKind::Operator) {
      op = t.op;
    } else if (t.kind == DaxTokenKind::Plus) {
      op = DaxBinaryOp::Add;
    } else if (t.kind == DaxTokenKind::Minus) {
      op = DaxBinaryOp::Sub;
    } else {
      break;
    }
    const std::uint32_t prec = precedence(op);
    // The operator is left unconsumed for an outer level with a lower minimum.
    if (prec < min_precedence) break;
    ++pos_;
    // Pow is right-associative: its right operand may hold another Pow.
    auto right = parse_expr(op == DaxBinaryOp::Pow ? prec : prec + 1);
    if (!right) return right;
    const std::uint32_t operands[] = {*left, *right};
    left = add_node(tree_, with_op(DaxExprKind::Binary, static_cast<std::uint8_t>(op)), operands);
  }
  return left;
}

// The reference is used to move texts out of the token; each token is consumed only once.
std::expected<std::uint32_t, DaxError> DaxParser::parse_primary() {
  DaxToken& t = tokens_[pos_];
  switch (t.kind) {
    case DaxTokenKind::Number: ++pos_; return add_node(tree_, leaf(DaxExprKind::Number, t.number), {});
    case DaxTokenKind::StringLiteral:
      ++pos_;
      return add_node(tree_, leaf(DaxExprKind::String, 0, std::move(t.text)), {});
    case DaxTokenKind::BracketIdent:
      ++pos_;
      return add_node(tree_, leaf(DaxExprKind::MeasureRef, 0, std::move(t.text)), {});
    case DaxTokenKind::Plus:
    case DaxTokenKind::Minus: {
      const DaxUnaryOp op = t.kind == DaxTokenKind::Plus ? DaxUnaryOp::Plus : DaxUnaryOp::Neg;
      ++pos_;
      // Parsing at 8, above every operator, takes one primary: -2^2 is (-2)^2 and NOT a = b is
      // (NOT a) = b.
      auto operand = parse_expr(kPrefixPrecedence);
      if (!operand) return operand;
      const std::uint32_t child[] = {*operand};
      return add_node(tree_, with_op(DaxExprKind::Unary, static_cast<std::uint8_t>(op)), child);
    }
    case DaxTokenKind::LParen: {
      ++pos_;
      // Parentheses add no node, so (a) and a hash alike.
      auto inner = parse_expr(0);
      if (!inner) return inner;
      if (auto closed = expect(token_of(DaxTokenKind::RParen)); !closed) return std::unexpected(closed.error());
      return inner;
    }
    case DaxTokenKind::Ident: break;
    default: return std::unexpected(error("unexpected token " + t.render()));
  }

  ++pos_;
  const std::string_view word = t.text;
  // The word is already lower-cased, so TRUE and True are also Boolean leaves.
  if (word == "true" || word == "false") return add_node(tree_, leaf(DaxExprKind::Boolean, word == "true"), {});
  if (word == "not") {
    auto operand = parse_expr(kPrefixPrecedence);
    if (!operand) return operand;
    const std::uint32_t child[] = {*operand};
    return add_node(tree_, with_op(DaxExprKind::Unary, static_cast<std::uint8_t>(DaxUnaryOp::Not)), child);
  }
  if (word == "var") {
    // base marks where this block's entries start in pending_; nested calls and blocks inside the
    // values push and truncate above it.
    const std::size_t base = pending_.size();
    for (;;) {
      DaxToken& binding = tokens_[pos_];
      if (binding.kind != DaxTokenKind::Ident)
        return std::unexpected(error("expected identifier after VAR, got " + binding.render()));
      ++pos_;
      std::string binding_name = std::move(binding.text);
      if (auto eq = expect(token_of(DaxTokenKind::Operator, DaxBinaryOp::Eq)); !eq) return std::unexpected(eq.error());
      auto value = parse_expr(0);
      if (!value) return value;
      const std::uint32_t child[] = {*value};
      pending_.push_back(add_node(tree_, leaf(DaxExprKind::Binding, 0, std::move(binding_name)), child));
      const DaxToken& after = tokens_[pos_];
      // Keywords are matched against the lower-cased text, so VAR, Var and var are the same.
      if (after.kind == DaxTokenKind::Ident && after.text == "var") {
        ++pos_;
        continue;
      }
      if (after.kind == DaxTokenKind::Ident && after.text == "return") {
        ++pos_;
        auto body = parse_expr(0);
        if (!body) return body;
        pending_.push_back(*body);
        // The children are the bindings in order, then the body, as the hash expects.
        const std::uint32_t block = add_node(tree_, leaf(DaxExprKind::VarBlock), std::span(pending_).subspan(base));
        // Returns pending_ to its length for the enclosing call or block.
        pending_.resize(base);
        return block;
      }
      return std::unexpected(error("expected VAR or RETURN"));
    }
  }

  DaxToken& after = tokens_[pos_];
  if (after.kind == DaxTokenKind::LParen) {
    ++pos_;
    const std::size_t base = pending_.size();
    // f() becomes a FunctionCall with no children.
    if (tokens_[pos_].kind != DaxTokenKind::RParen) {
      for (;;) {
        auto arg = parse_expr(0);
        if (!arg) return arg;
        pending_.push_back(*arg);
        const DaxTokenKind k = tokens_[pos_].kind;
        if (k == DaxTokenKind::Comma) {
          ++pos_;
          continue;
        }
        if (k == DaxTokenKind::RParen) break;
        return std::unexpected(error("expected ',' or ')' in call"));
      }
    }
    // Both ways out of the loop above leave pos_ on the ')'.
    ++pos_;  // the ')'
    const std::uint32_t call =
        add_node(tree_, leaf(DaxExprKind::FunctionCall, 0, std::move(t.text)), std::span(pending_).subspan(base));
    pending_.resize(base);
    return call;
  }
  // A name followed directly by a bracket name is a column reference, so 'Sales'[Amount] and
  // Sales[Amount] are the same. A bracket name on its own became a MeasureRef above.
  if (after.kind == DaxTokenKind::BracketIdent) {
    ++pos_;
    DaxExpr ref = leaf(DaxExprKind::ColumnRef, 0, std::move(t.text));
    ref.column = std::move(after.text);
    return add_node(tree_, std::move(ref), {});
  }
  // Any other name, such as a table name used as an argument, becomes an Identifier leaf.
  return add_node(tree_, leaf(DaxExprKind::Identifier, 0, std::move(t.text)), {});
}

namespace dax {

std::expected<std::vector<DaxToken>, DaxError> tokenize(std::string_view text) {
  // The UTF-8 check runs before lexing, so decode_at's U+FFFD fallback is not expected to be
  // reached.
  if (auto bad = xml_text::utf8_error(text)) return std::unexpected(error("text is not UTF-8: " + *bad));
  return Lexer(text).run();
}

std::expected<std::uint64_t, DaxError> semantic_hash(std::string_view text) {
  auto tokens = tokenize(text);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  DaxParser parser(std::move(*tokens));
  auto root = parser.parse_expr(0);
  if (!root) return std::unexpected(std::move(root.error()));
  // A complete first expression followed by more tokens, e.g. "a b", is rejected instead of
  // hashing only "a".
  if (!parser.at_end()) return std::unexpected(error("unexpected trailing tokens"));
  // The streaming state lives on the stack, which the XXH_STATIC_LINKING_ONLY define at the top
  // allows.
  XXH64_state_t state;
  XXH64_reset(&state, 0);
  parser.tree().hash(*root, state);
  return XXH64_digest(&state);
}

}  // namespace dax
}  // namespace quorvane
