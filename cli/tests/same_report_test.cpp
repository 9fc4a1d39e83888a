// The same two files give the same report on every run: whatever processors the run is given,
// whatever else the machine is doing, and whatever hash seeds the process drew. Reports are
// compared byte for byte in JSON, on the shared workbook pairs made in a spreadsheet program.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/tests/run_binary.hpp"
#include "core/tests/support/paths.hpp"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
using testing::RunOptions;
using testing::RunResult;

// Every processor kept busy by a spinning thread for as long as it lives.
class Load {
 public:
  Load() {
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned k = 0; k < n; ++k)
      threads_.emplace_back([this] {
        std::uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x * 6364136223846793005ull + 1;
        sink_.store(x, std::memory_order_relaxed);
      });
  }
  ~Load() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

std::vector<std::string> args_of(const fs::path& dir) {
  std::vector<std::string> args{"diff", "-f", "json", (dir / "old.xlsx").string(), (dir / "new.xlsx").string()};
  // Compared as a keyed table, as its README row says.
  if (dir.filename() == "database_name_repointed_after_sort")
    args.insert(args.begin() + 1, {"--database", "--keys", "A"});
  return args;
}

RunResult run_on(const std::vector<std::string>& args, const std::vector<int>& cpus) {
  return testing::run_quorvane_with(args, RunOptions{}, cpus);
}

const fs::path kPairs = quorvane::testing::source_dir().parent_path() / "shared/cases/pairs";

// Each small pair on one processor, on two, on all of them, and on all while every processor is
// busy: one report.
TEST(SameReport, OnEveryProcessorCountAndLoad) {
  if (!fs::is_directory(kPairs)) GTEST_SKIP() << "no shared cases";
  std::vector<fs::path> pairs;
  for (const fs::directory_entry& e : fs::directory_iterator(kPairs)) {
    const fs::path old_file = e.path() / "old.xlsx", new_file = e.path() / "new.xlsx";
    // The small pairs: every step of the engine, in a few seconds for all of them.
    if (fs::exists(old_file) && fs::exists(new_file) && fs::file_size(old_file) + fs::file_size(new_file) < 65536)
      pairs.push_back(e.path());
  }
  std::sort(pairs.begin(), pairs.end());
  ASSERT_FALSE(pairs.empty());
  const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> two{0};
  if (all > 1) two.push_back(1);
  for (const fs::path& dir : pairs) {
    const std::vector<std::string> args = args_of(dir);
    const RunResult first = run_on(args, {});
    ASSERT_LT(first.code, 2) << dir << "\n" << first.err;
    for (const std::vector<int>& cpus : {std::vector<int>{0}, two})
      EXPECT_EQ(run_on(args, cpus).out, first.out) << dir.filename() << " on " << cpus.size() << " processors";
    Load load;
    for (int k = 0; k < 2; ++k) EXPECT_EQ(run_on(args, {}).out, first.out) << dir.filename() << " under load";
  }
}

// A pair whose moved rows are read by hundreds of formulas, where which reading a count stopped at
// once depended on the hash seed: a hundred runs, on one, two and every processor, idle and busy.
TEST(SameReport, AHundredRunsOfOnePair) {
  const fs::path dir = kPairs / "rows_moved_ranges_inside";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no shared cases";
  const std::vector<std::string> args = args_of(dir);
  const RunResult first = run_on(args, {});
  ASSERT_EQ(first.code, 1) << first.err;
  const std::vector<std::vector<int>> cpus = {{0}, {0, 1}, {}};
  for (int k = 0; k < 100; ++k) {
    std::optional<Load> load;
    if (k % 2 == 1) load.emplace();
    const std::vector<int>& on = cpus[k % cpus.size()];
    ASSERT_EQ(run_on(args, on.size() > std::thread::hardware_concurrency() ? std::vector<int>{} : on).out, first.out)
        << "run " << k;
  }
}

}  // namespace
}  // namespace quorvane::cli
