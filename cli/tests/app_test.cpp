#include "cli/src/app.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <new>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <system_error>
#include <tbb/task_arena.h>
#include <thread>
#include <vector>

#include "cli/tests/failing_thread_start.hpp"
#include "cli/tests/run_binary.hpp"
#include "core/tests/support/failing_allocator.hpp"
#include "core/tests/support/paths.hpp"
#include "core/tests/support/xlsx_fixture.hpp"
#include "core/tests/support/zip_writer.hpp"

namespace quorvane::cli {
namespace {

struct InProcessRun {
  int code = -1;
  bool allocation_failed = false;
  std::string err;
};

// Runs the command line in this process with allocation number n on this thread refused.
InProcessRun run_failing_allocation(std::vector<std::string> args, std::uint64_t n) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  InProcessRun result;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  {
    quorvane::testing::FailOneAllocation fail(n);
    result.code = run(static_cast<int>(argv.size()), argv.data());
    result.allocation_failed = fail.fired();
  }
  (void)::testing::internal::GetCapturedStdout();
  result.err = ::testing::internal::GetCapturedStderr();
  return result;
}

// Memory running out at any point of a command, from parsing the arguments to writing the report,
// ends it with one error line and exit code 2 (not an abort, and not the internal-fault code 3).
TEST(App, OutOfMemoryAnywhereIsAnErrorWithExitCodeTwo) {
  const std::string old_path = (quorvane::testing::source_dir() / "examples/sales_old.xlsx").string();
  const std::string new_path = (quorvane::testing::source_dir() / "examples/sales_new.xlsx").string();
  for (const char* format : {"text", "json"}) {
    bool ran_clean = false;
    int failures = 0;
    // Every early allocation, then a widening sample of the later ones.
    for (std::uint64_t n = 0; !ran_clean && n < 100000000; n += n < 64 ? 1 : n / 8) {
      const InProcessRun r = run_failing_allocation({"quorvane", "diff", "--format", format, old_path, new_path}, n);
      if (!r.allocation_failed) {
        EXPECT_EQ(r.code, 1) << format;
        ran_clean = true;
        break;
      }
      ++failures;
      EXPECT_EQ(r.code, 2) << format << ", allocation " << n;
      EXPECT_TRUE(r.err.ends_with("Error: out of memory\n")) << format << ", allocation " << n << ": " << r.err;
    }
    EXPECT_TRUE(ran_clean) << format;
    EXPECT_GT(failures, 64) << format;
  }
}

int run_args(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return run(static_cast<int>(argv.size()), argv.data());
}

// A death test's child re-runs the test binary from the start, so the thread pool has started no
// thread in it when the statement runs (a forked child would inherit a pool without its threads).
class FreshProcessDeathTests {
 public:
  FreshProcessDeathTests() : saved_(GTEST_FLAG_GET(death_test_style)) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  ~FreshProcessDeathTests() { GTEST_FLAG_SET(death_test_style, saved_); }

 private:
  std::string saved_;
};

// The pool meets a thread it cannot start in the calling thread (the exception reaches run) or in
// one of its workers starting the next (nothing can catch it there); either way the program ends
// with the one line and exit code 2. The pool starts one worker fewer than there are processors.
TEST(App, ThreadsThePoolCannotStartEndAsOutOfMemory) {
  const FreshProcessDeathTests fresh;
  const std::string old_path = (quorvane::testing::source_dir() / "examples/sales_old.xlsx").string();
  const std::string new_path = (quorvane::testing::source_dir() / "examples/sales_new.xlsx").string();
  const int workers = tbb::this_task_arena::max_concurrency() - 1;
  if (workers < 1) GTEST_SKIP() << "on one processor the pool starts no thread";
  for (const int allowed : {0, 1, 2}) {
    if (allowed >= workers) break;  // every worker would start
    EXPECT_EXIT(
        {
          prepare_process();
          const testing::FailThreadStarts refuse(allowed);
          std::exit(run_args({"quorvane", "diff", old_path, new_path}));
        },
        ::testing::ExitedWithCode(2), "^Error: out of memory\n$")
        << allowed << " thread starts allowed";
  }
}

// Where an exception cannot be caught (a thread's own function), memory or threads that could not
// be had still end as out of memory; any other exception stays an abort, so faults are not hidden.
TEST(App, UncatchableFailuresOfMemoryOrThreadsEndAsOutOfMemory) {
  const FreshProcessDeathTests fresh;
  struct Case {
    const char* name;
    std::function<void()> fail;
    bool out_of_memory;
  };
  const Case cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, true},
      {"thread pool start",
       [] { throw std::runtime_error("pthread_create has failed: Resource temporarily unavailable"); }, true},
      {"std::thread start",
       [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }, true},
      {"ENOMEM", [] { throw std::system_error(std::make_error_code(std::errc::not_enough_memory)); }, true},
      {"other system error",
       [] { throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory)); }, false},
      {"other runtime error", [] { throw std::runtime_error("pthread_join has failed"); }, false},
      {"logic error", [] { throw std::logic_error("a fault"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.out_of_memory) {
      EXPECT_EXIT(
          {
            prepare_process();
            std::thread(c.fail).join();
          },
          ::testing::ExitedWithCode(2), "^Error: out of memory\n$");
    } else {
      EXPECT_EXIT(
          {
            prepare_process();
            std::thread(c.fail).join();
          },
          ::testing::KilledBySignal(SIGABRT), "terminate called");
    }
  }
}

