/*
 * Sets up the process, then returns the command line's exit code.
 */
#include "cli/src/app.hpp"

int main(int argc, char** argv) {
  // Must precede run, so that running out of memory ends the process.
  quorvane::cli::prepare_process();
  return quorvane::cli::run(argc, argv);
}
