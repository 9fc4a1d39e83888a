// Runs the built quorvane binary with arguments and captures standard output, standard error
// and the exit code, so that the command line is tested as users meet it.
#pragma once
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

// env entries are added to (or override) the test process's environment. With Closed the child
// starts without descriptor 1; with BrokenPipe its standard output is a pipe nobody reads.
RunResult run_quorvane(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                       StdoutMode stdout_mode = StdoutMode::File);

}  // namespace quorvane::cli::testing
