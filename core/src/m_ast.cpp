#include "core/src/m_ast.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/src/support/ascii.hpp"
#include "core/src/support/overload.hpp"
#include "core/src/support/text_encoding.hpp"
#include "core/src/support/white_space.hpp"

namespace quorvane {

std::string MParseError::display() const {
  switch (code_) {
    case Code::Empty: return "empty M expression";
    case Code::UnterminatedString: return "unterminated string literal";
    case Code::UnterminatedComment: return "unterminated block comment";
    case Code::UnbalancedBrackets: return "unbalanced brackets";
    case Code::InvalidLet: return "invalid let binding";
    case Code::MissingIn: return "let without in";
    case Code::TooDeep: return "M expression nested too deeply";
    case Code::TooComplex: return "M expression too complex to parse";
  }
  return "invalid M expression";
}

namespace m_ast {
namespace {

using Code = MParseError::Code;
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_start(char c) { return is_ascii_letter(c) || c == '_'; }
bool is_word_char(char c) { return is_word_start(c) || is_digit(c); }

// ---------------------------------------------------------------------------------------------
// Lexer

class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}

  std::expected<MTokenList, MParseError> run() {
    // Most tokens are a few bytes long; a rough guess saves the early regrowth.
    out_.tokens.reserve(s_.size() / 4 + 4);
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (static_cast<unsigned char>(c) >= 0x80) {
        char32_t cp = 0;
        const std::size_t n = text_encoding::decode_utf8(s_, i_, cp);
        i_ += n == 0 ? 1 : n;
        if (n == 0) cp = 0xFFFD;
        if (!white_space::is_unicode_white_space(cp)) symbol(cp);
        continue;
      }
      if (white_space::is_unicode_white_space(static_cast<char32_t>(c))) {
        ++i_;
      } else if (c == '"') {
        auto text = string_body(i_ + 1);
        if (!text) return std::unexpected(text.error());
        push(MTokenKind::StringLiteral, *text);
      } else if (c == '#' && peek(1) == '"') {
        auto text = string_body(i_ + 2);
        if (!text) return std::unexpected(text.error());
        push(MTokenKind::Identifier, *text);
      } else if (c == '#' && is_word_start(peek(1))) {
        const std::size_t start = i_;
        i_ = word_end(i_ + 1);
        push(MTokenKind::Identifier, s_.substr(start, i_ - start));
      } else if (c == '/' && peek(1) == '*') {
        const std::size_t end = s_.find("*/", i_ + 2);
        if (end == std::string_view::npos) return std::unexpected(Code::UnterminatedComment);
        i_ = end + 2;
      } else if (c == '/' && peek(1) == '/') {
        const std::size_t nl = s_.find('\n', i_ + 2);
        i_ = nl == std::string_view::npos ? s_.size() : nl + 1;
      } else if (is_word_start(c)) {
        const std::size_t start = i_;
        i_ = word_end(i_);
        word(s_.substr(start, i_ - start));
      } else if (is_digit(c)) {
        const std::size_t start = i_;
        while (i_ < s_.size() && (is_digit(s_[i_]) || s_[i_] == '.')) ++i_;
        push(MTokenKind::Number, s_.substr(start, i_ - start));
      } else {
        ++i_;
        if (c == '(' || c == '[' || c == '{') {
          brackets_.push_back(c);
        } else if (c == ')' || c == ']' || c == '}') {
          const char open = c == ')' ? '(' : c == ']' ? '[' : '{';
          if (brackets_.empty() || brackets_.back() != open) return std::unexpected(Code::UnbalancedBrackets);
          brackets_.pop_back();
        }
        symbol(static_cast<char32_t>(c));
      }
    }
    if (!brackets_.empty()) return std::unexpected(Code::UnbalancedBrackets);
    return std::move(out_);
  }

 private:
  char peek(std::size_t ahead) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }

  std::size_t word_end(std::size_t j) const {
    while (j < s_.size() && is_word_char(s_[j])) ++j;
    return j;
  }

  // The body of a quoted text starting at `from` (after its opening quote); moves past the
  // closing quote. A body without doubled quotes is a view of the text itself.
  std::expected<std::string_view, MParseError> string_body(std::size_t from) {
    std::size_t q = s_.find('"', from);
    if (q == std::string_view::npos) return std::unexpected(Code::UnterminatedString);
    if (q + 1 >= s_.size() || s_[q + 1] != '"') {
      i_ = q + 1;
      return s_.substr(from, q - from);
    }
    std::string body;
    for (;;) {
      body.append(s_.substr(from, q - from));
      if (q + 1 < s_.size() && s_[q + 1] == '"') {
        body.push_back('"');
        from = q + 2;
        q = s_.find('"', from);
        if (q == std::string_view::npos) return std::unexpected(Code::UnterminatedString);
        continue;
      }
      i_ = q + 1;
      out_.unescaped.push_front(std::move(body));
      return std::string_view(out_.unescaped.front());
    }
  }

  void word(std::string_view w) {
    static constexpr std::pair<std::string_view, MTokenKind> kKeywords[] = {
        {"let", MTokenKind::Let},   {"in", MTokenKind::In},     {"if", MTokenKind::If},
        {"then", MTokenKind::Then}, {"else", MTokenKind::Else}, {"each", MTokenKind::Each},
    };
    if (w.size() <= 4) {
      for (const auto& [k, kind] : kKeywords) {
        if (ascii::iequals(w, k)) return push(kind, {});
      }
    }
    push(MTokenKind::Identifier, w);
  }

  void push(MTokenKind kind, std::string_view text) { out_.tokens.push_back(MTokenRef{kind, 0, text}); }
  void symbol(char32_t cp) { out_.tokens.push_back(MTokenRef{MTokenKind::Symbol, cp, {}}); }

  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<char> brackets_;
  MTokenList out_;
};

