/*
 * Parses formula text into a FormulaExpr, a tree held in one block of nodes, cell references,
 * child-id lists and text bytes, and compares such trees for the diff. parse_formula runs a
 * precedence-climbing Parser over thread-local buffers and copies the result out at exact size
 * through FormulaAccess::assemble. canonicalize_formula then rewrites a tree in place: names and
 * sheets upper-cased, range corners ordered, and order-free arguments and commutative operands
 * sorted by their debug text. shift_formula moves relative references, and FormulaExpr::eq
 * compares structure. classify_formula_change and classify_carried_change combine these with
 * FormulaCache, which keeps parsed and canonical trees per string id, to pick a FormulaDiffResult.
 */
#include "core/src/formula.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/src/addressing.hpp"
#include "core/src/config.hpp"
#include "core/src/support/ascii.hpp"
#include "core/src/support/internal_error.hpp"
#include "core/src/support/text_encoding.hpp"
#include "core/src/support/white_space.hpp"

namespace quorvane {

// Mutable access to a tree's block for the parser and the passes in this file.
struct FormulaAccess {
  // Nodes sit at offset zero of the block, followed by the cell references, the child lists and
  // the text bytes, at the offsets FormulaExpr computes from its counts.
  static ExprNode* nodes(FormulaExpr& e) { return reinterpret_cast<ExprNode*>(e.block_.get()); }
  static CellReference* cells(FormulaExpr& e) {
    return reinterpret_cast<CellReference*>(e.block_.get() + e.cells_offset());
  }
  static NodeId* lists(FormulaExpr& e) { return reinterpret_cast<NodeId*>(e.block_.get() + e.lists_offset()); }
  static char* text(FormulaExpr& e) { return reinterpret_cast<char*>(e.block_.get() + e.text_offset()); }
  // The const overload goes through the tree's own accessor; write_debug reads child lists through
  // it.
  static const NodeId* lists(const FormulaExpr& e) { return e.lists(); }
  static std::uint32_t cell_count(const FormulaExpr& e) { return e.cell_count_; }
  // A tree with no nodes is the default, blockless state; canonicalize_formula and shift_formula
  // return early on it.
  static bool empty(const FormulaExpr& e) { return e.node_count_ == 0; }

  // Copies finished parts into a fresh block of exactly their size.
  static FormulaExpr assemble(std::span<const ExprNode> nodes, std::span<const CellReference> cells,
                              std::span<const NodeId> lists, std::string_view text, NodeId root) {
    FormulaExpr e;
    // The counts are set first because block_size and the section offsets are computed from them.
    e.node_count_ = static_cast<std::uint32_t>(nodes.size());
    e.cell_count_ = static_cast<std::uint32_t>(cells.size());
    e.list_count_ = static_cast<std::uint32_t>(lists.size());
    e.text_size_ = static_cast<std::uint32_t>(text.size());
    e.root_ = root;
    // make_unique_for_overwrite leaves the bytes uninitialised; each non-empty section is then
    // filled by a memcpy, and empty spans are skipped so no copy is made from a null data pointer.
    e.block_ = std::make_unique_for_overwrite<std::byte[]>(e.block_size());
    std::byte* base = e.block_.get();
    if (!nodes.empty()) std::memcpy(base, nodes.data(), nodes.size_bytes());
    if (!cells.empty()) std::memcpy(base + e.cells_offset(), cells.data(), cells.size_bytes());
    if (!lists.empty()) std::memcpy(base + e.lists_offset(), lists.data(), lists.size_bytes());
    if (!text.empty()) std::memcpy(base + e.text_offset(), text.data(), text.size());
    return e;
  }
};

// Checks that an ExprNode array's size keeps a following CellReference aligned and a CellReference
// array's size keeps a following NodeId aligned, and that nodes and cells may be copied bytewise
// as assemble and clone do.
static_assert(sizeof(ExprNode) % alignof(CellReference) == 0 && sizeof(CellReference) % alignof(NodeId) == 0);
static_assert(std::is_trivially_copyable_v<ExprNode> && std::is_trivially_copyable_v<CellReference>);

// A deep copy: the new tree gets its own block of the same size, and a tree without a block stays
// without one.
FormulaExpr FormulaExpr::clone() const {
  FormulaExpr e;
  e.node_count_ = node_count_;
  e.cell_count_ = cell_count_;
  e.list_count_ = list_count_;
  e.text_size_ = text_size_;
  e.root_ = root_;
  if (block_) {
    e.block_ = std::make_unique_for_overwrite<std::byte[]>(block_size());
    std::memcpy(e.block_.get(), block_.get(), block_size());
  }
  return e;
}

namespace {

// Tokens are separated by XML white space; the whole text is trimmed by Unicode White_Space.
using white_space::is_xml_space;
using white_space::trim_white_space;

// ASCII classes only: a byte of a non-ASCII character is neither a letter nor a digit here, so it
// ends an identifier, or is an unexpected token where a primary should start.
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// A letter, backslash or underscore may start an identifier; a digit or a dot may only continue
// one.
constexpr bool is_ident_start(char c) { return is_alpha(c) || c == '\\' || c == '_'; }
constexpr bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c) || c == '.'; }

// Upper-cases each byte of the span with ascii::to_upper, writing straight into the tree's text
// section.
void upper_in_place(char* text, TextSpan s) {
  for (std::uint32_t i = 0; i < s.length; ++i) {
    char& c = text[s.offset + i];
    c = ascii::to_upper(c);
  }
}

// ---- Parser -----------------------------------------------------------------------------------

constexpr NodeId kFail = std::numeric_limits<NodeId>::max();
// Sentinels returned in place of a node id: kFail ends the whole parse with error_ set, while
// kNoMatch only tells parse_reference_body to try its next reading.
constexpr NodeId kNoMatch = kFail - 1;

// A binary operator's left power is checked against the caller's minimum; its right power is the
// minimum passed when parsing the right operand.
struct BindingPower {
  std::uint32_t left;
  std::uint32_t right;
};

// Left power below right power makes an operator left-associative: in 1-2-3 the right operand is
// parsed with minimum 51, the second '-' (left 50) stops it at 2, and the outer loop builds
// (1-2)-3. Pow's equal powers make 2^3^2 read as 2^(3^2). Comparisons bind loosest, so A1+1=B1 is
// (A1+1)=B1.
constexpr BindingPower binding_power(FormulaBinaryOp op) {
  switch (op) {
    case FormulaBinaryOp::Eq:
    case FormulaBinaryOp::Ne:
    case FormulaBinaryOp::Lt:
    case FormulaBinaryOp::Le:
    case FormulaBinaryOp::Gt:
    case FormulaBinaryOp::Ge: return {30, 31};
    case FormulaBinaryOp::Concat: return {40, 41};
    case FormulaBinaryOp::Add:
    case FormulaBinaryOp::Sub: return {50, 51};
    case FormulaBinaryOp::Mul:
    case FormulaBinaryOp::Div: return {60, 61};
    case FormulaBinaryOp::Pow: return {70, 70};
  }
  // Reached only for a value outside the enumerators.
  return {0, 0};
}
// Above every binary left power, so a prefix sign takes only its primary and any '%': -A1^2 reads
// as (-A1)^2.
constexpr std::uint32_t kPrefixPower = 90;
// "ZZZ": an A1 reference has at most three column letters; a longer run is a name, not a cell.
constexpr std::uint64_t kMaxA1Column = 26 * 26 * 26 + 26 * 26 + 26;

// The index in this list is what an Error node stores as its tag, and kErrorNames below is indexed
// the same way.
constexpr std::array<std::string_view, 10> kErrorLiterals = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",  "#NAME?",
                                                             "#NUM!",  "#N/A",    "#SPILL!", "#CALC!", "#GETTING_DATA"};

enum class ScanInt { Ok, NoDigits, Overflow };

// Digits at i as an unsigned 32-bit value; i moves past every digit even on overflow.
ScanInt scan_u32(std::string_view s, std::size_t& i, std::uint32_t& out) {
  const std::size_t start = i;
  std::uint64_t v = 0;
  bool overflow = false;
  while (i < s.size() && is_digit(s[i])) {
    if (!overflow) {
      v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
      // v is tested after each digit and stops growing at the first overflow, so it never exceeds
      // ten times the 32-bit maximum plus nine and cannot wrap.
      overflow = v > std::numeric_limits<std::uint32_t>::max();
    }
    ++i;
  }
  // out is written only on Ok; on NoDigits i has not moved.
  if (i == start) return ScanInt::NoDigits;
  if (overflow) return ScanInt::Overflow;
  out = static_cast<std::uint32_t>(v);
  return ScanInt::Ok;
}

enum class A1Match { Match, NoMatch, Error };

