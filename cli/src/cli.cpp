/*
 * Defines the quorvane command line with CLI11 and turns a parse into either a Cli record or a
 * ParseExit that says what to print, on which stream, and with which exit code. Definition builds
 * the whole grammar into one CLI::App. Its flags write straight into Storage, while optional
 * values are first kept as text. try_parse builds a fresh Definition on each call, refuses
 * "--flag=value" itself, and feeds CLI11 the reversed arguments. It maps each parse exception to
 * help text or a usage error, then handles the help subcommands and a bare "pbip" before to_cli
 * builds the result.
 */
#include "cli/src/cli.hpp"

#include <CLI/CLI.hpp>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "cli/src/terminal_text.hpp"

namespace quorvane::cli {
namespace {

// to_cli casts an index in this list straight to OutputFormat, so the order must follow the enum:
// "jsonl" at index 2 becomes OutputFormat::Jsonl.
constexpr std::array<std::string_view, 5> kFormats = {"text", "json", "jsonl", "payload", "outcome"};
// The index is cast to DiffPreset in to_cli, so the order must follow that enum's order.
constexpr std::array<std::string_view, 3> kPresets = {"fastest", "balanced", "most-precise"};
// Both profile options cast an index in this list to NormalizationProfile in to_cli.
constexpr std::array<std::string_view, 3> kProfiles = {"strict", "balanced", "aggressive"};

// Joins with ", ", so {"text", "json"} gives "text, json". Both help lines and error messages use
// it.
template <std::size_t N>
std::string join_values(const std::array<std::string_view, N>& values) {
  std::string out;
  for (std::string_view v : values) {
    if (!out.empty()) out += ", ";
    out += v;
  }
  return out;
}

// Returns N when the value is absent, and callers test "< N" for membership.
template <std::size_t N>
std::size_t index_of(const std::array<std::string_view, N>& values, std::string_view v) {
  for (std::size_t i = 0; i < N; ++i)
    if (values[i] == v) return i;
  return N;
}

// Lists the long flags that take no value. Only try_parse's "--name=value" check reads it, so a
// flag added in build must be added here too, or "--flag=x" reaches CLI11 as a value.
bool is_flag_name(std::string_view name) {
  static constexpr std::array<std::string_view, 16> kFlags = {
      "--help",    "--version",       "--verbose",  "--force-json", "--git-diff", "--fast",
      "--precise", "--quiet",         "--database", "--auto-keys",  "--progress", "--queries",
      "--header",  "--fail-on-error", "--markdown", "--docs-only"};
  return index_of(kFlags, name) < kFlags.size();
}

// Possible values are matched exactly, letter case included.
template <std::size_t N>
CLI::Validator one_of(const std::array<std::string_view, N>& values) {
  // The check runs on the raw argument, so "--format JSON" fails with "invalid value 'JSON'
  // [possible values: text, json, jsonl, payload, outcome]". An empty string accepts the value.
  return CLI::Validator(
      [values](std::string& s) -> std::string {
        if (index_of(values, s) < N) return {};
        return "invalid value '" + s + "' [possible values: " + join_values(values) + "]";
      },
      "");
}

// Decimal integer with an optional sign, in [0, 2^32 - 1].
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  // Reads into 64 bits so that values past 2^32 - 1 are rejected by the bound rather than wrapped.
  // "+7" gives 7, "-0" gives 0, "-5" and "4294967296" give none, and so does a lone sign such as
  // "+".
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size() || v > 0xFFFFFFFFull) return std::nullopt;
  if (negative && v != 0) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// Digits with an optional leading "+", at most 2^64 - 1.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  // Unlike parse_u32 this takes no minus at all, so "-0" is refused here. Values above 2^64 - 1
  // make from_chars report out of range, and then none is returned.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Validates --max-memory and --timeout. to_cli later parses the same text again with parse_u32,
// which cannot fail once this check has passed.
CLI::Validator u32_range() {
  return CLI::Validator(
      [](std::string& s) -> std::string {
        if (parse_u32(s)) return {};
        return "invalid value '" + s + "': expected an integer from 0 to 4294967295";
      },
      "");
}

CLI::Validator u64_range() {
  return CLI::Validator(
      [](std::string& s) -> std::string {
        if (parse_u64(s)) return {};
        return "invalid value '" + s + "': expected an integer from 0 to 18446744073709551615";
      },
      "");
}

// with_default("Output format", "text") gives "Output format [default: text]".
std::string with_default(std::string help, std::string_view def) {
  return help + " [default: " + std::string(def) + "]";
}
template <std::size_t N>
std::string with_values(std::string help, const std::array<std::string_view, N>& values) {
  return help + " [possible values: " + join_values(values) + "]";
}

// Help layout: value names after options, nothing after positionals (their names say it all).
class HelpFormatter : public CLI::Formatter {
 public:
  // Gives " FORMAT" after --format. Flags have no type name and positionals get an empty one from
  // positional(), so both print nothing after the name.
  std::string make_option_opts(const CLI::Option* opt) const override {
    if (opt->get_positional() || opt->get_type_name().empty()) return {};
    return " " + opt->get_type_name();
  }
};

// Raw storage the definition binds to; turned into a Cli after a successful parse.
struct Storage {
  bool version = false;
  // One -v per command level, so that -v works before and after every subcommand and a
  // repeat on one level is refused like any other repeated flag.
  std::array<bool, 6> verbose{};

