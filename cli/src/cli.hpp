// The grammar of the quorvane command line and the record a successful parse fills. The parser
// (CLI11) only checks single arguments: types, ranges, possible values, repeats and required
// operands. Checks that combine options belong to the commands. A parse either yields a Cli or
// tells the caller what to print where and which exit code to end with.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/src/pbip/normalize.hpp"

namespace quorvane::cli {

enum class OutputFormat : std::uint8_t { Text, Json, Jsonl, Payload, Outcome };
enum class DiffPreset : std::uint8_t { Fastest, Balanced, MostPrecise };

// The spelling used wherever a preset is printed or serialised ("most_precise" with an underscore).
const char* preset_name(DiffPreset preset);

struct DiffArgs {
  std::string old_path;
  std::string new_path;
  OutputFormat format = OutputFormat::Text;
  bool force_json = false;
  bool git_diff = false;
  bool fast = false;
  bool precise = false;
  std::optional<DiffPreset> preset;
  bool quiet = false;
  bool database = false;
  std::optional<std::string> sheet;
  std::optional<std::string> keys;
  bool auto_keys = false;
  bool progress = false;
  std::optional<std::uint32_t> max_memory;
  std::optional<std::uint32_t> timeout;
  std::optional<std::uint64_t> max_ops;
  std::optional<std::string> metrics_json;
};

struct InfoArgs {
  std::string path;
  bool queries = false;
};

struct PbipNormalizeArgs {
  std::string path;
  NormalizationProfile profile = NormalizationProfile::Balanced;
  bool header = false;
  bool fail_on_error = false;
};

struct PbipDiffArgs {
  std::string old_path;
  std::string new_path;
  NormalizationProfile profile = NormalizationProfile::Balanced;
  bool markdown = false;
  bool docs_only = false;
};

using PbipCommands = std::variant<PbipNormalizeArgs, PbipDiffArgs>;
struct PbipArgs {
  PbipCommands command;
};

using Commands = std::variant<DiffArgs, InfoArgs, PbipArgs>;

// What the parser decided instead of a Cli: text for one stream and the exit code.
struct ParseExit {
  enum class Stream : std::uint8_t { Stdout, Stderr };
  Stream stream = Stream::Stderr;
  std::string text;
  int exit_code = 2;
};

struct Cli {
  bool version = false;
  bool verbose = false;
  std::optional<Commands> command;

  // The top-level help text of the complete definition.
  static std::string help();
  // Parses the arguments after the program name.
  static std::variant<Cli, ParseExit> try_parse(const std::vector<std::string>& args);
  // Parses the process arguments; prints and ends the process when the parser decides so.
  static Cli parse(int argc, char** argv);
};

}  // namespace quorvane::cli