// ---------------------------------------------------------------------------------------------
// Token tests

bool is_symbol(const MTokenRef& t, char32_t c) { return t.kind == MTokenKind::Symbol && t.symbol == c; }
bool is_word(const MTokenRef& t, std::string_view w) {
  return t.kind == MTokenKind::Identifier && ascii::iequals(t.text, w);
}
bool is_open(const MTokenRef& t) {
  return t.kind == MTokenKind::Symbol && (t.symbol == '(' || t.symbol == '[' || t.symbol == '{');
}
bool is_close(const MTokenRef& t) {
  return t.kind == MTokenKind::Symbol && (t.symbol == ')' || t.symbol == ']' || t.symbol == '}');
}

// "if", "then", "else", "each" for those keywords, an identifier's text, nothing otherwise.
std::optional<std::string_view> keyword_token_text(const MTokenRef& t) {
  switch (t.kind) {
    case MTokenKind::If: return "if";
    case MTokenKind::Then: return "then";
    case MTokenKind::Else: return "else";
    case MTokenKind::Each: return "each";
    case MTokenKind::Identifier: return t.text;
    default: return std::nullopt;
  }
}

bool is_as_keyword(const MTokenRef& t) { return is_word(t, "as"); }

MToken owned(const MTokenRef& t) { return MToken{t.kind, std::string(t.text), t.symbol}; }

// The effect of a bracket group on the let depth: d -> max(d + add, floor). Let tokens raise the
// depth, In tokens lower it but never below zero; such clamped steps compose into this form.
struct LetEffect {
  std::int64_t add = 0;
  std::int64_t floor = 0;
  std::int64_t apply(std::int64_t d) const { return std::max(d + add, floor); }
  LetEffect then(LetEffect next) const { return {add + next.add, std::max(floor + next.add, next.floor)}; }
};
constexpr LetEffect kLetUp{1, 0};
constexpr LetEffect kLetDown{-1, 0};

using Result = std::expected<MExpr, Code>;

MExpr::Box box(MExpr e) { return std::make_unique<MExpr>(std::move(e)); }

// An operator candidate of a run: where it stands, how many tokens it takes, its precedence, and
// the rightmost candidate of lowest precedence among it and all candidates before it.
struct Candidate {
  std::uint32_t pos;
  std::uint8_t len;
  std::uint8_t prec;
  bool as_type;  // "as": a type assertion rather than a binary operator
  MBinaryOp op;
  std::uint32_t best;  // index, within the run's candidates, of the operator chosen for the prefix
};

// ---------------------------------------------------------------------------------------------
// Parser
//
// Works on runs [b, e) of one token list. Scans that look for tokens at bracket depth 0 jump
// over bracket groups (their partners are known from one pass over the list) and account for the
// Let and In tokens inside a group by its LetEffect, so that a scan costs the run's top-level
// tokens only. Every run the parser forms is bracket-balanced, so depths relative to the run
// agree with these absolute partners.

class Parser {
 public:
  explicit Parser(std::span<const MTokenRef> toks) : t_(toks), budget_(kWorkPerToken * toks.size() + kWorkBase) {}

  // Whether the work budget ran out; the parse then fails whatever it built.
  bool exhausted() const { return budget_ == 0; }

  // Pairs the brackets; false when they do not nest properly.
  bool prepare() {
    match_.assign(t_.size(), kNone);
    struct Open {
      std::uint32_t pos;
      LetEffect effect;
    };
    std::vector<Open> stack;
    for (std::uint32_t i = 0; i < t_.size(); ++i) {
      const MTokenRef& tok = t_[i];
      if (is_open(tok)) {
        stack.push_back({i, LetEffect{}});
      } else if (is_close(tok)) {
        if (stack.empty() || closing_of(t_[stack.back().pos].symbol) != tok.symbol) return false;
        const Open o = stack.back();
        stack.pop_back();
        match_[o.pos] = i;
        match_[i] = o.pos;
        if (o.effect.add != 0 || o.effect.floor != 0) {
          match_[o.pos] |= kHasLetEffect;
          let_effects_.emplace(o.pos, o.effect);
        }
        if (!stack.empty()) stack.back().effect = stack.back().effect.then(o.effect);
      } else if (!stack.empty() && tok.kind == MTokenKind::Let) {
        stack.back().effect = stack.back().effect.then(kLetUp);
      } else if (!stack.empty() && tok.kind == MTokenKind::In) {
        stack.back().effect = stack.back().effect.then(kLetDown);
      }
    }
    return stack.empty();
  }

  Result parse(std::uint32_t b, std::uint32_t e) {
    if (b >= e) return std::unexpected(Code::Empty);
    if (exhausted()) return std::unexpected(Code::TooComplex);
    Deeper guard(*this, 1);
    if (!guard) return std::unexpected(Code::TooDeep);
    // One token other than let: no step before the leaves can apply.
    if (e - b == 1 && t_[b].kind != MTokenKind::Let) return leaf(b, e);
    for (;;) {
      if (t_[b].kind == MTokenKind::Let) return parse_let(b, e);
      if (!encloses(b, e, '(')) break;
      ++b;
      --e;
    }
    if (t_[b].kind == MTokenKind::If && e - b >= 2) {
      if (auto r = try_if(b, e)) return std::move(*r);
    }
    if (t_[b].kind == MTokenKind::Each && e - b >= 2) {
      auto body = parse(b + 1, e);
      if (!body) return body;
      return MExpr{MExpr::Each{box(std::move(*body))}};
    }
    if (is_word(t_[b], "try") && e - b > 1) {
      if (auto r = try_try(b, e)) return std::move(*r);
    }
    if (e - b >= 2) {
      if (auto r = try_function_literal(b, e)) return std::move(*r);
    }
    return from_operators(b, e);
  }

