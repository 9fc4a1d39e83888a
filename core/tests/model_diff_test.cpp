/*
 * Tests the diff of two tabular models: the fixture sorts each schema, builds both into one shared
 * string pool, and calls diff_models, which returns an ordered op list, a completeness flag and
 * warnings. The cases cover matching by lower-case keys, the order of phases (tables with their
 * columns, then relationships, then measures) and of a column's checks, how each DiffConfig
 * classifies expression changes, and truncation at max_ops. Ops hold StringIds, so expected values
 * look up ids in the same pool after the diff has interned its own texts. A corpus test changes
 * real models in code and expects exactly those changes back.
 */
#include "core/src/model_diff.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/src/container.hpp"
#include "core/src/dax.hpp"
#include "core/src/package.hpp"

#include "core/tests/support/paths.hpp"

namespace quorvane {
namespace {

using model_diff::diff_models;
using model_diff::text_hash;

// The value text_hash gives the empty text, which EmptyTextHash pins; expected ops use it for the
// side of a definition that is empty or absent.
constexpr std::uint64_t kEmptyHash = 10764519495013463364ULL;

// Only name and optional data type are set; every other column property keeps its default, so a
// test sets just the properties it means to compare.
ColumnSchema column(std::string name, std::optional<std::string> type = std::nullopt) {
  ColumnSchema c;
  c.name = std::move(name);
  c.data_type = std::move(type);
  return c;
}

// These four names form the key relationships are matched by; the name, active flag and
// cardinality keep their defaults.
RelationshipSchema rel(std::string ft, std::string fc, std::string tt, std::string tc) {
  RelationshipSchema r;
  r.from_table = std::move(ft);
  r.from_column = std::move(fc);
  r.to_table = std::move(tt);
  r.to_column = std::move(tc);
  return r;
}

// Both sides are built into one pool, old first, as a package diff does.
class ModelDiffTest : public ::testing::Test {
 protected:
  // Sorting puts both schemas in canonical order before building. Building old first and new
  // second into the one pool gives equal texts equal ids across both models, which a package diff
  // relies on as well.
  ModelDiffResult run(TabularSchema old_schema, TabularSchema new_schema,
                      const DiffConfig& config = DiffConfig::balanced()) {
    // The schemas are taken by value, so sorting them leaves the caller's copies unchanged.
    tabular_schema::sort_schema(old_schema);
    tabular_schema::sort_schema(new_schema);
    const TabularModel a = tabular_schema::build_model(old_schema, pool);
    const TabularModel b = tabular_schema::build_model(new_schema, pool);
    return diff_models(a, b, pool, config);
  }
  // This only looks a text up and never interns it. A text the diff never produced fails the test
  // and yields id 0, so the expected op cannot match by accident.
  StringId id(std::string_view text) {
    StringId out = 0;
    EXPECT_TRUE(pool.find(text, out)) << text;
    return out;
  }

