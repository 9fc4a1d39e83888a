/*
 * Tests the data-model schema reader and the steps that follow it: parsing JSON bytes into a
 * TabularSchema, ordering it with sort_schema, and interning it into a TabularModel with
 * build_model. The helpers wrap parse_data_model_schema so that a case yields either the schema or
 * the UnsupportedFormat message, and they record a test failure on the wrong outcome. The cases
 * cover the typed road through model.tables, the array form of records, and the fallback road that
 * only collects measures. They also cover encodings, exact error text with positions, nesting
 * limits, line-array expressions, a corpus template, name order and string-pool ids.
 */
#include "core/src/tabular_schema.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "core/src/container.hpp"

#include "core/tests/support/paths.hpp"

namespace quorvane {
namespace {

using tabular_schema::parse_data_model_schema;

// Views the text's bytes as std::byte without copying them.
std::expected<TabularSchema, PackageError> parse(std::string_view text) {
  return parse_data_model_schema({reinterpret_cast<const std::byte*>(text.data()), text.size()});
}

// On failure it records the error and returns an empty schema, so the test keeps running and its
// later checks fail instead of crashing.
TabularSchema parse_ok(std::string_view text) {
  auto r = parse(text);
  if (!r) {
    ADD_FAILURE() << r.error().display() << " for " << text;
    return {};
  }
  return *r;
}

// Expects a failure of kind UnsupportedFormat. Any other kind records a failure and returns an
// empty string, which then also mismatches the expected message.
std::string parse_err(std::string_view text) {
  auto r = parse(text);
  if (r) {
    ADD_FAILURE() << "parsed: " << text;
    return {};
  }
  const auto* u = r.error().get_if<PackageError::UnsupportedFormat>();
  EXPECT_NE(u, nullptr);
  return u ? u->message : std::string();
}

TEST(TabularSchema, ReadsTablesColumnsMeasuresAndRelationships) {
  const TabularSchema s = parse_ok(R"j({"name":"x","model":{"culture":"en","tables":[
    {"name":"Sales","columns":[
       {"name":"Amount","dataType":"double","isHidden":false,"formatString":"0.00","summarizeBy":"sum"},
       {"name":"","dataType":""},
       {"dataType":"string"},
       {"name":"Calc","expression":"[Amount]*2","sortByColumn":"","extra":{"deep":[1,2,{"x":null}]}}],
     "measures":[{"name":"Total","expression":"SUM(Sales[Amount])"},{"name":"NoExpr"},{"expression":"lost"}]},
    {"name":"","columns":[{"name":"gone"}],"measures":[{"name":"Loose","expression":"1"}]},
    {"Name":"AlsoUnnamed","measures":[{"name":"M2"}]}],
   "relationships":[
    {"fromTable":"Sales","fromColumn":"Key","toTable":"Dim","toColumn":"Key","isActive":true,"cardinality":""},
    {"fromTable":"Sales","fromColumn":"K2","toTable":"Dim","toColumn":""},
    {"fromTable":"Sales","fromColumn":"K3","toTable":"Dim"}]}})j");

  // The table with an empty name and the one keyed "Name" (capital N) are both dropped, but their
  // measures survive later without a table prefix.
  ASSERT_EQ(s.tables.size(), 1u);
  EXPECT_EQ(s.tables[0].name, "Sales");
  // A column with an empty name stays, while one with no name key is dropped. Empty texts such as
  // dataType "" read as absent, and unknown keys like "extra" are skipped however they nest.
  ASSERT_EQ(s.tables[0].columns.size(), 3u);
  // Canonical order: "" < "Amount" < "Calc".
  EXPECT_EQ(s.tables[0].columns[0],
            (ColumnSchema{"", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(s.tables[0].columns[1],
            (ColumnSchema{"Amount", "double", "0.00", std::nullopt, "sum", std::nullopt, false}));
  EXPECT_EQ(s.tables[0].columns[2],
            (ColumnSchema{"Calc", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "[Amount]*2", std::nullopt}));

  // Measure names become table/measure, and the list is sorted. A missing expression reads as
  // empty, and a measure without a name is dropped.
  const std::vector<MeasureSchema> measures = {
      {"Loose", "1"}, {"M2", ""}, {"Sales/NoExpr", ""}, {"Sales/Total", "SUM(Sales[Amount])"}};
  EXPECT_EQ(s.measures, measures);

  // The relationship without a toColumn key is dropped, while the one with an empty toColumn is
  // kept. Sorting puts K2 before Key, and the empty cardinality reads as absent.
  ASSERT_EQ(s.relationships.size(), 2u);
  EXPECT_EQ(s.relationships[0].from_column, "K2");
  EXPECT_EQ(s.relationships[0].to_column, "");
  EXPECT_EQ(s.relationships[1].from_column, "Key");
  EXPECT_EQ(s.relationships[1].cardinality, std::nullopt);
  EXPECT_EQ(s.relationships[1].is_active, true);
}

TEST(TabularSchema, ArrayFormRecordsReadLikeObjects) {
  // The array form gives fields by position: root [model], model [tables, relationships], table
  // [name, columns, measures], column [name, dataType, isHidden, ...], measure [name, expression].
  const TabularSchema arr = parse_ok(R"([[[["T",[["C","int64",true,null,null,null,null]],[["M","1"]]]],[]]])");
  const TabularSchema obj = parse_ok(
      R"({"model":{"tables":[{"name":"T","columns":[{"name":"C","dataType":"int64","isHidden":true}],
          "measures":[{"name":"M","expression":"1"}]}],"relationships":[]}})");
  EXPECT_EQ(arr, obj);
  EXPECT_EQ(arr.measures.at(0).name, "T/M");
}