  // s.verbose index by level: 0 top, 1 diff, 2 info, 3 pbip, 4 pbip normalize, 5 pbip diff.
  DiffArgs diff;
  // With this default, an absent -f still maps through index_of to OutputFormat::Text.
  std::string format = "text";
  // These stay text until to_cli, which copies one only when its option was given, so an empty
  // string never stands for a value.
  std::string preset, max_memory, timeout, max_ops;
  std::string sheet, keys, metrics_json;

  InfoArgs info;
  PbipNormalizeArgs normalize;
  std::string normalize_profile = "balanced";
  PbipDiffArgs pbip_diff;
  std::string pbip_diff_profile = "balanced";

  // The names typed after a "help" subcommand, read by run_help_command.
  std::vector<std::string> help_top, help_pbip;
};

// Keeps the app and the Storage it binds references into in one object. The App and Option
// pointers belong to app and are used after the parse to see which subcommand ran and which
// options were given.
struct Definition {
  CLI::App app{"Compare Excel workbooks and show differences", "quorvane"};
  Storage s;
  CLI::App* diff = nullptr;
  CLI::App* info = nullptr;
  CLI::App* pbip = nullptr;
  CLI::App* normalize = nullptr;
  CLI::App* pbip_diff = nullptr;
  CLI::App* help_top = nullptr;
  CLI::App* help_pbip = nullptr;
  CLI::Option* preset = nullptr;
  CLI::Option* max_memory = nullptr;
  CLI::Option* timeout = nullptr;
  CLI::Option* max_ops = nullptr;
  CLI::Option* sheet = nullptr;
  CLI::Option* keys = nullptr;
  CLI::Option* metrics_json = nullptr;

  Definition() { build(); }

  // The Throw policy turns a repeated flag into an ArgumentMismatch, which try_parse rewords as
  // "cannot be used multiple times".
  static CLI::Option* flag(CLI::App* app, const std::string& name, bool& target, const std::string& help) {
    return app->add_flag(name, target, help)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
        ->disable_flag_override();
  }
  // Exactly one value per occurrence, and a second occurrence throws like a repeated flag.
  static CLI::Option* option(CLI::App* app, const std::string& name, std::string& target, const std::string& value_name,
                             const std::string& help) {
    return app->add_option(name, target, help)
        ->type_name(value_name)
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw)
        ->expected(1);
  }
  // Required, with an empty type name so the help prints nothing after the operand's name.
  static CLI::Option* positional(CLI::App* app, const std::string& name, std::string& target, const std::string& help) {
    return app->add_option(name, target, help)->required()->type_name("");
  }
  // Each command level gets its own -v bound to its own slot, so -v is recognised wherever it is
  // typed.
  void add_verbose(CLI::App* app, std::size_t level) { flag(app, "-v,--verbose", s.verbose[level], "Verbose output"); }
  static CLI::App* add_help_command(CLI::App* app, std::vector<std::string>& target) {
    CLI::App* help = app->add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    help->add_option("COMMAND", target, "The subcommand whose help to print")->type_name("");
    return help;
  }

