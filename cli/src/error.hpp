// The error a command fails with: a chain of display texts, head first, each later link the
// cause of the one before. Commands make one from a fixed text, wrap a lower error under a
// context text, or pass a lower error on with its own causes. A link remembers whether it was
// the engine's internal error, which changes the process exit code. An error may carry a hint,
// advice printed on a line of its own under the error's line.
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace quorvane::output {
class OutputError;
}

namespace quorvane::cli {

struct ErrorLink {
  std::string text;
  bool internal = false;  // the engine's DiffError::InternalError
  // The text's line feeds are its own (a coded text whose advice stands on a line of its own)
  // and are printed as line breaks; in every other text they are escaped like any control
  // character, since a text may quote a path or a name from a file.
  bool own_line_breaks = false;
};

class CommandError {
 public:
  explicit CommandError(std::string text, bool internal = false) { links_.push_back({std::move(text), internal}); }
  // A chain taken over whole, e.g. a package error followed by its causes.
  static CommandError from_links(std::vector<ErrorLink> links);

  // This error becomes the cause of a new head with the given text.
  CommandError context(std::string text) &&;
  // The same error with a hint (replacing any earlier one); an empty text is no hint.
  CommandError with_hint(std::string text) &&;

  const std::vector<ErrorLink>& links() const { return links_; }
  const std::string& hint() const { return hint_; }

 private:
  CommandError() = default;
  std::vector<ErrorLink> links_;
  std::string hint_;
};

// Every road of `diff` fails with this after its comparison when --metrics-json is given: this
// build collects no performance metrics.
inline constexpr const char* kMetricsJsonUnsupported =
    "--metrics-json is not available in this build: it collects no performance metrics, and no file was written";

// A command ends with an exit code or an error.
using CommandResult = std::expected<std::uint8_t, CommandError>;

// A comparison found differences (exit code 1) when it holds an operation or is incomplete.
constexpr bool differences_found(std::uint64_t op_count, bool complete) { return op_count != 0 || !complete; }

// A failed write of a command's result to standard output.
CommandError from_output_error(const quorvane::output::OutputError& error);

// "Error: " + head + ": " + each cause, then a line feed; then "Hint: " + the hint and a line
// feed when there is one. A cause whose text equals the text printed just before it is left out.
// Every text is escaped as terminal_text escapes it, so no path or name it quotes reaches the
// terminal as it stands.
std::string error_line(const CommandError& error);

// True when any link of the chain is the engine's internal error.
bool internal_error_exit_probe(const CommandError& error);

}  // namespace quorvane::cli
