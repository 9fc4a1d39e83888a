// The package diff (WorkbookPackage::diff, as the command line runs it on two workbooks) on sheet
// pairs of numbers whose changes have a shape that search steps can trip over, each against
// opening both packages in the same run. Both sides have the same size; no row is inserted:
//   checkerboard:       cell (r, c) changed when r + c is odd.
//   every other row:    every cell of the odd rows changed.
//   every other column: every cell of the odd columns changed.
//   random half:        each cell changed with probability 1/2.
//   column + 30 %:      column A changed on every row, each other cell with probability 0.3.
//   shuffled band:      20 consecutive rows alike but for column A, in another order; nothing
//                       else changed.
// Every other row is distinct from all. Sizes of 50,000 to 100,000 cells, each under every preset: 200 x 250
// and 400 x 250, which the move search of some presets covers, and 1000 x 100, which it covers
// under none (each line says whether it ran). Target: diff <= 5x open. Also the checkerboard's
// time per cell at 10,000 cells (40 x 250) and at 100,000 cells (400 x 250) under each preset:
// a cost that grows linearly keeps their ratio near 1.
//
// Each diff runs under the configuration's time-out (--timeout, 120 s by default) and prints
// TIMED OUT when it ends on it. An engine that does not heed its time-out is stopped too: every
// case runs in a child process that is killed once its diff has gone on for the time-out and a
// grace besides. Times are the best of --runs runs (3), or of one when a run takes over 5 s.
// --small divides every row count by 10 for a quick look. Prints figures; asserts nothing.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <poll.h>
#include <random>
#include <signal.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/src/package.hpp"

#include "bench/bench_package.hpp"
#include "bench/bench_support.hpp"