  void build() {
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_help_flag("-h,--help", "Print help");
    // At most one subcommand. None is allowed so that "--version" alone parses.
    app.require_subcommand(0, 1);
    flag(&app, "--version", s.version, "Show version and exit");
    add_verbose(&app, 0);

    diff = app.add_subcommand("diff", "Compare two Excel workbooks or PBIX/PBIT packages");
    info = app.add_subcommand("info", "Show information about a workbook or PBIX/PBIT package");
    pbip = app.add_subcommand("pbip", "PBIP/PBIR/TMDL helpers (Git UX kit)");
    help_top = add_help_command(&app, s.help_top);

    // Flags bind directly into s.diff. Its optional fields are filled later in to_cli from the
    // text options.
    DiffArgs& d = s.diff;
    positional(diff, "OLD", d.old_path, "Path to the old/base file (.xlsx, .xlsm, .xltx, .xltm, .xlsb, .pbix, .pbit)");
    positional(diff, "NEW", d.new_path,
               "Path to the new/changed file (.xlsx, .xlsm, .xltx, .xltm, .xlsb, .pbix, .pbit)");
    option(diff, "-f,--format", s.format, "FORMAT", with_values(with_default("Output format", "text"), kFormats))
        ->check(one_of(kFormats));
    flag(diff, "--force-json", d.force_json, "Force JSON output even for large diffs (disable auto-switch to JSONL)");
    flag(diff, "--git-diff", d.git_diff, "Produce unified diff-style output for Git");
    flag(diff, "--fast", d.fast, "Use fastest diff preset (less precise move detection)");
    flag(diff, "--precise", d.precise, "Use most precise diff preset (slower, more accurate)");
    preset = option(diff, "--preset", s.preset, "PRESET", with_values(std::string("Diff preset"), kPresets))
                 ->check(one_of(kPresets));
    flag(diff, "-q,--quiet", d.quiet, "Quiet mode: only show summary");
    flag(diff, "--database", d.database, "Use database mode: align rows by key columns");
    sheet = option(diff, "--sheet", s.sheet, "SHEET", "Sheet name to diff in database mode");
    keys = option(diff, "--keys", s.keys, "KEYS",
                  "Key columns for database mode (comma-separated column letters, e.g. A,B,C)");
    flag(diff, "--auto-keys", d.auto_keys, "Auto-detect key columns for database mode");
    flag(diff, "--progress", d.progress, "Show a progress bar on stderr");
    max_memory = option(diff, "--max-memory", s.max_memory, "MB", "Soft memory budget (MB) for advanced strategies")
                     ->check(u32_range());
    timeout = option(diff, "--timeout", s.timeout, "SECONDS",
                     "Stop comparing the sheets after this many seconds, counted once both files are read; 0 stops "
                     "at once (INCOMPLETE, exit 1)")
                  ->check(u32_range());
    // The limit stops the sheets' comparison only: what is compared after the sheets is not counted,
    // so the report may hold more operations than COUNT.
    max_ops = option(diff, "--max-ops", s.max_ops, "COUNT",
                     "Stop comparing the sheets once COUNT operations on them (sheets, rows, columns, moves, cells) "
                     "are reported (INCOMPLETE, exit 1); names, charts, VBA modules and queries are not counted and "
                     "come on top; a data model stops at COUNT changes of its own")
                  ->check(u64_range());
    metrics_json = option(diff, "--metrics-json", s.metrics_json, "PATH", "Write perf metrics JSON to this path");
    add_verbose(diff, 1);

    positional(info, "PATH", s.info.path, "Path to the file (.xlsx, .xlsm, .xltx, .xltm, .xlsb, .pbix, .pbit)");
    flag(info, "--queries", s.info.queries, "Include Power Query information");
    add_verbose(info, 2);

    // A bare "pbip" parses here and is answered in try_parse with pbip's help and exit code 2.
    pbip->require_subcommand(0, 1);
    add_verbose(pbip, 3);
    normalize = pbip->add_subcommand("normalize", "Normalize a PBIR/TMDL file for stable diffs (textconv)");
    pbip_diff = pbip->add_subcommand("diff", "Diff two PBIP project directories (folder-to-folder)");
    help_pbip = add_help_command(pbip, s.help_pbip);

    positional(normalize, "PATH", s.normalize.path, "Path to the file (.pbir or .tmdl)");
    option(normalize, "--profile", s.normalize_profile, "PROFILE",
           with_values(with_default("Normalization profile", "balanced"), kProfiles))
        ->check(one_of(kProfiles));
    flag(normalize, "--header", s.normalize.header, "Include a small header (profile + rules)");
    flag(normalize, "--fail-on-error", s.normalize.fail_on_error, "Exit non-zero on parse/normalization error");
    add_verbose(normalize, 4);

    positional(pbip_diff, "OLD", s.pbip_diff.old_path, "Path to the old/base PBIP project folder");
    positional(pbip_diff, "NEW", s.pbip_diff.new_path, "Path to the new/changed PBIP project folder");
    option(pbip_diff, "--profile", s.pbip_diff_profile, "PROFILE",
           with_values(with_default("Normalization profile", "balanced"), kProfiles))
        ->check(one_of(kProfiles));
    flag(pbip_diff, "--markdown", s.pbip_diff.markdown, "Emit PR-friendly Markdown");
    flag(pbip_diff, "--docs-only", s.pbip_diff.docs_only, "Document diffs only (skip entity rollups)");
    add_verbose(pbip_diff, 5);
  }