  StringPool pool;
};

TEST_F(ModelDiffTest, EqualModelsGiveNothing) {
  TabularSchema s;
  s.tables = {{"Sales", {column("Amount", "double")}}};
  s.relationships = {rel("Sales", "Key", "Dim", "Key")};
  s.measures = {{"Sales/Total", "SUM(Sales[Amount])"}};
  // Two empty models and a model against itself must each give no ops, a complete result and no
  // warnings.
  for (const auto& [a, b] : {std::pair{TabularSchema{}, TabularSchema{}}, std::pair{s, s}}) {
    const ModelDiffResult r = run(a, b);
    EXPECT_TRUE(r.ops.empty());
    EXPECT_TRUE(r.complete);
    EXPECT_TRUE(r.warnings.empty());
  }
}

// Tables, relationships and measures each in key order; a new table's columns are not listed.
TEST_F(ModelDiffTest, EmptyOldModelListsEveryObjectOfTheNew) {
  TabularSchema s;
  s.tables = {{"b", {column("x")}}, {"A", {column("y", "int64")}}};
  s.relationships = {rel("b", "x", "A", "y"), rel("A", "y", "b", "x")};
  s.measures = {{"b/M", "1"}, {"A/M", "2"}};
  // The old side is empty, so everything in s is an addition.
  const ModelDiffResult r = run({}, s);
  // Keys are lower case, so "a" sorts before "b": A comes before b in both the table and measure
  // phases. The relationship keyed a/y/b/x likewise precedes b/x/a/y. The columns of an added
  // table produce no ops of their own.
  const std::vector<DiffOp> expected = {
      DiffOp::TableAdded{id("A")},
      DiffOp::TableAdded{id("b")},
      DiffOp::RelationshipAdded{id("A"), id("y"), id("b"), id("x")},
      DiffOp::RelationshipAdded{id("b"), id("x"), id("A"), id("y")},
      DiffOp::MeasureAdded{id("A/M")},
      DiffOp::MeasureAdded{id("b/M")},
  };
  EXPECT_EQ(r.ops, expected);
  EXPECT_TRUE(r.complete);
}

TEST_F(ModelDiffTest, TablesMatchByLowerCaseKey) {
  TabularSchema a, b;
  a.tables = {{"Sales", {column("Amount")}}, {"SALES2", {column("Gone"), column("Kept")}}};
  b.tables = {{"Orders", {column("Amount")}}, {"Sales2", {column("kept"), column("New", "string")}}};
  // SALES2 and Sales2 share the key sales2 and are compared column by column: Gone is removed,
  // Kept and kept match by key, and New is added with its type. Sales has no partner, so only the
  // table is reported removed, not its Amount column.
  const ModelDiffResult r = run(a, b);
  // Keys: orders < sales < sales2. Column operations of a renamed-by-case table carry its new name.
  const std::vector<DiffOp> expected = {
      DiffOp::TableAdded{id("Orders")},
      DiffOp::TableRemoved{id("Sales")},
      DiffOp::ModelColumnRemoved{id("Sales2"), id("Gone")},
      DiffOp::ModelColumnAdded{id("Sales2"), id("New"), id("string")},
  };
  EXPECT_EQ(r.ops, expected);
}

// A changed column reports, in this order, type, Hidden, FormatString, SortBy, SummarizeBy and
// then its definition. Each op names the column by its new spelling, amount.
TEST_F(ModelDiffTest, ColumnChecksRunInTheirFixedOrder) {
  ColumnSchema before = column("Amount", "int64");
  before.is_hidden = false;
  before.format_string = "0";
  before.expression = "1";
  ColumnSchema after = column("amount", "double");
  after.is_hidden = true;
  after.sort_by_column = "Key";
  after.summarize_by = "sum";
  after.expression = "2";
  // Flag is absent on the old side and true on the new one. This is reported as no value becoming
  // "true", which is distinct from Amount's "false" becoming "true".
  ColumnSchema hidden_from_absent = column("Flag");
  ColumnSchema hidden_to = column("Flag");
  hidden_to.is_hidden = true;
  TabularSchema a, b;
  a.tables = {{"T", {before, hidden_from_absent}}};
  b.tables = {{"T", {after, hidden_to}}};
  const ModelDiffResult r = run(a, b);
  // The op keys use the new spelling of the column.
  const StringId t = id("T"), amount = id("amount");
  const std::vector<DiffOp> expected = {
      DiffOp::ModelColumnTypeChanged{t, amount, id("int64"), id("double")},
      DiffOp::ModelColumnPropertyChanged{t, amount, ModelColumnProperty::Hidden, id("false"), id("true")},
      DiffOp::ModelColumnPropertyChanged{t, amount, ModelColumnProperty::FormatString, id("0"), std::nullopt},
      DiffOp::ModelColumnPropertyChanged{t, amount, ModelColumnProperty::SortBy, std::nullopt, id("Key")},
      DiffOp::ModelColumnPropertyChanged{t, amount, ModelColumnProperty::SummarizeBy, std::nullopt, id("sum")},
      DiffOp::CalculatedColumnDefinitionChanged{t, amount, ModelChangeKind::Unknown, text_hash("1"), text_hash("2")},
      DiffOp::ModelColumnPropertyChanged{t, id("Flag"), ModelColumnProperty::Hidden, std::nullopt, id("true")},
  };
  EXPECT_EQ(r.ops, expected);
}

// Even under the balanced configuration, a definition that appears or disappears is Semantic. The
// missing side carries kEmptyHash.
TEST_F(ModelDiffTest, CalculatedColumnGainingOrLosingItsDefinitionIsSemantic) {
  ColumnSchema calc = column("C");
  calc.expression = "[A] * 2";
  TabularSchema with, without;
  with.tables = {{"T", {calc}}};
  without.tables = {{"T", {column("C")}}};
  const ModelDiffResult removed = run(with, without);
  ASSERT_EQ(removed.ops.size(), 1u);
  EXPECT_EQ(removed.ops[0], (DiffOp::CalculatedColumnDefinitionChanged{id("T"), id("C"), ModelChangeKind::Semantic,
                                                                       text_hash("[A] * 2"), kEmptyHash}));
  const ModelDiffResult added = run(without, with);
  ASSERT_EQ(added.ops.size(), 1u);
  EXPECT_EQ(added.ops[0], (DiffOp::CalculatedColumnDefinitionChanged{id("T"), id("C"), ModelChangeKind::Semantic,
                                                                     kEmptyHash, text_hash("[A] * 2")}));
}

// Under balanced, a layout-only change is Unknown with text hashes. Under most_precise it is
// FormattingOnly with equal semantic hashes, and it is dropped entirely when
// report_formatting_only_changes is off. A real change is Semantic with semantic hashes. Text that
// does not parse, or an empty definition, falls back to Unknown with text hashes.
TEST_F(ModelDiffTest, MeasureDefinitionsCompareByConfiguration) {
  DiffConfig semantic = DiffConfig::most_precise();
  DiffConfig semantic_quiet = DiffConfig::most_precise();
  semantic_quiet.report_formatting_only_changes = false;
  const DiffConfig plain = DiffConfig::balanced();
  // This is the semantic hash shared by both spellings of SUM(Sales[Amount]) in these cases; it is
  // used as given.
  const std::uint64_t sum_hash = 7267389867017196376ULL;
  struct Case {
    const char* old_text;
    const char* new_text;
    const DiffConfig* config;
    std::optional<ExpressionChange> expected;
  };
  const Case cases[] = {
      {"SUM(Sales[Amount])", "SUM( Sales[Amount] )", &plain,
       ExpressionChange{ModelChangeKind::Unknown, text_hash("SUM(Sales[Amount])"), text_hash("SUM( Sales[Amount] )")}},
      {"SUM(Sales[Amount])", "SUM( Sales[Amount] )", &semantic,
       ExpressionChange{ModelChangeKind::FormattingOnly, sum_hash, sum_hash}},
      {"SUM(Sales[Amount])", "SUM( Sales[Amount] )", &semantic_quiet, std::nullopt},
      {"SUM(Sales[Amount])", "SUM(Sales[Cost])", &semantic,
       ExpressionChange{ModelChangeKind::Semantic, sum_hash, *dax::semantic_hash("SUM(Sales[Cost])")}},
      // TRUE() does not parse, so a layout change of it is only known as different text.
      {"IF(TRUE(), 1)", "IF( TRUE(), 1 )", &semantic,
       ExpressionChange{ModelChangeKind::Unknown, text_hash("IF(TRUE(), 1)"), text_hash("IF( TRUE(), 1 )")}},
      {"", "1", &semantic, ExpressionChange{ModelChangeKind::Unknown, kEmptyHash, text_hash("1")}},
      {"1", "1", &semantic, std::nullopt},
  };
  for (const Case& c : cases) {
    TabularSchema a, b;
    // The old name "T/M" and the new name "t/m" share a key, so they are compared, and any op uses
    // the new spelling.
    a.measures = {{"T/M", c.old_text}};
    b.measures = {{"t/m", c.new_text}};
    const ModelDiffResult r = run(a, b, *c.config);
    std::vector<DiffOp> expected;
    if (c.expected)
      expected.push_back(DiffOp::MeasureDefinitionChanged{id("t/m"), c.expected->change_kind, c.expected->old_hash,
                                                          c.expected->new_hash});
    EXPECT_EQ(r.ops, expected) << c.old_text << " -> " << c.new_text;
  }
}

// Only the four names identify a relationship, so renaming r1 to r2 gives no op. Swapping from and
// to gives a different key, which is reported as one removal plus one addition. Ops follow key
// order: a/x/b/y, then b/y/a/x, then the sales/k2 pair. Within a relationship, Cardinality comes
// before IsActive, and an absent flag turning false is reported as no value becoming "false".
TEST_F(ModelDiffTest, RelationshipsMatchByTheirFourNames) {
  RelationshipSchema named = rel("Sales", "Key", "Dim", "Key");
  named.name = "r1";
  RelationshipSchema renamed = named;
  renamed.name = "r2";
  RelationshipSchema inactive = rel("Sales", "K2", "Dim", "K2");
  RelationshipSchema now_inactive = inactive;
  now_inactive.is_active = false;
  now_inactive.cardinality = "one";
  RelationshipSchema forward = rel("A", "x", "B", "y");
  TabularSchema a, b;
  a.relationships = {named, inactive, forward};
  b.relationships = {renamed, now_inactive, rel("B", "y", "A", "x")};
  const ModelDiffResult r = run(a, b);
  const std::vector<DiffOp> expected = {
      DiffOp::RelationshipRemoved{id("A"), id("x"), id("B"), id("y")},
      DiffOp::RelationshipAdded{id("B"), id("y"), id("A"), id("x")},
      DiffOp::RelationshipPropertyChanged{id("Sales"), id("K2"), id("Dim"), id("K2"), RelationshipProperty::Cardinality,
                                          std::nullopt, id("one")},
      DiffOp::RelationshipPropertyChanged{id("Sales"), id("K2"), id("Dim"), id("K2"), RelationshipProperty::IsActive,
                                          std::nullopt, id("false")},
  };
  EXPECT_EQ(r.ops, expected);
}

// Of elements sharing a key on one side only the first in list order counts, also in a model
// whose lists are not in name order.
TEST_F(ModelDiffTest, FirstOfEqualKeysInListOrderCounts) {
  // The models are built directly, without sort_schema, so the lower-case duplicates come first in
  // list order.
  const StringId sales = pool.intern("sales"), dim = pool.intern("dim"), key = pool.intern("key");
  const StringId Sales = pool.intern("Sales"), Dim = pool.intern("Dim"), Key = pool.intern("Key");
  TabularModel a, b;
  // Both of a's relationships share one lower-case key, and only the first is compared. The
  // second, whose last field differs, is ignored, so a matches b.
  a.relationships = {{sales, key, dim, key, {}, {}, {}, true}, {Sales, Key, Dim, Key, {}, {}, {}, false}};
  b.relationships = {{Sales, Key, Dim, Key, {}, {}, {}, true}};
  ModelColumn key_column;
  key_column.name = Key;
  // Table sales has no columns and counts; Sales, with its Key column, is ignored as the later
  // duplicate. A difference in letter case alone gives no op.
  a.tables = {{sales, {}}, {Sales, {key_column}}};
  b.tables = {{Sales, {}}};
  EXPECT_TRUE(diff_models(a, b, pool, DiffConfig::balanced()).ops.empty());
  // The reverse direction must also be empty, so duplicates on either side are handled the same
  // way.
  EXPECT_EQ(diff_models(b, a, pool, DiffConfig::balanced()).ops.size(), 0u);
}

// b adds four ops in phase order: T1, T2, the relationship, and the measure M.
TEST_F(ModelDiffTest, OperationLimitKeepsAPrefixAndWarns) {
  TabularSchema a, b;
  b.tables = {{"T1", {}}, {"T2", {}}};
  b.relationships = {rel("T1", "a", "T2", "b")};
  b.measures = {{"M", "1"}};
  const auto limited = [&](std::uint64_t n) {
    DiffConfig config = DiffConfig::balanced();
    config.max_ops = n;
    return run(a, b, config);
  };
  // A limit below four keeps the first n ops, marks the result incomplete and adds exactly one
  // warning. A limit of 0 keeps nothing.
  for (std::uint64_t n : {0u, 1u, 3u}) {
    const ModelDiffResult r = limited(n);
    EXPECT_EQ(r.ops.size(), n);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.warnings, std::vector<std::string>{"model-diff: max ops limit (" + std::to_string(n) +
                                                   ") reached; model ops truncated"});
  }
  // A limit equal to the op count is not a truncation: the result stays complete and carries no
  // warning.
  const ModelDiffResult exact = limited(4);
  EXPECT_EQ(exact.ops.size(), 4u);
  EXPECT_TRUE(exact.complete);
  EXPECT_TRUE(exact.warnings.empty());
  EXPECT_EQ(exact.ops.back(), DiffOp::MeasureAdded{id("M")});
}

// A limit hit among one column's checks drops that column's later operations and skips its
// definition; the flag texts of a dropped operation are interned all the same.
TEST_F(ModelDiffTest, LimitHitInsideAColumnStopsEveryLaterPhase) {
  ColumnSchema before = column("C", "int64");
  before.expression = "1";
  ColumnSchema after = column("C", "double");
  after.is_hidden = true;
  after.expression = "2";
  TabularSchema a, b;
  a.tables = {{"T", {before}}};
  b.tables = {{"T", {after}}, {"U", {}}};
  b.measures = {{"M", "1"}};
  DiffConfig config = DiffConfig::balanced();
  config.max_ops = 1;
  // With a limit of 1, only the column's type change survives. Its Hidden change and definition
  // are dropped, and the later table U and measure M are never reached.
  const ModelDiffResult r = run(a, b, config);
  ASSERT_EQ(r.ops.size(), 1u);
  EXPECT_TRUE(r.ops[0].get_if<DiffOp::ModelColumnTypeChanged>());
  EXPECT_FALSE(r.complete);
  StringId unused = 0;
  // find is used so that this check cannot intern "true" itself.
  EXPECT_TRUE(pool.find("true", unused));
}

TEST(ModelDiffHash, EmptyTextHash) { EXPECT_EQ(text_hash(""), kEmptyHash); }

// The DataModelSchema of every corpus file that has one, read and in canonical order.
std::vector<std::pair<std::string, TabularSchema>> corpus_schemas(std::vector<std::string>& unread) {
  std::vector<std::pair<std::string, TabularSchema>> out;
  const auto dir = testing::corpus_dir();
  // Without a corpus directory this returns nothing, and the corpus test skips.
  if (!dir) return out;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(*dir))
    if (entry.path().extension() == ".pbix" || entry.path().extension() == ".pbit") files.push_back(entry.path());
  // directory_iterator gives no fixed order, so the files are sorted to keep runs repeatable.
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    // Files that do not open within the package limits are skipped silently.
    auto zip = ZipContainer::open_file_with_limits(path, kPackageLimits);
    if (!zip) continue;
    const auto& names = zip->entry_names();
    // Only packages that hold a DataModelSchema entry take part.
    if (std::find(names.begin(), names.end(), "DataModelSchema") == names.end()) continue;
    auto bytes = zip->read_file_checked("DataModelSchema");
    if (!bytes) {
      // An entry that is listed but cannot be read is a test failure, not a skip.
      ADD_FAILURE() << path << ": " << bytes.error().display();
      continue;
    }
    auto schema = tabular_schema::parse_data_model_schema(*bytes);
    if (!schema) {
      // Files whose schema does not parse are collected so the skip message can name them.
      unread.push_back(path.filename().string() + ": " + schema.error().display());
      continue;
    }
    out.emplace_back(path.filename().string(), std::move(*schema));
  }
  return out;
}

