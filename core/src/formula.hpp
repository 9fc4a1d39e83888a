// Cell formulas as syntax trees, for classifying how a formula changed between two workbooks.
// parse_formula reads one formula text (with or without a leading "=") into a FormulaExpr or a
// positioned FormulaParseError; nothing is evaluated. canonicalize_formula, shift_formula and
// formulas_equivalent_modulo_shift decide whether two trees differ only in formatting or by a
// fill; FormulaCache parses each formula text of a comparison once, keyed by its StringId.
//
// A tree keeps all its nodes, references, child lists and texts in one block (one allocation
// per formula, none per token). Children always have lower node ids than their
// parent, so every pass over a tree runs without recursion; only the parser recurses, and it
// refuses a formula nested deeper than kMaxNestingDepth.
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/src/formula_diff_result.hpp"
#include "core/src/string_pool.hpp"
#include "core/src/support/error_chain.hpp"

namespace quorvane {

struct DiffConfig;

enum class ExprKind : std::uint8_t {
  Number,
  Text,
  Boolean,
  Error,
  CellRef,
  RangeRef,
  NamedRef,
  FunctionCall,
  UnaryOp,
  BinaryOp,
  Array,
};

enum class FormulaUnaryOp : std::uint8_t { Plus, Minus, Percent };

enum class FormulaBinaryOp : std::uint8_t { Add, Sub, Mul, Div, Pow, Concat, Eq, Ne, Lt, Le, Gt, Ge };

enum class ExcelError : std::uint8_t {
  Null,
  Div0,
  Value,
  Ref,
  Name,
  Num,
  NA,
  Spill,
  Calc,
  GettingData,
  Unknown,  // any other literal, kept as written in the node's text
};

// One part (row or column) of a cell reference. A1 notation gives Absolute ("$C", "$7") or
// Relative ("C", "7") with the 1-based position; R1C1 gives Absolute (R7), Relative 0 (bare R)
// or Offset (R[-2]), a signed distance.
enum class RefTag : std::uint8_t { Absolute, Relative, Offset };
struct RefKind {
  RefTag tag = RefTag::Relative;
  std::int64_t value = 0;  // u32 range for Absolute and Relative, i32 range for Offset
  friend bool operator==(const RefKind&, const RefKind&) = default;
};

// A text owned by a FormulaExpr: a byte range of its text buffer.
struct TextSpan {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

struct CellReference {
  bool has_sheet = false;
  bool spill = false;  // the reference was followed by "#"
  TextSpan sheet;      // the sheet prefix as read, when has_sheet
  RefKind row;
  RefKind col;
};

using NodeId = std::uint32_t;

// One node. Field use by kind:
//   Number: number. Text, NamedRef: text. Boolean: tag 0 or 1. Error: tag (ExcelError), text
//   for Unknown. CellRef: a = cell index. RangeRef: a, b = start and end cell indices, tag =
//   has sheet, text = the range's sheet. FunctionCall: text = name, list = argument ids.
//   UnaryOp: tag = op, a = operand. BinaryOp: tag = op, a = left, b = right. Array: list = the
//   rows, each stored as its element count followed by its element ids; count = row count.
struct ExprNode {
  ExprKind kind = ExprKind::Number;
  std::uint8_t tag = 0;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  TextSpan text;
  std::uint32_t list = 0;   // offset into the child lists
  std::uint32_t count = 0;  // arguments, or rows of an array
  double number = 0.0;
};

class FormulaExpr {
 public:
  FormulaExpr() = default;
  FormulaExpr(FormulaExpr&&) noexcept = default;
  FormulaExpr& operator=(FormulaExpr&&) noexcept = default;
  // Deep copies are explicit: trees are copied only where a caller means to change one.
  FormulaExpr clone() const;

  // Structural equality: same kinds, then same fields in order; numbers by floating-point
  // equality, texts byte by byte, operators by variant.
  static bool eq(const FormulaExpr& a, const FormulaExpr& b);
  // One line in the record notation used as the sort key of the canonical form, e.g.
  // FunctionCall { name: "SUM", args: [Number(2.0)] }.
  std::string debug_text() const;

  NodeId root() const { return root_; }
  const ExprNode& node(NodeId id) const { return nodes()[id]; }
  std::size_t node_count() const { return node_count_; }
  std::string_view text(TextSpan s) const { return {text_data() + s.offset, s.length}; }
  const CellReference& cell(std::uint32_t index) const { return cells()[index]; }
  std::optional<std::string_view> sheet(const CellReference& c) const {
    return c.has_sheet ? std::optional<std::string_view>(text(c.sheet)) : std::nullopt;
  }
  // The argument ids of a FunctionCall.
  std::span<const NodeId> args(const ExprNode& n) const { return {lists() + n.list, n.count}; }

 private:
  friend struct FormulaAccess;