// The parser builds into buffers reused across parses on one thread and copies the finished
// tree out at exact size: a cached tree holds no slack, and a parse allocates once per buffer.
struct ParseBuffers {
  std::vector<ExprNode> nodes;
  std::vector<CellReference> cells;
  std::vector<NodeId> lists;
  std::string text;
  std::vector<NodeId> scratch;  // child lists under construction
};
// One set of buffers per thread; each Parser clears them on construction, so a parse starts empty
// but keeps the capacity of earlier parses.
thread_local ParseBuffers t_parse;

class Parser {
 public:
  Parser(std::string_view s, ParseBuffers& b)
      : s_(s), nodes_(b.nodes), cells_(b.cells), lists_(b.lists), text_(b.text), scratch_(b.scratch) {
    nodes_.clear();
    cells_.clear();
    lists_.clear();
    text_.clear();
    scratch_.clear();
  }

  const FormulaParseError& error() const { return error_; }
  std::size_t position() const { return pos_; }
  bool at_end() const { return pos_ >= s_.size(); }
  void skip_ws() {
    while (pos_ < s_.size() && is_xml_space(s_[pos_])) ++pos_;
  }
  // Records the message and position and returns kFail for the caller to pass up; a later call
  // overwrites an earlier one, and parse_formula reports whatever is held when kFail reaches the
  // top.
  NodeId fail(const char* message, std::size_t at) {
    error_.message = message;
    error_.position = at;
    return kFail;
  }

  NodeId parse_expr(std::uint32_t min_power);

