#include <gtest/gtest.h>

#include "cli/src/output/json.hpp"
#include "core/src/output/json_pretty.hpp"

#include "core/tests/support/memory_output.hpp"

namespace quorvane::cli::output {
namespace {

using quorvane::output::BufferedWriter;
using quorvane::testing::MemoryOutput;

// The document is the report's pretty form with two-space indentation and one final line feed.
TEST(JsonReportWriter, PrettyDocumentThenOneLineFeed) {
  DiffReport report;
  report.strings = {"", "Data"};
  report.ops.push_back(DiffOp::SheetAdded{1});
  MemoryOutput out;
  BufferedWriter writer(out);
  ASSERT_TRUE(write_json_report(writer, report).has_value());
  EXPECT_EQ(out.data,
            "{\n  \"version\": \"1\",\n  \"strings\": [\n    \"\",\n    \"Data\"\n  ],\n  \"ops\": [\n    {\n"
            "      \"kind\": \"SheetAdded\",\n      \"sheet\": 1\n    }\n  ],\n  \"complete\": true\n}\n");
  EXPECT_EQ(out.flushes, 1u);
}

TEST(JsonReportWriter, WriteErrorIsReturned) {
  DiffReport report;
  report.strings.assign(2000, std::string(20, 'x'));
  MemoryOutput out;
  out.fail_from_call = 1;
  BufferedWriter writer(out);
  const auto written = write_json_report(writer, report);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().display(), "Broken pipe");
}

}  // namespace
}  // namespace quorvane::cli::output