TEST(TabularSchema, FallbackRoadFindsMeasuresOnly) {
  struct Case {
    const char* doc;
    std::vector<MeasureSchema> measures;
  };
  // Without a usable model.tables list, the reader searches the whole document, the root included,
  // for objects that have a measures list. Relationships are never read there. Non-object measures
  // and non-string names are skipped, a non-string expression reads as empty, a missing or empty
  // table name gives no prefix, and repeated unknown keys are accepted.
  const Case cases[] = {
      {"{}", {}},
      {R"({"model":null})", {}},
      {"[null]", {}},
      {R"({"model":{"relationships":[{"fromTable":"a","fromColumn":"b","toTable":"c","toColumn":"d"}]}})", {}},
      {R"({"model":{"tables":null,"x":{"name":"T","measures":[{"name":"M"}]}}})", {{"T/M", ""}}},
      {R"({"other":{"name":"Sales","measures":[{"name":"Total","expression":"1"},5,{"name":3},{"name":"B","expression":7}]}})",
       {{"Sales/B", ""}, {"Sales/Total", "1"}}},
      {R"({"a":{"name":"","measures":[{"name":"N"}]},"b":[{"measures":[{"name":"Top"}]}]})", {{"N", ""}, {"Top", ""}}},
      {R"({"z":{"name":"Z","measures":[{"name":"X"}]},"name":"Root","measures":[{"name":"R"}],"dup":1,"dup":2})",
       {{"Root/R", ""}, {"Z/X", ""}}},
  };
  for (const Case& c : cases) {
    const TabularSchema s = parse_ok(c.doc);
    EXPECT_TRUE(s.tables.empty()) << c.doc;
    EXPECT_TRUE(s.relationships.empty()) << c.doc;
    EXPECT_EQ(s.measures, c.measures) << c.doc;
  }
}

// A present but empty tables list keeps the reader on the typed road, so its relationships are
// still read.
TEST(TabularSchema, EmptyTableListKeepsRelationships) {
  const TabularSchema s = parse_ok(
      R"({"model":{"tables":[],"relationships":[{"fromTable":"a","fromColumn":"b","toTable":"c","toColumn":"d"}]}})");
  EXPECT_TRUE(s.tables.empty());
  EXPECT_EQ(s.relationships.size(), 1u);
}

