// Real workbooks and Power BI files from the shared corpus: their DataMashup reads into queries
// with names, metadata and text.
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/src/container.hpp"
#include "core/src/datamashup.hpp"

#include "core/tests/support/corpus_mashup.hpp"
#include "core/tests/support/paths.hpp"

namespace quorvane {
namespace {

// One row per corpus file: the file name under the corpus directory, every query name in the order
// build_queries returns them, and one probe query whose text piece, load flags and group are
// checked. A null group means the probe must have no group path.
struct Expected {
  const char* file;
  std::vector<std::string> names;
  // One query looked at closely: its name, a piece of its text, and its load flags and group.
  const char* probe;
  const char* text_piece;
  bool load_to_sheet;
  bool load_to_model;
  const char* group;
};

// Each file goes through the whole chain: raw mashup bytes, then build_data_mashup_with_decryptor,
// then build_queries. A failure at any stage stops that file's checks with the error text
// attached.
TEST(DataMashupCorpus, QueriesOfRealFiles) {
  const auto dir = testing::corpus_dir();
  // The corpus is optional, so its absence skips the test rather than failing it.
  if (!dir) GTEST_SKIP() << "shared corpus not present";
  const Expected cases[] = {
      {"test_fixtures_simple.xlsx",
       {"Section1/StudentResults"},
       "Section1/StudentResults",
       "Table.AddColumn(#\"Changed Type\", \"DateTimeGenerated\", each DateTime.LocalNow())\nin\n    #\"Added Custom\"",
       true,
       false,
       nullptr},
      {"test_fixtures_complex.xlsm",
       {"Section1/fGetNamedRange", "Section1/RawInput", "Section1/FinalTable"},
       "Section1/RawInput",
       "#table(1, {{Source}})",
       true,
       false,
       nullptr},
      {"tests_pivots.xlsx",
       {"Section1/Visible"},
       "Section1/Visible",
       "#\"Navigation 1\" = Source{[Item = \"Visible\"",
       false,
       false,
       nullptr},
      {"powerbi-service-samples_COVID-19_US_Tracking_Sample.pbit",
       {"Section1/COVID", "Section1/StateDim", "Section1/Table", "Section1/COVID measures", "Section1/US Counties",
        "Section1/Calendar_Raw", "Section1/Start Date", "Section1/fxGetReportDetails", "Section1/fxCountryCorrections"},
       "Section1/US Counties",
       "Table.TransformColumnTypes",
       false,
       false,
       "dd46dd87-6b1f-41dc-bdc1-e7a39bf7c6d2"},
      {"Monthly_Desktop_Blog_Samples_2018_2018SU10_Data_Profiling_Demo_-_October.pbix",
       {"Section1/Numbers", "Section1/Customers", "Section1/Orders"},
       "Section1/Numbers",
       "\"999\",\"hello, I am an error\"",
       false,
       true,
       nullptr},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.file);
    auto raw = testing::raw_mashup(*dir / c.file);
    ASSERT_TRUE(raw.has_value());
    // With the no-op decryptor, every corpus file is expected to report its permission bindings as
    // Undecryptable, while the firewall flag is still read as enabled.
    NoopPermissionDecryptor noop;
    auto dm = datamashup::build_data_mashup_with_decryptor(*raw, noop);
    ASSERT_TRUE(dm.has_value()) << dm.error().display();
    EXPECT_EQ(dm->permission_bindings_status, PermissionBindingsStatus::Undecryptable);
    EXPECT_TRUE(dm->permissions.firewall_enabled);
    auto queries = datamashup::build_queries(*dm);
    ASSERT_TRUE(queries.has_value()) << display_text(queries.error());
    // None of these files is expected to yield embedded queries, so all of their queries come from
    // the main section.
    EXPECT_TRUE(datamashup::build_embedded_queries(*dm).empty());

    std::vector<std::string> names;
    for (const auto& q : *queries) {
      names.push_back(q.name);
      // The metadata item path must equal the query name, such as "Section1/RawInput", so each
      // query must have found its own metadata entry.
      EXPECT_EQ(q.metadata.item_path, q.name);  // every query has its metadata item
      EXPECT_FALSE(q.expression_m.empty());
      // The stored expression must not end with a semicolon; the section member's terminator is
      // not kept as part of the query text.
      EXPECT_FALSE(q.expression_m.ends_with(";"));
    }
    // Names compare as a whole vector, so both the set and the order of the queries must match the
    // table.
    EXPECT_EQ(names, c.names);
    auto probe = std::find_if(queries->begin(), queries->end(), [&](const Query& q) { return q.name == c.probe; });
    ASSERT_NE(probe, queries->end());
    EXPECT_NE(probe->expression_m.find(c.text_piece), std::string::npos) << probe->expression_m;
    EXPECT_EQ(probe->metadata.load_to_sheet, c.load_to_sheet);
    EXPECT_EQ(probe->metadata.load_to_model, c.load_to_model);
    // A null group cannot be turned into a std::string, so it maps to nullopt; any other value
    // must equal the group path exactly.
    EXPECT_EQ(probe->metadata.group_path, c.group ? std::optional<std::string>(c.group) : std::nullopt);
  }
}

}  // namespace
}  // namespace quorvane