namespace {

using namespace quorvane;

enum class Pattern : std::uint8_t { Checkerboard, OddRows, OddColumns, RandomHalf, ColumnPlus30, ShuffledBand };

constexpr Pattern kPatterns[] = {Pattern::Checkerboard, Pattern::OddRows,      Pattern::OddColumns,
                                 Pattern::RandomHalf,   Pattern::ColumnPlus30, Pattern::ShuffledBand};

const char* pattern_name(Pattern p) {
  switch (p) {
    case Pattern::Checkerboard: return "checkerboard";
    case Pattern::OddRows: return "every other row";
    case Pattern::OddColumns: return "every other column";
    case Pattern::RandomHalf: return "random half";
    case Pattern::ColumnPlus30: return "column + 30 %";
    case Pattern::ShuffledBand: return "shuffled band of 20";
  }
  return "?";
}

enum class Preset : std::uint8_t { Fastest, Balanced, MostPrecise };
constexpr Preset kPresets[] = {Preset::Fastest, Preset::Balanced, Preset::MostPrecise};

const char* preset_name(Preset p) {
  switch (p) {
    case Preset::Fastest: return "fastest";
    case Preset::Balanced: return "balanced";
    case Preset::MostPrecise: return "most_precise";
  }
  return "?";
}

DiffConfig preset_config(Preset p) {
  switch (p) {
    case Preset::Fastest: return DiffConfig::fastest();
    case Preset::Balanced: return DiffConfig::balanced();
    case Preset::MostPrecise: return DiffConfig::most_precise();
  }
  return DiffConfig::balanced();
}

struct Size {
  std::uint32_t rows;
  std::uint32_t cols;
  std::uint64_t cells() const { return std::uint64_t{rows} * cols; }
};

struct Options {
  std::uint32_t timeout_secs = 120;
  int runs = 3;
  std::uint32_t row_divisor = 1;
};

constexpr double kSingleRunAbove = 5.0;  // seconds: one run is enough, and the machine is shared
constexpr std::uint64_t kSeed = 30;

// ---- the sheets ----

std::string column_name(std::uint32_t c) {
  std::string name;
  for (std::uint64_t n = std::uint64_t{c} + 1; n > 0; n = (n - 1) / 26)
    name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

// Cell values row by row. Old values are distinct integers, so rows are distinct (but for the
// shuffled band); a changed cell gets its value plus one half, which no other cell holds.
struct SheetPair {
  std::vector<double> old_values;
  std::vector<double> new_values;
};

SheetPair sheet_pair(Pattern pattern, Size size) {
  const std::size_t n = size.cells();
  SheetPair s;
  s.old_values.resize(n);
  for (std::size_t i = 0; i < n; ++i) s.old_values[i] = static_cast<double>(i + 1);
  s.new_values = s.old_values;
  std::mt19937_64 rng(kSeed);
  std::bernoulli_distribution half(0.5), thirty(0.3);
  for (std::uint32_t r = 0; r < size.rows; ++r) {
    for (std::uint32_t c = 0; c < size.cols; ++c) {
      bool changed = false;
      switch (pattern) {
        case Pattern::Checkerboard: changed = (r + c) % 2 == 1; break;
        case Pattern::OddRows: changed = r % 2 == 1; break;
        case Pattern::OddColumns: changed = c % 2 == 1; break;
        case Pattern::RandomHalf: changed = half(rng); break;
        case Pattern::ColumnPlus30: changed = c == 0 || thirty(rng); break;
        case Pattern::ShuffledBand: break;
      }
      if (changed) s.new_values[std::size_t{r} * size.cols + c] += 0.5;
    }
  }
  if (pattern == Pattern::ShuffledBand) {
    const std::uint32_t band = std::min<std::uint32_t>(20, size.rows);
    const std::uint32_t first = (size.rows - band) / 2;
    // Rows that differ in one cell are candidates for each other in every move and fuzzy search.
    for (std::uint32_t i = 1; i < band; ++i)
      std::copy_n(s.old_values.begin() + std::ptrdiff_t{first} * size.cols + 1, size.cols - 1,
                  s.old_values.begin() + std::ptrdiff_t{first + i} * size.cols + 1);
    std::vector<std::uint32_t> order(band);
    for (std::uint32_t i = 0; i < band; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (std::uint32_t i = 0; i < band; ++i)
      std::copy_n(s.old_values.begin() + std::ptrdiff_t{first + order[i]} * size.cols, size.cols,
                  s.new_values.begin() + std::ptrdiff_t{first + i} * size.cols);
  }
  return s;
}

std::vector<std::byte> workbook_package(const std::vector<double>& values, Size size) {
  std::vector<std::string> columns(size.cols);
  for (std::uint32_t c = 0; c < size.cols; ++c) columns[c] = column_name(c);
  std::string xml;
  xml.reserve(values.size() * 32 + 256);
  xml +=
      "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<sheetData>";
  char number[32];
  for (std::uint32_t r = 0; r < size.rows; ++r) {
    const std::string row = std::to_string(r + 1);
    xml.append("<row r=\"").append(row).append("\">");
    for (std::uint32_t c = 0; c < size.cols; ++c) {
      const auto end = std::to_chars(number, number + sizeof number, values[std::size_t{r} * size.cols + c]).ptr;
      xml.append("<c r=\"").append(columns[c]).append(row).append("\"><v>");
      xml.append(number, end).append("</v></c>");
    }
    xml += "</row>";
  }
  xml += "</sheetData></worksheet>";
  auto parts = bench::one_sheet_package_parts("Data");
  parts.emplace_back("xl/worksheets/sheet1.xml", std::move(xml));
  return bench::zip_package(parts);
}

// ---- one case, in a child process ----

// What a child reports to its parent through a pipe: first the opening, then the diff.
struct OpenRecord {
  double seconds = 0;
};
struct DiffRecord {
  double seconds = 0;
  std::uint64_t ops = 0;
  bool timed_out = false;
};

bool write_all(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool ended_on_timeout(const DiffReport& report) {
  return std::any_of(report.warnings.begin(), report.warnings.end(),
                     [](const std::string& w) { return w.starts_with("timeout after "); });
}

// Best of `runs`, cut to the runs done once one takes over kSingleRunAbove or `stop` says so.
template <class F, class Stop>
double best_seconds(int runs, F&& f, Stop&& stop) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = bench::Clock::now();
    f();
    const double s = bench::seconds_since(t0);
    best = std::min(best, s);
    if (s > kSingleRunAbove || stop()) break;
  }
  return best;
}

[[noreturn]] void run_case(int fd, Pattern pattern, Size size, Preset preset, const Options& opt) {
  bench::keep_freed_memory();
  const SheetPair sheets = sheet_pair(pattern, size);
  const std::vector<std::byte> old_bytes = workbook_package(sheets.old_values, size);
  const std::vector<std::byte> new_bytes = workbook_package(sheets.new_values, size);

  OpenRecord open;
  open.seconds = best_seconds(
      opt.runs,
      [&] {
        WorkbookPackage a = bench::open_or_exit(old_bytes);
        WorkbookPackage b = bench::open_or_exit(new_bytes);
      },
      [] { return false; });
  if (!write_all(fd, &open, sizeof open)) std::_Exit(1);

  const WorkbookPackage a = bench::open_or_exit(old_bytes);
  const WorkbookPackage b = bench::open_or_exit(new_bytes);
  DiffConfig config = preset_config(preset);
  config.timeout_secs = opt.timeout_secs;
  DiffRecord diff;
  diff.seconds = best_seconds(
      opt.runs,
      [&] {
        const DiffReport report = a.diff(b, config);
        diff.ops = report.ops.size();
        diff.timed_out = ended_on_timeout(report);
      },
      [&] { return diff.timed_out; });
  if (!write_all(fd, &diff, sizeof diff)) std::_Exit(1);
  std::_Exit(0);
}

// ---- the parent: forks one child per case and never runs the engine itself ----

struct Outcome {
  std::optional<double> open_s;
  std::optional<DiffRecord> diff;  // none: the child was killed or failed
  double killed_after_s = 0;       // how long its diff had run when it was killed
};

// Reads exactly sizeof(T) bytes unless `deadline` passes first or the pipe closes.
template <class T>
std::optional<T> read_record(int fd, std::optional<bench::Clock::time_point> deadline) {
  T value;
  char* p = reinterpret_cast<char*>(&value);
  std::size_t got = 0;
  while (got < sizeof value) {
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - bench::Clock::now());
      if (left.count() <= 0) return std::nullopt;
      wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 1000));
    }
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, wait_ms);
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (ready <= 0) continue;
    const ssize_t r = ::read(fd, p + got, sizeof value - got);
    if (r <= 0) return std::nullopt;
    got += static_cast<std::size_t>(r);
  }
  return value;
}