  // Verbose is the OR of all six levels, so "diff -v" and "-v diff" both set it. With no
  // subcommand parsed (only --version, for instance), command stays empty.
  Cli to_cli() const {
    Cli cli;
    cli.version = s.version;
    for (bool v : s.verbose) cli.verbose = cli.verbose || v;
    if (diff->parsed()) {
      DiffArgs d = s.diff;
      // The one_of check guarantees membership, so index_of never returns N here.
      d.format = static_cast<OutputFormat>(index_of(kFormats, s.format));
      if (preset->count() > 0) d.preset = static_cast<DiffPreset>(index_of(kPresets, s.preset));
      if (sheet->count() > 0) d.sheet = s.sheet;
      if (keys->count() > 0) d.keys = s.keys;
      if (metrics_json->count() > 0) d.metrics_json = s.metrics_json;
      // The parse cannot fail here, because u32_range already accepted this text.
      if (max_memory->count() > 0) d.max_memory = parse_u32(s.max_memory);
      if (timeout->count() > 0) d.timeout = parse_u32(s.timeout);
      if (max_ops->count() > 0) d.max_ops = parse_u64(s.max_ops);
      cli.command = Commands{std::move(d)};
    } else if (info->parsed()) {
      cli.command = Commands{s.info};
    } else if (normalize->parsed()) {
      PbipNormalizeArgs n = s.normalize;
      n.profile = static_cast<NormalizationProfile>(index_of(kProfiles, s.normalize_profile));
      cli.command = Commands{PbipArgs{PbipCommands{std::move(n)}}};
    } else if (pbip_diff->parsed()) {
      PbipDiffArgs p = s.pbip_diff;
      p.profile = static_cast<NormalizationProfile>(index_of(kProfiles, s.pbip_diff_profile));
      cli.command = Commands{PbipArgs{PbipCommands{std::move(p)}}};
    }
    return cli;
  }
};

// The full command path of an app, "quorvane pbip diff" for instance.
std::string command_path(const CLI::App* app) {
  // Prefixes each parent's name, so normalize gives "quorvane pbip normalize".
  std::string path = app->get_name();
  for (const CLI::App* p = app->get_parent(); p != nullptr; p = p->get_parent()) path = p->get_name() + " " + path;
  return path;
}