TEST(TabularSchema, ByteOrderMarkAndUnknownRepeatedKeys) {
  // A UTF-8 byte order mark is skipped, and a key repeated outside model is accepted.
  EXPECT_EQ(parse_ok("\xEF\xBB\xBF{\"model\":{\"tables\":[{\"name\":\"T\"}]},\"x\":1,\"x\":2}").tables.size(), 1u);
  // Escapes decode inside names.
  EXPECT_EQ(parse_ok(R"({"model":{"tables":[{"name":"\u00e9\ud83d\ude00\n"}]}})").tables.at(0).name,
            "\xC3\xA9\xF0\x9F\x98\x80\n");
}

// Power BI Desktop writes the part as UTF-16LE; with or without a mark it reads like UTF-8.
TEST(TabularSchema, Utf16PartsReadThroughTheirUtf8Form) {
  const std::string doc = R"({"model":{"tables":[{"name":"T\u00e9","measures":[{"name":"M","expression":"1"}]}]}})";
  auto utf16 = [&](bool mark, bool big) {
    std::string out = mark ? (big ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char c : doc) {
      out += big ? '\0' : c;
      out += big ? c : '\0';
    }
    return out;
  };
  // All four variants must read alike, including big-endian without a mark, and the escape must
  // decode to é in UTF-8.
  for (bool mark : {false, true})
    for (bool big : {false, true}) {
      const TabularSchema s = parse_ok(utf16(mark, big));
      ASSERT_EQ(s.tables.size(), 1u) << mark << big;
      EXPECT_EQ(s.tables[0].name, "T\xC3\xA9");
      ASSERT_EQ(s.measures.size(), 1u);
    }
}

