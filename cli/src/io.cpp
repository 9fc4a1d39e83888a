#include "cli/src/io.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorvane::cli {

std::expected<void, CommandError> write_stdout(std::string_view text) {
  flockfile(stdout);
  errno = 0;
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), stdout);
  const bool ok = written == text.size() && std::fflush(stdout) == 0;
  const int err = errno;
  std::clearerr(stdout);
  funlockfile(stdout);
  if (ok) return {};
  return std::unexpected(CommandError(std::string("failed to write to standard output: ") +
                                      (err != 0 ? std::strerror(err) : "write error")));
}

StdoutLock::StdoutLock() {
  flockfile(stdout);
  std::fflush(stdout);
}

StdoutLock::~StdoutLock() { funlockfile(stdout); }

std::expected<void, quorvane::output::OutputError> StdoutLock::write(std::string_view bytes) {
  return fd_.write(bytes);
}

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void print_warnings(std::span<const std::string> warnings) {
  for (const std::string& w : warnings) write_stderr("Warning: " + w + "\n");
}

}  // namespace quorvane::cli