 private:
  // Raises the nesting depth for the lifetime of the guard; false when that goes past the bound.
  class Deeper {
   public:
    Deeper(Parser& p, std::uint32_t levels) : p_(p), levels_(levels) { p_.depth_ += levels; }
    ~Deeper() { p_.depth_ -= levels_; }
    explicit operator bool() const { return p_.depth_ <= kMaxNestingDepth; }

   private:
    Parser& p_;
    std::uint32_t levels_;
  };

  // Each step rescans its run, so constructs that nest without brackets (prefix operators, lets
  // in let values, ifs in then-branches) cost the run's length per level. The budget keeps a
  // pathological text of many megabytes from taking seconds: real queries use a few visits per
  // token, and small texts may use the whole depth bound.
  static constexpr std::uint64_t kWorkPerToken = 16;
  static constexpr std::uint64_t kWorkBase = std::uint64_t{1} << 24;
  bool charge(std::uint64_t visits) {
    if (budget_ < visits) {
      budget_ = 0;
      return false;
    }
    budget_ -= visits;
    return true;
  }

  static char32_t closing_of(char32_t open) { return open == '(' ? ')' : open == '[' ? ']' : '}'; }

  // Whether [b, e) is one bracket group of the given kind (at least one token inside when
  // parentheses, as "()" is no enclosing pair).
  bool encloses(std::uint32_t b, std::uint32_t e, char32_t open) const {
    const std::uint32_t min_len = open == '(' ? 3 : 2;
    return e - b >= min_len && is_symbol(t_[b], open) && partner(b) == e - 1;
  }

  // Calls f(position, let depth) for every token of [b, e) at bracket depth 0, in order, until f
  // returns false. A group's opening bracket is visited; its inside and closing bracket are not.
  template <class F>
  void scan_top(std::uint32_t b, std::uint32_t e, F&& f) {
    std::int64_t ld = 0;
    for (std::uint32_t i = b; i < e;) {
      const MTokenRef& tok = t_[i];
      if (!charge(1) || !f(i, ld)) return;
      if (is_open(tok)) {
        if (match_[i] & kHasLetEffect) ld = let_effects_.at(i).apply(ld);
        i = partner(i) + 1;
        continue;
      }
      if (tok.kind == MTokenKind::Let) ++ld;
      if (tok.kind == MTokenKind::In && ld > 0) --ld;
      ++i;
    }
  }

  // Appends the chunks of [b, e) between the commas at depth 0 and let depth 0 to chunks_ and
  // returns where they start. The caller reads them by index (parsing a chunk appends more) and
  // drops them through a ChunkScope.
  std::size_t split_top_level_commas(std::uint32_t b, std::uint32_t e) {
    const std::size_t base = chunks_.size();
    std::uint32_t start = b;
    scan_top(b, e, [&](std::uint32_t i, std::int64_t ld) {
      if (ld == 0 && is_symbol(t_[i], ',')) {
        chunks_.push_back({start, i});
        start = i + 1;
      }
      return true;
    });
    chunks_.push_back({start, e});
    return base;
  }

  // Keeps chunks_ from growing past what the runs being parsed need.
  class ChunkScope {
   public:
    explicit ChunkScope(Parser& p) : p_(p), base_(p.chunks_.size()) {}
    ~ChunkScope() { p_.chunks_.resize(base_); }

   private:
    Parser& p_;
    std::size_t base_;
  };

  // Identifier ("." Identifier)* covering [b, e) exactly, joined by ".".
  std::optional<std::string> parse_dotted_name(std::uint32_t b, std::uint32_t e) const {
    if (b >= e || (e - b) % 2 == 0) return std::nullopt;
    std::size_t length = 0;
    for (std::uint32_t i = b; i < e; i += 2) {
      if (t_[i].kind != MTokenKind::Identifier) return std::nullopt;
      if (i + 1 < e && !is_symbol(t_[i + 1], '.')) return std::nullopt;
      length += t_[i].text.size() + 1;
    }
    std::string name;
    name.reserve(length - 1);
    for (std::uint32_t i = b; i < e; i += 2) {
      if (i != b) name.push_back('.');
      name.append(t_[i].text);
    }
    return name;
  }

  std::optional<std::string> parse_type_name(std::uint32_t b, std::uint32_t e) const {
    auto name = parse_dotted_name(b, e);
    if (name) {
      for (char& c : *name) c = ascii::to_lower(c);
    }
    return name;
  }

  std::optional<MLiteral> parse_literal(std::uint32_t b, std::uint32_t e) const {
    if (e - b == 2 && is_symbol(t_[b], '-') && t_[b + 1].kind == MTokenKind::Number) {
      return MLiteral{MLiteral::Number{"-" + std::string(t_[b + 1].text)}};
    }
    if (e - b != 1) return std::nullopt;
    const MTokenRef& t = t_[b];
    if (t.kind == MTokenKind::Number) return MLiteral{MLiteral::Number{std::string(t.text)}};
    if (t.kind == MTokenKind::StringLiteral) return MLiteral{MLiteral::Text{std::string(t.text)}};
    if (is_word(t, "true")) return MLiteral{MLiteral::Logical{true}};
    if (is_word(t, "false")) return MLiteral{MLiteral::Logical{false}};
    if (is_word(t, "null")) return MLiteral{MLiteral::Null{}};
    return std::nullopt;
  }

  // ---- let ----