 private:
  // Past the end both peeks give '\0', which the parser treats like any character it has no case
  // for.
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  char peek_at(std::size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
  // The span from start to the current end of text_, as offset and length into the tree's text
  // section.
  TextSpan span_from(std::size_t start) const {
    return {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(text_.size() - start)};
  }
  // A node's id is its index; every node is added after the nodes it points to, so a child's id is
  // always lower than its parent's.
  NodeId add(const ExprNode& n) {
    nodes_.push_back(n);
    return static_cast<NodeId>(nodes_.size() - 1);
  }
  NodeId add_text_node(ExprKind kind, TextSpan text) {
    ExprNode n;
    n.kind = kind;
    n.text = text;
    return add(n);
  }
  NodeId add_cell(const CellReference& c) {
    push_cell(c);
    ExprNode n;
    n.kind = ExprKind::CellRef;
    // a is the index of the reference in the cell section, not a node id.
    n.a = static_cast<std::uint32_t>(cells_.size() - 1);
    return add(n);
  }
  void push_cell(const CellReference& c) { cells_.push_back(c); }
  // Moves scratch_[mark...] into the child lists; gives the list offset.
  std::uint32_t take_list(std::size_t mark) {
    const auto offset = static_cast<std::uint32_t>(lists_.size());
    lists_.insert(lists_.end(), scratch_.begin() + static_cast<std::ptrdiff_t>(mark), scratch_.end());
    scratch_.resize(mark);
    return offset;
  }
  // Starts a text "{sheet}!" + ..., sharing the sheet's bytes when they are the last ones written.
  std::size_t begin_prefixed(const std::optional<TextSpan>& sheet) {
    if (!sheet) return text_.size();
    if (sheet->offset + sheet->length == text_.size()) {
      text_.push_back('!');
      return sheet->offset;
    }
    // Otherwise the sheet is copied to the end so the node's text stays contiguous.
    const std::size_t start = text_.size();
    text_.append(text_, sheet->offset, sheet->length);
    text_.push_back('!');
    return start;
  }

  NodeId parse_primary();
  NodeId parse_string();
  NodeId parse_error_literal();
  NodeId parse_array();
  NodeId parse_number();
  bool looks_like_row_range() const;
  NodeId parse_row_range(const std::optional<TextSpan>& sheet);
  NodeId parse_reference();
  NodeId parse_reference_body(const std::optional<TextSpan>& sheet);
  NodeId try_parse_r1c1(const std::optional<TextSpan>& sheet);
  bool parse_r1c1_part(RefKind& out);
  A1Match try_parse_a1_cell(const std::optional<TextSpan>& sheet, CellReference& out);
  bool parse_identifier(std::string_view& out);
  NodeId parse_call(const std::optional<TextSpan>& sheet, std::string_view name);
  NodeId parse_structured(const std::optional<TextSpan>& sheet, std::string_view name);
  bool parse_unsigned_int(std::uint32_t& out);
  bool parse_signed_int(std::int32_t& out);

  std::string_view s_;
  std::size_t pos_ = 0;
  // Count of active parse_expr calls, limited by formula::kMaxNestingDepth.
  std::uint32_t depth_ = 0;
  // These refer to the thread's ParseBuffers; the Parser owns none of its storage.
  std::vector<ExprNode>& nodes_;
  std::vector<CellReference>& cells_;
  std::vector<NodeId>& lists_;
  std::string& text_;
  std::vector<NodeId>& scratch_;
  FormulaParseError error_;
};

// A prefix sign or a primary forms the left side, then postfix '%' and every binary operator whose
// left power reaches min_power extend it. depth_ counts active calls, so each parenthesis, sign
// and right operand nests one deeper, while a left-associative chain like 1+2+3+... returns to the
// same depth after each operand.
NodeId Parser::parse_expr(std::uint32_t min_power) {
  skip_ws();
  // On failure depth_ is not unwound; the parse is abandoned and the next Parser starts again at
  // zero.
  if (++depth_ > formula::kMaxNestingDepth) return fail("nesting too deep", pos_);
  NodeId left;
  const char first = peek();
  // A leading sign is a prefix operator, so number literals are always read unsigned: -5 is
  // Minus(Number 5).
  if (first == '+' || first == '-') {
    ++pos_;
    const NodeId operand = parse_expr(kPrefixPower);
    if (operand == kFail) return kFail;
    ExprNode n;
    n.kind = ExprKind::UnaryOp;
    n.tag = static_cast<std::uint8_t>(first == '+' ? FormulaUnaryOp::Plus : FormulaUnaryOp::Minus);
    n.a = operand;
    left = add(n);
  } else {
    left = parse_primary();
    if (left == kFail) return kFail;
  }
  for (;;) {
    skip_ws();
    const char c = peek();
    // '%' applies to whatever left holds at this level regardless of min_power: in -5% the prefix
    // call reads 5 and wraps it in Percent, giving Minus(Percent(5)).
    if (c == '%') {
      ++pos_;
      ExprNode n;
      n.kind = ExprKind::UnaryOp;
      n.tag = static_cast<std::uint8_t>(FormulaUnaryOp::Percent);
      n.a = left;
      left = add(n);
      continue;
    }
    FormulaBinaryOp op;
    std::size_t len = 1;
    switch (c) {
      case '+': op = FormulaBinaryOp::Add; break;
      case '-': op = FormulaBinaryOp::Sub; break;
      case '*': op = FormulaBinaryOp::Mul; break;
      case '/': op = FormulaBinaryOp::Div; break;
      case '^': op = FormulaBinaryOp::Pow; break;
      case '&': op = FormulaBinaryOp::Concat; break;
      case '=': op = FormulaBinaryOp::Eq; break;
      case '<':
        // Two-character operators are found by looking one character ahead; len is consumed only
        // once the operator is accepted.
        if (peek_at(pos_ + 1) == '>') {
          op = FormulaBinaryOp::Ne;
          len = 2;
        } else if (peek_at(pos_ + 1) == '=') {
          op = FormulaBinaryOp::Le;
          len = 2;
        } else {
          op = FormulaBinaryOp::Lt;
        }
        break;
      case '>':
        if (peek_at(pos_ + 1) == '=') {
          op = FormulaBinaryOp::Ge;
          len = 2;
        } else {
          op = FormulaBinaryOp::Gt;
        }
        break;
      // Any other character, including ',', ')', ';', '}' and the '\0' of the end, ends this
      // expression; the caller decides whether it may stand there.
      default: --depth_; return left;
    }
    const BindingPower bp = binding_power(op);
    // Too weak for this level: the operator is left unread for an outer call to take.
    if (bp.left < min_power) break;
    pos_ += len;
    const NodeId right = parse_expr(bp.right);
    if (right == kFail) return kFail;
    ExprNode n;
    n.kind = ExprKind::BinaryOp;
    n.tag = static_cast<std::uint8_t>(op);
    n.a = left;
    n.b = right;
    left = add(n);
  }
  --depth_;
  return left;
}

// Chooses a reading from the first character. Parentheses leave no node of their own, so (1+2) and
// 1+2 give the same tree. A leading digit starts a row range such as 2:5 only when the look-ahead
// sees a colon and another digit; otherwise it is a number.
NodeId Parser::parse_primary() {
  skip_ws();
  if (at_end()) return fail("unexpected token", pos_);
  const char c = s_[pos_];
  switch (c) {
    case '"': return parse_string();
    case '#': return parse_error_literal();
    case '(': {
      ++pos_;
      const NodeId inner = parse_expr(0);
      if (inner == kFail) return kFail;
      skip_ws();
      if (peek() != ')') return fail("expected ')'", pos_);
      ++pos_;
      return inner;
    }
    case '{': return parse_array();
    case '$':
    case '\'':
    case '[':
    // A dollar, quote, bracket or underscore can only begin a reference, a sheet prefix or a name.
    case '_': return parse_reference();
    default: break;
  }
  if (is_digit(c)) return looks_like_row_range() ? parse_row_range(std::nullopt) : parse_number();
  if (is_alpha(c)) return parse_reference();
  return fail("unexpected token", pos_);
}

// A doubled quote inside the literal stands for one quote: "a""b" stores a"b. Pieces between
// quotes are copied into text_, and an unterminated literal fails at the end of the input.
NodeId Parser::parse_string() {
  ++pos_;
  const std::size_t start = text_.size();
  for (;;) {
    const std::size_t q = s_.find('"', pos_);
    if (q == std::string_view::npos) return fail("unterminated string literal", s_.size());
    text_.append(s_.substr(pos_, q - pos_));
    if (peek_at(q + 1) == '"') {
      text_.push_back('"');
      pos_ = q + 2;
      continue;
    }
    pos_ = q + 1;
    break;
  }
  return add_text_node(ExprKind::Text, span_from(start));
}

// Reads a run of letters, digits and ! / ? _ after '#'. A known literal, matched
// case-insensitively, gets its index as tag and no text; anything else is Unknown and keeps the
// run's text, so #FOO! survives in the tree.
NodeId Parser::parse_error_literal() {
  const std::size_t start = pos_++;
  while (pos_ < s_.size()) {
    const char c = s_[pos_];
    if (!(is_alpha(c) || is_digit(c) || c == '!' || c == '/' || c == '?' || c == '_')) break;
    // A '/' after a whole error literal divides it (#REF!/B2, as a deleted reference leaves it).
    if (c == '/' && std::any_of(kErrorLiterals.begin(), kErrorLiterals.end(), [&](std::string_view e) {
          return ascii::iequals(s_.substr(start, pos_ - start), e);
        }))
      break;
    ++pos_;
  }
  const std::string_view run = s_.substr(start, pos_ - start);
  ExprNode n;
  n.kind = ExprKind::Error;
  n.tag = static_cast<std::uint8_t>(ExcelError::Unknown);
  for (std::size_t i = 0; i < kErrorLiterals.size(); ++i) {
    if (ascii::iequals(run, kErrorLiterals[i])) {
      n.tag = static_cast<std::uint8_t>(i);
      return add(n);
    }
  }
  const std::size_t text_start = text_.size();
  text_.append(run);
  n.text = span_from(text_start);
  return add(n);
}

// Scratch layout per row: an element count followed by the element ids, so {1,2;3} leaves [2, id
// of 1, id of 2, 1, id of 3] with 2 rows; write_debug and eq walk the list in this shape.
NodeId Parser::parse_array() {
  ++pos_;
  const std::size_t mark = scratch_.size();
  std::uint32_t rows = 0;
  std::size_t row_head = scratch_.size();
  scratch_.push_back(0);  // element count of the current row
  for (;;) {
    skip_ws();
    if (peek() == '}') {
      ++pos_;
      break;
    }
    const NodeId element = parse_expr(0);
    if (element == kFail) return kFail;
    scratch_.push_back(element);
    // row_head is an index, not a pointer, so it stays valid while push_back grows scratch_.
    ++scratch_[row_head];
    skip_ws();
    const char c = peek();
    if (c == ',') {
      ++pos_;
    } else if (c == ';') {
      // A ';' closes the row and starts the count of the next one.
      ++pos_;
      ++rows;
      row_head = scratch_.size();
      scratch_.push_back(0);
    } else if (c == '}') {
      ++pos_;
      break;
    } else {
      return fail("expected ',', ';', or '}'", pos_);
    }
  }
  // A "}" right after "{", "," or ";" closes no empty row.
  if (scratch_[row_head] == 0) {
    // Only the last row can be empty, since an element is required after ',' or ';' unless '}'
    // follows at once: {} gives zero rows and an empty list, {1;} gives one row.
    scratch_.pop_back();
  } else {
    ++rows;
  }
  ExprNode n;
  n.kind = ExprKind::Array;
  n.list = take_list(mark);
  n.count = rows;
  return add(n);
}

// Out-of-range decimal conversions: infinity for an overflow, zero for an underflow. The decimal
// exponent of the leading non-zero digit tells which.
double out_of_range_value(std::string_view run) {
  std::int64_t int_digits = 0;
  std::size_t i = 0;
  while (i < run.size() && is_digit(run[i])) {
    ++i;
    ++int_digits;
  }
  std::int64_t lead = 0;  // decimal exponent of the first non-zero digit, relative to the point
  bool found = false;
  for (std::size_t k = 0, pos = 0; k < run.size() && !found; ++k) {
    if (run[k] == '.') continue;
    if (!is_digit(run[k])) break;
    if (run[k] != '0') {
      // For "0.0001e-400" int_digits is 1 and the first non-zero digit is the fifth, so lead is
      // 1-1-4 = -4 and -4-400 gives zero; "12e400" has lead 1 and gives infinity.
      lead = int_digits - 1 - static_cast<std::int64_t>(pos);
      found = true;
    }
    ++pos;
  }
  std::int64_t exp = 0;
  const std::size_t e = run.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::size_t k = e + 1;
    bool negative = false;
    if (k < run.size() && (run[k] == '+' || run[k] == '-')) negative = run[k++] == '-';
    // The exponent is capped at a billion while accumulating, so a long run of exponent digits
    // cannot overflow.
    for (; k < run.size(); ++k) exp = std::min<std::int64_t>(exp * 10 + (run[k] - '0'), 1'000'000'000);
    if (negative) exp = -exp;
  }
  return found && lead + exp > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// Accepts digits, an optional fraction and an optional signed exponent; an 'e' with no exponent
// digits, as in 1e+, fails at the end of the run.
NodeId Parser::parse_number() {
  const std::size_t start = pos_;
  while (is_digit(peek())) ++pos_;
  if (peek() == '.') {
    ++pos_;
    while (is_digit(peek())) ++pos_;
  }
  bool exponent_ok = true;
  if (peek() == 'e' || peek() == 'E') {
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    const std::size_t digits = pos_;
    while (is_digit(peek())) ++pos_;
    exponent_ok = pos_ > digits;
  }
  if (!exponent_ok) return fail("invalid number", pos_);
  const std::string_view run = s_.substr(start, pos_ - start);
  double value = 0.0;
  if (run.size() <= 15 && std::all_of(run.begin(), run.end(), is_digit)) {
    // Integers below 10^15 convert exactly; most literals are such.
    std::uint64_t v = 0;
    for (const char c : run) v = v * 10 + static_cast<std::uint64_t>(c - '0');
    value = static_cast<double>(v);
  } else if (const auto r = std::from_chars(run.data(), run.data() + run.size(), value);
             r.ec == std::errc::result_out_of_range) {
    // 1e999 becomes infinity and 1e-999 zero instead of failing the formula.
    value = out_of_range_value(run);
  } else if (r.ec != std::errc() || r.ptr != run.data() + run.size()) {
    // Any other conversion error, or characters of the run that from_chars left unused, fail the
    // parse.
    return fail("invalid number", pos_);
  }
  ExprNode n;
  n.kind = ExprKind::Number;
  n.number = value;
  return add(n);
}

// Looks ahead without moving pos_: digits, spaces or tabs, ':', spaces or tabs, then a digit, as
// in "3 : 7".
bool Parser::looks_like_row_range() const {
  std::size_t i = pos_;
  if (!is_digit(peek_at(i))) return false;
  while (is_digit(peek_at(i))) ++i;
  while (peek_at(i) == ' ' || peek_at(i) == '\t') ++i;
  if (peek_at(i) != ':') return false;
  ++i;
  while (peek_at(i) == ' ' || peek_at(i) == '\t') ++i;
  return is_digit(peek_at(i));
}

bool Parser::parse_unsigned_int(std::uint32_t& out) {
  const ScanInt r = scan_u32(s_, pos_, out);
  if (r == ScanInt::Ok) return true;
  fail("invalid number", pos_);
  return false;
}

// Fails without recording an error: its only caller is the R1C1 reader, whose failures are
// dropped. The loop stops once the magnitude passes 2^31 so v cannot overflow; 2^31 itself is let
// through for -2147483648 and rejected at the end when positive.
bool Parser::parse_signed_int(std::int32_t& out) {
  skip_ws();
  bool negative = false;
  if (peek() == '+' || peek() == '-') negative = s_[pos_++] == '-';
  const std::size_t start = pos_;
  std::int64_t v = 0;
  while (is_digit(peek())) {
    v = v * 10 + (s_[pos_++] - '0');
    if (v > std::int64_t{1} << 31) return false;
  }
  if (pos_ == start) return false;
  if (negative) v = -v;
  if (v > std::numeric_limits<std::int32_t>::max()) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

// Row ranges become a name with their numbers rewritten in decimal, so "Sheet1!01 : 3" gives the
// text Sheet1!1:3; no cell references are made for them.
NodeId Parser::parse_row_range(const std::optional<TextSpan>& sheet) {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  if (!parse_unsigned_int(first)) return kFail;
  skip_ws();
  ++pos_;  // ":", guaranteed by the look-ahead
  skip_ws();
  if (!parse_unsigned_int(last)) return kFail;
  const std::size_t start = begin_prefixed(sheet);
  // Twelve bytes hold any 32-bit value's ten digits.
  char buf[12];
  auto r = std::to_chars(buf, buf + sizeof buf, first);
  text_.append(buf, r.ptr);
  text_.push_back(':');
  r = std::to_chars(buf, buf + sizeof buf, last);
  text_.append(buf, r.ptr);
  return add_text_node(ExprKind::NamedRef, span_from(start));
}

// Records an error when no identifier starts here; otherwise takes the longest run of identifier
// characters.
bool Parser::parse_identifier(std::string_view& out) {
  skip_ws();
  if (!is_ident_start(peek())) {
    fail("expected identifier", pos_);
    return false;
  }
  const std::size_t start = pos_++;
  while (is_ident_char(peek())) ++pos_;
  out = s_.substr(start, pos_ - start);
  return true;
}

// Reads an optional sheet prefix, then what follows it. A quoted name followed by '!' is stored
// unquoted with doubled quotes collapsed, so 'It''s'!A1 gives the sheet text It's; a quoted run
// without '!' leaves pos_ where it was. A bracketed prefix takes everything up to the first later
// '!', brackets included.
NodeId Parser::parse_reference() {
  skip_ws();
  std::optional<TextSpan> sheet;
  const char c = peek();
  if (c == '\'') {
    std::size_t i = pos_ + 1;
    std::size_t close;
    for (;;) {
      const std::size_t q = s_.find('\'', i);
      if (q == std::string_view::npos) return fail("unterminated sheet name", s_.size());
      if (peek_at(q + 1) == '\'') {
        i = q + 2;
        continue;
      }
      close = q;
      break;
    }
    if (peek_at(close + 1) == '!') {
      const std::size_t start = text_.size();
      for (std::size_t k = pos_ + 1; k < close; ++k) {
        text_.push_back(s_[k]);
        if (s_[k] == '\'') ++k;  // a doubled quote stands for one
      }
      sheet = span_from(start);
      pos_ = close + 2;
    }
  } else if (c == '[') {
    const std::size_t bang = s_.find('!', pos_ + 1);
    if (bang != std::string_view::npos) {
      const std::size_t start = text_.size();
      text_.append(s_.substr(pos_, bang - pos_));
      sheet = span_from(start);
      pos_ = bang + 1;
    }
  } else if (is_ident_start(c)) {
    const std::size_t save = pos_;
    std::string_view ident;
    // Cannot fail: the first character was checked as an identifier start.
    parse_identifier(ident);
    skip_ws();
    if (peek() == '!') {
      const std::size_t start = text_.size();
      text_.append(ident);
      sheet = span_from(start);
      ++pos_;
    } else {
      // No '!' follows, so the identifier is read again by parse_reference_body as a cell, call or
      // name.
      pos_ = save;
    }
  }
  return parse_reference_body(sheet);
}

// Tries the readings in a fixed order: row range, R1C1 cell, A1 cell or range, then an identifier
// as boolean, call, structured reference or name. A range is made only when both sides of ':' read
// as A1 cells, and the second corner is read without a sheet.
NodeId Parser::parse_reference_body(const std::optional<TextSpan>& sheet) {
  skip_ws();
  const char c = peek();
  if (is_digit(c) && looks_like_row_range()) return parse_row_range(sheet);
  if (c == 'R' || c == 'r') {
    const NodeId r1c1 = try_parse_r1c1(sheet);
    if (r1c1 != kNoMatch) return r1c1;
  }
  if (c == '$' || is_alpha(c)) {
    CellReference first;
    const A1Match m = try_parse_a1_cell(sheet, first);
    if (m == A1Match::Error) return kFail;
    if (m == A1Match::Match) {
      skip_ws();
      if (peek() != ':') return add_cell(first);
      ++pos_;
      CellReference second;
      const A1Match m2 = try_parse_a1_cell(std::nullopt, second);
      if (m2 == A1Match::Error) return kFail;
      if (m2 == A1Match::NoMatch) return add_cell(first);
      push_cell(first);
      push_cell(second);
      ExprNode n;
      n.kind = ExprKind::RangeRef;
      n.a = static_cast<std::uint32_t>(cells_.size() - 2);
      n.b = static_cast<std::uint32_t>(cells_.size() - 1);
      // tag records whether a sheet was given; the first corner carries it as well, the second
      // does not.
      n.tag = sheet.has_value();
      if (sheet) n.text = *sheet;
      return add(n);
    }
  }
  std::string_view ident;
  if (!parse_identifier(ident)) return kFail;
  skip_ws();
  const char next = peek();
  // TRUE and FALSE in any case are booleans only without a sheet and when no '(' or '[' follows,
  // so TRUE() stays a function call.
  if (!sheet && next != '(' && next != '[' && (ascii::iequals(ident, "true") || ascii::iequals(ident, "false"))) {
    ExprNode n;
    n.kind = ExprKind::Boolean;
    n.tag = ascii::to_upper(ident[0]) == 'T';
    return add(n);
  }
  if (next == '(') return parse_call(sheet, ident);
  if (next == '[') return parse_structured(sheet, ident);
  const std::size_t start = begin_prefixed(sheet);
  text_.append(ident);
  return add_text_node(ExprKind::NamedRef, span_from(start));
}

// "[n]" is an offset, bare digits are absolute, and nothing at all is relative with value zero:
// R[-1]C2 gives row Offset(-1) and column Absolute(2), RC gives Relative(0) twice.
bool Parser::parse_r1c1_part(RefKind& out) {
  const char c = peek();
  if (c == '[') {
    ++pos_;
    std::int32_t v = 0;
    if (!parse_signed_int(v) || peek() != ']') return false;
    ++pos_;
    out = {RefTag::Offset, v};
  } else if (is_digit(c)) {
    std::uint32_t v = 0;
    if (scan_u32(s_, pos_, v) != ScanInt::Ok) return false;
    out = {RefTag::Absolute, v};
  } else {
    out = {RefTag::Relative, 0};
  }
  return true;
}

// Failures inside an R1C1 attempt are never reported: the A1 and name readings get their turn.
NodeId Parser::try_parse_r1c1(const std::optional<TextSpan>& sheet) {
  const std::size_t save = pos_;
  ++pos_;
  CellReference ref;
  bool ok = parse_r1c1_part(ref.row);
  // An R not followed by a row part and then C is no R1C1 cell: ROUND( fails here at the 'O', and
  // pos_ is put back for the A1 and name readings.
  if (ok && (peek() == 'C' || peek() == 'c')) {
    ++pos_;
    ok = parse_r1c1_part(ref.col);
  } else {
    ok = false;
  }
  if (!ok) {
    pos_ = save;
    return kNoMatch;
  }
  if (sheet) {
    ref.has_sheet = true;
    ref.sheet = *sheet;
  }
  return add_cell(ref);
}

// Reads an optional '$', letters, an optional '$', digits and an optional '#' with a local index
// and moves pos_ only on a match, so NoMatch leaves the input for the next reading; a row number
// past 32 bits is an error, not a fallback.
A1Match Parser::try_parse_a1_cell(const std::optional<TextSpan>& sheet, CellReference& out) {
  skip_ws();
  std::size_t i = pos_;
  if (i >= s_.size()) return A1Match::NoMatch;
  CellReference ref;
  ref.col.tag = RefTag::Relative;
  ref.row.tag = RefTag::Relative;
  if (s_[i] == '$') {
    ref.col.tag = RefTag::Absolute;
    ++i;
  }
  // R, digits, then C or '[' has the shape of an R1C1 reference and is never taken as an A1 cell
  // in column R.
  if (peek_at(i) == 'R' || peek_at(i) == 'r') {
    std::size_t j = i + 1;
    while (is_digit(peek_at(j))) ++j;
    const char after = peek_at(j);
    if (after == 'C' || after == 'c' || after == '[') return A1Match::NoMatch;
  }
  const addressing::ColumnLetters letters = addressing::read_column_letters(s_.substr(i), kMaxA1Column);
  // More letters than ZZZ allows is no cell, so the run is read later as a name or call.
  if (letters.length == 0 || letters.too_large) return A1Match::NoMatch;
  i += letters.length;
  ref.col.value = static_cast<std::int64_t>(letters.number);
  if (peek_at(i) == '$') {
    ref.row.tag = RefTag::Absolute;
    ++i;
  }
  if (i >= s_.size()) return A1Match::NoMatch;
  std::uint32_t row = 0;
  const ScanInt r = scan_u32(s_, i, row);
  // Letters without digits, as in SUM(, are no cell.
  if (r == ScanInt::NoDigits) return A1Match::NoMatch;
  if (r == ScanInt::Overflow) {
    fail("invalid row", i);
    return A1Match::Error;
  }
  ref.row.value = row;
  // A trailing '#' marks a spill reference such as A1#.
  if (peek_at(i) == '#') {
    ref.spill = true;
    ++i;
  }
  if (sheet) {
    ref.has_sheet = true;
    ref.sheet = *sheet;
  }
  pos_ = i;
  out = ref;
  return A1Match::Match;
}

// The name keeps any sheet prefix in its text. ',' and ';' both separate arguments; an argument
// cannot be empty, but one separator right before ')' is dropped, so SUM(1,2,) has two arguments.
NodeId Parser::parse_call(const std::optional<TextSpan>& sheet, std::string_view name) {
  const std::size_t name_start = begin_prefixed(sheet);
  text_.append(name);
  const TextSpan name_span = span_from(name_start);
  ++pos_;  // "("
  const std::size_t mark = scratch_.size();
  skip_ws();
  if (peek() == ')') {
    ++pos_;
  } else {
    for (;;) {
      const NodeId arg = parse_expr(0);
      if (arg == kFail) return kFail;
      scratch_.push_back(arg);
      skip_ws();
      const char c = peek();
      if (c == ',' || c == ';') {
        ++pos_;
        skip_ws();
        if (peek() == ')') {  // a trailing separator adds no argument
          ++pos_;
          break;
        }
        continue;
      }
      if (c == ')') {
        ++pos_;
        break;
      }
      return fail("expected ',' or ')'", pos_);
    }
  }
  ExprNode n;
  n.kind = ExprKind::FunctionCall;
  n.text = name_span;
  // count is taken before take_list truncates scratch_ back to mark.
  n.count = static_cast<std::uint32_t>(scratch_.size() - mark);
  n.list = take_list(mark);
  return add(n);
}

// Copies the name and its bracket group verbatim, matching nested brackets by depth:
// Table1[[#Data],[Amount]] ends at the bracket that brings depth back to zero. Nothing inside is
// parsed.
NodeId Parser::parse_structured(const std::optional<TextSpan>& sheet, std::string_view name) {
  std::size_t depth = 0;
  std::size_t i = pos_;
  for (; i < s_.size(); ++i) {
    if (s_[i] == '[') {
      ++depth;
    } else if (s_[i] == ']' && --depth == 0) {
      break;
    }
  }
  if (i >= s_.size()) return fail("unterminated structured reference", s_.size());
  const std::size_t start = begin_prefixed(sheet);
  text_.append(name);
  text_.append(s_.substr(pos_, i + 1 - pos_));
  pos_ = i + 1;
  return add_text_node(ExprKind::NamedRef, span_from(start));
}

// ---- Debug text -------------------------------------------------------------------------------

constexpr std::array<std::string_view, 11> kKindNames = {"Number",  "Text",     "Boolean",  "Error",
                                                         "CellRef", "RangeRef", "NamedRef", "FunctionCall",
                                                         "UnaryOp", "BinaryOp", "Array"};
// Each of these tables is indexed by the tag a node stores, so its order has to follow the values
// written into that tag.
constexpr std::array<std::string_view, 3> kUnaryNames = {"Plus", "Minus", "Percent"};
constexpr std::array<std::string_view, 12> kBinaryNames = {"Add", "Sub", "Mul", "Div", "Pow", "Concat",
                                                           "Eq",  "Ne",  "Lt",  "Le",  "Gt",  "Ge"};
constexpr std::array<std::string_view, 10> kErrorNames = {"Null", "Div0", "Value", "Ref",  "Name",
                                                          "Num",  "NA",   "Spill", "Calc", "GettingData"};

// The code point starting at i, or a negative value for an ill-formed sequence; advances i.
UChar32 next_code_point(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data() + i);
  // The window is at most four bytes and never runs past the end of s; k ends as the number of
  // bytes U8_NEXT took.
  const std::int32_t window = static_cast<std::int32_t>(std::min<std::size_t>(4, s.size() - i));
  std::int32_t k = 0;
  UChar32 c;
  U8_NEXT(p, k, window, c);
  i += static_cast<std::size_t>(k);
  return c;
}

// Controls, format characters, separators other than the space, surrogates, private use,
// unassigned code points and grapheme extenders are written as \u{...}.
bool needs_escape(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED: return true;
    case U_SPACE_SEPARATOR: return c != ' ';
    // Other categories are written as they are unless they extend a grapheme, such as combining
    // marks.
    default: return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) != 0;
  }
}

