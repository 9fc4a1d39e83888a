// Costs of the Power Query road, each against a baseline measured in the same run:
// 1. parse + canonical hash of 1,000 generated queries of about 30 steps, against lexing them;
// 2. the query diff of two packages of those queries (50 renamed, 100 changed), against parsing
//    and hashing both sides;
// 3. parse + canonical hash of one 10 MB query (a let of 100,000 steps), per byte, against the
//    same per byte over the 1,000 queries: parsing must stay linear.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/src/config.hpp"
#include "core/src/m_ast.hpp"
#include "core/src/m_diff.hpp"

namespace {

using namespace quorvane;

// Wraps a name as a quoted M identifier, #"name", so names with spaces such as "Step 3" can be
// binding names and references. Nothing is escaped, so a name must not contain a double quote.
std::string quoted(const std::string& name) { return "#\"" + name + "\""; }

// One step of a generated query: realistic table functions, each reading the previous step.
std::string step(unsigned q, unsigned k, const std::string& prev) {
  // A number that differs between queries and steps: q = 2, k = 3 gives "65". It shows up as a
  // literal in several templates, so the same step differs from one query to the next.
  const std::string n = std::to_string(q * 31 + k);
  // Cycles through Column0 to Column8, because k % 9 has nine values.
  const std::string col = "\"Column" + std::to_string(k % 9) + "\"";
  // k % 10 picks one of ten templates. Each template reads prev, so every step depends on the one
  // before it. Because make_query starts k at 1, step 1 is always Table.SelectRows and step 10 is
  // Table.TransformColumnTypes.
  switch (k % 10) {
    case 0:
      return "Table.TransformColumnTypes(" + prev + ", {{" + col + ", type text}, {\"Amount\", type number}, " +
             "{\"Date\", type date}})";
    case 1: return "Table.SelectRows(" + prev + ", each [Amount] > " + n + " and [Region] <> \"North\")";
    case 2: return "Table.RemoveColumns(" + prev + ", {" + col + ", \"Notes\"})";
    case 3: return "Table.RenameColumns(" + prev + ", {{" + col + ", \"Renamed " + n + "\"}})";
    case 4: return "Table.AddColumn(" + prev + ", \"Total " + n + "\", each [Amount] * 1.2 + [Tax], type number)";
    case 5:
      return "Table.NestedJoin(" + prev + ", {\"Key\"}, Lookup_" + std::to_string(q % 7) +
             ", {\"Key\"}, \"Joined\", JoinKind.LeftOuter)";
    case 6:
      return "Table.ExpandTableColumn(" + prev + ", \"Joined\", {\"Name\", \"Price\"}, {\"Joined.Name\", " +
             "\"Joined.Price\"})";
    case 7:
      return "Table.Group(" + prev + ", {\"Region\"}, {{\"Sum\", each List.Sum([Amount]), type number}, " +
             "{\"Count\", each Table.RowCount(_), Int64.Type}})";
    case 8:
      return "if Table.IsEmpty(" + prev + ") then #table({\"A\"}, {}) else Table.Sort(" + prev +
             ", {{\"Amount\", Order.Descending}})";
    // Case 9 puts a nested let with try/otherwise inside the step expression, so the parser also
    // sees inner scopes.
    default: return "let t = Table.Buffer(" + prev + "), r = Table.FirstN(t, " + n + ") in try r otherwise t";
  }
}

// Builds "let Source = ..., #"Step 1" = ..., ... in #"Step N"". Source counts as one binding, so
// steps = 30 gives Source plus 29 named steps, and the last one is returned.
std::string make_query(unsigned q, unsigned steps) {
  std::string s = "let\n    Source = Excel.CurrentWorkbook(){[Name=\"Table_" + std::to_string(q) + "\"]}[Content]";
  std::string prev = "Source";
  for (unsigned k = 1; k < steps; ++k) {
    const std::string name = "Step " + std::to_string(k);
    s += ",\n    " + quoted(name) + " = " + step(q, k, prev);
    prev = quoted(name);
  }
  return s + "\nin\n    " + prev;
}

// Puts all members into one section document, "section Section1;", with one "shared name = text;"
// line each. Only main_section is filled; the other package parts keep their defaults.
DataMashup package(const std::vector<std::pair<std::string, std::string>>& members) {
  DataMashup dm;
  std::string& section = dm.package_parts.main_section;
  section = "section Section1;\n";
  for (const auto& [name, text] : members) section += "shared " + quoted(name) + " = " + text + ";\n";
  return dm;
}

// Measures one call of run with the steady clock and returns wall-clock seconds.
template <typename F>
double seconds(F&& run) {
  const auto t0 = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Alternates two measurements so that both see the same machine load; the best round counts.
std::pair<double, double> best_of(int rounds, auto&& a, auto&& b) {
  double ta = 1e300;
  double tb = 1e300;
  // In each round a is timed before b, and each side keeps its own minimum over all rounds.
  for (int r = 0; r < rounds; ++r) {
    ta = std::min(ta, seconds(a));
    tb = std::min(tb, seconds(b));
  }
  return {ta, tb};
}

}  // namespace

int main() {
  constexpr unsigned kQueries = 1000;
  constexpr unsigned kSteps = 30;
  std::vector<std::string> texts;
  std::size_t bytes = 0;
  // bytes is the total text size of the 1,000 queries. It is the denominator of the per-byte
  // figure in the last section.
  for (unsigned q = 0; q < kQueries; ++q) {
    texts.push_back(make_query(q, kSteps));
    bytes += texts.back().size();
  }

  std::size_t tokens = 0;
  std::size_t failures = 0;
  // checksum collects every hash, so the printed line at the end depends on all the parsing work.
  // It is never reset.
  std::uint64_t checksum = 0;
  auto lex_all = [&] {
    // Reset on every call so the count covers one pass. A text that fails to lex adds 0.
    tokens = 0;
    for (const auto& t : texts) {
      auto r = m_ast::lex_m(t);
      tokens += r ? r->tokens.size() : 0;
    }
  };
  auto parse_all = [&] {
    // Only failures is reset here. It therefore reflects the most recent call, which for the exit
    // code is the last round of the big-query comparison.
    failures = 0;
    for (const auto& t : texts) {
      auto h = m_ast::canonical_hash(t);
      if (!h) ++failures;
      checksum += h.value_or(0);
    }
  };
  const auto [lex_s, parse_s] = best_of(15, lex_all, parse_all);
  std::printf("queries: %u of %u steps, %.1f KB each, %.0f tokens each, parse failures %zu\n", kQueries, kSteps,
              static_cast<double>(bytes) / kQueries / 1024, static_cast<double>(tokens) / kQueries, failures);
  std::printf("lex only:                 %8.2f ms\n", lex_s * 1e3);
  std::printf("parse + canonical hash:   %8.2f ms\n", parse_s * 1e3);
  std::printf("ratio parse+hash / lex: %.2fx (target <= 8x)\n\n", parse_s / lex_s);

  // Two packages: in the new one, 50 queries renamed with the same body and 100 changed.
  std::vector<std::pair<std::string, std::string>> old_members;
  std::vector<std::pair<std::string, std::string>> new_members;
  for (unsigned q = 0; q < kQueries; ++q) {
    const std::string name = "Query " + std::to_string(q);
    old_members.emplace_back(name, texts[q]);
    // q % 20 == 0 renames 50 queries (0, 20, ..., 980), and q % 10 == 1 changes 100 (1, 11, ...,
    // 991). A multiple of 20 has q % 10 == 0, so the two sets never overlap. The other 850 queries
    // stay the same.
    if (q % 20 == 0) {
      new_members.emplace_back("Renamed " + name, texts[q]);
    } else if (q % 10 == 1) {
      std::string changed = texts[q];
      // "[Amount] > " is 11 characters. It comes from step 1 (Table.SelectRows), which every query
      // with at least two steps has, so find succeeds. Only the first occurrence becomes ">= ".
      changed.replace(changed.find("[Amount] > "), 11, "[Amount] >= ");
      new_members.emplace_back(name, changed);
    } else {
      new_members.emplace_back(name, texts[q]);
    }
  }
  const std::optional<DataMashup> old_dm = package(old_members);
  const std::optional<DataMashup> new_dm = package(new_members);
  const DiffConfig config = DiffConfig::balanced();
  std::size_t ops = 0;
  // A new StringPool on each call keeps strings interned in earlier rounds from carrying over.
  // Building the pool counts toward the diff time.
  auto diff = [&] {
    StringPool pool;
    ops = m_diff::diff_m_ops_for_packages(old_dm, new_dm, pool, config).ops.size();
  };
  // Baseline: parses and hashes all 2,000 member texts of both sides, without any matching between
  // them.
  auto hash_both = [&] {
    for (const auto& [n, t] : old_members) checksum += m_ast::canonical_hash(t).value_or(0);
    for (const auto& [n, t] : new_members) checksum += m_ast::canonical_hash(t).value_or(0);
  };
  const auto [diff_s, both_s] = best_of(7, diff, hash_both);
  std::printf("query diff (50 renamed, 100 changed): %8.2f ms, %zu operations\n", diff_s * 1e3, ops);
  std::printf("parse + hash of both sides:           %8.2f ms\n", both_s * 1e3);
  std::printf("ratio diff / parse+hash both: %.2fx (target <= 3x)\n\n", diff_s / both_s);

  // One 10 MB query: a let of 100,000 steps.
  constexpr unsigned kBigSteps = 100000;
  std::string big = "let\n    Source = Excel.CurrentWorkbook(){[Name=\"Big\"]}[Content]";
  std::string prev = "Source";
  for (unsigned k = 1; k < kBigSteps; ++k) {
    const std::string name = "Step " + std::to_string(k);
    // Passing k % kQueries as the query number reuses the numbers of the 1,000 queries, so the big
    // text has the same mix of templates.
    big += ",\n    " + quoted(name) + " = " + step(k % kQueries, k, prev);
    prev = quoted(name);
  }
  big += "\nin\n    " + prev;
  bool big_ok = false;
  auto parse_big = [&] {
    const auto h = m_ast::canonical_hash(big);
    big_ok = h.has_value();
    checksum += h.value_or(0);
  };
  // parse_all is timed again next to the big parse, so both per-byte figures see the same machine
  // load.
  const auto [big_s, set_s] = best_of(5, parse_big, parse_all);
  // For example, 50 ms over 10 MiB (10,485,760 bytes) gives about 4.8 ns per byte.
  const double big_ns_per_byte = big_s * 1e9 / static_cast<double>(big.size());
  const double set_ns_per_byte = set_s * 1e9 / static_cast<double>(bytes);
  std::printf("one query of %u steps, %.1f MB: %8.2f ms, %.2f ns/byte (parsed: %s)\n", kBigSteps,
              static_cast<double>(big.size()) / (1 << 20), big_s * 1e3, big_ns_per_byte, big_ok ? "yes" : "no");
  std::printf("the 1,000 queries:                %.2f ns/byte\n", set_ns_per_byte);
  std::printf("ratio per byte, big / set: %.2fx (target <= 2x)\n", big_ns_per_byte / set_ns_per_byte);
  std::printf("(checksum %llu)\n", static_cast<unsigned long long>(checksum % 1000));
  // Returns 1 if the big query failed or any of the 1,000 queries failed in the last parse_all
  // round.
  return failures == 0 && big_ok ? 0 : 1;
}
