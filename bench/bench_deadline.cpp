// How long the diff of a sheet pair runs on past its deadline, with the deadline set at every
// step of the diff's own length: the pair is compared once without a deadline, then again with the
// deadline at step, 2 steps, ... until the diff's end, each run timed to its return. A phase that
// polls the deadline too rarely shows as a large time past it where it runs (run it on one
// processor, taskset -c 0, to see a phase's own length). The deadline is placed to the millisecond
// by the hardening controller's injected clock, which reads the monotonic clock moved on by the
// time-out less the deadline wanted. The pair is the first sheets of two workbooks given, or else
// a generated 150,000 x 10 sheet of distinct numbers against itself with 20 blocks of 5 to 200 rows
// moved and 1 % of its rows edited. Prints each deadline's time past it and the phase it fell in,
// and the largest, also as a share of the half second a time-out may run over; asserts nothing.
//   bench_deadline [OLD.xlsx NEW.xlsx [step-ms [fast|precise]]]   (default 100 ms, default preset)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/src/engine/grid_diff.hpp"
#include "core/src/package.hpp"

#include "bench/bench_support.hpp"

namespace {

using namespace quorvane;
using bench::Clock;
using bench::CountingSink;
using bench::seconds_since;

constexpr std::uint32_t kTimeoutSecs = 1;
// The controller's clock: its first reading (the diff's start) is the monotonic clock's, every later
// one runs `g_ahead` ahead of it.
// Pool workers read it too, after the diff's thread started it.
Clock::duration g_ahead{};
std::atomic<bool> g_started = false;
Clock::time_point moved_now() {
  if (!g_started.exchange(true)) return Clock::now();
  return Clock::now() + g_ahead;
}

// The phase the diff last reported.
class LastPhase final : public ProgressCallback {
 public:
  std::string phase = "start";
  void on_progress(std::string_view p, float) override { phase = p; }
};

struct Run {
  double seconds = 0;
  std::uint64_t ops = 0;
  bool stopped = false;
  std::string phase;  // the last phase the diff reported
};

// 20 blocks of 5 to 200 rows moved, then 1 % of the rows edited (a negative key: its row with one
// cell edited).
std::vector<std::int64_t> moved_and_edited(std::vector<std::int64_t> keys) {
  std::mt19937_64 rng(7);
  bench::move_blocks(keys, rng);
  bench::edit_one_in_a_hundred(keys, rng);
  return keys;
}

// One diff of the pair, its deadline `deadline_s` after its start (none when negative).
Run run_once(const Sheet& a, const Sheet& b, const StringPool& pool, const DiffConfig& base, double deadline_s) {
  DiffConfig config = base;
  if (deadline_s >= 0) config.timeout_secs = kTimeoutSecs;
  g_started = false;
  g_ahead = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kTimeoutSecs - deadline_s));
  LastPhase last;
  CountingSink sink;
  std::uint64_t op_count = 0;
  std::vector<std::string> warnings;
  FormulaCache formula_cache;
  Run run;
  const auto t0 = Clock::now();
  {
    HardeningController controller(config, &last, &moved_now);
    (void)engine::grid_diff::diff_grids(b.name, a.grid, b.grid, config, pool, sink, op_count, warnings, formula_cache,
                                        controller);
    run.stopped = controller.aborted();
  }
  run.seconds = seconds_since(t0);
  run.ops = sink.ops;
  run.phase = last.phase;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const double step = (argc > 3 ? std::atof(argv[3]) : 100.0) / 1000.0;
  const std::string preset = argc > 4 ? argv[4] : "";
  const DiffConfig config = preset == "fast"      ? DiffConfig::fastest()
                            : preset == "precise" ? DiffConfig::most_precise()
                                                  : DiffConfig::balanced();
  StringPool generated_pool;
  Sheet a, b;
  std::optional<SessionBorrow> borrow;
  if (argc >= 3) {
    auto old_pkg = WorkbookPackage::open(std::filesystem::path(argv[1]));
    auto new_pkg = WorkbookPackage::open(std::filesystem::path(argv[2]));
    if (!old_pkg || !new_pkg || old_pkg->workbook.sheets.empty() || new_pkg->workbook.sheets.empty()) {
      std::fprintf(stderr, "bench_deadline: cannot open the two workbooks\n");
      return 2;
    }
    a = std::move(old_pkg->workbook.sheets.front());
    b = std::move(new_pkg->workbook.sheets.front());
    borrow.emplace();
  } else {
    std::vector<std::int64_t> keys(150000);
    for (std::size_t r = 0; r < keys.size(); ++r) keys[r] = static_cast<std::int64_t>(r);
    a.grid = bench::grid_from_keys(keys, 10);
    b.grid = bench::grid_from_keys(moved_and_edited(keys), 10);
    a.name = b.name = generated_pool.intern("Sheet1");
  }
  const StringPool& pool = borrow ? borrow->pool() : generated_pool;
  const Run whole = run_once(a, b, pool, config, -1);
  std::printf("whole diff: %.3f s, %llu operations\n", whole.seconds, static_cast<unsigned long long>(whole.ops));
  std::printf("%10s %10s %10s %10s  %s\n", "deadline s", "ended s", "past s", "ops", "phase");
  double worst = 0, worst_at = 0;
  for (double at = step; at < whole.seconds; at += step) {
    const Run r = run_once(a, b, pool, config, at);
    const double past = r.seconds - at;
    std::printf("%10.3f %10.3f %10.3f %10llu  %s%s\n", at, r.seconds, past, static_cast<unsigned long long>(r.ops),
                r.phase.c_str(), r.stopped ? "" : " (complete)");
    if (past > worst) worst = past, worst_at = at;
  }
  std::printf("largest time past the deadline: %.3f s (%.2f of 0.5 s), at %.3f s of %.3f\n", worst, worst / 0.5,
              worst_at, whole.seconds);
  return 0;
}