// While alive, processes started from this thread run on at most `count` of its processors (the
// mask is inherited), so the pool they start has the same size on any machine.
class OnProcessors {
 public:
  explicit OnProcessors(int count) {
    sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&fewer) < count; ++cpu)
      if (CPU_ISSET(cpu, &saved_)) CPU_SET(cpu, &fewer);
    sched_setaffinity(0, sizeof fewer, &fewer);
  }
  ~OnProcessors() { sched_setaffinity(0, sizeof saved_, &saved_); }
  OnProcessors(const OnProcessors&) = delete;
  OnProcessors& operator=(const OnProcessors&) = delete;

 private:
  cpu_set_t saved_;
};

// The program as users meet it under `ulimit -v`, on a pair of 20,000 rows of 10 numbers: at
// every limit from the lowest the program loads under up to one the comparison fits in, the run
// either completes or ends with the out-of-memory line (not an abort, whichever allocation or
// thread start is refused). Four processors at most: every pool thread and its heap take address
// space, which would make the range of limits grow with the machine.
TEST(App, LowAddressSpaceLimitsEndAsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers reserve more address space than these limits leave";
#endif
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/quorvane-memory-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  std::vector<std::string> old_rows, new_rows;
  for (int r = 0; r < 20000; ++r) {
    std::string row;
    for (int c = 0; c < 10; ++c) {
      if (c != 0) row += '|';
      row += std::to_string(r * 31 + c * 7);
    }
    old_rows.push_back(row);
    new_rows.push_back(r % 97 == 0 ? row + "1" : row);
  }
  using quorvane::testing::make_zip;
  using quorvane::testing::sheet_data_of_rows;
  using quorvane::testing::xlsx_parts;
  quorvane::testing::write_file(dir / "old.xlsx", make_zip(xlsx_parts({{"Data", sheet_data_of_rows(old_rows)}})));
  quorvane::testing::write_file(dir / "new.xlsx", make_zip(xlsx_parts({{"Data", sheet_data_of_rows(new_rows)}})));
  const std::vector<std::string> diff{"diff", (dir / "old.xlsx").string(), (dir / "new.xlsx").string()};

  const OnProcessors four(4);
  constexpr std::uint64_t kStep = 4096;  // KiB
  std::uint64_t limit = 8192;
  testing::RunOptions limited;
  const auto run_limited = [&](const std::vector<std::string>& args) {
    limited.address_space_kib = limit;
    return testing::run_quorvane_with(args, limited);
  };
  while (limit < (1u << 20) && run_limited({"--version"}).code != 0) limit += kStep;
  int out_of_memory = 0;
  bool completed = false;
  for (; !completed && limit < (1u << 20); limit += kStep) {
    const testing::RunResult r = run_limited(diff);
    completed = r.code == 1;
    if (completed) break;
    ++out_of_memory;
    EXPECT_EQ(r.code, 2) << limit << " KiB";
    EXPECT_EQ(r.err, "Error: out of memory\n") << limit << " KiB";
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(out_of_memory, 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvane::cli
