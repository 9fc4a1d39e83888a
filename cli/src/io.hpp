// Writing to the standard streams with failures as values: a closed pipe or a full disk on
// standard output ends a command with an error instead of a silent truncation.
#pragma once
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "cli/src/error.hpp"
#include "core/src/output/buffered_writer.hpp"

namespace quorvane::cli {

// Writes all of text to standard output and flushes it, holding the stream's lock.
std::expected<void, CommandError> write_stdout(std::string_view text);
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

  std::expected<void, quorvane::output::OutputError> write(std::string_view bytes) override;

 private:
  quorvane::output::FdOutput fd_{1};
};

// Each warning as "Warning: " + text + line feed on standard error, in list order.
void print_warnings(std::span<const std::string> warnings);

}  // namespace quorvane::cli