TEST(TabularSchema, FailuresCarryTheirDescriptionAndPosition) {
  struct Case {
    std::string doc;
    const char* message;
  };
  // Messages are compared exactly, positions included. Lines count from 1, and the column is 0
  // when nothing on the line was read yet, as the empty document shows. Invalid encodings are
  // reported by byte index instead of by line and column.
  const Case cases[] = {
      {"", "DataModelSchema JSON parse error: EOF while parsing a value at line 1 column 0"},
      {" \n\t ", "DataModelSchema JSON parse error: EOF while parsing a value at line 2 column 2"},
      {"\xFF{}", "DataModelSchema is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {std::string("\xFF\xFE\x00\xD8", 4), "DataModelSchema is not UTF-8: invalid utf-16 sequence"},
      {"{\"a\":\"\xE2\x82\"}", "DataModelSchema is not UTF-8: invalid utf-8 sequence of 2 bytes from index 6"},
      {"{}\xE2\x82", "DataModelSchema is not UTF-8: incomplete utf-8 byte sequence from index 2"},
      {"{\"a\":\"\xED\xA0\x80\"}", "DataModelSchema is not UTF-8: invalid utf-8 sequence of 1 bytes from index 6"},
      {"{}x", "DataModelSchema JSON parse error: trailing characters at line 1 column 3"},
      {"{\"model\":{},\n\"model\":{}}", "DataModelSchema JSON parse error: duplicate field `model` at line 2 column 9"},
      {"[]",
       "DataModelSchema JSON parse error: invalid length 0, expected struct SchemaRoot with 1 element at line 1 column "
       "2"},
      {"[null,1]", "DataModelSchema JSON parse error: trailing characters at line 1 column 7"},
      {R"({"model":[[]]})",
       "DataModelSchema JSON parse error: invalid length 1, expected struct SchemaModel with 2 elements at line 1 "
       "column 13"},
      {"42",
       "DataModelSchema JSON parse error: invalid type: integer `42`, expected struct SchemaRoot at line 1 column 1"},
      {R"({"model":{"tables":[{"columns":[{"name":"a","isHidden":"true"}]}]}})",
       "DataModelSchema JSON parse error: invalid type: string \"true\", expected a boolean at line 1 column 56"},
      {R"({"model":{"tables":{}}})",
       "DataModelSchema JSON parse error: invalid type: map, expected a sequence at line 1 column 20"},
      {R"({"model":{"tables":[null]}})",
       "DataModelSchema JSON parse error: invalid type: null, expected struct SchemaTable at line 1 column 21"},
      {R"({"model":{"tables":[{"name":1.5}]}})",
       "DataModelSchema JSON parse error: invalid type: floating point `1.5`, expected a string at line 1 column 29"},
      {R"({"model":{"tables":[{"name":"T"}],"x":1e999}})", ""},  // typed road: skipped numbers are only checked
      {R"({"x":1e999})", "DataModelSchema JSON parse error: number out of range at line 1 column 6"},
      {R"({"model":{"tables":[],}})", "DataModelSchema JSON parse error: trailing comma at line 1 column 23"},
      {R"({"x":[1,2,]})", "DataModelSchema JSON parse error: trailing comma at line 1 column 11"},
      {R"({"x":"a)", "DataModelSchema JSON parse error: EOF while parsing a string at line 1 column 7"},
      {"{\"x\":\"a\x01\"}",
       "DataModelSchema JSON parse error: control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 8"},
      {R"({"x":tru})", "DataModelSchema JSON parse error: expected ident at line 1 column 9"},
      {R"({"x" 1})", "DataModelSchema JSON parse error: expected `:` at line 1 column 6"},
      {R"({1:2})", "DataModelSchema JSON parse error: key must be a string at line 1 column 2"},
      {R"({"x":01})", "DataModelSchema JSON parse error: expected `,` or `}` at line 1 column 7"},
      {R"({"x":"\q"})", "DataModelSchema JSON parse error: invalid escape at line 1 column 8"},
  };
  for (const Case& c : cases) {
    // An empty message marks a document that must parse; parse_ok reports the failure if it does
    // not.
    if (*c.message == '\0') {
      parse_ok(c.doc);
    } else {
      EXPECT_EQ(parse_err(c.doc), c.message) << c.doc;
    }
  }
  // display() adds the error code in front and a suggestion after the message; the full text is
  // pinned for one case.
  EXPECT_EQ(
      parse("").error().display(),
      "[GWEAVE_PKG_009] unsupported format: DataModelSchema JSON parse error: EOF while parsing a value at line 1 "
      "column 0. Suggestion: verify the workbook is a standard .xlsx saved by Excel.");
}

TEST(TabularSchema, NestingDepth) {
  // Skipped values of the typed road may nest deeply without using the call stack.
  const std::string deep_skip =
      R"({"model":{"tables":[],"x":)" + std::string(200000, '[') + std::string(200000, ']') + "}}";
  EXPECT_TRUE(parse(deep_skip).has_value());
  // The generic read refuses more than 128 levels.
  auto nested = [](int depth) { return R"({"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}"; };
  // nested(d) puts d-1 arrays inside the root object, so nested(128) reaches exactly 128 levels.
  // nested(129) fails at its last '[', column 133: the 5 characters of {"x": and then 128
  // brackets.
  EXPECT_TRUE(parse(nested(128)).has_value());
  EXPECT_EQ(parse_err(nested(129)), "DataModelSchema JSON parse error: recursion limit exceeded at line 1 column 133");
  // A far deeper input fails on the same limit, and an unclosed run of 300000 brackets is reported
  // as EOF rather than as the depth limit.
  EXPECT_NE(parse_err(nested(300000)).find("recursion limit exceeded"), std::string::npos);
  EXPECT_NE(parse_err(R"({"x":)" + std::string(300000, '[')).find("EOF while parsing"), std::string::npos);
}

// Power BI writes a multi-line expression as an array of its lines.
TEST(TabularSchema, ExpressionsWrittenAsLineArrays) {
  const TabularSchema s = parse_ok(R"j({"model":{"tables":[{"name":"T",
    "columns":[{"name":"C","expression":["VAR x = 1","","RETURN x"]},{"name":"E","expression":[]}],
    "measures":[{"name":"M","expression":["SUM(T[C])",""]},{"name":"One","expression":["1"]}]}]}})j");
  ASSERT_EQ(s.tables.size(), 1u);
  ASSERT_EQ(s.tables[0].columns.size(), 2u);
  // Lines are joined with '\n' and nothing is added after the last one, so an empty final line
  // leaves a trailing newline, as in measure M.
  EXPECT_EQ(s.tables[0].columns[0].expression, "VAR x = 1\n\nRETURN x");
  EXPECT_EQ(s.tables[0].columns[1].expression, std::nullopt);  // no lines: the empty text, stored as absent
  EXPECT_EQ(s.measures, (std::vector<MeasureSchema>{{"T/M", "SUM(T[C])\n"}, {"T/One", "1"}}));

  // The array form reads line arrays too; here the columns and relationships are null.
  EXPECT_EQ(parse_ok(R"([[[["T",null,[["M",["a","b"]]]]],null]])").measures,
            (std::vector<MeasureSchema>{{"T/M", "a\nb"}}));
  // The fallback road reads lines too; an array holding anything else is no expression there.
  EXPECT_EQ(parse_ok(R"({"x":{"name":"T","measures":[{"name":"M","expression":["a","b"]},
    {"name":"N","expression":["a",1]}]}})")
                .measures,
            (std::vector<MeasureSchema>{{"T/M", "a\nb"}, {"T/N", ""}}));

  struct Case {
    const char* doc;
    const char* message;
  };
  // On the typed road, an array holding a non-string, a nested array, or an array where a name
  // belongs is reported as a whole sequence at the column of its opening '['. An unclosed array
  // reports EOF.
  const Case errors[] = {
      {R"({"model":{"tables":[{"measures":[{"name":"M","expression":["a",1]}]}]}})",
       "DataModelSchema JSON parse error: invalid type: sequence, expected a string at line 1 column 59"},
      {R"({"model":{"tables":[{"name":"T","columns":[{"name":"C","expression":[["a"]]}]}]}})",
       "DataModelSchema JSON parse error: invalid type: sequence, expected a string at line 1 column 69"},
      {R"({"model":{"tables":[{"name":["T"]}]}})",
       "DataModelSchema JSON parse error: invalid type: sequence, expected a string at line 1 column 29"},
      {R"({"model":{"tables":[{"measures":[{"expression":["a")",
       "DataModelSchema JSON parse error: EOF while parsing a list at line 1 column 51"},
  };
  for (const Case& c : errors) EXPECT_EQ(parse_err(c.doc), c.message) << c.doc;
}

