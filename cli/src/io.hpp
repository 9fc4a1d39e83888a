// Writing to the standard streams with failures as values: a full disk or any other failure on
// standard output ends a command with an error instead of a silent truncation. A reader that
// closed its end of a pipe early (`| head`) is the one exception: it took what it wanted, so
// the command stops writing and ends quietly (stdout_reader_gone).
#pragma once
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "cli/src/error.hpp"
#include "core/src/output/buffered_writer.hpp"

namespace quorvane::cli {

// Writes all of text to standard output and flushes it, holding the stream's lock. Succeeds
// when the reader has gone: the text was for it alone.
std::expected<void, CommandError> write_stdout(std::string_view text);
// True once a write to standard output failed because the pipe has no reader left (EPIPE).
// Commands then end quietly with the exit code of what they found, without an error line.
bool stdout_reader_gone();
// One message to standard error in one write; failures are ignored (there is nowhere to report them).
void write_stderr(std::string_view text);

// Standard output held locked while one result is written (for the whole run where a result is
// streamed). What stdio holds is flushed first; bytes then go straight to descriptor 1, so the
// BufferedWriter put in front of this is the only buffer.
class StdoutLock final : public quorvane::output::RawOutput {
 public:
  StdoutLock();
  ~StdoutLock() override;
  StdoutLock(const StdoutLock&) = delete;
  StdoutLock& operator=(const StdoutLock&) = delete;

  // Fails on EPIPE too (so a streamed comparison stops at once), noting it for stdout_reader_gone.
  std::expected<void, quorvane::output::OutputError> write(std::string_view bytes) override;
};

// Each warning as "Warning: " + its text escaped (terminal_text) + line feed on standard error, in
// list order: warnings quote names from the compared files.
void print_warnings(std::span<const std::string> warnings);

}  // namespace quorvane::cli
