// Parse + canonical form of 100,000 distinct realistic formulas, against a plain lexer over the
// same texts as the baseline measured in the same run. Also counts heap allocations per formula
// during parsing, to show that they do not grow with the number of tokens.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/src/formula.hpp"

namespace {

// Counts every call of the replaced global operator new in the whole program; relaxed ordering is
// enough because only totals are read.
std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// A request of size 0 still gets one byte, so each call returns its own non-null pointer; the
// default array new also comes through here.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// The deletes pair with the malloc above, the sized form included.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using quorvane::FormulaExpr;
namespace formula = quorvane::formula;

// Zero-based, bijective base 26: 0 gives A, 25 gives Z, and 26 gives AA (c becomes 27, (27 - 1) %
// 26 is 0, which gives A, then c is 1, which gives A again).
std::string col_letters(unsigned c) {
  std::string s;
  for (++c; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
  return s;
}

// Each template uses the row r, unique per template, so all texts are distinct.
std::string make_formula(unsigned i) {
  // For example, i = 37 gives template 5, r = 4, c = "H", d = "F" and n = "369".
  const unsigned kinds = 16;
  const unsigned r = i / kinds + 2;
  const std::string c = col_letters(i % 30);
  const std::string d = col_letters((i / 7) % 30);
  const std::string R = std::to_string(r);
  const std::string n = std::to_string((i * 37) % 1000);
  switch (i % kinds) {
    case 0: return "=SUM(" + c + R + ":" + c + std::to_string(r + 20) + ")";
    case 1: return "=IF(" + c + R + ">" + n + ",\"High\",\"Low\")";
    case 2: return "=VLOOKUP($A" + R + ",Sheet2!$A$1:$D$500," + std::to_string(i % 4 + 1) + ",FALSE)";
    case 3: return "=IFERROR(INDEX(Data!$B$2:$B$1000,MATCH($A" + R + ",Data!$A$2:$A$1000,0)),\"\")";
    case 4: return "=ROUND(" + c + R + "*" + d + R + "/100,2)";
    case 5: return "=Table1[[#This Row],[Amount]]*(1+Rates[@Rate])+" + c + R;
    case 6: return "='Q" + std::to_string(i % 4 + 1) + " Sales'!C" + R + "+'Q1 Sales'!D" + R;
    case 7: return "=AND(" + c + R + ">=1," + d + R + "<>\"x\")";
    case 8: return "=CONCATENATE(A" + R + ",\" - \",TEXT(B" + R + ",\"0.00%\"))";
    case 9:
      return "=SUMIFS(Sales!$E$2:$E$5000,Sales!$A$2:$A$5000,$A" + R + ",Sales!$C$2:$C$5000,\">=\"&DATE(2024," +
             std::to_string(i % 12 + 1) + ",1))";
    case 10: return "=-" + c + R + "^2+" + n + "%";
    case 11: return "=MAX(A" + R + ",B" + R + ",C" + R + ")-MIN(A" + R + ",B" + R + ",C" + R + ")";
    case 12: return "=COUNTIF(Range_" + n + ",\"<\"&" + R + ")";
    case 13: return "=R[-1]C+RC[-1]*" + R;
    case 14: return "={1,2,3;4,5,6}*" + R;
    default: return "=" + d + R + "+" + c + R + "*0.5-SUM(" + c + "1:" + c + R + ")/" + n;
  }
}

// `$`, `.` and backslash count as identifier characters, so $A$1 is one token, but `!` does not,
// so Sheet2!$A$1 splits into three.
bool is_ident(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '.' ||
         ch == '\\' || ch == '$';
}

// The baseline: splits a formula into tokens (strings, quoted names, error literals, numbers,
// identifiers and references, bracketed parts, operators and punctuation) without building
// anything. Returns a checksum of the token kinds and lengths.
std::uint64_t lex(std::string_view s, std::uint64_t& tokens) {
  std::uint64_t sum = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const char ch = s[i];
    const std::size_t start = i;
    unsigned kind = 0;
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
      ++i;
      continue;
    }
    // Covers both strings and quoted sheet names; a doubled quote stays inside the token, and an
    // unclosed quote runs to the end of the text.
    if (ch == '"' || ch == '\'') {
      kind = 1;
      ++i;
      while (i < s.size()) {
        if (s[i] == ch) {
          if (i + 1 < s.size() && s[i + 1] == ch) {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
    } else if (ch == '#') {
      kind = 2;
      ++i;
      while (i < s.size() && (is_ident(s[i]) || s[i] == '!' || s[i] == '/' || s[i] == '?')) ++i;
    } else if (ch >= '0' && ch <= '9') {
      kind = 3;
      while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
    } else if (is_ident(ch)) {
      kind = 4;
      while (i < s.size() && is_ident(s[i])) ++i;
    } else if (ch == '[') {
      kind = 5;
      int depth = 0;
      for (; i < s.size(); ++i) {
        if (s[i] == '[') ++depth;
        if (s[i] == ']' && --depth == 0) {
          ++i;
          break;
        }
      }
    } else {
      kind = 6;
      ++i;
      // <=, >= and <> are read as one token; every other character stands alone.
      if ((ch == '<' || ch == '>') && i < s.size() && (s[i] == '=' || s[i] == '>')) ++i;
    }
    ++tokens;
    // The sum wraps modulo 2^64; it is printed at the end so that the lexer's work is used.
    sum = sum * 31 + kind * 1000 + (i - start);
  }
  return sum;
}

// Divides the time of one run by the item count.
template <typename F>
double ns_per_item(std::size_t items, F&& run) {
  const auto t0 = std::chrono::steady_clock::now();
  run();
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(items);
}

}  // namespace

int main() {
  constexpr unsigned kFormulas = 100000;
  std::vector<std::string> texts;
  texts.reserve(kFormulas);
  for (unsigned i = 0; i < kFormulas; ++i) texts.push_back(make_formula(i));

  std::uint64_t tokens = 0;
  std::uint64_t checksum = 0;
  std::uint64_t nodes = 0;
  std::uint64_t failures = 0;
  std::uint64_t allocations = 0;
  // `tokens` is reset on each round, but `checksum` keeps adding up across all seven rounds.
  auto run_lexer = [&] {
    tokens = 0;
    for (const auto& t : texts) checksum += lex(t, tokens);
  };
  auto run_parser = [&] {
    nodes = 0;
    failures = 0;
    // The count covers parsing, canonical form and node_count, and includes the allocations inside
    // each parsed tree; frees are not subtracted.
    const std::uint64_t before = g_allocations.load();
    for (const auto& t : texts) {
      auto e = formula::parse_formula(t);
      // A formula that fails to parse is counted and gets no canonical form and no nodes.
      if (!e) {
        ++failures;
        continue;
      }
      formula::canonicalize_formula(*e);
      nodes += e->node_count();
    }
    allocations = g_allocations.load() - before;
  };
  // The two passes alternate so that both see the same machine load; the best round counts.
  double lex_ns = 1e300;
  double parse_ns = 1e300;
  // Each figure is the fastest of seven rounds.
  for (int round = 0; round < 7; ++round) {
    lex_ns = std::min(lex_ns, ns_per_item(texts.size(), run_lexer));
    parse_ns = std::min(parse_ns, ns_per_item(texts.size(), run_parser));
  }

  std::printf("formulas: %u (tokens per formula %.1f, nodes per formula %.1f, parse failures %llu)\n", kFormulas,
              static_cast<double>(tokens) / kFormulas, static_cast<double>(nodes) / kFormulas,
              static_cast<unsigned long long>(failures));
  std::printf("lexer alone:              %8.1f ns/formula\n", lex_ns);
  std::printf("parse + canonical form:   %8.1f ns/formula\n", parse_ns);
  std::printf("ratio parse+canonical / lexer: %.2fx (target <= 8x)\n", parse_ns / lex_ns);
  // Only the last round's allocations and tokens are used, which is correct because both counts
  // are reset on every round.
  std::printf("heap allocations per formula: %.2f (per token %.3f)\n", static_cast<double>(allocations) / kFormulas,
              static_cast<double>(allocations) / static_cast<double>(tokens));
  std::printf("(checksum %llu)\n", static_cast<unsigned long long>(checksum % 1000));
  // Any formula that fails to parse makes the run exit with 1.
  return failures == 0 ? 0 : 1;
}