// The template's own model, whose expressions are written as line arrays.
TEST(TabularSchemaCorpus, CovidTemplateReads) {
  // The test skips rather than fails when the corpus or the template is absent. If several files
  // match, the last one the directory iterator returns is used.
  const auto dir = testing::corpus_dir();
  if (!dir) GTEST_SKIP() << "corpus absent";
  std::optional<std::filesystem::path> file;
  for (const auto& entry : std::filesystem::directory_iterator(*dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find("COVID") != std::string::npos && name.ends_with(".pbit")) file = entry.path();
  }
  if (!file) GTEST_SKIP() << "no COVID-19 template in the corpus";
  // Default container limits apply, so the part is read as it would be from a real file.
  auto zip = ZipContainer::open_file_with_limits(*file, ContainerLimits{});
  ASSERT_TRUE(zip.has_value()) << zip.error().display();
  auto bytes = zip->read_file_checked("DataModelSchema");
  ASSERT_TRUE(bytes.has_value()) << bytes.error().display();
  auto schema = parse_data_model_schema(*bytes);
  ASSERT_TRUE(schema.has_value()) << schema.error().display();

  // Tables and measures come out in sorted order. Measure names carry their table prefix, and a
  // space sorts before '/', so "COVID measures/..." precedes "COVID/...".
  std::vector<std::string> tables;
  for (const TableSchema& t : schema->tables) tables.push_back(t.name);
  EXPECT_EQ(tables, (std::vector<std::string>{
                        "COVID", "COVID measures", "DateTableTemplate_fe7eb183-f12b-4c88-bb89-cfaa7f88e1df",
                        "LocalDateTable_d10bc129-7e77-4c5a-b3dd-b8487b54dfe3", "StateDim", "Table"}));
  std::vector<std::string> measures;
  for (const MeasureSchema& m : schema->measures) measures.push_back(m.name);
  EXPECT_EQ(measures,
            (std::vector<std::string>{
                "COVID measures/Case fatality rate", "COVID measures/Confirmed cases", "COVID measures/Deaths",
                "COVID measures/Total confirmed cases", "COVID measures/Total deaths", "COVID/Max date",
                "COVID/Updated", "StateDim/Drill-through button text", "Table/Methodology", "Table/Terms of use"}));
  EXPECT_EQ(schema->measures[0].expression, "DIVIDE([Total deaths],[Total confirmed cases])\n");
  EXPECT_EQ(schema->relationships.size(), 2u);

  // The first table in sorted order is the one whose columns are checked.
  const TableSchema& covid = schema->tables[0];
  ASSERT_EQ(covid.columns.size(), 9u);
  const auto daily = std::find_if(covid.columns.begin(), covid.columns.end(),
                                  [](const ColumnSchema& c) { return c.name == "Daily cases"; });
  ASSERT_NE(daily, covid.columns.end());
  ASSERT_TRUE(daily->expression.has_value());
  // The joined expression keeps the leading newline that comes from its first, empty line, and it
  // keeps the inner indentation.
  EXPECT_TRUE(daily->expression->starts_with("\nVAR __CountyName = 'COVID'[County Name]\nVAR __State"))
      << *daily->expression;
  EXPECT_TRUE(daily->expression->ends_with("\n        COVID[StateFIPS] = __State\n    )\n) + 0"));
}