// A real model against itself gives nothing; against a copy with one measure, one column and one
// relationship changed in code it gives exactly those three changes.
TEST(ModelDiffCorpus, ChangesMadeInCodeAreReportedExactly) {
  std::vector<std::string> unread;
  const auto schemas = corpus_schemas(unread);
  // The skip message prints the parse errors, so an unreadable corpus does not pass silently.
  if (schemas.empty()) GTEST_SKIP() << "no readable DataModelSchema in the corpus " << ::testing::PrintToString(unread);
  for (const auto& [file, schema] : schemas) {
    SCOPED_TRACE(file);
    TabularSchema changed = schema;
    // The first measure with a non-empty expression is chosen; " + 1" is appended to it, which
    // changes its text.
    auto measure = std::find_if(changed.measures.begin(), changed.measures.end(),
                                [](const MeasureSchema& m) { return !m.expression.empty(); });
    auto table = std::find_if(changed.tables.begin(), changed.tables.end(),
                              [](const TableSchema& t) { return !t.columns.empty(); });
    ASSERT_NE(measure, changed.measures.end());
    ASSERT_NE(table, changed.tables.end());
    ASSERT_FALSE(changed.relationships.empty());
    const std::string old_expression = measure->expression;
    measure->expression += " + 1";
    ColumnSchema& col = table->columns.front();
    const std::optional<std::string> old_type = col.data_type;
    // The type always changes: "string" becomes "int64", and any other type, or an absent one,
    // becomes "string".
    col.data_type = old_type == "string" ? "int64" : "string";
    RelationshipSchema& rel = changed.relationships.front();
    const std::optional<bool> old_active = rel.is_active;
    // The flag always changes. For example, absent compared with false is false, so absent becomes
    // false; true becomes false; and false becomes true.
    rel.is_active = old_active == false;

    // A fresh pool per file keeps ids from one file out of another file's comparison.
    StringPool pool;
    const TabularModel a = tabular_schema::build_model(schema, pool);
    const TabularModel b = tabular_schema::build_model(changed, pool);
    // The unchanged model against itself must give nothing before the changed copy is compared.
    EXPECT_TRUE(diff_models(a, a, pool, DiffConfig::balanced()).ops.empty());
    const ModelDiffResult r = diff_models(a, b, pool, DiffConfig::balanced());
    const auto id = [&](std::string_view text) {
      StringId out = 0;
      EXPECT_TRUE(pool.find(text, out)) << text;
      return out;
    };
    // Flags are expected as the interned texts "true" and "false", and an absent flag as no value.
    const auto flag = [&](std::optional<bool> v) -> std::optional<StringId> {
      if (!v) return std::nullopt;
      return id(*v ? "true" : "false");
    };
    const auto opt_id = [&](const std::optional<std::string>& v) -> std::optional<StringId> {
      if (!v) return std::nullopt;
      return id(*v);
    };
    // There are exactly three ops, in phase order: the column type, then the relationship flag,
    // then the measure. Under balanced, the measure change is Unknown with text hashes.
    const std::vector<DiffOp> expected = {
        DiffOp::ModelColumnTypeChanged{id(table->name), id(col.name), opt_id(old_type), opt_id(col.data_type)},
        DiffOp::RelationshipPropertyChanged{id(rel.from_table), id(rel.from_column), id(rel.to_table),
                                            id(rel.to_column), RelationshipProperty::IsActive, flag(old_active),
                                            flag(rel.is_active)},
        DiffOp::MeasureDefinitionChanged{id(measure->name), ModelChangeKind::Unknown, text_hash(old_expression),
                                         text_hash(measure->expression)},
    };
    EXPECT_EQ(r.ops, expected);
    EXPECT_TRUE(r.complete);
  }
}

}  // namespace
}  // namespace quorvane