  Result parse_let(std::uint32_t b, std::uint32_t e) {
    if (e - b < 2) return std::unexpected(Code::MissingIn);
    MExpr::Let let;
    let.bindings.reserve(8);  // queries usually have several steps; spares the first regrowths
    std::uint32_t pos = b + 1;
    for (;;) {
      const MTokenRef& head = t_[pos];
      if (head.kind == MTokenKind::In && pos + 1 < e) {
        auto body = parse(pos + 1, e);
        if (!body) return body;
        let.body = box(std::move(*body));
        return MExpr{std::move(let)};
      }
      if (head.kind != MTokenKind::Identifier) return std::unexpected(Code::InvalidLet);
      if (pos + 2 >= e || !is_symbol(t_[pos + 1], '=')) return std::unexpected(Code::InvalidLet);
      const std::uint32_t start = pos + 2;
      std::uint32_t end = e;
      scan_top(start, e, [&](std::uint32_t i, std::int64_t ld) {
        if (ld == 0 && (is_symbol(t_[i], ',') || t_[i].kind == MTokenKind::In)) {
          end = i;
          return false;
        }
        return true;
      });
      if (end == start) return std::unexpected(Code::InvalidLet);
      auto value = parse(start, end);
      if (!value) return value;
      let.bindings.push_back(MNamedExpr{std::string(head.text), std::move(*value)});
      if (end == e) return std::unexpected(Code::MissingIn);
      if (is_symbol(t_[end], ',')) {
        pos = end + 1;
        if (pos >= e) return std::unexpected(Code::MissingIn);
      } else {
        pos = end;  // the In token
      }
    }
  }

  // ---- if, try, function literal ----

  // The top-level "then" and "else" of the if at b. An if nested in it (at bracket and let depth
  // 0) would scan the same tokens again when its own run is parsed, so the parts of every nested
  // if closed within this scan are remembered: ifs nested in then-branches cost one scan in all.
  void find_if_parts(std::uint32_t b, std::uint32_t e, std::uint32_t& then_pos, std::uint32_t& else_pos) {
    struct Open {
      std::uint32_t pos;
      std::uint32_t then_pos;
    };
    std::vector<Open> nested;
    scan_top(b + 1, e, [&](std::uint32_t i, std::int64_t ld) {
      if (ld != 0) return true;
      const MTokenKind k = t_[i].kind;
      if (k == MTokenKind::If) {
        nested.push_back({i, kNone});
      } else if (k == MTokenKind::Then) {
        std::uint32_t& first = nested.empty() ? then_pos : nested.back().then_pos;
        if (first == kNone) first = i;
      } else if (k == MTokenKind::Else) {
        if (nested.empty()) {
          else_pos = i;
          return false;
        }
        if_parts_.emplace(nested.back().pos, std::pair(nested.back().then_pos, i));
        nested.pop_back();
      }
      return true;
    });
  }

  // None when the run has no if-then-else shape; otherwise the node or the error of a branch.
  std::optional<Result> try_if(std::uint32_t b, std::uint32_t e) {
    std::uint32_t then_pos = kNone;
    std::uint32_t else_pos = kNone;
    if (const auto known = if_parts_.find(b); known != if_parts_.end()) {
      std::tie(then_pos, else_pos) = known->second;
      // A run cut short of that else (an operand split off after a failed if) has none.
      if (else_pos >= e) return std::nullopt;
    } else {
      find_if_parts(b, e, then_pos, else_pos);
    }
    if (then_pos == kNone || else_pos == kNone) return std::nullopt;
    if (then_pos == b + 1 || else_pos == then_pos + 1 || else_pos + 1 == e) return std::nullopt;
    auto cond = parse(b + 1, then_pos);
    if (!cond) return cond;
    auto then_branch = parse(then_pos + 1, else_pos);
    if (!then_branch) return then_branch;
    auto else_branch = parse(else_pos + 1, e);
    if (!else_branch) return else_branch;
    return MExpr{MExpr::IfThenElse{box(std::move(*cond)), box(std::move(*then_branch)), box(std::move(*else_branch))}};
  }

  std::optional<Result> try_try(std::uint32_t b, std::uint32_t e) {
    std::uint32_t other = kNone;
    scan_top(b + 1, e, [&](std::uint32_t i, std::int64_t) {
      if (!is_word(t_[i], "otherwise")) return true;
      other = i;
      return false;
    });
    if (other == kNone || other == b + 1 || other + 1 == e) return std::nullopt;
    auto body = parse(b + 1, other);
    if (!body) return body;
    auto fallback = parse(other + 1, e);
    if (!fallback) return fallback;
    return MExpr{MExpr::TryOtherwise{box(std::move(*body)), box(std::move(*fallback))}};
  }

  // Whether the "(" at i closes with a ")" followed directly by "=" and ">" inside [.., e).
  bool opens_function_literal(std::uint32_t i, std::uint32_t e) const {
    const std::uint32_t close = partner(i);
    return is_symbol(t_[i], '(') && close + 2 < e && is_symbol(t_[close + 1], '=') && is_symbol(t_[close + 2], '>');
  }

