/*
 * Tests the query-level diff of Power Query mashups. mashup() writes members into a Section1 text,
 * diff_m_ops_for_packages compares two optional mashups while interning names into a StringPool,
 * and describe() renders the ops one per line so cases compare as strings. The cases cover
 * one-sided packages, renames, and definition change kinds under each DiffConfig preset. They also
 * cover metadata ops and interning order, unreadable sections, and warnings for unparsed texts.
 * Last come rename pairing beyond the assignment limit and, when present, real workbooks from a
 * shared corpus.
 */
#include "core/src/m_diff.hpp"

#include <gtest/gtest.h>
#include <string>

#include "core/src/m_ast.hpp"
#include "core/src/support/overload.hpp"

#include "core/tests/support/corpus_mashup.hpp"
#include "core/tests/support/paths.hpp"
#include "core/tests/support/strings.hpp"

namespace quorvane {
namespace {

using testing::cat;

// A mashup whose Section1 holds the given members (name, expression) and the given metadata.
DataMashup mashup(std::initializer_list<std::pair<std::string, std::string>> members,
                  std::vector<QueryMetadata> metadata = {}) {
  // Each member becomes a line shared name = expression. Names are written unquoted, so a name
  // that needs quoting is passed already as #"...", as the warning test does.
  DataMashup dm;
  dm.package_parts.main_section = "section Section1;\n";
  for (const auto& [name, expr] : members) dm.package_parts.main_section += cat({"shared ", name, " = ", expr, ";\n"});
  dm.metadata = std::move(metadata);
  return dm;
}

// connection_only is always the inverse of load_to_sheet here, so flipping load_to_sheet yields
// two metadata ops, LoadToSheet and ConnectionOnly.
QueryMetadata meta(std::string name, bool load_to_sheet, std::optional<std::string> group = std::nullopt) {
  QueryMetadata m;
  m.item_path = "Section1/" + name;
  m.section_name = "Section1";
  m.formula_name = std::move(name);
  m.load_to_sheet = load_to_sheet;
  m.connection_only = !load_to_sheet;
  m.group_path = std::move(group);
  return m;
}

// One line per operation, names resolved, hashes left out.
std::string describe(const std::vector<DiffOp>& ops, const StringPool& pool) {
  // Ops are rendered in the order the diff emits them, so every expectation also pins op order;
  // each entry ends with a semicolon and a space.
  std::string out;
  for (const DiffOp& op : ops) {
    auto name = [&](StringId id) { return std::string(pool.resolve(id)); };
    std::visit(Overload{
                   [&](const DiffOp::QueryAdded& x) { out += "added " + name(x.name); },
                   [&](const DiffOp::QueryRemoved& x) { out += "removed " + name(x.name); },
                   [&](const DiffOp::QueryRenamed& x) {
                     out += cat({"renamed ", name(x.from), ">", name(x.to)});
                   },
                   [&](const DiffOp::QueryDefinitionChanged& x) {
                     // The kind name comes from query_change_kind_name; detail marks that the op
                     // carries a semantic detail payload.
                     out += cat({"changed ", name(x.name), " ", query_change_kind_name(x.change_kind),
                                 x.semantic_detail ? " detail" : ""});
                   },
                   [&](const DiffOp::QueryMetadataChanged& x) {
                     // An absent old or new value prints as -, so a group path set for the first
                     // time shows as ->Group A.
                     out += cat({"meta ", name(x.name), " ", query_metadata_field_name(x.field), " ",
                                 x.old_value ? name(*x.old_value) : "-", ">", x.new_value ? name(*x.new_value) : "-"});
                   },
                   [&](const auto&) { out += "?"; },
               },
               op.payload);
    out += "; ";
  }
  return out;
}

std::string diff(const std::optional<DataMashup>& a, const std::optional<DataMashup>& b,
                 const DiffConfig& config = DiffConfig::balanced()) {
  // A fresh pool per call keeps StringIds of different diffs apart; only the resolved names reach
  // the result.
  StringPool pool;
  const auto r = m_diff::diff_m_ops_for_packages(a, b, pool, config);
  // This helper is for readable sections only; the unreadable cases call diff_m_ops_for_packages
  // directly.
  EXPECT_TRUE(r.unreadable.empty());
  return describe(r.ops, pool);
}

const std::string kBody =
    "let Source = Excel.CurrentWorkbook(){[Name=\"T\"]}[Content], F = Table.SelectRows(Source, each [x] > 1) in F";
// kReformatted has the same tokens as kBody but different spacing, line breaks and a line comment.
// kChanged differs from kBody only in the compared constant, 2 instead of 1.
const std::string kReformatted =
    "let\n    Source = Excel.CurrentWorkbook(){[Name = \"T\"]}[Content],\n    F = Table.SelectRows(Source, each [x] > "
    "1) // keep\nin\n    F";
const std::string kChanged =
    "let Source = Excel.CurrentWorkbook(){[Name=\"T\"]}[Content], F = Table.SelectRows(Source, each [x] > 2) in F";

TEST(QueryDiff, OneSideOnly) {
  const DataMashup two = mashup({{"B", "1"}, {"A", "2"}});
  // Two absent packages give no ops. With one side absent, every query is added or removed in
  // section order, B before A, not sorted by name.
  EXPECT_EQ(diff(std::nullopt, std::nullopt), "");
  EXPECT_EQ(diff(std::nullopt, two), "added Section1/B; added Section1/A; ");
  EXPECT_EQ(diff(two, std::nullopt), "removed Section1/B; removed Section1/A; ");
  DataMashup embedded = two;
  embedded.package_parts.embedded_contents.push_back(EmbeddedContent{"Content/x", "section S;\nshared E = 1;"});
  // Queries of embedded contents are reported too, named Embedded/ followed by the content path,
  // the section name and the member.
  EXPECT_EQ(diff(std::nullopt, embedded), "added Section1/B; added Section1/A; added Embedded/Content/x/S/E; ");
}

TEST(QueryDiff, RenamesAndDefinitions) {
  DiffConfig no_formatting = DiffConfig::balanced();
  // Formatting-only changes are then not reported at all, as the no_formatting case with an empty
  // expectation shows.
  no_formatting.report_formatting_only_changes = false;
  struct Case {
    DataMashup old_dm;
    DataMashup new_dm;
    DiffConfig config;
    const char* expected;
  };
  // A rename needs equal bodies up to formatting; a change in meaning turns it into an add and a
  // remove. When several candidates are equal, the names that sort first pair up and the rest stay
  // added or removed.
  const Case cases[] = {
      {mashup({{"Sales", kBody}}), mashup({{"Revenue", kBody}}), DiffConfig::balanced(),
       "renamed Section1/Sales>Section1/Revenue; "},
      {mashup({{"Sales", kBody}}), mashup({{"Revenue", kReformatted}}), DiffConfig::balanced(),
       "renamed Section1/Sales>Section1/Revenue; changed Section1/Revenue formatting_only; "},
      // Without the semantic comparison a reformatted body is still a rename (fingerprints always
      // use canonical hashes), but its change is semantic, by text hashes, without detail.
      {mashup({{"Sales", kBody}}), mashup({{"Revenue", kReformatted}}), DiffConfig::fastest(),
       "renamed Section1/Sales>Section1/Revenue; changed Section1/Revenue semantic; "},
      {mashup({{"Sales", kBody}}), mashup({{"Revenue", kChanged}}), DiffConfig::balanced(),
       "added Section1/Revenue; removed Section1/Sales; "},
      // Equal bodies: the names that sort first pair up.
      {mashup({{"B", kBody}, {"A", kBody}}), mashup({{"C", kBody}}), DiffConfig::balanced(),
       "renamed Section1/A>Section1/C; removed Section1/B; "},
      {mashup({{"A", kBody}}), mashup({{"C", kBody}, {"B", kBody}}), DiffConfig::balanced(),
       "renamed Section1/A>Section1/B; added Section1/C; "},
      // A let without steps has an empty histogram: similarity 0.5, no rename.
      {mashup({{"A", "let in 1"}}), mashup({{"B", "let in 1"}}), DiffConfig::balanced(),
       "removed Section1/A; added Section1/B; "},
      // Texts that do not parse pair by equal text.
      {mashup({{"A", "(]"}}), mashup({{"B", "(]"}}), DiffConfig::balanced(), "renamed Section1/A>Section1/B; "},
      {mashup({{"Q", kBody}}), mashup({{"Q", kBody}}), DiffConfig::balanced(), ""},
      {mashup({{"Q", kBody}}), mashup({{"Q", kReformatted}}), DiffConfig::balanced(),
       "changed Section1/Q formatting_only; "},
      {mashup({{"Q", kBody}}), mashup({{"Q", kReformatted}}), no_formatting, ""},
      {mashup({{"Q", kBody}}), mashup({{"Q", kReformatted}}), DiffConfig::fastest(), "changed Section1/Q semantic; "},
      {mashup({{"Q", kBody}}), mashup({{"Q", kChanged}}), DiffConfig::balanced(),
       "changed Section1/Q semantic detail; "},
      {mashup({{"Q", "let x = 1"}}), mashup({{"Q", kBody}}), DiffConfig::balanced(), "changed Section1/Q semantic; "},
  };
  // On failure the message prints both section texts, since the cases carry no names of their own.
  for (const Case& c : cases) {
    EXPECT_EQ(diff(c.old_dm, c.new_dm, c.config), c.expected) << c.old_dm.package_parts.main_section << "\n"
                                                              << c.new_dm.package_parts.main_section;
  }
}

TEST(QueryDiff, DefinitionHashes) {
  // Both texts parse, so the reported hashes are exactly their canonical hashes.
  const auto canonical = m_diff::compare_query_definitions(kBody, kChanged, true, true);
  ASSERT_TRUE(canonical.has_value());
  EXPECT_EQ(canonical->old_hash, m_ast::canonical_hash(kBody));
  EXPECT_EQ(canonical->new_hash, m_ast::canonical_hash(kChanged));
  // When one side does not parse, both sides use text hashes and the kind is Semantic.
  const auto text = m_diff::compare_query_definitions("(]", kBody, true, true);
  EXPECT_EQ(text,
            (m_diff::DefinitionChange{m_diff::text_hash("(]"), m_diff::text_hash(kBody), QueryChangeKind::Semantic}));
  // The text hash feeds the text as the canonical hash feeds a text: its bytes and 0xFF.
  EXPECT_EQ(m_diff::text_hash("x"), XXH64("x\xFF", 2, 0));
  // Identical texts give no change at all.
  EXPECT_EQ(m_diff::compare_query_definitions(kBody, kBody, true, true), std::nullopt);
}

TEST(QueryDiff, MetadataAndInterningOrder) {
  StringPool pool;
  // Only the metadata differs: load to sheet goes from true to false, and a group path appears.
  const auto r = m_diff::diff_m_ops_for_packages(mashup({{"Q", "1"}}, {meta("Q", true)}),
                                                 mashup({{"Q", "1"}}, {meta("Q", false, "Group A")}), pool,
                                                 DiffConfig::balanced());
  EXPECT_EQ(describe(r.ops, pool),
            "meta Section1/Q LoadToSheet true>false; meta Section1/Q ConnectionOnly false>true; "
            "meta Section1/Q GroupPath ->Group A; ");
  // The pool holds an empty string at index 0, then names and values in the order the ops were
  // built, so this pins the interning order.
  const std::vector<std::string> strings(pool.strings().begin(), pool.strings().end());
  EXPECT_EQ(strings, (std::vector<std::string>{"", "Section1/Q", "true", "false", "Group A"}));

  // Renames intern the old name, then the new one, before anything else.
  StringPool rename_pool;
  // B and A share kBody, so their rename is interned first; Z and Y follow it.
  m_diff::diff_m_ops_for_packages(mashup({{"B", kBody}, {"Z", "1"}}), mashup({{"A", kBody}, {"Y", "1"}}), rename_pool,
                                  DiffConfig::balanced());
  const std::vector<std::string> order(rename_pool.strings().begin(), rename_pool.strings().end());
  EXPECT_EQ(order, (std::vector<std::string>{"", "Section1/B", "Section1/A", "Section1/Z", "Section1/Y"}));
}

TEST(QueryDiff, UnreadableSectionsAreReported) {
  DataMashup broken = mashup({{"Q", "1"}});
  // Without the section header the section cannot be read into queries. No query op is produced
  // for either side, not even for R, which exists only in the good file.
  broken.package_parts.main_section = "no header here";
  const DataMashup good = mashup({{"Q", "1"}, {"R", "2"}});
  StringPool pool;
  auto r = m_diff::diff_m_ops_for_packages(broken, good, pool, DiffConfig::balanced());
  EXPECT_TRUE(r.ops.empty());
  ASSERT_EQ(r.unreadable.size(), 1u);
  EXPECT_EQ(r.unreadable[0].warning(),
            "Power Query section of the old file could not be read as queries: missing section header; query "
            "changes were not compared; results may be incomplete");
  r = m_diff::diff_m_ops_for_packages(good, broken, pool, DiffConfig::balanced());
  ASSERT_EQ(r.unreadable.size(), 1u);
  // The entry records which side failed; the old-side case above is checked through its warning
  // text.
  EXPECT_EQ(r.unreadable[0].side, MashupSide::New);
  // An absent package is not unreadable: only the broken side is reported.
  r = m_diff::diff_m_ops_for_packages(std::nullopt, broken, pool, DiffConfig::balanced());
  EXPECT_TRUE(r.ops.empty());
  EXPECT_EQ(r.unreadable.size(), 1u);
  r = m_diff::diff_m_ops_for_packages(broken, broken, pool, DiffConfig::balanced());
  // With both sides broken, each side gets its own entry.
  EXPECT_EQ(r.unreadable.size(), 2u);
}

// A changed query whose text does not parse is compared by its text while the semantic
// comparison is on, and a warning names it and the sides that failed.
TEST(QueryDiff, UnparsedTextsAreNamedInWarnings) {
  // Table.Sort lacks its closing parenthesis, so the text fails as unbalanced brackets; reindented
  // differs only in the indentation width.
  const std::string unbalanced =
      "let\n  Source = Table.FromRows({{1}}),\n  Sorted = Table.Sort(Source, {\"x\"}\nin\n  Sorted";
  const std::string reindented =
      "let\n Source = Table.FromRows({{1}}),\n Sorted = Table.Sort(Source, {\"x\"}\nin\n Sorted";
  struct Case {
    DataMashup old_dm;
    DataMashup new_dm;
    DiffConfig config;
    const char* ops;
    std::vector<std::string> warnings;
  };
  // Every such warning ends with this sentence; the part before it names the query and each
  // failing side with its reason.
  const std::string tail = "; it was compared by its text; results may be incomplete";
  // Each case gives the rendered ops and the full warning list. A side that parsed is left out of
  // the warning, as in the most_precise case, where only the new text fails.
  const Case cases[] = {
      // Only the indentation changed, but unparsed texts can only differ as texts.
      {mashup({{"Q", unbalanced}}),
       mashup({{"Q", reindented}}),
       DiffConfig::balanced(),
       "changed Section1/Q semantic; ",
       {"Power Query query \"Section1/Q\" could not be parsed as M in the old file (unbalanced brackets) and in the "
        "new file (unbalanced brackets)" +
        tail}},
      {mashup({{"Q", kBody}}),
       mashup({{"Q", "let x = 1"}}),
       DiffConfig::most_precise(),
       "changed Section1/Q semantic; ",
       {"Power Query query \"Section1/Q\" could not be parsed as M in the new file (let without in)" + tail}},
      // Quotes and control characters of a name are escaped.
      {mashup({{"#\"a\"\"b\tc\"", "(]"}}),
       mashup({{"#\"a\"\"b\tc\"", "1"}}),
       DiffConfig::balanced(),
       "changed Section1/a\"b\tc semantic; ",
       {"Power Query query \"Section1/a\\\"b\\u{9}c\" could not be parsed as M in the old file (unbalanced "
        "brackets)" +
        tail}},
      // Nothing to warn of: equal texts, a query removed rather than compared, or no semantic
      // comparison at all (every text is compared by its text then).
      {mashup({{"Q", unbalanced}}), mashup({{"Q", unbalanced}}), DiffConfig::balanced(), "", {}},
      {mashup({{"Q", unbalanced}}),
       mashup({{"R", "1"}}),
       DiffConfig::balanced(),
       "removed Section1/Q; added Section1/R; ",
       {}},
      {mashup({{"Q", unbalanced}}),
       mashup({{"Q", reindented}}),
       DiffConfig::fastest(),
       "changed Section1/Q semantic; ",
       {}},
  };
  for (const Case& c : cases) {
    StringPool pool;
    const auto r = m_diff::diff_m_ops_for_packages(c.old_dm, c.new_dm, pool, c.config);
    EXPECT_EQ(describe(r.ops, pool), c.ops) << c.new_dm.package_parts.main_section;
    // warnings() is compared as a whole list, so an extra or missing warning fails the case.
    EXPECT_EQ(r.warnings(), c.warnings) << c.new_dm.package_parts.main_section;
  }
}

TEST(QueryDiff, ManyRenamesPairByBody) {
  // More removed and added queries than the assignment takes: equal bodies still pair, in name
  // order, and nothing else does.
  DataMashup a;
  DataMashup b;
  a.package_parts.main_section = b.package_parts.main_section = "section Section1;\n";
  // 88 more queries than kMaxRenameAssignment allows. Body i appears only at index i, and New3 is
  // left out so Old3 has no partner.
  const int n = static_cast<int>(m_diff::kMaxRenameAssignment) + 88;
  for (int i = 0; i < n; ++i) {
    const std::string body = cat({"let S = ", std::to_string(i), " in S"});
    a.package_parts.main_section += cat({"shared Old", std::to_string(i), " = ", body, ";\n"});
    if (i != 3) b.package_parts.main_section += cat({"shared New", std::to_string(i), " = ", body, ";\n"});
  }
  StringPool pool;
  const auto r = m_diff::diff_m_ops_for_packages(a, b, pool, DiffConfig::balanced());
  std::size_t renamed = 0;
  for (const DiffOp& op : r.ops) {
    if (const auto* x = op.get_if<DiffOp::QueryRenamed>()) {
      ++renamed;
      // Dropping the first 12 characters, Section1/Old or Section1/New, leaves the index, so each
      // rename must join the old and new query with the same number.
      EXPECT_EQ(pool.resolve(x->from).substr(12), pool.resolve(x->to).substr(12));
    }
  }
  // All n - 1 indices that have a counterpart pair up, even though they exceed the assignment
  // limit.
  EXPECT_EQ(renamed, static_cast<std::size_t>(n - 1));
  // The unmatched Old3 comes last, as a removal.
  EXPECT_EQ(describe({r.ops.back()}, pool), "removed Section1/Old3; ");
}

// Each Power Query workbook and Power BI file of the corpus against itself and against copies
// with a query renamed, one reformatted and one changed in meaning.
TEST(QueryDiffCorpus, RealQueries) {
  const auto dir = testing::corpus_dir();
  // The corpus is optional; without it the test is skipped rather than failed.
  if (!dir) GTEST_SKIP() << "shared corpus not present";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(*dir)) {
    const auto ext = entry.path().extension();
    // Only workbook and Power BI extensions are read. Files without a mashup or without queries
    // are skipped and do not count.
    if (ext != ".xlsx" && ext != ".xlsm" && ext != ".pbix" && ext != ".pbit") continue;
    auto dm = testing::corpus_mashup(entry.path());
    if (!dm) continue;
    auto queries = m_diff::queries_for_mashup(*dm);
    if (!queries || queries->empty()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    // Every real query must parse, so the later expectations exercise the parsed path rather than
    // the text fallback.
    for (const Query& q : *queries) EXPECT_TRUE(m_ast::parse_m_expression(q.expression_m).has_value()) << q.name;

    // A file against itself gives no ops; against nothing, every query is added, in the order
    // queries_for_mashup lists them.
    EXPECT_EQ(diff(*dm, *dm), "");
    std::string added;
    for (const Query& q : *queries) added += "added " + q.name + "; ";
    EXPECT_EQ(diff(std::nullopt, *dm), added);

    // Rewrite Section1 from the queries, with changes.
    auto rewritten = [&](std::size_t renamed, std::size_t reformatted, std::size_t changed) {
      DataMashup copy = *dm;
      copy.package_parts.main_section = "section Section1;\n";
      for (std::size_t i = 0; i < queries->size(); ++i) {
        const Query& q = (*queries)[i];
        // Queries outside Section1 are not written into the rebuilt section text.
        if (!q.name.starts_with("Section1/")) continue;
        std::string member = q.section_member;
        if (i == renamed) member += " renamed";
        std::string quoted;
        // Names are written as #"..." identifiers, so embedded quotes are doubled.
        for (char c : member) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        std::string expr = q.expression_m;
        // Line breaks keep a trailing line comment of the text from swallowing what follows.
        if (i == reformatted) expr = cat({"(", expr, "\n) /* reviewed */"});
        // Wrapping the body in a let changes its tree, so the query must show as a semantic change
        // with detail rather than as formatting.
        if (i == changed) expr = cat({"let wrapped = ", expr, "\nin wrapped"});
        copy.package_parts.main_section += cat({"shared #\"", quoted, "\" = ", expr, "\n;\n"});
        // The renamed query's metadata entry takes the new name and item path, so it stays
        // attached to that query.
        for (QueryMetadata& m : copy.metadata) {
          if (m.formula_name == q.section_member && i == renamed) {
            m.formula_name = member;
            m.item_path = "Section1/" + member;
          }
        }
      }
      return copy;
    };
    const std::size_t none = queries->size();
    // Rebuilding the section without any change must give no ops at all.
    EXPECT_EQ(diff(*dm, rewritten(none, none, none)), "");
    const Query& first = queries->front();
    // Each change is applied to the first query only, and exactly one op is expected: a rename, a
    // formatting-only change or a semantic change with detail.
    EXPECT_EQ(diff(*dm, rewritten(0, none, none)), cat({"renamed ", first.name, ">", first.name, " renamed; "}));
    EXPECT_EQ(diff(*dm, rewritten(none, 0, none)), cat({"changed ", first.name, " formatting_only; "}));
    EXPECT_EQ(diff(*dm, rewritten(none, none, 0)), cat({"changed ", first.name, " semantic detail; "}));
  }
  // At least one corpus file must have had queries, so a corpus without usable files fails instead
  // of passing silently.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace quorvane