// Stops early, giving false, once out holds limit bytes: a sort key needs only the bytes up to
// the first difference, and a text literal may be megabytes long.
bool append_quoted(std::string& out, std::string_view s, std::size_t limit) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // The limit is checked before each character, so out may end one escape past it; compare_debug
    // trims to the limit.
    if (out.size() >= limit) return false;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case 0: out += "\\0"; break;
        default:
          if (b < 0x20 || b == 0x7F) {
            text_encoding::append_hex_escape(out, b);
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    std::size_t next = i;
    const UChar32 c = next_code_point(s, next);
    if (c < 0) {
      // A byte of ill-formed UTF-8 gets a lone-surrogate escape of its own, so distinct texts
      // keep distinct keys.
      text_encoding::append_hex_escape(out, 0xDC00u + b);
      // Only the bad byte is consumed, so the bytes after it are examined afresh.
      ++i;
      continue;
    }
    if (needs_escape(c)) {
      text_encoding::append_hex_escape(out, static_cast<std::uint32_t>(c));
    } else {
      out.append(s.substr(i, next - i));
    }
    i = next;
  }
  out += '"';
  return true;
}

// Shortest round-trip digits; positional notation for 0 and magnitudes in [1e-4, 1e16), else
// scientific with a bare exponent ("1e16", "1.5e-7").
void append_number(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  // The sign is written for every value but NaN, so negative zero prints as -0.0 and negative
  // infinity as -inf.
  if (std::signbit(v)) out += '-';
  v = std::fabs(v);
  if (std::isinf(v)) {
    out += "inf";
    return;
  }
  if (v == 0.0) {
    out += "0.0";
    return;
  }
  char buf[40];
  // Without a precision, to_chars in scientific form gives the shortest digits that read back to
  // v, such as 1.2345e+03 for 1234.5.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  int exp = 0;
  // from_chars does not take a leading '+', so it is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp);
  char digits[24];
  std::size_t nd = 0;
  for (char c : mantissa) {
    if (c != '.') digits[nd++] = c;
  }
  // 1234.5 has digits 12345 and exponent 3, so four integer digits then .5; 100 gives 100.0,
  // padding with zeros and adding a 0 fraction; 0.00025 has exponent -4 and gives "0." with three
  // zeros then 25.
  if (v >= 1e-4 && v < 1e16) {
    if (exp >= 0) {
      const auto int_len = static_cast<std::size_t>(exp) + 1;
      for (std::size_t k = 0; k < int_len; ++k) out += k < nd ? digits[k] : '0';
      out += '.';
      if (nd > int_len) {
        out.append(digits + int_len, nd - int_len);
      } else {
        out += '0';
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits, nd);
    }
    return;
  }
  // Scientific form puts the point after the first digit and writes the exponent without '+' or
  // padding: 1.5e-7, 1e16.
  out += digits[0];
  if (nd > 1) {
    out += '.';
    out.append(digits + 1, nd - 1);
  }
  out += 'e';
  char eb[8];
  const auto er = std::to_chars(eb, eb + sizeof eb, exp);
  out.append(eb, er.ptr);
}