TEST(TabularSchemaOrder, NameOrderAndDuplicates) {
  using tabular_schema::cmp_name_ci;
  // Names that lower to the same text are ordered by their original bytes, so "Sales" (capital S
  // is the smaller byte) precedes "sales". A name sorts before any longer name that starts with
  // it.
  EXPECT_LT(cmp_name_ci("Sales", "sales"), 0);
  EXPECT_LT(cmp_name_ci("sales", "Sales2"), 0);
  EXPECT_GT(cmp_name_ci("\xC3\xA4pfel", "zebra"), 0);  // byte order of lower-case forms, not a collation
  EXPECT_EQ(cmp_name_ci("\xCE\xA3", "\xCF\x83"), -1);  // capital sigma alone lowers to small sigma, tie broken by bytes
  // Capital I with dot above lowers to two characters: "i" + combining dot, which sorts after "i" alone.
  EXPECT_GT(cmp_name_ci("\xC4\xB0", "i"), 0);

  TabularSchema s;
  auto col = [](const char* name) { return ColumnSchema{name, {}, {}, {}, {}, {}, {}}; };
  // Tables sort the same way, and so do the columns within each table: A, a, b, and inside "a" x,
  // Y, y.
  s.tables = {{"b", {}}, {"A", {}}, {"a", {col("y"), col("Y"), col("x")}}};
  // Measures are sorted stably by name only, so expressions keep their input order. After that
  // only adjacent identical pairs collapse: the T/M expressions 1,2,1,2,2 become 1,2,1,2, and t/m
  // follows.
  s.measures = {{"T/M", "1"}, {"T/M", "2"}, {"T/M", "1"}, {"t/m", "1"}, {"T/M", "2"}, {"T/M", "2"}};
  tabular_schema::sort_schema(s);
  ASSERT_EQ(s.tables.size(), 3u);
  EXPECT_EQ(s.tables[0].name, "A");
  EXPECT_EQ(s.tables[1].name, "a");
  EXPECT_EQ(s.tables[2].name, "b");
  EXPECT_EQ(s.tables[1].columns[0].name, "x");
  EXPECT_EQ(s.tables[1].columns[1].name, "Y");
  const std::vector<MeasureSchema> measures = {{"T/M", "1"}, {"T/M", "2"}, {"T/M", "1"}, {"T/M", "2"}, {"t/m", "1"}};
  EXPECT_EQ(s.measures, measures);
}

