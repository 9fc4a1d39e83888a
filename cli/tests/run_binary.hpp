// Runs the built quorvane binary with arguments and captures standard output, standard error
// and the exit code, so that the command line is tested as users meet it.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quorvane::cli::testing {

struct RunResult {
  std::string out;
  std::string err;
  int code = -1;
};

enum class StdoutMode { File, Closed, BrokenPipe };

struct RunOptions {
  std::map<std::string, std::string> env;  // added to (or overriding) the test process's environment
  StdoutMode stdout_mode = StdoutMode::File;
  std::string cwd;                      // the child's working directory; empty: the test's own
  bool stderr_terminal = false;         // standard error is a terminal (a pseudo-terminal in raw mode)
  std::uint64_t address_space_kib = 0;  // the child's address-space limit (ulimit -v); 0: unchanged
};

// With Closed the child starts without descriptor 1; with BrokenPipe its standard output is a
// pipe nobody reads.
RunResult run_quorvane(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                       StdoutMode stdout_mode = StdoutMode::File);
// `cpus`, when given, are the processors the child may run on (the test's own otherwise).
RunResult run_quorvane_with(const std::vector<std::string>& args, const RunOptions& options,
                            const std::vector<int>& cpus = {});

}  // namespace quorvane::cli::testing
