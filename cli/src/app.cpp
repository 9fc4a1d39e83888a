#include "cli/src/app.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <new>
#include <string>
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
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
}

int run(int argc, char** argv) {
  try {
    return run_command_line(argc, argv);
  } catch (const std::bad_alloc&) {
    // Everything allocated on the way here is released by now; the message itself needs none.
    write_stderr("Error: out of memory\n");
    return 2;
  }
}

}  // namespace quorvane::cli
