/*
 * Tests the JSON outputs. write_json_report prints a DiffReport as a pretty document.
 * outcome_inputs_from_paths and outcome_config build the inputs and config of a DiffOutcome, and
 * write_outcome_json prints the outcome. Each writer goes through a BufferedWriter into a
 * MemoryOutput, whose data, flush count and forced write failure the expectations read.
 */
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
  // write_json_report flushes once by itself, since the test never calls flush.
  EXPECT_EQ(out.flushes, 1u);
}

TEST(JsonReportWriter, WriteErrorIsReturned) {
  DiffReport report;
  // 2000 strings of 20 bytes, over 40000 bytes of output; with writes failing from call 1 on,
  // write_json_report returns that failure, displayed as "Broken pipe".
  report.strings.assign(2000, std::string(20, 'x'));
  MemoryOutput out;
  out.fail_from_call = 1;
  BufferedWriter writer(out);
  const auto written = write_json_report(writer, report);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().display(), "Broken pipe");
}

TEST(OutcomeInputs, PathsAsTypedAndTheirFileNames) {
  // Both paths are kept as typed. The third member is the last name of the old path and the fourth
  // that of the new. The fourth is absent when the path is .. or /. A trailing slash is skipped,
  // so dir/new.xlsx/ gives new.xlsx.
  const OutcomeInputs in = outcome_inputs_from_paths("../data/old.xlsx", "..");
  EXPECT_EQ(in, (OutcomeInputs{"../data/old.xlsx", "..", "old.xlsx", std::nullopt}));
  EXPECT_EQ(outcome_inputs_from_paths("dir/new.xlsx/", "/"),
            (OutcomeInputs{"dir/new.xlsx/", "/", "new.xlsx", std::nullopt}));
  // Bytes that are not UTF-8 are escaped as the text report escapes them, each by its own value;
  // well-formed UTF-8 passes.
  EXPECT_EQ(outcome_inputs_from_paths("d\xe9/caf\xe9_old.xlsx", "\xc3\xa9t\xe8.xlsx"),
            (OutcomeInputs{"d\\u{e9}/caf\\u{e9}_old.xlsx", "\xc3\xa9t\\u{e8}.xlsx", "caf\\u{e9}_old.xlsx",
                           "\xc3\xa9t\\u{e8}.xlsx"}));
}

TEST(OutcomeConfigOfDiff, LimitsCopiedAndTimeoutInMilliseconds) {
  DiffConfig config = DiffConfig::most_precise();
  const OutcomeConfig none = outcome_config(DiffPreset::MostPrecise, config);
  ASSERT_TRUE(none.limits.has_value());
  // most_precise sets no memory, time or op limit, yet limits is still present and carries
  // on_limit_exceeded.
  EXPECT_FALSE(none.limits->maxMemoryMb || none.limits->timeoutMs || none.limits->maxOps);
  EXPECT_EQ(none.limits->onLimitExceeded, config.on_limit_exceeded);
  config.timeout_secs = 4294967295u;  // the product needs 64 bits
  config.max_memory_mb = 7;
  // A max_ops of 0 is kept as 0, not taken as no limit.
  config.max_ops = 0;
  const OutcomeConfig all = outcome_config(DiffPreset::Fastest, config);
  EXPECT_EQ(all.preset, DiffPreset::Fastest);
  // 4294967295 seconds times 1000 milliseconds.
  EXPECT_EQ(all.limits->timeoutMs, 4294967295000u);
  EXPECT_EQ(all.limits->maxMemoryMb, 7u);
  EXPECT_EQ(all.limits->maxOps, 0u);
}

// Optional members by presence, lists by emptiness, absent limits as null.
TEST(OutcomeWriter, MembersByPresence) {
  const auto written = [](const DiffOutcome& outcome) {
    MemoryOutput out;
    BufferedWriter writer(out);
    EXPECT_TRUE(write_outcome_json(writer, outcome).has_value());
    return out.data;
  };
  DiffOutcome bare;
  bare.mode = OutcomeMode::Large;
  // With nothing else set only mode and the summary with its four counts are printed, and mode
  // defaults to payload in the next case.
  EXPECT_EQ(written(bare),
            "{\n  \"mode\": \"large\",\n  \"summary\": {\n    \"complete\": true,\n    \"opCount\": 0,\n"
            "    \"counts\": {\n      \"added\": 0,\n      \"removed\": 0,\n      \"modified\": 0,\n"
            "      \"moved\": 0\n    }\n  }\n}\n");

  DiffOutcome full;
  full.diffId = "d1";
  full.summary.oldName = "old.xlsx";
  full.summary.complete = false;
  full.summary.opCount = 3;
  full.summary.warnings = {"limit \"hit\""};
  full.config = OutcomeConfig{std::nullopt, OutcomeLimits{std::nullopt, 5000, std::nullopt, std::nullopt}};
  // Set members such as oldName and warnings appear in the summary, and every limit member is
  // printed, an absent one as null.
  EXPECT_EQ(written(full),
            "{\n  \"diffId\": \"d1\",\n  \"mode\": \"payload\",\n  \"summary\": {\n"
            "    \"oldName\": \"old.xlsx\",\n    \"complete\": false,\n    \"opCount\": 3,\n"
            "    \"warnings\": [\n      \"limit \\\"hit\\\"\"\n    ],\n"
            "    \"counts\": {\n      \"added\": 0,\n      \"removed\": 0,\n      \"modified\": 0,\n"
            "      \"moved\": 0\n    }\n  },\n  \"config\": {\n    \"limits\": {\n      \"maxMemoryMb\": null,\n"
            "      \"timeoutMs\": 5000,\n      \"maxOps\": null,\n      \"onLimitExceeded\": null\n    }\n  }\n}\n");

  full.config = OutcomeConfig{};
  // An empty config still prints as an empty object.
  EXPECT_TRUE(written(full).ends_with("  \"config\": {}\n}\n"));
}

}  // namespace
}  // namespace quorvane::cli::output