  // One block holds, in order, the nodes, the cell references, the child lists and the texts;
  // every part starts suitably aligned because the parts before it are multiples of 8 bytes.
  std::size_t cells_offset() const { return node_count_ * sizeof(ExprNode); }
  std::size_t lists_offset() const { return cells_offset() + cell_count_ * sizeof(CellReference); }
  std::size_t text_offset() const { return lists_offset() + list_count_ * sizeof(NodeId); }
  std::size_t block_size() const { return text_offset() + text_size_; }
  const ExprNode* nodes() const { return reinterpret_cast<const ExprNode*>(block_.get()); }
  const CellReference* cells() const { return reinterpret_cast<const CellReference*>(block_.get() + cells_offset()); }
  const NodeId* lists() const { return reinterpret_cast<const NodeId*>(block_.get() + lists_offset()); }
  const char* text_data() const { return reinterpret_cast<const char*>(block_.get() + text_offset()); }

  std::unique_ptr<std::byte[]> block_;
  std::uint32_t node_count_ = 0;
  std::uint32_t cell_count_ = 0;
  std::uint32_t list_count_ = 0;
  std::uint32_t text_size_ = 0;
  NodeId root_ = 0;
};

// A formula text the parser cannot read: what went wrong, and where.
class FormulaParseError final : public ChainedError {
 public:
  FormulaParseError() = default;
  FormulaParseError(std::string message, std::size_t position) : message(std::move(message)), position(position) {}

  std::string message;
  std::size_t position = 0;  // byte offset into the text after trimming and dropping "="

  // "{message} at position {position}".
  std::string display() const override;
  friend bool operator==(const FormulaParseError& a, const FormulaParseError& b) {
    return a.message == b.message && a.position == b.position;
  }
};

namespace formula {

// Formulas nested deeper than this (parentheses, operands, arguments, array elements) are
// refused with "nesting too deep"; the parser recurses once per level.
inline constexpr std::uint32_t kMaxNestingDepth = 1000;

// Accepts any text; the only failure is a FormulaParseError.
std::expected<FormulaExpr, FormulaParseError> parse_formula(std::string_view text);

// Rewrites a tree in place into its canonical form: upper-cased sheets, names and function
// names; range corners ordered; operands of + * = <> and arguments of SUM, MIN, MAX, AND, OR,
// PRODUCT ordered by their debug text. Idempotent.
void canonicalize_formula(FormulaExpr& expr);

// A copy of expr with every Relative row part moved by dr and column part by dc, clamped to
// 0 ... 4294967295. Absolute and Offset parts, names and row ranges do not move, nor do references
// into a sheet other than `own_sheet` (letter case aside; with `own_sheet` empty, into any named
// sheet): moving the formula's own rows and columns leaves another sheet's cells where they are.
FormulaExpr shift_formula(const FormulaExpr& expr, std::int32_t dr, std::int32_t dc, std::string_view own_sheet = {});

// True when old shifted by (dr, dc) and canonicalised equals the canonical form of new.
bool formulas_equivalent_modulo_shift(const FormulaExpr& old_expr, const FormulaExpr& new_expr, std::int32_t dr,
                                      std::int32_t dc);

}  // namespace formula

// The per-comparison cache of parsed and canonical formula trees, keyed by the formula text's
// StringId. Entries are added on first request and never change; a text that does not parse is
// stored as no tree. Held by one thread; borrowed trees stay valid as long as the cache.
class FormulaCache {
 public:
  // The parsed tree of texts[id], or nullptr when it does not parse. An id beyond texts is an
  // internal error.
  const FormulaExpr* get_or_parse(std::span<const std::string> texts, StringId id);

  // The canonical map: an entry once inserted; nullptr when the id was never inserted.
  const std::optional<FormulaExpr>* find_canonical(StringId id) const;
  const std::optional<FormulaExpr>& insert_canonical(StringId id, std::optional<FormulaExpr> canonical);

 private:
  std::unordered_map<StringId, std::optional<FormulaExpr>> parsed_;
  std::unordered_map<StringId, std::optional<FormulaExpr>> canonical_;
};

namespace formula {

// Classifies the change from an old to a new cell formula of the sheet `own_sheet`. row_shift and
// col_shift are the new cell's position minus the old one's. With enable_formula_semantic_diff
// clear, every differing formula is a text change and nothing is parsed; a formula that does not
// parse is a text change.
FormulaDiffResult classify_formula_change(std::span<const std::string> texts, FormulaCache& cache,
                                          std::optional<StringId> old_formula, std::optional<StringId> new_formula,
                                          std::int32_t row_shift, std::int32_t col_shift, const DiffConfig& config,
                                          std::string_view own_sheet = {});

// How a formula changed when the old text, carried through its sheet's edit as a spreadsheet
// rewrites references (formula_carry), does not read as the new one: `carried` is that text, or
// none when it reads a line that is gone. The same text kept where the references should have
// moved now reads other cells, a semantic change; a carried text equal to the new one in
// canonical form is formatting only; otherwise as classify_formula_change tells a shift or a
// change of meaning.
FormulaDiffResult classify_carried_change(std::span<const std::string> texts, FormulaCache& cache,
                                          StringId old_formula, StringId new_formula,
                                          std::optional<std::string_view> carried, std::int32_t row_shift,
                                          std::int32_t col_shift, const DiffConfig& config,
                                          std::string_view own_sheet = {});

}  // namespace formula
}  // namespace quorvane
