#include "commands/info.hpp"

#include "host_kind.hpp"

namespace quorvane::cli::commands {

CommandResult run_info(const InfoArgs& args) {
  if (!detect_host_kind(args.path)) return std::unexpected(CommandError("Unsupported input extension: " + args.path));
  return std::unexpected(CommandError("opening packages is not available yet"));
}

}  // namespace quorvane::cli::commands