// Uses the app's own formatter, which is the HelpFormatter set in build, since subcommands take it
// from their parent.
std::string help_of(const CLI::App* app) {
  return app->get_formatter()->make_help(app, command_path(app), CLI::AppFormatMode::Normal);
}

// The innermost subcommand the parser had entered; usage lines and help refer to it.
const CLI::App* innermost(const CLI::App* app) {
  // Follows the first selected subcommand down each level. For "pbip diff --bad", errors and help
  // refer to "quorvane pbip diff".
  for (;;) {
    auto selected = app->get_subcommands();
    if (selected.empty()) return app;
    app = selected.front();
  }
}

// Every usage error goes to standard error with exit code 2, followed by the usage line of the
// level where it happened.
ParseExit usage_error(const CLI::App* where, const std::string& message) {
  ParseExit exit;
  exit.stream = ParseExit::Stream::Stderr;
  exit.exit_code = 2;
  std::string usage;
  // make_usage is a member of CLI::Formatter, while the app holds a base pointer. If the cast
  // fails, the usage line is left out.
  if (auto* f = dynamic_cast<const CLI::Formatter*>(where->get_formatter().get()))
    usage = f->make_usage(where, command_path(where));
  // The parser's messages may quote arguments, paths among them, which are any bytes.
  exit.text = "error: " + terminal_text::escaped(message) + "\n\n" + usage +
              "\nFor more information, try '--help'.\n";
  return exit;
}

// The usage error for the first operand that names no subcommand of a level taking subcommands
// and no operands (the top level and pbip): the user's misspelt command, which the parser would
// only list among the arguments it did not expect. None when the operands reach a command.
std::optional<ParseExit> unknown_subcommand(const CLI::App* app, const std::vector<std::string>& args) {
  // The always-true predicate lists every declared subcommand, not only the ones the parse
  // selected.
  const auto subcommands = [](const CLI::App* level) {
    return level->get_subcommands([](const CLI::App*) { return true; });
  };
  const CLI::App* level = app;
  for (const std::string& arg : args) {
    if (arg.starts_with("-")) continue;  // these levels have flags only
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : subcommands(level))
      if (sub->get_name() == arg) next = sub;
    // For "quorvane dif a b" this reports "unrecognized subcommand 'dif'; the subcommands are
    // diff, info, pbip, help".
    if (next == nullptr) {
      std::string names;
      for (const CLI::App* sub : subcommands(level)) names += (names.empty() ? "" : ", ") + sub->get_name();
      return usage_error(level, "unrecognized subcommand '" + arg + "'; the subcommands are " + names);
    }
    level = next;
    // A command with operands of its own reports its extra arguments itself.
    if (subcommands(level).empty() || level->get_name() == "help") return std::nullopt;
  }
  return std::nullopt;
}

// The help subcommand: "help", "help diff", "pbip help normalize" and so on.
std::variant<Cli, ParseExit> run_help_command(const CLI::App* start, const std::vector<std::string>& names) {
  // Walks the names from start, so {"pbip", "normalize"} from the top prints the help of "quorvane
  // pbip normalize" on standard output with exit 0. The name "help" is never a target, so "help
  // help" is a usage error.
  const CLI::App* target = start;
  for (const std::string& name : names) {
    const CLI::App* next = nullptr;
    if (name != "help") {
      for (const CLI::App* sub : target->get_subcommands([](const CLI::App*) { return true; }))
        if (sub->get_name() == name) next = sub;
    }
    if (next == nullptr) return usage_error(target, "unrecognized subcommand '" + name + "'");
    target = next;
  }
  return ParseExit{ParseExit::Stream::Stdout, help_of(target), 0};
}

}  // namespace

// The return after the switch covers a value outside the three enumerators.
const char* preset_name(DiffPreset preset) {
  switch (preset) {
    case DiffPreset::Fastest: return "fastest";
    case DiffPreset::Balanced: return "balanced";
    case DiffPreset::MostPrecise: return "most_precise";
  }
  return "balanced";
}