void append_int(std::string& out, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_ref_kind(std::string& out, const RefKind& k) {
  switch (k.tag) {
    case RefTag::Absolute: out += "Absolute("; break;
    case RefTag::Relative: out += "Relative("; break;
    case RefTag::Offset: out += "Offset("; break;
  }
  append_int(out, k.value);
  out += ')';
}

bool append_optional_text(std::string& out, bool present, std::string_view text, std::size_t limit) {
  if (!present) {
    out += "None";
    return true;
  }
  out += "Some(";
  const bool complete = append_quoted(out, text, limit);
  out += ')';
  return complete;
}

bool append_cell(std::string& out, const FormulaExpr& e, const CellReference& c, std::size_t limit) {
  out += "CellReference { sheet: ";
  const bool complete = append_optional_text(out, c.has_sheet, e.text(c.sheet), limit);
  out += ", row: ";
  append_ref_kind(out, c.row);
  out += ", col: ";
  append_ref_kind(out, c.col);
  out += c.spill ? ", spill: true }" : ", spill: false }";
  return complete;
}

// One node being written; step counts what of it is done: arguments written for a call, which
// child is being written for an operator, rows begun plus one for an array.
struct DebugFrame {
  NodeId id;
  std::uint32_t step;
  std::uint32_t cursor;     // Array: next position in the child lists
  std::uint32_t remaining;  // Array: elements left in the current row
  bool in_row = false;
  bool first = false;
};
// Reused per thread; write_debug clears it on entry.
thread_local std::vector<DebugFrame> t_debug_stack;

// Writes the debug text of the subtree at root, stopping once out holds at least limit bytes.
// Gives true when the text was written completely. Runs on an explicit stack: a long chain of
// left-associative operators makes a tree far deeper than the parser's nesting.
bool write_debug(const FormulaExpr& e, NodeId root, std::string& out, std::size_t limit) {
  auto& stack = t_debug_stack;
  stack.clear();
  stack.push_back({root, 0, 0, 0});
  const NodeId* lists = FormulaAccess::lists(e);
  bool complete = true;  // false once a text was cut short
  while (!stack.empty()) {
    // Checked once per step, so a step's own text can run past limit; compare_debug cuts the text
    // back to limit.
    if (out.size() >= limit) return false;
    // Every write to f below is made before push_back, since push_back may reallocate the stack
    // and leave f dangling.
    DebugFrame& f = stack.back();
    const ExprNode& n = e.node(f.id);
    switch (n.kind) {
      case ExprKind::Number:
        out += "Number(";
        append_number(out, n.number);
        out += ')';
        stack.pop_back();
        break;
      case ExprKind::Text:
      case ExprKind::NamedRef:
        // Text and NamedRef share one layout: the kind name, then the quoted text.
        out += kKindNames[static_cast<std::size_t>(n.kind)];
        out += '(';
        complete &= append_quoted(out, e.text(n.text), limit);
        out += ')';
        stack.pop_back();
        break;
      case ExprKind::Boolean:
        out += n.tag ? "Boolean(true)" : "Boolean(false)";
        stack.pop_back();
        break;
      case ExprKind::Error:
        out += "Error(";
        // Unknown errors show their stored text; known ones show the name picked by their tag.
        if (n.tag == static_cast<std::uint8_t>(ExcelError::Unknown)) {
          out += "Unknown(";
          complete &= append_quoted(out, e.text(n.text), limit);
          out += ')';
        } else {
          out += kErrorNames[n.tag];
        }
        out += ')';
        stack.pop_back();
        break;
      case ExprKind::CellRef:
        out += "CellRef(";
        complete &= append_cell(out, e, e.cell(n.a), limit);
        out += ')';
        stack.pop_back();
        break;
      case ExprKind::RangeRef:
        out += "RangeRef(RangeReference { sheet: ";
        complete &= append_optional_text(out, n.tag != 0, e.text(n.text), limit);
        out += ", start: ";
        complete &= append_cell(out, e, e.cell(n.a), limit);
        out += ", end: ";
        complete &= append_cell(out, e, e.cell(n.b), limit);
        out += " })";
        stack.pop_back();
        break;
      case ExprKind::FunctionCall: {
        // A call is visited once per argument and once more: step 0 writes the head, each visit
        // writes a separator and pushes one argument, and the visit where step equals count closes
        // the list, so a call without arguments prints args: [].
        if (f.step == 0) {
          out += "FunctionCall { name: ";
          complete &= append_quoted(out, e.text(n.text), limit);
          out += ", args: [";
        }
        if (f.step == n.count) {
          out += "] }";
          stack.pop_back();
          break;
        }
        if (f.step > 0) out += ", ";
        const NodeId child = lists[n.list + f.step];
        // Incremented before push_back, which may move the frame.
        ++f.step;
        stack.push_back({child, 0, 0, 0});
        break;
      }
      case ExprKind::UnaryOp: {
        if (f.step == 0) {
          out += "UnaryOp { op: ";
          out += kUnaryNames[n.tag];
          out += ", operand: ";
          f.step = 1;
          stack.push_back({n.a, 0, 0, 0});
        } else {
          out += " }";
          stack.pop_back();
        }
        break;
      }
      case ExprKind::BinaryOp: {
        if (f.step == 0) {
          out += "BinaryOp { op: ";
          out += kBinaryNames[n.tag];
          out += ", left: ";
          f.step = 1;
          stack.push_back({n.a, 0, 0, 0});
        } else if (f.step == 1) {
          out += ", right: ";
          f.step = 2;
          stack.push_back({n.b, 0, 0, 0});
        } else {
          out += " }";
          stack.pop_back();
        }
        break;
      }
      case ExprKind::Array: {
        // step: 0 before the opening bracket, then 1 + the number of rows begun.
        if (f.step == 0) {
          out += "Array([";
          f.cursor = n.list;
          f.step = 1;
        }
        // Between rows: either every row has been written and the array closes, or the next row's
        // element count is read from the list and the row opens.
        if (!f.in_row) {
          const std::uint32_t rows_begun = f.step - 1;
          if (rows_begun == n.count) {
            out += "])";
            stack.pop_back();
            break;
          }
          if (rows_begun > 0) out += ", ";
          out += '[';
          f.remaining = lists[f.cursor++];
          f.in_row = true;
          f.first = true;
          ++f.step;
          break;
        }
        // A row closes once its count runs out; the next visit starts the following row.
        if (f.remaining == 0) {
          out += ']';
          f.in_row = false;
          break;
        }
        if (!f.first) out += ", ";
        f.first = false;
        const NodeId child = lists[f.cursor++];
        --f.remaining;
        stack.push_back({child, 0, 0, 0});
        break;
      }
    }
  }
  // false when any quoted text was cut at the limit, even if every frame was finished.
  return complete;
}

// Per-thread scratch for the two texts being compared, keeping their capacity across comparisons.
thread_local std::string t_key_a;
thread_local std::string t_key_b;

// Compares the debug texts of two subtrees byte by byte without writing either in full: both
// are written up to a growing limit until they differ or one ends.
int compare_debug(const FormulaExpr& ea, NodeId a, const FormulaExpr& eb, NodeId b) {
  // No variant name is a prefix of another, so nodes of different kinds are ordered by name.
  const ExprKind ka = ea.node(a).kind;
  const ExprKind kb = eb.node(b).kind;
  // A NamedRef sorts before a Text node because "NamedRef" < "Text", the same answer their full
  // texts would give.
  if (ka != kb) return kKindNames[static_cast<std::size_t>(ka)] < kKindNames[static_cast<std::size_t>(kb)] ? -1 : 1;
  std::string& ta = t_key_a;
  std::string& tb = t_key_b;
  // Limits run 96, 384, 1536 and so on: most subtrees differ or end within the first bytes, so
  // long texts are seldom written in full.
  for (std::size_t limit = 96;; limit *= 4) {
    ta.clear();
    tb.clear();
    const bool a_done = write_debug(ea, a, ta, limit);
    const bool b_done = write_debug(eb, b, tb, limit);
    // An unfinished text is exact only up to the limit; what follows a cut-short literal is not.
    if (!a_done) ta.resize(std::min(ta.size(), limit));
    if (!b_done) tb.resize(std::min(tb.size(), limit));
    const std::size_t common = std::min(ta.size(), tb.size());
    const int c = std::memcmp(ta.data(), tb.data(), common);
    if (c != 0) return c < 0 ? -1 : 1;
    // Both finished and equal over the shorter length: the shorter text sorts first.
    if (a_done && b_done) return ta.size() < tb.size() ? -1 : (ta.size() > tb.size() ? 1 : 0);
    // A finished text no longer than the other's is a prefix of the other's full text and sorts
    // first; otherwise the limit grows and both are written again.
    if (a_done && ta.size() <= tb.size()) return -1;
    if (b_done && tb.size() <= ta.size()) return 1;
  }
}

// Sheet names compare byte for byte, so case matters here; canonicalize_formula upper-cases them
// before trees are compared.
bool cells_equal(const FormulaExpr& ea, const CellReference& a, const FormulaExpr& eb, const CellReference& b) {
  if (a.has_sheet != b.has_sheet || a.spill != b.spill || !(a.row == b.row) || !(a.col == b.col)) return false;
  return !a.has_sheet || ea.text(a.sheet) == eb.text(b.sheet);
}

thread_local std::vector<std::pair<NodeId, NodeId>> t_eq_stack;

// Matches upper-case names only, so canonicalize_formula upper-cases the call's name before
// asking.
bool is_order_free_function(std::string_view name) {
  return name == "SUM" || name == "MIN" || name == "MAX" || name == "AND" || name == "OR" || name == "PRODUCT";
}

// Ordering key of a range corner: row value, column value, row kind, column kind.
bool corner_less(const CellReference& a, const CellReference& b) {
  if (a.row.value != b.row.value) return a.row.value < b.row.value;
  if (a.col.value != b.col.value) return a.col.value < b.col.value;
  if (a.row.tag != b.row.tag) return a.row.tag < b.row.tag;
  return a.col.tag < b.col.tag;
}

// Keeps shifted values in [0, 2^32-1]: row 3 shifted by -5 becomes 0.
std::int64_t clamp_u32(std::int64_t v) {
  return std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max());
}

}  // namespace

