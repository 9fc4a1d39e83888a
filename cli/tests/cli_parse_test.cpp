/*
 * Checks the command-line grammar in two ways. In process, it calls Cli::try_parse and reads the
 * typed record that results. End to end, it runs the built binary through run_quorvane and matches
 * the exit code, standard output and standard error. The in-process tests go through parse_ok,
 * which turns a ParseExit into a test failure. The parameterized CliBinary suite holds one
 * BinaryCase per way the process ends, and a null expectation requires that stream to be empty, so
 * every row pins both streams. The remaining tests fix the exact version texts, help equivalence,
 * closed or broken standard output, and how warnings are printed.
 */
#include <gtest/gtest.h>

#include "cli/src/cli.hpp"
#include "cli/src/io.hpp"

#include "cli/tests/run_binary.hpp"

namespace quorvane::cli {
namespace {

using testing::run_quorvane;

// On a ParseExit this records a non-fatal failure carrying the exit's text and returns a
// value-initialized Cli. The failing test keeps running and reports its later checks as well.
Cli parse_ok(const std::vector<std::string>& args) {
  auto r = Cli::try_parse(args);
  if (auto* exit = std::get_if<ParseExit>(&r)) {
    ADD_FAILURE() << "parse failed: " << exit->text;
    return {};
  }
  return std::get<Cli>(r);
}

TEST(CliParse, TypedValuesReachTheRecord) {
  // Edge values for each typed option. A leading plus on --max-ops reads as 5. A zero timeout is
  // kept, not treated as absent. 4294967295 is accepted for --max-memory, while the binary suite
  // rejects 4294967296. An empty --sheet gives an engaged optional that holds an empty string.
  const Cli cli = parse_ok({"diff", "a.xlsx", "b.xlsx", "--format=json", "--max-ops", "+5", "--timeout", "0",
                            "--max-memory", "4294967295", "--preset", "most-precise", "--sheet", "", "-q"});
  const auto& d = std::get<DiffArgs>(*cli.command);
  EXPECT_EQ(d.old_path, "a.xlsx");
  EXPECT_EQ(d.format, OutputFormat::Json);
  EXPECT_EQ(d.max_ops, 5u);
  EXPECT_EQ(d.timeout, 0u);
  EXPECT_EQ(d.max_memory, 4294967295u);
  EXPECT_EQ(d.preset, DiffPreset::MostPrecise);
  EXPECT_EQ(d.sheet, std::optional<std::string>(""));
  EXPECT_FALSE(d.keys.has_value());
  EXPECT_FALSE(d.metrics_json.has_value());
  EXPECT_TRUE(d.quiet);
  // -q sets only the command's quiet flag; the top-level verbose flag stays false.
  EXPECT_FALSE(cli.verbose);
}

TEST(CliParse, DefaultsAndOptionalsAbsent) {
  const Cli plain = parse_ok({"diff", "", "b"});
  const auto& d = std::get<DiffArgs>(*plain.command);
  EXPECT_EQ(d.old_path, "");  // empty operands pass the parser; the command rejects them
  EXPECT_EQ(d.format, OutputFormat::Text);
  // Every option left out stays an empty optional, so the whole disjunction must be false.
  EXPECT_FALSE(d.preset || d.max_ops || d.timeout || d.max_memory || d.sheet);
  const Cli norm = parse_ok({"pbip", "normalize", "x.tmdl"});
  const auto& n = std::get<PbipNormalizeArgs>(std::get<PbipArgs>(*norm.command).command);
  // pbip normalize given no --profile falls back to Balanced.
  EXPECT_EQ(n.profile, NormalizationProfile::Balanced);
  const Cli pd = parse_ok({"pbip", "diff", "a", "b", "--profile", "strict", "--docs-only"});
  const auto& p = std::get<PbipDiffArgs>(std::get<PbipArgs>(*pd.command).command);
  EXPECT_EQ(p.profile, NormalizationProfile::Strict);
  EXPECT_TRUE(p.docs_only);
  EXPECT_FALSE(p.markdown);
}

TEST(CliParse, VerboseIsAcceptedOnEveryLevel) {
  // -v or --verbose is accepted before the subcommand, after its operands, and between pbip and
  // its own subcommand. In every position it lands on the top-level Cli::verbose.
  for (const auto& args : std::vector<std::vector<std::string>>{{"-v", "diff", "a", "b"},
                                                                {"diff", "a", "b", "-v"},
                                                                {"info", "--verbose", "a.xlsx"},
                                                                {"pbip", "-v", "diff", "a", "b"},
                                                                {"pbip", "normalize", "x", "-v"}}) {
    // args[0] identifies the failing row in the message.
    EXPECT_TRUE(parse_ok(args).verbose) << args[0];
  }
}

TEST(CliParse, CombinationsArePassedOnToTheCommand) {
  // The parser records conflicting flags such as --fast with --precise and --preset without
  // rejecting them. The binary tests of the diff command show those conflicts being refused later,
  // by the command.
  const Cli cli = parse_ok(
      {"diff", "a", "b", "--fast", "--precise", "--preset", "fastest", "--git-diff", "-f", "json", "--keys", "A"});
  const auto& d = std::get<DiffArgs>(*cli.command);
  EXPECT_TRUE(d.fast && d.precise && d.git_diff);
  EXPECT_EQ(d.keys, std::optional<std::string>("A"));
}

// One row per way the parser or the program's body ends the process.
struct BinaryCase {
  std::vector<std::string> args;
  // The expected exit code: 0 for help and version, 2 for usage errors and failed commands in
  // these rows.
  int code;
  const char* out_has;  // nullptr: standard output must be empty
  const char* err_has;  // nullptr: standard error must be empty
};

class CliBinary : public ::testing::TestWithParam<BinaryCase> {};

// Runs the binary once per row and prints both streams when the code differs. Each stream must
// contain the expected substring, or be exactly empty when the row holds nullptr.
TEST_P(CliBinary, OutputsAndExitCode) {
  const BinaryCase& c = GetParam();
  const auto r = run_quorvane(c.args);
  EXPECT_EQ(r.code, c.code) << r.out << r.err;
  if (c.out_has) {
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
  } else {
    EXPECT_EQ(r.out, "");
  }
  if (c.err_has) {
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  } else {
    EXPECT_EQ(r.err, "");
  }
}

// Substrings shared by several rows: the top-level help's about line and the diff subcommand's
// usage line.
constexpr const char* kTopAbout = "Compare Excel workbooks and show differences";
constexpr const char* kDiffUsage = "Usage: quorvane diff [OPTIONS] OLD NEW";

// No arguments writes help to standard error with exit 2. --help, -h and help write it to standard
// output with exit 0. A bare -v also exits 2 but writes help to standard output. Unknown
// subcommands, wrongly cased enum values, negative, fractional or overflowing numbers, repeated
// options and flags given a value all exit 2. --version wins over a following subcommand only when
// that subcommand parses.
INSTANTIATE_TEST_SUITE_P(
    Grammar, CliBinary,
    ::testing::Values(
        // Help and the missing subcommand.
        BinaryCase{{}, 2, nullptr, kTopAbout}, BinaryCase{{"--help"}, 0, kTopAbout, nullptr},
        BinaryCase{{"-h"}, 0, "Subcommands:", nullptr}, BinaryCase{{"help"}, 0, kTopAbout, nullptr},
        BinaryCase{{"help", "diff"}, 0, "--max-ops COUNT", nullptr},
        BinaryCase{{"diff", "--help"}, 0, "[possible values: text, json, jsonl, payload, outcome]", nullptr},
        BinaryCase{
            {"diff", "--help"}, 0, "counted once both files are read; 0 stops at once (INCOMPLETE, exit 1)", nullptr},
        BinaryCase{{"pbip", "help", "normalize"}, 0, "--profile PROFILE", nullptr},
        BinaryCase{{"pbip", "diff", "-h"}, 0, "Emit PR-friendly Markdown", nullptr},
        BinaryCase{{"-v"}, 2, kTopAbout, nullptr},
        BinaryCase{{"pbip"}, 2, nullptr, "Normalize a PBIR/TMDL file for stable diffs (textconv)"},
        // Usage errors: message and usage line on standard error, exit 2.
        BinaryCase{{"frobnicate"}, 2, nullptr, "Usage: quorvane"},
        BinaryCase{{"dif", "a.xlsx", "b.xlsx"}, 2, nullptr, "dif"},
        BinaryCase{{"help", "nosuch"}, 2, nullptr, "nosuch"}, BinaryCase{{"diff", "a.xlsx"}, 2, nullptr, kDiffUsage},
        BinaryCase{{"info"}, 2, nullptr, "PATH"}, BinaryCase{{"pbip", "normalize"}, 2, nullptr, "PATH"},
        BinaryCase{{"diff", "a", "b", "--format", "JSON"}, 2, nullptr, "text, json, jsonl, payload, outcome"},
        BinaryCase{{"diff", "a", "b", "--preset", "most_precise"}, 2, nullptr, "most-precise"},
        BinaryCase{{"pbip", "diff", "a", "b", "--profile", "Strict"}, 2, nullptr, "strict, balanced, aggressive"},
        BinaryCase{{"diff", "a", "b", "--timeout", "-1"}, 2, nullptr, "--timeout"},
        BinaryCase{{"diff", "a", "b", "--max-memory", "4294967296"}, 2, nullptr, "--max-memory"},
        BinaryCase{{"diff", "a", "b", "--max-ops", "-5"}, 2, nullptr, "--max-ops"},
        BinaryCase{{"diff", "a", "b", "--max-ops", "18446744073709551616"}, 2, nullptr, "--max-ops"},
        BinaryCase{{"diff", "a", "b", "--timeout", "1.5"}, 2, nullptr, "--timeout"},
        BinaryCase{{"diff", "a", "b", "--format"}, 2, nullptr, "--format"},
        BinaryCase{{"diff", "a", "b", "--fast", "--fast"}, 2, nullptr, "multiple times"},
        BinaryCase{{"diff", "a", "b", "-f", "json", "--format=text"}, 2, nullptr, "multiple times"},
        BinaryCase{{"diff", "a", "b", "--fast=true"}, 2, nullptr, "--fast"},
        BinaryCase{{"diff", "a", "b", "c"}, 2, nullptr, kDiffUsage},
        BinaryCase{{"diff", "--version", "a", "b"}, 2, nullptr, kDiffUsage},
        // A path is bytes: one that is not UTF-8 is looked for, and named with its byte escaped.
        BinaryCase{{"info", "\xff.xlsx"}, 2, nullptr, "Error: Failed to open input file: \\u{ff}.xlsx: No such file"},
        // Version.
        BinaryCase{{"--version"}, 0, "quorvane 0.1.0\n", nullptr},
        BinaryCase{{"--version", "diff", "missing-old.xlsx", "missing-new.xlsx"}, 0, "quorvane 0.1.0\n", nullptr},
        BinaryCase{{"--version", "diff", "a.xlsx"}, 2, nullptr, kDiffUsage},
        // A failed command prints its error line.
        BinaryCase{{"diff", "a.xlsx", "b.xlsx"}, 2, nullptr, "Error: Failed to open old file: a.xlsx: "}));

// Plain --version prints one line. With -v in any position, even after a subcommand, three more
// lines follow: features, preset names and the large-mode threshold. The exit code is still 0.
TEST(CliBinaryVersion, ExactTexts) {
  EXPECT_EQ(run_quorvane({"--version"}).out, "quorvane 0.1.0\n");
  const std::string verbose =
      "quorvane 0.1.0\n"
      "features: vba=true, model-diff=true, parallel=true, std-fs=true\n"
      "presets: fastest, balanced, most_precise\n"
      "large_mode_threshold: 1000000\n";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version", "-v"}, {"-v", "--version"}, {"--version", "info", "x.xlsx", "--verbose"}}) {
    const auto r = run_quorvane(args);
    EXPECT_EQ(r.out, verbose);
    EXPECT_EQ(r.code, 0);
  }
}

// No arguments sends help to standard error, while --help and a bare -v send the same text to
// standard output.
TEST(CliBinaryVersion, NoArgumentsAndHelpPrintTheSameHelp) {
  const auto none = run_quorvane({});
  const auto help = run_quorvane({"--help"});
  const auto bare_verbose = run_quorvane({"-v"});
  EXPECT_EQ(none.err, help.out);
  EXPECT_EQ(bare_verbose.out, help.out);
}

// Uses run_quorvane's third argument to start the binary with standard output closed, or as a pipe
// whose reader has already gone.
TEST(CliBinaryStart, ClosedAndBrokenStandardOutput) {
  // Closed from the start, standard output could carry no result: an error, before any work.
  const auto closed = run_quorvane({"--version"}, {}, testing::StdoutMode::Closed);
  // Even --version fails with exit 2 here, and the error line and its hint are the whole of
  // standard error.
  EXPECT_EQ(closed.code, 2);
  EXPECT_EQ(closed.err,
            "Error: standard output is closed\nHint: quorvane writes its result to standard output; redirect it to a "
            "file, or to /dev/null to discard it\n");
  // A pipe whose reader has gone is no error: the version was for that reader alone.
  const auto broken = run_quorvane({"--version"}, {}, testing::StdoutMode::BrokenPipe);
  EXPECT_EQ(broken.code, 0);
  EXPECT_EQ(broken.err, "");
}

// print_warnings writes to standard error, so gtest's capture of that stream is used. Each warning
// gets its own prefixed line, in input order.
TEST(CliWarnings, OneLinePerWarningInOrder) {
  ::testing::internal::CaptureStderr();
  const std::vector<std::string> warnings = {"first", "second"};
  print_warnings(warnings);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Warning: first\nWarning: second\n");
}

}  // namespace
}  // namespace quorvane::cli