  std::optional<Result> try_function_literal(std::uint32_t b, std::uint32_t e) {
    // Only a run that opens with "(" can be one; looking at that first spares the scan.
    if (!is_symbol(t_[b], '(')) return std::nullopt;
    std::uint32_t arrow = kNone;
    scan_top(b, e, [&](std::uint32_t i, std::int64_t) {
      if (is_symbol(t_[i], '=') && i + 1 < e && is_symbol(t_[i + 1], '>')) {
        arrow = i;
        return false;
      }
      return true;
    });
    if (arrow == kNone || !is_symbol(t_[b], '(') || arrow - b < 2) return std::nullopt;
    const std::uint32_t close = partner(b);
    if (close >= arrow) return std::nullopt;

    MExpr::FunctionLiteral fn;
    if (close > b + 1) {
      ChunkScope scope(*this);
      const std::size_t first = split_top_level_commas(b + 1, close);
      for (std::size_t k = first; k < chunks_.size(); ++k) {
        const auto [cb, ce] = chunks_[k];
        if (cb == ce) return std::nullopt;
        const auto name = keyword_token_text(t_[cb]);
        if (!name) return std::nullopt;
        if (ce - cb == 1) {
          fn.params.push_back(MParam{std::string(*name), std::nullopt});
          continue;
        }
        std::uint32_t as = cb + 1;
        while (as < ce && !is_as_keyword(t_[as])) ++as;
        if (as == ce) return std::nullopt;
        auto type = parse_type_name(as + 1, ce);
        if (!type) return std::nullopt;
        fn.params.push_back(MParam{std::string(*name), std::move(type)});
      }
    }
    if (arrow - close - 1 == 1) return std::nullopt;
    if (arrow - close - 1 > 1) {
      if (!is_as_keyword(t_[close + 1])) return std::nullopt;
      fn.return_type = parse_type_name(close + 2, arrow);
      if (!fn.return_type) return std::nullopt;
    }
    if (arrow + 2 >= e) return std::nullopt;
    auto body = parse(arrow + 2, e);
    if (!body) return body;
    fn.body = box(std::move(*body));
    return MExpr{std::move(fn)};
  }

  // ---- operators ----

  // The binary-operator step and everything after it. Candidates are collected once per run;
  // the left operand of the chosen operator is a prefix of the run whose candidates are a prefix
  // of this run's, so a chain of operators is split without rescanning it.
  Result from_operators(std::uint32_t b, std::uint32_t e) {
    const std::size_t base = cands_.size();
    collect_candidates(b, e);
    const std::size_t count = cands_.size() - base;
    Result r = count == 0 ? from_unary(b, e) : split_at_operator(b, e, base, count);
    cands_.resize(base);
    return r;
  }

  // One pass: operators are looked for before the first token after b that starts a let, if,
  // each, try or function literal (the limit). The second token of a two-token operator is "="
  // or ">", never such a token, so it lies before the limit whenever its first token does.
  void collect_candidates(std::uint32_t b, std::uint32_t e) {
    if (e - b < 3) return;  // an operator needs a token before and after it
    const std::size_t base = cands_.size();
    std::uint32_t skip_until = b;  // the second token of a two-token operator is no operator
    scan_top(b, e, [&](std::uint32_t i, std::int64_t) {
      const MTokenRef& t = t_[i];
      if (i > b && (t.kind == MTokenKind::Let || t.kind == MTokenKind::If || t.kind == MTokenKind::Each ||
                    is_word(t, "try") || (is_symbol(t, '(') && opens_function_literal(i, e)))) {
        return false;
      }
      if (i < skip_until) return true;
      const bool next_in = i + 1 < e;
      std::uint8_t len = 1;
      std::uint8_t prec = 0;
      bool as_type = false;
      MBinaryOp op = MBinaryOp::Add;
      if (t.kind == MTokenKind::Identifier) {
        if (ascii::iequals(t.text, "or")) {
          prec = 10, op = MBinaryOp::Or;
        } else if (ascii::iequals(t.text, "and")) {
          prec = 20, op = MBinaryOp::And;
        } else if (ascii::iequals(t.text, "as")) {
          prec = 30, as_type = true;
        }
      } else if (t.kind == MTokenKind::Symbol) {
        switch (t.symbol) {
          case '=': prec = 30, op = MBinaryOp::Equal; break;
          case '<':
            prec = 30, op = MBinaryOp::Less;
            if (next_in && is_symbol(t_[i + 1], '>')) {
              len = 2, op = MBinaryOp::NotEqual;
            } else if (next_in && is_symbol(t_[i + 1], '=')) {
              len = 2, op = MBinaryOp::LessOrEqual;
            }
            break;
          case '>':
            prec = 30, op = MBinaryOp::Greater;
            if (next_in && is_symbol(t_[i + 1], '=')) len = 2, op = MBinaryOp::GreaterOrEqual;
            break;
          case '&': prec = 40, op = MBinaryOp::Concatenate; break;
          case '+': prec = 50, op = MBinaryOp::Add; break;
          case '-': prec = 50, op = MBinaryOp::Subtract; break;
          case '*': prec = 60, op = MBinaryOp::Multiply; break;
          case '/': prec = 60, op = MBinaryOp::Divide; break;
          default: break;
        }
      }
      if (prec == 0) return true;
      skip_until = i + len;
      if (i > b && i + len < e) {
        const std::size_t idx = cands_.size() - base;
        std::uint32_t best = static_cast<std::uint32_t>(idx);
        if (idx > 0) {
          const Candidate& prev_best = cands_[base + cands_[cands_.size() - 1].best];
          if (prev_best.prec < prec) best = cands_.back().best;
        }
        cands_.push_back(Candidate{i, len, prec, as_type, op, best});
      }
      return true;
    });
  }

  // [b, e) has `count` candidates starting at cands_[base]; the chosen one is the rightmost of
  // lowest precedence.
  Result split_at_operator(std::uint32_t b, std::uint32_t e, std::size_t base, std::size_t count) {
    const std::uint32_t chosen = cands_[base + count - 1].best;
    const Candidate c = cands_[base + chosen];
    // The left part's candidates: those before the chosen one that still have a token after them.
    std::size_t left_count = chosen;
    if (left_count > 0 && cands_[base + left_count - 1].pos + cands_[base + left_count - 1].len == c.pos) --left_count;
    Result left = [&]() -> Result {
      if (left_count == 0) return parse(b, c.pos);
      Deeper guard(*this, 1);
      if (!guard) return std::unexpected(Code::TooDeep);
      return split_at_operator(b, c.pos, base, left_count);
    }();
    if (!left) return left;
    if (c.as_type) {
      auto type = parse_type_name(c.pos + 1, e);
      if (!type) return from_record(b, e);
      return MExpr{MExpr::TypeAssertion{box(std::move(*left)), std::move(*type)}};
    }
    auto right = parse(c.pos + c.len, e);
    if (!right) return right;
    return MExpr{MExpr::Binary{c.op, box(std::move(*left)), box(std::move(*right))}};
  }