TEST(TabularSchemaOrder, Relationships) {
  auto rel = [](std::optional<std::string> card, std::optional<bool> active) {
    return RelationshipSchema{"F", "c", "T", "k", "both", std::move(card), active, std::nullopt};
  };
  TabularSchema s;
  s.relationships = {rel("one", true), rel(std::nullopt, true), rel(std::nullopt, false),
                     rel(std::nullopt, std::nullopt), RelationshipSchema{"e", "z", "z", "z", {}, {}, {}, {}}};
  // After the names, cardinality is compared before is_active, and an absent value sorts before a
  // present one. The four F rows come out as: no cardinality with is_active absent, then false,
  // then true, and last cardinality "one".
  tabular_schema::sort_schema(s);
  EXPECT_EQ(s.relationships[0].from_table, "e");
  EXPECT_EQ(s.relationships[1].is_active, std::nullopt);
  EXPECT_EQ(s.relationships[2].is_active, false);
  EXPECT_EQ(s.relationships[3].is_active, true);
  EXPECT_EQ(s.relationships[4].cardinality, "one");
}

// Interning order fixes the ids that new texts receive.
TEST(TabularModel, InternsTablesThenRelationshipsThenMeasures) {
  // The pool already holds the empty text at id 0. Texts are interned field by field through
  // tables and their columns, then relationships, then measures. A repeated text keeps its first
  // id, so the relationship's T and C reuse 1 and 2, and the empty expression of T/N maps to 0.
  TabularSchema s;
  s.tables = {{"T", {{"C", "int64", "0.0", "S", "sum", "[x]", true}, {"D", {}, {}, {}, {}, {}, {}}}}};
  s.relationships = {RelationshipSchema{"T", "C", "U", "K", "both", "one", false, "r"}};
  s.measures = {{"T/M", "1"}, {"T/N", ""}};
  StringPool pool;
  const TabularModel m = tabular_schema::build_model(s, pool);
  const std::vector<std::string> order = {"",  "T", "C",    "int64", "0.0", "S",   "sum", "[x]", "D",
                                          "U", "K", "both", "one",   "r",   "T/M", "1",   "T/N"};
  EXPECT_EQ(std::vector<std::string>(pool.strings().begin(), pool.strings().end()), order);
  TabularModel expected;
  expected.tables = {{1, {{2, 3, 4, 5, 6, 7, true}, {8, {}, {}, {}, {}, {}, {}}}}};
  expected.relationships = {{1, 2, 9, 10, 11, 12, 13, false}};
  expected.measures = {{14, 15}, {16, 0}};
  EXPECT_EQ(m, expected);
}

TEST(TabularModel, TextsAlreadyInThePoolKeepTheirIds) {
  StringPool pool;
  // An empty schema gives an empty model and leaves the pool with only its first entry.
  EXPECT_EQ(tabular_schema::build_model(TabularSchema{}, pool), TabularModel{});
  EXPECT_EQ(pool.size(), 1u);

  TabularSchema old_side;
  old_side.tables = {{"Sales", {{"Amount", "double", {}, {}, {}, {}, {}}}}};
  TabularSchema new_side = old_side;
  new_side.tables.push_back({"Dim", {}});
  const TabularModel a = tabular_schema::build_model(old_side, pool);
  const std::size_t size = pool.size();
  EXPECT_EQ(tabular_schema::build_model(old_side, pool), a);
  EXPECT_EQ(pool.size(), size);
  // Only "Dim" is new, so the pool grows by one, and the shared Sales table keeps the same ids.
  const TabularModel b = tabular_schema::build_model(new_side, pool);
  EXPECT_EQ(b.tables[0], a.tables[0]);
  EXPECT_EQ(pool.size(), size + 1);
}

}  // namespace
}  // namespace quorvane
