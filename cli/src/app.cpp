#include "cli/src/app.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <malloc.h>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unistd.h>

#include "cli/src/cli.hpp"
#include "cli/src/commands/diff.hpp"
#include "cli/src/commands/info.hpp"
#include "cli/src/commands/pbip.hpp"
#include "cli/src/error.hpp"
#include "cli/src/io.hpp"

namespace quorvane::cli {

namespace {

constexpr std::string_view kOutOfMemoryLine = "Error: out of memory\n";

// Held from the moment the out-of-memory line is written: threads failing together print it once.
std::atomic_flag g_reporting_out_of_memory;

// Set by prepare_process; an in-process caller of run (a test) gets the exit code back instead.
bool g_ends_process_on_out_of_memory = false;
// Descriptor 1 was closed when the process started (`>&-`): no result could reach anyone.
bool g_stdout_closed_at_start = false;
std::terminate_handler g_previous_terminate = nullptr;

// Memory or a thread that could not be had. oneTBB reports a worker it could not start as a plain
// std::runtime_error whose text begins with the failed call; the standard library's threads report
// it as std::system_error with EAGAIN.
bool is_resource_failure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const std::system_error& e) {
    return e.code() == std::errc::resource_unavailable_try_again || e.code() == std::errc::not_enough_memory;
  } catch (const std::runtime_error& e) {
    return std::string_view(e.what()).starts_with("pthread_create has failed");
  } catch (...) {
    return false;
  }
}

[[noreturn]] void wait_for_exit() {
  for (;;) ::pause();
}

// The first thread to get here prints the line and ends the process at once: pool threads may
// still be failing to start others, and static destructors would run under their feet.
[[noreturn]] void end_process_out_of_memory() {
  if (g_reporting_out_of_memory.test_and_set()) wait_for_exit();
  (void)!::write(STDERR_FILENO, kOutOfMemoryLine.data(), kOutOfMemoryLine.size());
  ::_exit(2);
}

// Reached where an exception cannot pass: a pool thread starting another, a noexcept function.
[[noreturn]] void on_terminate() {
  if (g_reporting_out_of_memory.test()) wait_for_exit();
  if (const std::exception_ptr failure = std::current_exception(); failure && is_resource_failure(failure))
    end_process_out_of_memory();
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

std::string version_text(bool verbose) {
  std::string text = std::string("quorvane ") + kVersion + "\n";
  if (verbose) {
    text += "features: vba=true, model-diff=true, parallel=true, std-fs=true\n";
    text += "presets: fastest, balanced, most_precise\n";
    text += "large_mode_threshold: " + std::to_string(kLargeModeThreshold) + "\n";
  }
  return text;
}

CommandResult dispatch(const Cli& cli) {
  return std::visit(
      [&](const auto& args) -> CommandResult {
        using T = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<T, InfoArgs>) {
          return commands::run_info(args);
        } else if constexpr (std::is_same_v<T, DiffArgs>) {
          return commands::run_diff(args, cli.verbose);
        } else {
          return std::visit(
              [](const auto& pbip) -> CommandResult {
                if constexpr (std::is_same_v<std::decay_t<decltype(pbip)>, PbipNormalizeArgs>) {
                  return commands::run_pbip_normalize(pbip);
                } else {
                  return commands::run_pbip_diff(pbip);
                }
              },
              args.command);
        }
      },
      *cli.command);
}

int run_command_line(int argc, char** argv) {
  if (g_stdout_closed_at_start) {
    write_stderr(error_line(CommandError("standard output is closed")
                                .with_hint("quorvane writes its result to standard output; redirect it to a file, "
                                           "or to /dev/null to discard it")));
    return 2;
  }
  const Cli cli = Cli::parse(argc, argv);
  if (cli.version) {
    if (auto written = write_stdout(version_text(cli.verbose)); !written) {
      write_stderr(error_line(written.error()));
      return 2;
    }
    return 0;
  }
  if (!cli.command) {
    (void)write_stdout(Cli::help());
    return 2;
  }
  const CommandResult result = dispatch(cli);
  if (result) return *result;
  write_stderr(error_line(result.error()));
  return internal_error_exit_probe(result.error()) ? 3 : 2;
}

}  // namespace

void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) g_stdout_closed_at_start = true;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  // A comparison allocates and frees tables the size of its sheets many times over: kept in the
  // heap for the next one (none mapped apart below 256 MiB, the heap not trimmed below 1 GiB)
  // rather than handed back to the system, they are not paged in again. Each of the two saves 15
  // to 50 % of a tall sheet's time and costs up to 10 % of its peak memory, held free (150,000
  // rows of small moves: 215 MB at the peak, 195 MB with blocks from 32 MiB mapped apart). One
  // heap for every thread: what the readers of the two workbooks free on their own threads serves
  // the comparison after them, 3 to 9 % less peak memory at no cost in time.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_ARENA_MAX, 1);
  g_previous_terminate = std::set_terminate(on_terminate);
  g_ends_process_on_out_of_memory = true;
}

int run(int argc, char** argv) {
  try {
    return run_command_line(argc, argv);
  } catch (...) {
    if (!is_resource_failure(std::current_exception())) throw;
    // Standard output is written through its descriptor, so nothing waits in a buffer.
    if (g_ends_process_on_out_of_memory) end_process_out_of_memory();
    // Everything allocated on the way here is released by now; the message itself needs none.
    write_stderr(kOutOfMemoryLine);
    return 2;
  }
}

}  // namespace quorvane::cli