// Builds a throwaway Definition, since the help depends only on the grammar.
std::string Cli::help() {
  Definition def;
  return help_of(&def.app);
}

// A fresh Definition per call means no parse state carries from one call to the next. An empty
// argument list prints the top help on standard error with exit code 2.
std::variant<Cli, ParseExit> Cli::try_parse(const std::vector<std::string>& args) {
  Definition def;
  if (args.empty()) return ParseExit{ParseExit::Stream::Stderr, help_of(&def.app), 2};
  // CLI11 would take "--fast=false" as a value for a flag; flags take no value at all.
  for (const std::string& arg : args) {
    // Everything after "--" is an operand, so a file named "--fast=x" there is left alone.
    if (arg == "--") break;
    const std::size_t eq = arg.find('=');
    // "--fast=false" is refused with "unexpected value 'false' for '--fast'". "--format=json"
    // passes, since --format is not in is_flag_name's list.
    if (arg.starts_with("--") && eq != std::string::npos && is_flag_name(std::string_view(arg).substr(0, eq)))
      return usage_error(&def.app, "unexpected value '" + arg.substr(eq + 1) + "' for '" + arg.substr(0, eq) +
                                       "' found; the flag takes no value");
  }
  // CLI11 consumes its argument list from the back.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    def.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // Help after a subcommand, as in "diff --help", prints that subcommand's help on standard
    // output with exit 0.
    return ParseExit{ParseExit::Stream::Stdout, help_of(innermost(&def.app)), 0};
  } catch (const CLI::CallForAllHelp&) {
    return ParseExit{ParseExit::Stream::Stdout, help_of(innermost(&def.app)), 0};
  } catch (const CLI::ArgumentMismatch& e) {
    // CLI11 words a repeat as a count mismatch; say what the user did.
    const std::string what = e.what();
    const std::size_t colon = what.find(": ");
    // Only a message that starts with an option name and mentions "At Most" is taken as a repeat.
    // Any other mismatch keeps CLI11's own text.
    if (what.starts_with("-") && colon != std::string::npos && what.find("At Most") != std::string::npos)
      return usage_error(innermost(&def.app),
                         "the argument '" + what.substr(0, colon) + "' cannot be used multiple times");
    return usage_error(innermost(&def.app), what);
  } catch (const CLI::ExtrasError& e) {
    // Gets the original, unreversed arguments, because unknown_subcommand walks them in the order
    // they were typed.
    if (std::optional<ParseExit> unknown = unknown_subcommand(&def.app, args)) return std::move(*unknown);
    return usage_error(innermost(&def.app), e.what());
  } catch (const CLI::ParseError& e) {
    return usage_error(innermost(&def.app), e.what());
  }
  // The help subcommands are answered only after a successful parse, so their names have passed
  // the grammar first.
  if (def.help_top->parsed()) return run_help_command(&def.app, def.s.help_top);
  if (def.help_pbip->parsed()) return run_help_command(def.pbip, def.s.help_pbip);
  // A "pbip" with no subcommand is answered like an empty command line: help on standard error
  // with exit code 2.
  if (def.pbip->parsed() && !def.normalize->parsed() && !def.pbip_diff->parsed())
    return ParseExit{ParseExit::Stream::Stderr, help_of(def.pbip), 2};
  return def.to_cli();
}

Cli Cli::parse(int argc, char** argv) {
  std::vector<std::string> args;
  // argv[0] is the program name and is left out.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  auto result = try_parse(args);
  if (auto* cli = std::get_if<Cli>(&result)) return std::move(*cli);
  const ParseExit& exit = std::get<ParseExit>(result);
  std::FILE* stream = exit.stream == ParseExit::Stream::Stdout ? stdout : stderr;
  std::fwrite(exit.text.data(), 1, exit.text.size(), stream);
  std::fflush(stream);
  // Ends the process with the parser's code once the text is written, so parse never returns a
  // partial Cli.
  std::exit(exit.exit_code);
}

}  // namespace quorvane::cli
