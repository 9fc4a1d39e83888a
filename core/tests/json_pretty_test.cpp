/*
 * Checks the indented JSON report writer end to end. Each test builds a DiffReport, runs
 * write_report through a BufferedWriter into an in-memory output and compares the text with a
 * literal. The cases cover the top-level key order, empty arrays and string escaping. They also
 * cover number forms that only the indented writer uses, and how an output failure halts writing.
 */
#include "core/src/output/json_pretty.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <string>

#include "core/tests/support/memory_output.hpp"

namespace quorvane {
namespace {

using output::BufferedWriter;
using testing::MemoryOutput;

// Uses EXPECT rather than ASSERT because gtest's fatal assertions need a function returning void;
// on failure the partial text is still returned for the caller's comparison.
std::string serialize(const DiffReport& report) {
  MemoryOutput out;
  BufferedWriter writer(out);
  EXPECT_TRUE(output::json_pretty::write_report(writer, report, "  ").has_value());
  // The flush must come before out.data is read, or bytes still held in the writer would be
  // missing from the result.
  EXPECT_TRUE(writer.flush().has_value());
  return out.data;
}

TEST(JsonReport, DocumentWithOneOperation) {
  DiffReport report;
  report.strings = {"", "Data"};
  report.ops.push_back(DiffOp::SheetAdded{1});
  // With no warnings added, complete is true and no warnings key is written at all.
  EXPECT_EQ(serialize(report), R"({
  "version": "1",
  "strings": [
    "",
    "Data"
  ],
  "ops": [
    {
      "kind": "SheetAdded",
      "sheet": 1
    }
  ],
  "complete": true
})");
}

TEST(JsonReport, WarningsWithoutOperationsAndPrettyOnlyNumberForms) {
  DiffReport report;
  report.strings = {"", "tab\there \"q\""};
  report.add_warning("first");
  report.add_warning("sec\\ond");
  // Adding warnings turns complete to false and appends the warnings array after it, while the
  // empty ops list stays on one line as [].
  EXPECT_EQ(serialize(report), R"({
  "version": "1",
  "strings": [
    "",
    "tab\there \"q\""
  ],
  "ops": [],
  "complete": false,
  "warnings": [
    "first",
    "sec\\ond"
  ]
})");

  // Two operations: the separator between elements, the '+' exponent and NaN as null.
  DiffReport numbers;
  numbers.strings = {""};
  numbers.ops.push_back(DiffOp::DuplicateKeyCluster{
      0, {CellValue::number(1e21), CellValue::number(std::numeric_limits<double>::quiet_NaN())}, {}, {0}});
  // No signature is given, so row_signature is left out rather than printed as null.
  numbers.ops.push_back(DiffOp::RowAdded{0, 3, std::nullopt});
  EXPECT_EQ(serialize(numbers), R"({
  "version": "1",
  "strings": [
    ""
  ],
  "ops": [
    {
      "kind": "DuplicateKeyCluster",
      "sheet": 0,
      "key": [
        {
          "Number": 1e+21
        },
        {
          "Number": null
        }
      ],
      "left_rows": [],
      "right_rows": [
        0
      ]
    },
    {
      "kind": "RowAdded",
      "sheet": 0,
      "row_idx": 3
    }
  ],
  "complete": true
})");
}

TEST(JsonReport, StopsAtTheFirstOutputError) {
  DiffReport report;
  // Each string alone fills the writer's whole capacity, so the report cannot be written without
  // handing data to the output several times.
  report.strings.assign(4, std::string(BufferedWriter::kCapacity, 'x'));
  report.ops.assign(10, DiffOp::SheetAdded{1});
  MemoryOutput out;
  out.fail_from_call = 2;
  BufferedWriter writer(out);
  auto r = output::json_pretty::write_report(writer, report, "  ");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "Broken pipe");
  EXPECT_EQ(out.calls, 2u);  // nothing was attempted after the failing write
  // With the call count above, this expects two calls to reach the output but only one write size
  // to be recorded.
  EXPECT_EQ(out.write_sizes.size(), 1u);
}

}  // namespace
}  // namespace quorvane