  // ---- unary, record, list, access, call, leaves ----

  Result from_unary(std::uint32_t b, std::uint32_t e) {
    if (e - b == 1) return leaf(b, e);
    const MTokenRef& t = t_[b];
    if (e - b == 2 && is_symbol(t, '-') && t_[b + 1].kind == MTokenKind::Number) return leaf(b, e);
    std::optional<MUnaryOp> op;
    if (is_symbol(t, '-')) {
      op = MUnaryOp::Minus;
    } else if (is_symbol(t, '+')) {
      op = MUnaryOp::Plus;
    } else if (is_word(t, "not")) {
      op = MUnaryOp::Not;
    }
    if (!op) return from_record(b, e);
    auto operand = parse(b + 1, e);
    if (!operand) return operand;
    return MExpr{MExpr::Unary{*op, box(std::move(*operand))}};
  }

  Result from_record(std::uint32_t b, std::uint32_t e) {
    if (encloses(b, e, '[')) {
      if (e - b == 2) return MExpr{MExpr::Record{}};
      ChunkScope scope(*this);
      const std::size_t first = split_top_level_commas(b + 1, e - 1);
      const std::size_t last = chunks_.size();
      MExpr::Record record;
      record.fields.reserve(last - first);
      bool fits = true;
      for (std::size_t k = first; k < last; ++k) {
        const auto [cb, ce] = chunks_[k];
        if (ce - cb < 3 || !is_symbol(t_[cb + 1], '=')) {
          fits = false;
          break;
        }
        std::optional<std::string_view> name;
        if (t_[cb].kind == MTokenKind::StringLiteral) {
          name = t_[cb].text;
        } else {
          name = keyword_token_text(t_[cb]);
        }
        if (!name) {
          fits = false;
          break;
        }
        auto value = parse(cb + 2, ce);
        if (!value) return value;
        record.fields.push_back(MNamedExpr{std::string(*name), std::move(*value)});
      }
      if (fits) return MExpr{std::move(record)};
    }
    return from_list(b, e);
  }

  Result from_list(std::uint32_t b, std::uint32_t e) {
    if (encloses(b, e, '{')) {
      if (e - b == 2) return MExpr{MExpr::List{}};
      auto items = parse_chunks(b + 1, e - 1);
      if (!items) return std::unexpected(items.error());
      if (*items) return MExpr{MExpr::List{std::move(**items)}};
    }
    return from_access(b, e);
  }

  Result from_access(std::uint32_t b, std::uint32_t e) {
    if (e - b < 3) return from_call(b, e);
    // Walk the accessors backwards to find the leftmost one.
    std::uint32_t leftmost = kNone;
    std::uint32_t accessors = 0;
    for (std::uint32_t end = e; end > b && (is_symbol(t_[end - 1], ']') || is_symbol(t_[end - 1], '}'));) {
      leftmost = partner(end - 1);
      ++accessors;
      if (leftmost - b < 2) break;
      end = leftmost;
    }
    if (accessors == 0 || leftmost == b) return from_call(b, e);
    if (auto chain = access_chain(b, e, leftmost, accessors)) return std::move(*chain);
    return from_call(b, e);
  }

  // None when an accessor has an empty key (x[]).
  std::optional<Result> access_chain(std::uint32_t b, std::uint32_t e, std::uint32_t leftmost,
                                     std::uint32_t accessors) {
    // Every accessor nests the tree one level deeper.
    Deeper guard(*this, accessors);
    if (!guard) return std::unexpected(Code::TooDeep);
    auto target = parse(b, leftmost);
    if (!target) return target;
    MExpr expr = std::move(*target);
    for (std::uint32_t open = leftmost; open < e;) {
      const std::uint32_t close = partner(open);
      if (close == open + 1) return std::nullopt;
      auto key = parse(open + 1, close);
      if (!key) return key;
      const MAccessKind kind = is_symbol(t_[open], '[') ? MAccessKind::Field : MAccessKind::Item;
      expr = MExpr{MExpr::Access{box(std::move(expr)), kind, box(std::move(*key))}};
      open = close + 1;
    }
    return expr;
  }

  Result from_call(std::uint32_t b, std::uint32_t e) {
    if (e - b >= 3 && !is_symbol(t_[b], '(') && is_symbol(t_[e - 1], ')')) {
      std::uint32_t paren = kNone;
      scan_top(b, e, [&](std::uint32_t i, std::int64_t ld) {
        if (ld == 0 && is_symbol(t_[i], '(')) {
          paren = i;
          return false;
        }
        return true;
      });
      if (paren != kNone && paren != b && partner(paren) == e - 1) {
        if (auto name = parse_dotted_name(b, paren)) {
          MExpr::FunctionCall call{std::move(*name), {}};
          if (paren + 1 == e - 1) return MExpr{std::move(call)};
          auto args = parse_chunks(paren + 1, e - 1);
          if (!args) return std::unexpected(args.error());
          if (*args) {
            call.args = std::move(**args);
            return MExpr{std::move(call)};
          }
        }
      }
    }
    return leaf(b, e);
  }

