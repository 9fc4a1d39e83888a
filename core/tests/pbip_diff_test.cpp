/*
 * Tests diff_snapshots and extract_entities. diff_snapshots compares two snapshots' documents by
 * path and by their text and error; it then splits model (TMDL) and report (PBIR) text into keyed
 * entities and compares their content. The helpers build documents by normalising raw text as a
 * scan would, and print a diff as one line per document or entity, so each expected result reads
 * as a list. Unit cases cover keys, labels, blocks and sides with errors. The PbipProjectDiff
 * fixture writes the small project twice to temporary directories, scans both and diffs them. A
 * last test runs on two real project versions when they are present.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/src/pbip/diff.hpp"

#include "core/tests/support/pbip_fixture.hpp"

namespace quorvane::pbip::diff {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::ProjectFiles;
using quorvane::testing::small_project;
using quorvane::testing::TempDir;
using quorvane::testing::write_project;

// Builds a document as a scan would: text normalised under the Balanced profile, or, when that
// fails, only line-normalised raw text plus the error message. The hash is 0 for empty text
// whatever content_hash would return.
PbipDocument doc(std::string path, PbipDocKind kind, std::string raw) {
  PbipDocument d;
  d.path = std::move(path);
  d.kind = kind;
  auto n = normalize::normalize_doc_text(kind, raw, NormalizationProfile::Balanced);
  if (n) {
    d.text = n->text;
    d.applied = n->applied;
  } else {
    d.text = normalize::normalize_lines(raw);
    d.error = n.error().message();
  }
  d.hash = d.text.empty() ? 0 : content_hash(d.text);
  return d;
}

// A TMDL document that carries only an error; its text and hash keep their defaults.
PbipDocument failed_doc(std::string path, std::string error) {
  PbipDocument d;
  d.path = std::move(path);
  d.kind = PbipDocKind::Tmdl;
  d.error = std::move(error);
  return d;
}

// Wraps documents in a snapshot; the other snapshot members keep their defaults.
PbipSnapshot snap(std::vector<PbipDocument> docs) {
  PbipSnapshot s;
  s.documents = std::move(docs);
  return s;
}

// "path change" per document and "path kind key change [label]" per entity, in result order.
std::vector<std::string> doc_lines(const PbipDiff& d) {
  std::vector<std::string> out;
  for (const PbipDocDiff& x : d.docs) out.push_back(x.path + " " + std::string(change_name(x.change)));
  return out;
}

std::vector<std::string> entity_lines(const PbipDiff& d) {
  std::vector<std::string> out;
  for (const PbipEntityDiff& e : d.entities) {
    // A missing label prints as empty brackets.
    out.push_back(e.path + " " + std::string(entity_kind_name(e.kind)) + " " + e.key + " " +
                  std::string(change_name(e.change)) + " [" + e.label.value_or("") + "]");
  }
  return out;
}

using Lines = std::vector<std::string>;

// Keys of the entities of one model text, as "kind key".
Lines model_keys(std::string_view text) {
  // extract_entities takes a pointer to a side; each map key pairs the entity kind with its key
  // string, and this helper prints that pair.
  const PbipDocSide side{std::string(text), std::nullopt, std::nullopt, 0, PbipDocKind::Tmdl};
  Lines out;
  // Iterates in map order, so keys come out by kind, then by key bytes, as the ModelEntityKeys
  // cases expect.
  for (const auto& [id, e] : extract_entities(PbipDocKind::Tmdl, &side))
    out.push_back(std::string(entity_kind_name(id.first)) + " " + id.second);
  return out;
}

// Documents match by path. Differing only in applied, or failing with the same error, counts as no
// change, while differing errors count as modified.
TEST(PbipDiff, DocumentLayer) {
  const PbipDocument report = doc("r.pbir", PbipDocKind::Pbir, R"({"pages": [{"name": "a"}]})");
  PbipDocument same_other_rules = report;
  same_other_rules.applied = "another description";
  const PbipDiff identical =
      diff_snapshots(snap({report, failed_doc("x.tmdl", "E")}), snap({same_other_rules, failed_doc("x.tmdl", "E")}));
  EXPECT_TRUE(identical.docs.empty());
  EXPECT_TRUE(identical.entities.empty());

  const PbipDiff changed =
      diff_snapshots(snap({report, failed_doc("x.tmdl", "E1"), doc("gone.tmdl", PbipDocKind::Tmdl, "table Gone\n")}),
                     snap({failed_doc("x.tmdl", "E2"), doc("new.tmdl", PbipDocKind::Tmdl, "table New\n"),
                           doc("r.pbir", PbipDocKind::Pbir, R"({"pages": [{"name": "b"}]})")}));
  // Documents are listed sorted by path, whatever order they had in either snapshot.
  EXPECT_EQ(doc_lines(changed), (Lines{"gone.tmdl removed", "new.tmdl added", "r.pbir modified", "x.tmdl modified"}));
  // Entities follow document order, and within a document they follow map order (kind, then key),
  // so page a comes before page b even though both sit at /pages/0.
  EXPECT_EQ(entity_lines(changed), (Lines{
                                       "gone.tmdl table Gone removed [table:Gone]",
                                       "new.tmdl table New added [table:New]",
                                       "r.pbir page a removed [/pages/0]",
                                       "r.pbir page b added [/pages/0]",
                                   }));
  const PbipDocDiff& removed = changed.docs[0];
  // A removed document takes its label from its old kind: Model for TMDL and Report for PBIR, as
  // the modified r.pbir shows.
  EXPECT_EQ(removed.label, "Model");
  EXPECT_TRUE(removed.old_side && !removed.new_side);
  EXPECT_EQ(removed.old_side->text, "table Gone\n");
  const PbipDocDiff& modified = changed.docs[2];
  EXPECT_EQ(modified.label, "Report");
  ASSERT_TRUE(modified.old_side && modified.new_side);
  // x.tmdl counts as modified only because its error changed from E1 to E2.
  EXPECT_EQ(changed.docs[3].new_side->error, "E2");
}

TEST(PbipDiff, KindOfAChangedDocument) {
  auto kind_of = [](PbipDocKind a, PbipDocKind b) {
    PbipDocument o = doc("d", a, "x");
    PbipDocument n = doc("d", b, "y");
    o.kind = a;
    n.kind = b;
    const PbipDiff d = diff_snapshots(snap({o}), snap({n}));
    return d.docs.at(0).kind;
  };
  // Equal kinds keep that kind; Other gives way to the known kind on either side; two different
  // known kinds give Other.
  EXPECT_EQ(kind_of(PbipDocKind::Tmdl, PbipDocKind::Tmdl), PbipDocKind::Tmdl);
  EXPECT_EQ(kind_of(PbipDocKind::Other, PbipDocKind::Pbir), PbipDocKind::Pbir);
  EXPECT_EQ(kind_of(PbipDocKind::Tmdl, PbipDocKind::Other), PbipDocKind::Tmdl);
  EXPECT_EQ(kind_of(PbipDocKind::Pbir, PbipDocKind::Tmdl), PbipDocKind::Other);
  // Of two documents with one path in a snapshot, the later counts.
  const PbipDiff later = diff_snapshots(snap({doc("d", PbipDocKind::Tmdl, "a"), doc("d", PbipDocKind::Tmdl, "b")}),
                                        snap({doc("d", PbipDocKind::Tmdl, "b")}));
  // The second old "d" has text "b", which matches the new one, so nothing is reported; had the
  // first counted, d would show as modified.
  EXPECT_TRUE(later.docs.empty());
}

TEST(PbipDiff, SideWithAnErrorHasNoEntities) {
  const PbipDocument before = doc("m.tmdl", PbipDocKind::Tmdl, "table A\n\tcolumn c\n");
  PbipDocument after = before;
  after.error = "Failed to read";
  after.text.clear();
  after.hash = 0;
  const PbipDiff d = diff_snapshots(snap({before}), snap({after}));
  EXPECT_EQ(doc_lines(d), (Lines{"m.tmdl modified"}));
  // An errored new side yields no entities, so every old entity shows as removed. The column key
  // is qualified by its table (A.c), while its label keeps the bare name.
  EXPECT_EQ(entity_lines(d), (Lines{"m.tmdl table A removed [table:A]", "m.tmdl column A.c removed [column:c]"}));
  // Text that is only whitespace gives no entities.
  const PbipDocSide blank{" \n\t\n", std::nullopt, std::nullopt, 1, PbipDocKind::Tmdl};
  EXPECT_TRUE(extract_entities(PbipDocKind::Tmdl, &blank).empty());
  // A null side gives an empty map.
  EXPECT_TRUE(extract_entities(PbipDocKind::Tmdl, nullptr).empty());
  const PbipDocSide other{"table A\n", std::nullopt, std::nullopt, 1, PbipDocKind::Other};
  // Kind Other is not split into entities, even when its text reads as a table.
  EXPECT_TRUE(extract_entities(PbipDocKind::Other, &other).empty());
}

TEST(PbipDiff, ReportEntities) {
  auto report_diff = [](std::string_view before, std::string_view after) {
    return entity_lines(diff_snapshots(snap({doc("r.pbir", PbipDocKind::Pbir, std::string(before))}),
                                       snap({doc("r.pbir", PbipDocKind::Pbir, std::string(after))})));
  };
  // Reordering pages with distinct names changes no page, although their labels swap.
  EXPECT_EQ(report_diff(R"({"pages": [{"displayName": "A"}, {"displayName": "B"}], "x": 1})",
                        R"({"pages": [{"displayName": "B"}, {"displayName": "A"}], "x": 2})"),
            Lines{});
  // Two unnamed pages share the key "page": only the first counts.
  EXPECT_EQ(report_diff(R"({"pages": [{"w": 1}, {"w": 2}]})", R"({"pages": [{"w": 1}, {"w": 3}]})"), Lines{});
  // Changing the first unnamed page is seen, because that page is the one kept under the key
  // "page".
  EXPECT_EQ(report_diff(R"({"pages": [{"w": 1}, {"w": 2}]})", R"({"pages": [{"w": 5}, {"w": 2}]})"),
            Lines{"r.pbir page page modified [/pages/0]"});
  // Key members in order of preference; one that is not a string is passed over.
  EXPECT_EQ(report_diff(R"({"visuals": [{"title": 7, "name": "n", "id": "i"}, {"id": "v"}, 3]})",
                        R"({"visuals": [{"title": 7, "name": "n", "id": "j"}, {"id": "v", "x": 1}, 4]})"),
            (Lines{"r.pbir visual n modified [/visuals/0]", "r.pbir visual v modified [/visuals/1]",
                   "r.pbir visual visual modified [/visuals/2]"}));
  // A null theme still makes an entity, keyed by the fallback "theme", as the bare number 3 gives
  // "visual" above. A bookmark that gains displayName changes key from b1 to Shown, so displayName
  // is preferred to name.
  EXPECT_EQ(report_diff(R"({"theme": {"name": "T", "c": 1}, "bookmarks": [{"name": "b1"}]})",
                        R"({"theme": null, "bookmarks": [{"name": "b1", "displayName": "Shown"}]})"),
            (Lines{"r.pbir theme T removed [/theme]", "r.pbir theme theme added [/theme]",
                   "r.pbir bookmark Shown added [/bookmarks/0]", "r.pbir bookmark b1 removed [/bookmarks/0]"}));
  // Only top-level members count, and only when they have the expected shape.
  EXPECT_EQ(report_diff(R"({"sections": {"pages": [{"name": "a"}]}, "pages": {}})",
                        R"({"sections": {"pages": [{"name": "b"}]}, "pages": {"x": 1}})"),
            Lines{});
  // A document that is a JSON array rather than an object gives no entities.
  const PbipDocSide array_doc{"[1]\n", std::nullopt, std::nullopt, 1, PbipDocKind::Pbir};
  EXPECT_TRUE(extract_entities(PbipDocKind::Pbir, &array_doc).empty());
  // Text that does not parse as JSON gives no entities.
  const PbipDocSide not_json{"{oops\n", std::nullopt, std::nullopt, 1, PbipDocKind::Pbir};
  EXPECT_TRUE(extract_entities(PbipDocKind::Pbir, &not_json).empty());

  const PbipDocSide side{"{\"pages\": [{\"b\": 1, \"a\": [\"x\"]}]}", std::nullopt, std::nullopt, 1, PbipDocKind::Pbir};
  const PbipEntityMap entities = extract_entities(PbipDocKind::Pbir, &side);
  ASSERT_EQ(entities.size(), 1u);
  const PbipEntity& page = entities.begin()->second;
  // An entity's content is its JSON printed again with sorted keys, two-space indentation and a
  // trailing newline, so key order within a page does not matter.
  EXPECT_EQ(page.content, "{\n  \"a\": [\n    \"x\"\n  ],\n  \"b\": 1\n}\n");
  EXPECT_EQ(page.hash, content_hash(page.content));
}

TEST(PbipDiff, ModelEntityKeys) {
  struct Case {
    std::string text;
    Lines keys;  // in map order: kind number, then key bytes
  };
  // A measure key keeps the whole rest of its line, "= expression" included. An entity inside a
  // table is prefixed with the table name and a dot; one at top level is not. CRLF endings give
  // the same keys as LF.
  const Case cases[] = {
      {"measure Total = 1\ntable Sales\n\tmeasure Total = SUM(x)\n\t\tformatString: 0\n",
       {"table Sales", "measure Sales.Total = SUM(x)", "measure Total = 1"}},
      // A line no deeper than the table's ends it.
      {"\ttable T\n\tcolumn c\n", {"table T", "column c"}},
      {"table T\n\t\tcolumn deep\ncolumn c\n", {"table T", "column T.deep", "column c"}},
      // A keyword without a name makes nothing, but still ends the table.
      {"table T\ntable\n\tcolumn c\n", {"table T", "column c"}},
      {"table T\n\ttable \n\tcolumn c\n", {"table T", "column T.c"}},
      // Keywords are exact: lower case, followed by one space.
      {"Table T\ntable\tU\n\tColumn c\n", {}},
      // Nothing inside a measure's block is searched.
      {"table T\n\tmeasure m =\n\t\tcolumn fake\n\tcolumn real\n", {"table T", "column T.real", "measure T.m ="}},
      // Relationships are never qualified; names keep quotes and are trimmed.
      {"table T\n\trelationship  'r 1' \t\n", {"table T", "relationship 'r 1'"}},
      // The first of two entities with one key wins.
      {"column c\n\tdataType: int64\ncolumn c\n", {"column c"}},
      {"table T\r\n\tcolumn c\r\n", {"table T", "column T.c"}},
      {"\xC2\xA0table T\n\xC2\xA0\tcolumn c\n \tcolumn d\n", {"table T", "column T.c", "column d"}},
  };
  // The streamed text names the failing case.
  for (const Case& c : cases) EXPECT_EQ(model_keys(c.text), c.keys) << c.text;
}

TEST(PbipDiff, ModelEntityLabelsAndBlocks) {
  const std::string text = "table Sales\n\tmeasure Total = 1\n\t\tformatString: 0\n\n\tcolumn Amount\n";
  const PbipDocSide side{text, std::nullopt, std::nullopt, 1, PbipDocKind::Tmdl};
  const PbipEntityMap entities = extract_entities(PbipDocKind::Tmdl, &side);
  // The key holds the table and the full line text; the label drops the table prefix and reads
  // kind:name.
  const PbipEntity& measure = entities.at({PbipEntityKind::Measure, "Sales.Total = 1"});
  EXPECT_EQ(measure.label, "measure:Total = 1");
  // The measure's content is its own line plus its deeper lines; the blank line before the column
  // is not part of it.
  EXPECT_EQ(measure.content, "\tmeasure Total = 1\n\t\tformatString: 0\n");
  EXPECT_EQ(measure.hash, content_hash(measure.content));
  const PbipEntity& table = entities.at({PbipEntityKind::Table, "Sales"});
  EXPECT_EQ(table.label, "table:Sales");
  // The table's block runs to the end of the text, so its content is the whole document, with the
  // measure and column included.
  EXPECT_EQ(table.content, text);
  EXPECT_EQ(entities.at({PbipEntityKind::Column, "Sales.Amount"}).label, "column:Amount");

  // tmdl_entity_block(lines, start, depth) returns the block text, one newline per line, and the
  // index just past the block. Blank and whitespace-only lines do not end a block; a line at or
  // above the start depth does.
  const std::vector<std::string_view> lines = {"a", "\tb", "", "  ", "c", "\td"};
  EXPECT_EQ(tmdl_entity_block(lines, 0, 0), (std::pair<std::string, std::size_t>{"a\n\tb\n\n  \n", 4}));
  // From "c" the block takes the deeper "\td" and stops at the end of the list, returning 6.
  EXPECT_EQ(tmdl_entity_block(lines, 4, 0), (std::pair<std::string, std::size_t>{"c\n\td\n", 6}));
  EXPECT_EQ(tmdl_entity_block(lines, 1, 1), (std::pair<std::string, std::size_t>{"\tb\n\n  \n", 4}));
}

// Every table's block holds all deeper lines, so tables nested ever deeper would copy the document
// once per table (gigabytes for a few megabytes); such a document is compared as a whole only.
TEST(PbipDiff, TablesNestedEverDeeperGiveNoEntities) {
  std::string nested;
  // 3000 tables, each indented one space more than the last, so each lies inside all the earlier
  // ones.
  for (int k = 0; k < 3000; ++k)
    nested += std::string(static_cast<std::size_t>(k), ' ') + "table t" + std::to_string(k) + "\n";
  EXPECT_TRUE(model_keys(nested).empty());
  std::string changed = nested;
  // Replacing the final newline and appending "x" makes the texts differ, so the document is
  // modified, yet still no entities come out.
  changed.back() = ' ';
  const PbipDiff d = diff_snapshots(snap({doc("n.tmdl", PbipDocKind::Tmdl, nested)}),
                                    snap({doc("n.tmdl", PbipDocKind::Tmdl, changed + "x\n")}));
  EXPECT_EQ(doc_lines(d), (Lines{"n.tmdl modified"}));
  EXPECT_TRUE(d.entities.empty());
  // A few levels stay within bounds.
  EXPECT_EQ(model_keys("table a\n table b\n  table c\n   column x\n"),
            (Lines{"table a", "table b", "table c", "column c.x"}));
}

TEST(PbipDiff, ChangeInsideAColumnChangesColumnAndTable) {
  const std::string before = "table T\n\tcolumn c\n\t\tdataType: int64\n\tcolumn d\n";
  const std::string after = "table T\n\tcolumn c\n\t\tdataType: string\n\tcolumn d\n";
  const PbipDiff d =
      diff_snapshots(snap({doc("t.tmdl", PbipDocKind::Tmdl, before)}), snap({doc("t.tmdl", PbipDocKind::Tmdl, after)}));
  // A change in a column's nested line changes the column's block and also the block of the table
  // that holds it; column d stays unchanged.
  EXPECT_EQ(entity_lines(d), (Lines{"t.tmdl table T modified [table:T]", "t.tmdl column T.c modified [column:c]"}));
  ASSERT_EQ(d.entities.size(), 2u);
  // old_content and new_content hold each side's block for the entity.
  EXPECT_EQ(d.entities[1].old_content, "\tcolumn c\n\t\tdataType: int64\n");
  EXPECT_EQ(d.entities[1].new_content, "\tcolumn c\n\t\tdataType: string\n");
}

// The small project, scanned, then changed in code one document at a time.
class PbipProjectDiff : public ::testing::Test {
 protected:
  // The old side is always the unchanged small project. The new side has the changes written over
  // it and the removals erased. Both are written to fresh temporary directories and scanned under
  // Balanced. If either scan fails, the test is marked failed and an empty diff is returned.
  PbipDiff diff_with(const ProjectFiles& changes, const std::vector<std::string>& removals = {}) {
    ProjectFiles files = small_project();
    for (const auto& [path, content] : changes) files[path] = content;
    for (const auto& path : removals) files.erase(path);
    const TempDir old_dir;
    const TempDir new_dir;
    write_project(old_dir.path(), small_project());
    write_project(new_dir.path(), files);
    auto o = scan::snapshot_project_from_fs(old_dir.path(), NormalizationProfile::Balanced, {});
    auto n = scan::snapshot_project_from_fs(new_dir.path(), NormalizationProfile::Balanced, {});
    EXPECT_TRUE(o && n);
    return o && n ? diff_snapshots(*o, *n) : PbipDiff{};
  }
  // Replaces the first occurrence of from in the project's report text; if from is not found, the
  // test fails and the text is returned unchanged.
  static std::string report_with(std::string_view from, std::string_view to) {
    std::string text = small_project().at("Sales.Report/report.pbir");
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }
  static constexpr const char* kReport = "Sales.Report/report.pbir";
  static constexpr const char* kSales = "Sales.SemanticModel/definition/tables/Sales.tmdl";
};

TEST_F(PbipProjectDiff, LayoutOnlyChangesAreNoChanges) {
  ProjectFiles reformatted;
  // Keys reordered, indentation and line endings changed, blanks at line ends added.
  reformatted[kReport] = report_with("{\"name\": \"Corporate\", \"colors\": [\"#112233\", \"#445566\"]}",
                                     "{\r\n\t\"colors\": [\"#112233\",\"#445566\"],   \"name\":\"Corporate\"}");
  // substr(12) drops "table Sales" and its newline (12 characters) and puts them back with
  // trailing spaces and CRLF.
  reformatted[kSales] = "table Sales  \r\n" + small_project().at(kSales).substr(12);
  const PbipDiff d = diff_with(reformatted);
  // Normalisation removes all these differences. The streamed message runs only when the check
  // fails, so at(0) is never reached on an empty list.
  EXPECT_TRUE(d.docs.empty()) << doc_lines(d).at(0);
  EXPECT_TRUE(d.entities.empty());
}

TEST_F(PbipProjectDiff, EachChangeIsReportedAtDocumentAndEntityLevel) {
  ProjectFiles changes;
  std::string report = report_with("\"title\": \"Sales details\"", "\"title\": \"All sales details\"");
  // Length 7 covers the whole colour string; length 14 covers exactly "\"width\": 320.5".
  report = report.replace(report.find("#445566"), 7, "#778899");
  report = report.replace(report.find("\"width\": 320.5"), 14, "\"width\": 400");
  changes[kReport] = report;
  std::string sales = small_project().at(kSales);
  // 18 is the length of "SUM(Sales[Amount])", so the whole expression is replaced.
  sales.replace(sales.find("SUM(Sales[Amount])"), 18, "SUMX(Sales, Sales[Amount])");
  sales += "\n\tcolumn Discount\n\t\tdataType: double\n";
  changes[kSales] = sales;
  changes["Sales.SemanticModel/definition/tables/Store.tmdl"] = "table Store\n\n\tcolumn StoreKey\n";
  // relationships.tmdl is left out of the new side.
  const PbipDiff d = diff_with(changes, {"Sales.SemanticModel/definition/relationships.tmdl"});

  EXPECT_EQ(doc_lines(d), (Lines{
                              "Sales.Report/report.pbir modified",
                              "Sales.SemanticModel/definition/relationships.tmdl removed",
                              "Sales.SemanticModel/definition/tables/Sales.tmdl modified",
                              "Sales.SemanticModel/definition/tables/Store.tmdl added",
                          }));
  // The three report edits show as page Details, visual v2 and theme Corporate. A changed measure
  // expression shows as a removal plus an addition, because the expression is part of its key,
  // while its table shows as modified.
  EXPECT_EQ(entity_lines(d),
            (Lines{
                "Sales.Report/report.pbir page Details modified [/pages/1]",
                "Sales.Report/report.pbir visual v2 modified [/visuals/1]",
                "Sales.Report/report.pbir theme Corporate modified [/theme]",
                "Sales.SemanticModel/definition/relationships.tmdl relationship r1 removed [relationship:r1]",
                "Sales.SemanticModel/definition/tables/Sales.tmdl table Sales modified [table:Sales]",
                "Sales.SemanticModel/definition/tables/Sales.tmdl column Sales.Discount added [column:Discount]",
                "Sales.SemanticModel/definition/tables/Sales.tmdl measure Sales.Total = SUM(Sales[Amount]) removed "
                "[measure:Total = SUM(Sales[Amount])]",
                "Sales.SemanticModel/definition/tables/Sales.tmdl measure Sales.Total = SUMX(Sales, Sales[Amount]) "
                "added [measure:Total = SUMX(Sales, Sales[Amount])]",
                "Sales.SemanticModel/definition/tables/Store.tmdl table Store added [table:Store]",
                "Sales.SemanticModel/definition/tables/Store.tmdl column Store.StoreKey added [column:StoreKey]",
            }));
  // Index 1 is visual v2 in the order above.
  const PbipEntityDiff& visual = d.entities[1];
  ASSERT_TRUE(visual.old_content && visual.new_content);
  EXPECT_NE(visual.old_content->find("\"width\": 320.5"), std::string::npos);
  EXPECT_NE(visual.new_content->find("\"width\": 400"), std::string::npos);
}

TEST_F(PbipProjectDiff, ReportThatStopsBeingJsonLosesItsEntities) {
  // An unterminated array makes the new report fail to parse.
  const PbipDiff d = diff_with({{kReport, "{\"pages\": ["}});
  EXPECT_EQ(doc_lines(d), (Lines{"Sales.Report/report.pbir modified"}));
  ASSERT_TRUE(d.docs[0].new_side && d.docs[0].new_side->error);
  EXPECT_TRUE(d.docs[0].new_side->error->starts_with("PBIR JSON parse error: "));
  // 6 is the number of entities the old report yields.
  EXPECT_EQ(d.entities.size(), 6u) << "every entity of the old side is removed";
  for (const PbipEntityDiff& e : d.entities) EXPECT_EQ(e.change, PbipDocChange::Removed) << e.key;
}

// Two versions of a real project: the later one adds a measure table and moves measures into it.
TEST(PbipRealProject, MeasureTableAddedAndMeasuresMoved) {
  const auto dir = quorvane::testing::pbip_versions_dir();
  // Skipped when the directory holding the two versions is not found.
  if (!dir) GTEST_SKIP() << "../shared/pbip is absent";
  auto before = scan::snapshot_project_from_fs(*dir / "before", NormalizationProfile::Balanced, {});
  auto after = scan::snapshot_project_from_fs(*dir / "after", NormalizationProfile::Balanced, {});
  ASSERT_TRUE(before && after);
  // Each version diffed against itself must give no document changes, and every document must have
  // been read without error.
  for (const PbipSnapshot* s : {&*before, &*after}) {
    EXPECT_TRUE(diff_snapshots(*s, *s).docs.empty());
    for (const PbipDocument& d : s->documents) EXPECT_EQ(d.error, std::nullopt) << d.path;
  }
  const PbipDiff d = diff_snapshots(*before, *after);
  auto has_doc = [&](std::string_view suffix, PbipDocChange change) {
    return std::any_of(d.docs.begin(), d.docs.end(),
                       [&](const PbipDocDiff& x) { return x.path.ends_with(suffix) && x.change == change; });
  };
  EXPECT_TRUE(has_doc("definition/tables/_Measures.tmdl", PbipDocChange::Added));
  EXPECT_TRUE(has_doc("definition/tables/Sales.tmdl", PbipDocChange::Modified));
  auto has_entity = [&](std::string_view path_suffix, PbipEntityKind kind, std::string_view key_prefix,
                        PbipDocChange change) {
    return std::any_of(d.entities.begin(), d.entities.end(), [&](const PbipEntityDiff& e) {
      return e.path.ends_with(path_suffix) && e.kind == kind && e.key.starts_with(key_prefix) && e.change == change;
    });
  };
  // The new measure table and the measure that moved into it.
  EXPECT_TRUE(has_entity("_Measures.tmdl", PbipEntityKind::Table, "_Measures", PbipDocChange::Added));
  // The moved measure keeps its name, but its table prefix changes, so it is added under _Measures
  // and removed under Sales.
  EXPECT_TRUE(has_entity("_Measures.tmdl", PbipEntityKind::Measure, "_Measures.'# Customers (w/ Sales)'",
                         PbipDocChange::Added));
  EXPECT_TRUE(
      has_entity("Sales.tmdl", PbipEntityKind::Measure, "Sales.'# Customers (w/ Sales)'", PbipDocChange::Removed));
  EXPECT_TRUE(has_entity("Sales.tmdl", PbipEntityKind::Table, "Sales", PbipDocChange::Modified));
  // No report document yields entity changes between these two versions.
  for (const PbipEntityDiff& e : d.entities) {
    EXPECT_TRUE(e.path.ends_with(".tmdl")) << "the report documents change no entity: " << e.path;
  }
}

}  // namespace
}  // namespace quorvane::pbip::diff
