/*
 * Starts the built binary with posix_spawn and collects what it printed and how it ended, using a
 * fresh folder under /tmp for the captured files and removing it afterwards. run_quorvane forwards
 * to run_quorvane_with with default options. run_quorvane_with builds argv, optionally through a
 * shell that sets an address-space limit, and merges the environment. It connects standard input
 * to /dev/null, standard output to a file, nothing or an unread pipe, and standard error to a file
 * or a raw pseudo-terminal. It then optionally narrows processor affinity, spawns, waits, and
 * reads the captured output.
 */
#include "cli/tests/run_binary.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// The test process's own environment, the base that options.env is merged into.
extern char** environ;

namespace quorvane::cli::testing {
namespace {

// If the file was never created, as when standard output is closed or a pipe, the result is empty.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads the master side until the child's last descriptor on the slave side is gone.
std::string drain_master(int master) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    // A read interrupted by a signal is retried; end of file or any other error ends the capture.
    if (n < 0 && errno == EINTR) continue;
    return text;  // EIO once the slave side is closed everywhere
  }
}

}  // namespace

RunResult run_quorvane(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                       StdoutMode stdout_mode) {
  // The working directory stays the test's own and standard error goes to a file.
  return run_quorvane_with(args, RunOptions{env, stdout_mode, "", false});
}

RunResult run_quorvane_with(const std::vector<std::string>& args, const RunOptions& options,
                            const std::vector<int>& cpus) {
  namespace fs = std::filesystem;
  // mkdtemp fills in the X characters, so each call gets its own folder and runs running side by
  // side do not share output files.
  char tmpl[] = "/tmp/quorvane-cli-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const fs::path out = dir / "out", err = dir / "err";

  std::vector<std::string> argv_s{QUORVANE_EXE};
  // posix_spawn cannot set a limit; the shell sets it and becomes the program.
  if (options.address_space_kib != 0)
    argv_s = {"/bin/sh", "-c", "ulimit -v \"$0\" && exec \"$@\"", std::to_string(options.address_space_kib),
              QUORVANE_EXE};
  // Arguments follow the program path. With the shell wrapper they become the "$@" that exec
  // passes on.
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> merged;
  // Entries without '=' are dropped; options.env then overrides by name, and the map passes the
  // child its variables in name order.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    const auto eq = kv.find('=');
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) merged[k] = v;
  std::vector<std::string> env_s;
  for (const auto& [k, v] : merged) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  // Standard input is /dev/null, so the binary cannot wait for input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int pipe_fds[2] = {-1, -1};
  if (options.stdout_mode == StdoutMode::File) {
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  } else if (options.stdout_mode == StdoutMode::Closed) {
    posix_spawn_file_actions_addclose(&actions, 1);
  } else if (pipe(pipe_fds) == 0) {
    close(pipe_fds[0]);  // nobody reads: a write raises SIGPIPE or fails with EPIPE
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  }
  int master = -1, slave = -1;
  // If openpty fails, standard error falls back to the file, and result.err is then read from it.
  if (options.stderr_terminal && openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);  // bytes pass unchanged: no "\n" to "\r\n"
    tcsetattr(slave, TCSANOW, &raw);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addclose(&actions, slave);
    posix_spawn_file_actions_addclose(&actions, master);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = -1;
  RunResult result;
  // The child inherits the processors of the thread that spawns it: narrowed for the spawn alone.
  cpu_set_t own;
  // Affinity is changed only if the current set could be saved, so it can be restored right after
  // the spawn.
  const bool narrowed = !cpus.empty() && sched_getaffinity(0, sizeof own, &own) == 0;
  if (narrowed) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int c : cpus) CPU_SET(c, &set);
    sched_setaffinity(0, sizeof set, &set);
  }
  // If the spawn fails, result.code stays -1.
  const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
  if (narrowed) sched_setaffinity(0, sizeof own, &own);
  // The parent closes its copy of the slave so that drain_master sees the end once the child's
  // descriptors close.
  if (slave >= 0) close(slave);
  if (master >= 0) result.err = drain_master(master);  // read while it runs: a full terminal blocks the child
  if (spawned) {
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is reported as 128 plus the signal number.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  if (master >= 0) close(master);
  result.out = slurp(out);
  // Standard error comes from the file only when no pseudo-terminal was used.
  if (master < 0) result.err = slurp(err);
  fs::remove_all(dir);
  return result;
}

}  // namespace quorvane::cli::testing