  Result leaf(std::uint32_t b, std::uint32_t e) {
    if (auto lit = parse_literal(b, e)) return MExpr{std::move(*lit)};
    if (e - b == 1) {
      const MTokenRef& t = t_[b];
      if (t.kind != MTokenKind::Identifier) {
        if (auto kw = keyword_token_text(t)) return MExpr{MExpr::Identifier{std::string(*kw)}};
      } else {
        return MExpr{MExpr::Identifier{std::string(t.text)}};
      }
    }
    charge(e - b);
    MExpr::Opaque opaque;
    opaque.tokens.reserve(e - b);
    for (std::uint32_t i = b; i < e; ++i) opaque.tokens.push_back(owned(t_[i]));
    return MExpr{std::move(opaque)};
  }

  // Every chunk between top-level commas parsed; none (not an error) when a chunk is empty.
  std::expected<std::optional<std::vector<MExpr>>, Code> parse_chunks(std::uint32_t b, std::uint32_t e) {
    ChunkScope scope(*this);
    const std::size_t first = split_top_level_commas(b, e);
    const std::size_t last = chunks_.size();
    std::vector<MExpr> out;
    out.reserve(last - first);
    for (std::size_t k = first; k < last; ++k) {
      const auto [cb, ce] = chunks_[k];
      if (cb == ce) return std::optional<std::vector<MExpr>>{};
      auto item = parse(cb, ce);
      if (!item) return std::unexpected(item.error());
      out.push_back(std::move(*item));
    }
    return std::optional(std::move(out));
  }

  std::span<const MTokenRef> t_;
  std::uint32_t partner(std::uint32_t i) const { return match_[i] & ~kHasLetEffect; }

  // The partner of every bracket token; an opening bracket whose group changes the let depth
  // (it holds Let or In tokens) carries a flag and its effect in let_effects_.
  static constexpr std::uint32_t kHasLetEffect = 0x80000000u;
  std::vector<std::uint32_t> match_;
  std::unordered_map<std::uint32_t, LetEffect> let_effects_;
  // For an if token: the top-level "then" (or kNone) and "else" of its run, found by an
  // enclosing if's scan.
  std::unordered_map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> if_parts_;
  std::vector<Candidate> cands_;  // candidates of the runs being split, innermost last
  std::vector<std::pair<std::uint32_t, std::uint32_t>> chunks_;
  std::uint32_t depth_ = 0;
  std::uint64_t budget_;
};

// ---------------------------------------------------------------------------------------------
// Canonical form

void lower_in_place(std::string& s) {
  for (char& c : s) c = ascii::to_lower(c);
}

}  // namespace

std::expected<MTokenList, MParseError> lex_m(std::string_view text) { return Lexer(text).run(); }

std::expected<MExpr, MParseError> parse_tokens(std::span<const MTokenRef> run) {
  if (run.empty()) return std::unexpected(Code::Empty);
  if (run.size() >= 0x80000000u) return std::unexpected(Code::TooDeep);
  Parser parser(run);
  if (!parser.prepare()) return std::unexpected(Code::UnbalancedBrackets);
  auto r = parser.parse(0, static_cast<std::uint32_t>(run.size()));
  if (!r) return std::unexpected(r.error());
  if (parser.exhausted()) return std::unexpected(Code::TooComplex);
  return std::move(*r);
}

std::expected<MExpr, MParseError> parse_m_expression(std::string_view text) {
  auto tokens = lex_m(text);
  if (!tokens) return std::unexpected(tokens.error());
  // Token positions are 31-bit (the top bit of a bracket's partner is a flag).
  if (tokens->tokens.size() >= 0x80000000u) return std::unexpected(Code::TooDeep);
  return parse_tokens(tokens->tokens);
}

void canonicalize_expr(MExpr& expr) {
  for_each_child(expr, [](MExpr& child) { canonicalize_expr(child); });
  std::visit(
      Overload{
          [](MExpr::Record& n) {
            std::stable_sort(n.fields.begin(), n.fields.end(),
                             [](const MNamedExpr& a, const MNamedExpr& b) { return a.name < b.name; });
          },
          [](MExpr::FunctionLiteral& n) {
            for (auto& p : n.params) {
              if (p.type_name) lower_in_place(*p.type_name);
            }
            if (n.return_type) lower_in_place(*n.return_type);
          },
          [](MExpr::TypeAssertion& n) { lower_in_place(n.type_name); },
          [](MExpr::Opaque& n) {
            for (auto& t : n.tokens) {
              if (t.kind != MTokenKind::Identifier) continue;
              if (ascii::iequals(t.text, "true") || ascii::iequals(t.text, "false") || ascii::iequals(t.text, "null")) {
                lower_in_place(t.text);
              }
            }
          },
          [](auto&) {},
      },
      expr.node);
}

std::optional<std::uint64_t> canonical_hash(std::string_view text) {
  auto expr = parse_m_expression(text);
  if (!expr) return std::nullopt;
  canonicalize_expr(*expr);
  HashFeed h;
  expr->hash(h);
  return h.digest();
}

}  // namespace m_ast

// ---------------------------------------------------------------------------------------------
// Hash feeds

void MToken::hash(HashFeed& h) const {
  h.u64(static_cast<std::uint64_t>(kind));
  switch (kind) {
    case MTokenKind::Identifier:
    case MTokenKind::StringLiteral:
    case MTokenKind::Number: h.text(text); break;
    case MTokenKind::Symbol: h.u32(static_cast<std::uint32_t>(symbol)); break;
    default: break;
  }
}

void MLiteral::hash(HashFeed& h) const {
  h.u64(value.index());
  std::visit(Overload{
                 [&](const Text& t) { h.text(t.value); },
                 [&](const Number& n) { h.text(n.text); },
                 [&](const Logical& l) { h.u8(l.value ? 1 : 0); },
                 [](const Null&) {},
             },
             value);
}