// ---- FormulaExpr ------------------------------------------------------------------------------

bool FormulaExpr::eq(const FormulaExpr& a, const FormulaExpr& b) {
  // Structural equality without recursion: node pairs are pushed and compared until one differs.
  // Children are paired in stored order, so trees that differ only in argument order compare equal
  // only after canonicalize_formula has sorted both.
  if (a.node_count_ == 0 || b.node_count_ == 0) return a.node_count_ == 0 && b.node_count_ == 0;
  auto& stack = t_eq_stack;
  stack.clear();
  stack.emplace_back(a.root_, b.root_);
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    const ExprNode& p = a.node(x);
    const ExprNode& q = b.node(y);
    if (p.kind != q.kind) return false;
    switch (p.kind) {
      case ExprKind::Number:
        // Compared with ==, so -0.0 equals 0.0.
        if (!(p.number == q.number)) return false;
        break;
      case ExprKind::Text:
      case ExprKind::NamedRef:
        if (a.text(p.text) != b.text(q.text)) return false;
        break;
      case ExprKind::Boolean:
        if (p.tag != q.tag) return false;
        break;
      case ExprKind::Error:
        if (p.tag != q.tag) return false;
        // Known errors are equal by tag alone; Unknown ones also compare their text.
        if (p.tag == static_cast<std::uint8_t>(ExcelError::Unknown) && a.text(p.text) != b.text(q.text)) return false;
        break;
      case ExprKind::CellRef:
        if (!cells_equal(a, a.cell(p.a), b, b.cell(q.a))) return false;
        break;
      case ExprKind::RangeRef:
        // Ranges need the same sheet presence and text, then equal corners in the same order.
        if (p.tag != q.tag || (p.tag && a.text(p.text) != b.text(q.text))) return false;
        if (!cells_equal(a, a.cell(p.a), b, b.cell(q.a)) || !cells_equal(a, a.cell(p.b), b, b.cell(q.b))) {
          return false;
        }
        break;
      case ExprKind::FunctionCall:
        if (a.text(p.text) != b.text(q.text) || p.count != q.count) return false;
        for (std::uint32_t k = 0; k < p.count; ++k) stack.emplace_back(a.lists()[p.list + k], b.lists()[q.list + k]);
        break;
      case ExprKind::UnaryOp:
        if (p.tag != q.tag) return false;
        stack.emplace_back(p.a, q.a);
        break;
      case ExprKind::BinaryOp:
        if (p.tag != q.tag) return false;
        stack.emplace_back(p.a, q.a);
        stack.emplace_back(p.b, q.b);
        break;
      case ExprKind::Array: {
        if (p.count != q.count) return false;
        // Rows must agree in count and each row in length; i and j walk both lists in their
        // count-then-ids layout.
        std::uint32_t i = p.list;
        std::uint32_t j = q.list;
        for (std::uint32_t row = 0; row < p.count; ++row) {
          const std::uint32_t len = a.lists()[i++];
          if (len != b.lists()[j++]) return false;
          for (std::uint32_t k = 0; k < len; ++k) stack.emplace_back(a.lists()[i++], b.lists()[j++]);
        }
        break;
      }
    }
  }
  return true;
}