Outcome run_in_child(Pattern pattern, Size size, Preset preset, const Options& opt) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    // A case must not outlive a benchmark that was stopped.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(fds[0]);
    run_case(fds[1], pattern, size, preset, opt);
  }
  ::close(fds[1]);
  Outcome out;
  if (auto open = read_record<OpenRecord>(fds[0], std::nullopt)) {
    out.open_s = open->seconds;
    // Runs after the first are repeated only while each takes at most kSingleRunAbove; the grace
    // covers the spacing of the engine's time-out checks. A diff still running after that does
    // not heed its time-out.
    const double grace = std::max(10.0, opt.timeout_secs / 2.0);
    const double limit = opt.timeout_secs + grace + (opt.runs - 1) * kSingleRunAbove;
    const auto deadline =
        bench::Clock::now() + std::chrono::duration_cast<bench::Clock::duration>(std::chrono::duration<double>(limit));
    out.diff = read_record<DiffRecord>(fds[0], deadline);
    if (!out.diff && bench::Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      out.killed_after_s = limit;
    }
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// The engine runs its move search only on sheets within these limits of the configuration.
bool move_search_runs(Preset preset, Size size) {
  const DiffConfig config = preset_config(preset);
  return size.rows <= config.move_detection_max_rows && size.cols <= config.move_detection_max_cols;
}

struct Tally {
  int within = 0;
  int total = 0;
};

void print_outcome(const Outcome& o, const Options& opt, Tally& tally) {
  ++tally.total;
  if (!o.open_s) {
    std::printf("  the case failed before its diff\n");
    return;
  }
  std::printf("open %8.1f ms  ", *o.open_s * 1e3);
  if (!o.diff && o.killed_after_s > 0) {
    std::printf("diff TIMED OUT (its %u s time-out did not stop it; killed after %.0f s)\n", opt.timeout_secs,
                o.killed_after_s);
  } else if (!o.diff) {
    std::printf("diff failed (the child ended without a result)\n");
  } else if (o.diff->timed_out) {
    // The operations found by then are dropped, so there is no count to print.
    std::printf("diff TIMED OUT (ended on its %u s time-out after %.1f s)\n", opt.timeout_secs, o.diff->seconds);
  } else {
    const double ratio = o.diff->seconds / *o.open_s;
    if (ratio <= 5.0) ++tally.within;
    std::printf("diff %9.1f ms  diff / open %7.2fx (target <= 5x)%s  ops %llu\n", o.diff->seconds * 1e3, ratio,
                ratio <= 5.0 ? "" : " OVER", static_cast<unsigned long long>(o.diff->ops));
  }
  std::fflush(stdout);
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--small") {
      opt.row_divisor = 10;
    } else if ((arg == "--timeout" || arg == "--runs") && i + 1 < argc) {
      const auto v = parse_u32(argv[++i]);
      if (!v || *v == 0) return std::nullopt;
      if (arg == "--timeout")
        opt.timeout_secs = *v;
      else
        opt.runs = static_cast<int>(std::min<std::uint32_t>(*v, 100));
    } else {
      return std::nullopt;
    }
  }
  return opt;
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = parse_options(argc, argv);
  if (!parsed) {
    std::fprintf(stderr, "usage: bench_adversarial [--small] [--timeout SECONDS] [--runs N]\n");
    return 2;
  }
  const Options opt = *parsed;
  const auto scaled = [&](std::uint32_t rows, std::uint32_t cols) { return Size{rows / opt.row_divisor, cols}; };
  const Size sizes[] = {scaled(200, 250), scaled(400, 250), scaled(1000, 100)};
  const Size growth_small = scaled(40, 250);
  const Size growth_large = sizes[1];

  std::printf(
      "bench_adversarial: in-place change patterns; WorkbookPackage::diff against opening both packages;\n"
      "time-out %u s; best of %d run(s) (one when a run takes over %.0f s)%s\n",
      opt.timeout_secs, opt.runs, kSingleRunAbove, opt.row_divisor > 1 ? "; --small: rows / 10" : "");
  const auto run_and_print = [&](Pattern pattern, Size size, Preset preset, Tally& tally) {
    std::printf("%-20s %4u x %-3u %-13s %-4s ", pattern_name(pattern), size.rows, size.cols, preset_name(preset),
                move_search_runs(preset, size) ? "move" : "");
    std::fflush(stdout);
    Outcome o = run_in_child(pattern, size, preset, opt);
    print_outcome(o, opt, tally);
    return o;
  };
  std::printf("(\"move\": the sheet is within the preset's move search limits)\n");
  Tally tally;
  std::optional<Outcome> checkerboard_large[std::size(kPresets)];
  for (const Pattern pattern : kPatterns) {
    for (const Size size : sizes) {
      for (const Preset preset : kPresets) {
        Outcome o = run_and_print(pattern, size, preset, tally);
        if (pattern == Pattern::Checkerboard && size.rows == growth_large.rows && size.cols == growth_large.cols)
          checkerboard_large[static_cast<std::size_t>(preset)] = std::move(o);
      }
    }
  }
  std::printf("within target: %d of %d cases\n", tally.within, tally.total);

  // Growth: ten times the rows, so ten times the bands of a checkerboard.
  std::printf("checkerboard growth, %llu to %llu cells:\n", static_cast<unsigned long long>(growth_small.cells()),
              static_cast<unsigned long long>(growth_large.cells()));
  const auto per_cell = [](const std::optional<Outcome>& o, Size s) -> std::optional<double> {
    if (!o || !o->diff || o->diff->timed_out) return std::nullopt;
    return o->diff->seconds / static_cast<double>(s.cells());
  };
  for (const Preset preset : kPresets) {
    Tally ignored;
    const std::optional<Outcome> small = run_and_print(Pattern::Checkerboard, growth_small, preset, ignored);
    const auto small_cost = per_cell(small, growth_small);
    const auto large_cost = per_cell(checkerboard_large[static_cast<std::size_t>(preset)], growth_large);
    std::printf("  %s: time per cell ", preset_name(preset));
    if (small_cost)
      std::printf("%.3f us", *small_cost * 1e6);
    else
      std::printf("TIMED OUT");
    std::printf(" at %llu cells, ", static_cast<unsigned long long>(growth_small.cells()));
    if (large_cost)
      std::printf("%.3f us", *large_cost * 1e6);
    else
      std::printf("TIMED OUT");
    std::printf(" at %llu cells", static_cast<unsigned long long>(growth_large.cells()));
    if (small_cost && large_cost) std::printf("; ratio %.2f (linear: about 1)", *large_cost / *small_cost);
    if (move_search_runs(preset, growth_small) != move_search_runs(preset, growth_large))
      std::printf(" (the move search runs at one size only)");
    std::printf("\n");
  }
  return 0;
}