namespace {
void hash_optional_text(HashFeed& h, const std::optional<std::string>& t) {
  if (!t) {
    h.u64(0);
    return;
  }
  h.u64(1);
  h.text(*t);
}
}  // namespace

void MExpr::hash(HashFeed& h) const {
  h.u64(node.index());
  std::visit(Overload{
                 [&](const Let& n) {
                   h.u64(n.bindings.size());
                   for (const auto& b : n.bindings) {
                     h.text(b.name);
                     b.value.hash(h);
                   }
                   n.body->hash(h);
                 },
                 [&](const Record& n) {
                   h.u64(n.fields.size());
                   for (const auto& f : n.fields) {
                     h.text(f.name);
                     f.value.hash(h);
                   }
                 },
                 [&](const List& n) {
                   h.u64(n.items.size());
                   for (const auto& i : n.items) i.hash(h);
                 },
                 [&](const FunctionCall& n) {
                   h.text(n.name);
                   h.u64(n.args.size());
                   for (const auto& a : n.args) a.hash(h);
                 },
                 [&](const FunctionLiteral& n) {
                   h.u64(n.params.size());
                   for (const auto& p : n.params) {
                     h.text(p.name);
                     hash_optional_text(h, p.type_name);
                   }
                   hash_optional_text(h, n.return_type);
                   n.body->hash(h);
                 },
                 [&](const Unary& n) {
                   h.u64(static_cast<std::uint64_t>(n.op));
                   n.expr->hash(h);
                 },
                 [&](const Binary& n) {
                   h.u64(static_cast<std::uint64_t>(n.op));
                   n.left->hash(h);
                   n.right->hash(h);
                 },
                 [&](const TypeAssertion& n) {
                   n.expr->hash(h);
                   h.text(n.type_name);
                 },
                 [&](const TryOtherwise& n) {
                   n.body->hash(h);
                   n.otherwise->hash(h);
                 },
                 [&](const Identifier& n) { h.text(n.name); },
                 [&](const IfThenElse& n) {
                   n.condition->hash(h);
                   n.then_branch->hash(h);
                   n.else_branch->hash(h);
                 },
                 [&](const Each& n) { n.body->hash(h); },
                 [&](const Access& n) {
                   n.target->hash(h);
                   h.u64(static_cast<std::uint64_t>(n.kind));
                   n.key->hash(h);
                 },
                 [&](const MLiteral& n) { n.hash(h); },
                 [&](const Opaque& n) {
                   h.u64(n.tokens.size());
                   for (const auto& t : n.tokens) t.hash(h);
                 },
             },
             node);
}

// ---------------------------------------------------------------------------------------------
// Structural equality

namespace {
bool same_box(const MExpr::Box& a, const MExpr::Box& b) { return (!a && !b) || (a && b && *a == *b); }
bool same_named(const std::vector<MNamedExpr>& a, const std::vector<MNamedExpr>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const MNamedExpr& x, const MNamedExpr& y) { return x.name == y.name && x.value == y.value; });
}
}  // namespace

bool operator==(const MExpr& a, const MExpr& b) {
  if (a.node.index() != b.node.index()) return false;
  return std::visit(
      Overload{
          [&](const MExpr::Let& x) {
            const auto& y = std::get<MExpr::Let>(b.node);
            return same_named(x.bindings, y.bindings) && same_box(x.body, y.body);
          },
          [&](const MExpr::Record& x) { return same_named(x.fields, std::get<MExpr::Record>(b.node).fields); },
          [&](const MExpr::List& x) { return x.items == std::get<MExpr::List>(b.node).items; },
          [&](const MExpr::FunctionCall& x) {
            const auto& y = std::get<MExpr::FunctionCall>(b.node);
            return x.name == y.name && x.args == y.args;
          },
          [&](const MExpr::FunctionLiteral& x) {
            const auto& y = std::get<MExpr::FunctionLiteral>(b.node);
            return x.params == y.params && x.return_type == y.return_type && same_box(x.body, y.body);
          },
          [&](const MExpr::Unary& x) {
            const auto& y = std::get<MExpr::Unary>(b.node);
            return x.op == y.op && same_box(x.expr, y.expr);
          },
          [&](const MExpr::Binary& x) {
            const auto& y = std::get<MExpr::Binary>(b.node);
            return x.op == y.op && same_box(x.left, y.left) && same_box(x.right, y.right);
          },
          [&](const MExpr::TypeAssertion& x) {
            const auto& y = std::get<MExpr::TypeAssertion>(b.node);
            return x.type_name == y.type_name && same_box(x.expr, y.expr);
          },
          [&](const MExpr::TryOtherwise& x) {
            const auto& y = std::get<MExpr::TryOtherwise>(b.node);
            return same_box(x.body, y.body) && same_box(x.otherwise, y.otherwise);
          },
          [&](const MExpr::Identifier& x) { return x.name == std::get<MExpr::Identifier>(b.node).name; },
          [&](const MExpr::IfThenElse& x) {
            const auto& y = std::get<MExpr::IfThenElse>(b.node);
            return same_box(x.condition, y.condition) && same_box(x.then_branch, y.then_branch) &&
                   same_box(x.else_branch, y.else_branch);
          },
          [&](const MExpr::Each& x) { return same_box(x.body, std::get<MExpr::Each>(b.node).body); },
          [&](const MExpr::Access& x) {
            const auto& y = std::get<MExpr::Access>(b.node);
            return x.kind == y.kind && same_box(x.target, y.target) && same_box(x.key, y.key);
          },
          [&](const MLiteral& x) { return x == std::get<MLiteral>(b.node); },
          [&](const MExpr::Opaque& x) { return x.tokens == std::get<MExpr::Opaque>(b.node).tokens; },
      },
      a.node);
}

}  // namespace quorvane