std::string FormulaExpr::debug_text() const {
  std::string out;
  // No limit is given, so the text is always complete; an empty tree gives an empty string.
  if (node_count_ != 0) write_debug(*this, root_, out, std::numeric_limits<std::size_t>::max());
  return out;
}

std::string FormulaParseError::display() const { return message + " at position " + std::to_string(position); }

namespace formula {

std::expected<FormulaExpr, FormulaParseError> parse_formula(std::string_view text) {
  // Surrounding white space and one leading '=' are dropped, so " =1+2 " parses as 1+2.
  std::string_view s = trim_white_space(text);
  if (!s.empty() && s.front() == '=') s.remove_prefix(1);
  // Offsets and spans are 32-bit; no worksheet part comes near this.
  if (s.size() >= std::numeric_limits<std::uint32_t>::max() / 2) {
    return std::unexpected(FormulaParseError{"formula too long", 0});
  }
  ParseBuffers& b = t_parse;
  // One huge formula must not keep its buffers pinned for the rest of the thread's life.
  struct ReleaseLarge {
    ParseBuffers& b;
    ~ReleaseLarge() {
      const std::size_t bytes = b.nodes.capacity() * sizeof(ExprNode) + b.cells.capacity() * sizeof(CellReference) +
                                (b.lists.capacity() + b.scratch.capacity()) * sizeof(NodeId) + b.text.capacity();
      // Runs on every return, after the result has already been copied out of the buffers; more
      // than 4 MiB of capacity is handed back by replacing the buffers with empty ones.
      if (bytes > (std::size_t{4} << 20)) b = ParseBuffers();
    }
  } release{b};
  Parser p(s, b);
  const NodeId root = p.parse_expr(0);
  // The error carries the message and position of the last fail.
  if (root == kFail) return std::unexpected(p.error());
  p.skip_ws();
  // Only white space may follow the expression; anything else is an error at its position.
  if (!p.at_end()) return std::unexpected(FormulaParseError{"trailing characters", p.position()});
  return FormulaAccess::assemble(b.nodes, b.cells, b.lists, b.text, root);
}

// Rewrites in place so that trees differing only in the case of names, sheets and function names,
// in the order of range corners, in the argument order of SUM, MIN, MAX, AND, OR and PRODUCT, or
// in the operand order of +, *, = and <> end equal. Text literals keep their case.
void canonicalize_formula(FormulaExpr& expr) {
  if (FormulaAccess::empty(expr)) return;
  ExprNode* nodes = FormulaAccess::nodes(expr);
  CellReference* cells = FormulaAccess::cells(expr);
  NodeId* lists = FormulaAccess::lists(expr);
  char* text = FormulaAccess::text(expr);
  // Children have lower ids than their parents, so one pass in id order sees every subtree
  // already canonical.
  for (NodeId id = 0; id < expr.node_count(); ++id) {
    ExprNode& n = nodes[id];
    switch (n.kind) {
      case ExprKind::CellRef: {
        const CellReference& c = cells[n.a];
        // A sheet span may be shared with a range's or a name's text; upper-casing it twice
        // changes nothing.
        if (c.has_sheet) upper_in_place(text, c.sheet);
        break;
      }
      case ExprKind::RangeRef: {
        if (n.tag) upper_in_place(text, n.text);
        for (const std::uint32_t k : {n.a, n.b}) {
          if (cells[k].has_sheet) upper_in_place(text, cells[k].sheet);
        }
        // Corners are put in corner_less order, so B2:A1 becomes A1:B2.
        if (corner_less(cells[n.b], cells[n.a])) std::swap(n.a, n.b);
        break;
      }
      case ExprKind::NamedRef: upper_in_place(text, n.text); break;
      case ExprKind::FunctionCall: {
        upper_in_place(text, n.text);
        if (n.count < 2 || !is_order_free_function(expr.text(n.text))) break;
        NodeId* args = lists + n.list;
        // Arguments are ordered by their debug text through compare_debug; their subtrees are
        // already canonical because their ids are lower.
        const auto less = [&expr](NodeId x, NodeId y) { return compare_debug(expr, x, expr, y) < 0; };
        if (n.count > 16) {
          // Long lists (a crafted SUM of thousands of arguments) need n log n comparisons.
          std::stable_sort(args, args + n.count, less);
          break;
        }
        // Typical short lists: a stable insertion sort, which allocates nothing.
        for (std::uint32_t i = 1; i < n.count; ++i) {
          const NodeId moving = args[i];
          std::uint32_t j = i;
          while (j > 0 && less(moving, args[j - 1])) {
            args[j] = args[j - 1];
            --j;
          }
          args[j] = moving;
        }
        break;
      }
      case ExprKind::BinaryOp: {
        const auto op = static_cast<FormulaBinaryOp>(n.tag);
        const bool commutative = op == FormulaBinaryOp::Add || op == FormulaBinaryOp::Mul ||
                                 op == FormulaBinaryOp::Eq || op == FormulaBinaryOp::Ne;
        // Sub, Div, Pow, Concat and the ordering comparisons keep their operands; for the others
        // the operand with the smaller debug text goes left, so B1+A1 becomes A1+B1.
        if (commutative && compare_debug(expr, n.b, expr, n.a) < 0) std::swap(n.a, n.b);
        break;
      }
      default: break;
    }
  }
}

// Gives a copy in which the relative row and column values of references without a sheet or on
// own_sheet (compared case-insensitively) move by dr and dc, while absolute and offset parts stay:
// with dr 2, A1 becomes A3 and $A$1 is unchanged.
FormulaExpr shift_formula(const FormulaExpr& expr, std::int32_t dr, std::int32_t dc, std::string_view own_sheet) {
  FormulaExpr out = expr.clone();
  if (FormulaAccess::empty(out)) return out;
  CellReference* cells = FormulaAccess::cells(out);
  const std::uint32_t count = FormulaAccess::cell_count(out);
  const auto other_sheet = [&](std::string_view sheet) { return !ascii::iequals(sheet, own_sheet); };
  // A range's second corner carries no sheet of its own: the range node names it for both.
  std::vector<bool> stays;
  for (std::uint32_t id = 0; id < out.node_count(); ++id) {
    const ExprNode& n = out.node(id);
    if (n.kind != ExprKind::RangeRef || n.tag == 0 || !other_sheet(out.text(n.text))) continue;
    if (stays.empty()) stays.resize(count);
    stays[n.a] = stays[n.b] = true;
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    CellReference& c = cells[k];
    if ((c.has_sheet && other_sheet(out.text(c.sheet))) || (!stays.empty() && stays[k])) continue;
    if (c.row.tag == RefTag::Relative) c.row.value = clamp_u32(c.row.value + dr);
    if (c.col.tag == RefTag::Relative) c.col.value = clamp_u32(c.col.value + dc);
  }
  return out;
}

bool formulas_equivalent_modulo_shift(const FormulaExpr& old_expr, const FormulaExpr& new_expr, std::int32_t dr,
                                      std::int32_t dc) {
  FormulaExpr shifted = shift_formula(old_expr, dr, dc);
  canonicalize_formula(shifted);
  FormulaExpr canonical_new = new_expr.clone();
  canonicalize_formula(canonical_new);
  return FormulaExpr::eq(shifted, canonical_new);
}

}  // namespace formula

