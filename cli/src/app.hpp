// The program's body: parse the command line, then print the version, print the help or run one
// command, print a failed command's error chain, and map every outcome to the exit code
// (0 success, 1 differences, 2 any error, 3 an internal engine error in the chain).
#pragma once

namespace quorvane::cli {

inline constexpr const char* kVersion = "0.1.0";
// Cell estimate at which JSON output of a diff switches to JSON Lines.
inline constexpr unsigned long long kLargeModeThreshold = 1000000;

// Process start-up: closed standard descriptors are reopened on /dev/null (so later opens never
// land on 0, 1 or 2), a closed standard output is remembered (run then ends with an error, since
// no result could be read), SIGPIPE is ignored (a closed pipe becomes a write error, which a
// command takes as its reader having gone), and a failure to get memory or a thread where no
// caller can catch it (a pool thread) ends the process as run does below.
void prepare_process();

// Runs the command line and returns the exit code. Memory running out anywhere in a command, or
// a thread that cannot be started, ends it with "Error: out of memory" and exit code 2, like any
// other error; after prepare_process the process ends there at once, before pool threads that
// may be failing too can print it again.
int run(int argc, char** argv);

}  // namespace quorvane::cli
