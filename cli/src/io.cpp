/*
 * Sends text to standard output through StdoutLock, which locks the stdio stream, flushes what
 * stdio had buffered, then writes straight to descriptor 1 until every byte is out. An EPIPE sets
 * a process-wide flag, and write_stdout then reports success instead of an error.
 */
#include "cli/src/io.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "cli/src/terminal_text.hpp"

namespace quorvane::cli {
namespace {

// Set only by StdoutLock::write on EPIPE and never cleared; it uses relaxed ordering because no
// other data is published through it.
std::atomic<bool> g_stdout_reader_gone{false};

}  // namespace

bool stdout_reader_gone() { return g_stdout_reader_gone.load(std::memory_order_relaxed); }

std::expected<void, CommandError> write_stdout(std::string_view text) {
  StdoutLock lock;
  if (auto written = lock.write(text); !written && !stdout_reader_gone())
    return std::unexpected(from_output_error(written.error()));
  return {};
}

StdoutLock::StdoutLock() {
  flockfile(stdout);
  std::fflush(stdout);
}

StdoutLock::~StdoutLock() { funlockfile(stdout); }

std::expected<void, quorvane::output::OutputError> StdoutLock::write(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) g_stdout_reader_gone.store(true, std::memory_order_relaxed);
      return std::unexpected(quorvane::output::io_error(errno));
    }
    // A write that takes nothing and reports no error would loop forever, so it fails as EIO.
    if (n == 0) return std::unexpected(quorvane::output::io_error(EIO));
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void print_warnings(std::span<const std::string> warnings) {
  for (const std::string& w : warnings) write_stderr("Warning: " + terminal_text::escaped(w) + "\n");
}

}  // namespace quorvane::cli