// ---- FormulaCache -----------------------------------------------------------------------------

const FormulaExpr* FormulaCache::get_or_parse(std::span<const std::string> texts, StringId id) {
  // Parse results are cached per string id, failures too as an empty entry, so an unparsable text
  // is parsed once and then always gives null.
  auto it = parsed_.find(id);
  if (it == parsed_.end()) {
    // id indexes texts; an id outside it is an internal error.
    if (id >= texts.size()) internal_error("formula id beyond the string pool");
    auto parsed = formula::parse_formula(texts[id]);
    std::optional<FormulaExpr> entry;
    if (parsed) entry = std::move(*parsed);
    it = parsed_.emplace(id, std::move(entry)).first;
  }
  return it->second ? &*it->second : nullptr;
}

const std::optional<FormulaExpr>* FormulaCache::find_canonical(StringId id) const {
  // Null when no canonical form was stored for id; otherwise the stored entry, which may itself be
  // empty.
  const auto it = canonical_.find(id);
  return it == canonical_.end() ? nullptr : &it->second;
}

const std::optional<FormulaExpr>& FormulaCache::insert_canonical(StringId id, std::optional<FormulaExpr> canonical) {
  // An existing entry wins: try_emplace keeps it, drops the new value and returns the kept one.
  return canonical_.try_emplace(id, std::move(canonical)).first->second;
}

namespace formula {

namespace {

// The canonical form of the new side's formula, from the cache's map (computed on first request);
// none when it does not parse.
const FormulaExpr* new_canonical_of(FormulaCache& cache, StringId id, const FormulaExpr& tree) {
  // The new side's canonical form is computed once per id and reused by every later comparison
  // against that id.
  const std::optional<FormulaExpr>* canonical = cache.find_canonical(id);
  if (canonical == nullptr) {
    FormulaExpr c = tree.clone();
    canonicalize_formula(c);
    canonical = &cache.insert_canonical(id, std::move(c));
  }
  return canonical->has_value() ? &**canonical : nullptr;
}

// A fill: the old tree shifted by the cell's move reads as the new canonical form.
bool filled(const FormulaExpr& old_tree, const FormulaExpr& new_canonical, std::int32_t row_shift,
            std::int32_t col_shift, std::string_view own_sheet) {
  // A zero shift is never a fill, even when the shifted copy would equal the new form.
  if (row_shift == 0 && col_shift == 0) return false;
  // Same as formulas_equivalent_modulo_shift, with the new side's canonical form reused.
  FormulaExpr shifted = shift_formula(old_tree, row_shift, col_shift, own_sheet);
  canonicalize_formula(shifted);
  return FormulaExpr::eq(shifted, new_canonical);
}

}  // namespace

FormulaDiffResult classify_formula_change(std::span<const std::string> texts, FormulaCache& cache,
                                          std::optional<StringId> old_formula, std::optional<StringId> new_formula,
                                          std::int32_t row_shift, std::int32_t col_shift, const DiffConfig& config,
                                          std::string_view own_sheet) {
  // Decision order: absence on either side, equal ids, disabled semantic diff, unparsable text,
  // canonical equality (FormattingOnly), equality after the cell's shift (Filled), else
  // SemanticChange. SUM(A1,B1) against =sum(B1, A1) is FormattingOnly; A1+1 against A2+1 with
  // row_shift 1 is Filled.
  if (!old_formula) return new_formula ? FormulaDiffResult::Added : FormulaDiffResult::Unchanged;
  if (!new_formula) return FormulaDiffResult::Removed;
  if (*old_formula == *new_formula) return FormulaDiffResult::Unchanged;
  if (!config.enable_formula_semantic_diff) return FormulaDiffResult::TextChange;
  const FormulaExpr* old_tree = cache.get_or_parse(texts, *old_formula);
  const FormulaExpr* new_tree = cache.get_or_parse(texts, *new_formula);
  if (old_tree == nullptr || new_tree == nullptr) return FormulaDiffResult::TextChange;
  const FormulaExpr* new_canonical = new_canonical_of(cache, *new_formula, *new_tree);
  if (new_canonical == nullptr) return FormulaDiffResult::TextChange;

  // The old side is canonicalised afresh on each call; only the new side's form is cached.
  FormulaExpr old_canonical = old_tree->clone();
  canonicalize_formula(old_canonical);
  if (FormulaExpr::eq(old_canonical, *new_canonical)) return FormulaDiffResult::FormattingOnly;
  // filled starts from the raw old tree and canonicalises it after the shift.
  if (filled(*old_tree, *new_canonical, row_shift, col_shift, own_sheet)) return FormulaDiffResult::Filled;
  return FormulaDiffResult::SemanticChange;
}

FormulaDiffResult classify_carried_change(std::span<const std::string> texts, FormulaCache& cache,
                                          StringId old_formula, StringId new_formula,
                                          std::optional<std::string_view> carried, std::int32_t row_shift,
                                          std::int32_t col_shift, const DiffConfig& config,
                                          std::string_view own_sheet) {
  // Works as classify_formula_change does for a cell with both formulas present, except that equal
  // ids give SemanticChange and a carried text, when it parses, takes the old formula's place in
  // the formatting test while the fill test still uses the old tree.
  if (old_formula == new_formula) return FormulaDiffResult::SemanticChange;
  if (!config.enable_formula_semantic_diff) return FormulaDiffResult::TextChange;
  const FormulaExpr* old_tree = cache.get_or_parse(texts, old_formula);
  const FormulaExpr* new_tree = cache.get_or_parse(texts, new_formula);
  if (old_tree == nullptr || new_tree == nullptr) return FormulaDiffResult::TextChange;
  const FormulaExpr* new_canonical = new_canonical_of(cache, new_formula, *new_tree);
  if (new_canonical == nullptr) return FormulaDiffResult::TextChange;

  // What the old formula is compared as: its carried text where that reads, else its own.
  std::optional<FormulaExpr> base;
  // A carried text that fails to parse is ignored, and the old tree is used.
  if (carried)
    if (auto parsed = parse_formula(*carried)) base.emplace(std::move(*parsed));
  FormulaExpr canonical = base ? base->clone() : old_tree->clone();
  canonicalize_formula(canonical);
  if (FormulaExpr::eq(canonical, *new_canonical)) return FormulaDiffResult::FormattingOnly;
  if (filled(*old_tree, *new_canonical, row_shift, col_shift, own_sheet)) return FormulaDiffResult::Filled;
  return FormulaDiffResult::SemanticChange;
}

}  // namespace formula
}  // namespace quorvane
