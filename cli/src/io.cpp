#include "cli/src/io.hpp"

#include <cstdio>

namespace quorvane::cli {

std::expected<void, CommandError> write_stdout(std::string_view text) {
  StdoutLock lock;
  if (auto written = lock.write(text); !written) return std::unexpected(from_output_error(written.error()));
  return {};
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
