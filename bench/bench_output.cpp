// Serialises 1,000,000 cell edits (numbers and texts, a 100,000-entry string table) through the
// JSON Lines sink and through the pretty report writer into a null destination, and compares each
// with a memcpy of the same number of bytes through an 8 KiB buffer, measured in the same run.
// Also counts heap allocations during the streaming loop: it should be none per operation.
// Then weighs the sink boundary: the same operations emitted by a driver instantiated per sink
// type (calls bound statically) against one compiled once that takes a `DiffSink&` (one indirect
// call per operation), into a VecSink and into a JSON Lines sink writing to a null destination.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/src/diff.hpp"
#include "core/src/output/buffered_writer.hpp"
#include "core/src/output/json_lines.hpp"
#include "core/src/output/json_pretty.hpp"
#include "core/src/sink.hpp"

#include "bench/alloc_counter.hpp"

namespace {

using namespace quorvane;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kOps = 1'000'000;
constexpr std::size_t kStrings = 100'000;

class NullOutput final : public output::RawOutput {
 public:
  std::expected<void, output::OutputError> write(std::string_view bytes) override {
    bytes_ += bytes.size();
    last_ ^= bytes.empty() ? 0 : static_cast<unsigned char>(bytes.back());
    return {};
  }
  std::uint64_t bytes_ = 0;
  unsigned last_ = 0;
};

std::vector<std::string> make_strings() {
  std::vector<std::string> s;
  s.reserve(kStrings);
  s.emplace_back("");
  for (std::size_t i = 1; i < kStrings; ++i) {
    std::string t = "Customer name " + std::to_string(i);
    if (i % 10 == 0) t += " \"quoted\"\tx";
    if (i % 7 == 0) t += " caf\xC3\xA9";
    s.push_back(std::move(t));
  }
  return s;
}

std::vector<DiffOp> make_ops() {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> num(-1e6, 1e6);
  std::uniform_int_distribution<std::uint32_t> id(1, kStrings - 1);
  std::vector<DiffOp> ops;
  ops.reserve(kOps);
  for (std::size_t i = 0; i < kOps; ++i) {
    const CellAddress addr{static_cast<std::uint32_t>(i / 20), static_cast<std::uint32_t>(i % 20)};
    std::optional<CellValue> from, to;
    std::optional<StringId> formula;
    switch (i % 4) {
      case 0:
        from = CellValue::number(num(rng));
        to = CellValue::number(num(rng));
        break;
      case 1:
        from = CellValue::text(id(rng));
        to = CellValue::text(id(rng));
        break;
      case 2:
        from = CellValue::number(static_cast<double>(i));
        to = CellValue::text(id(rng));
        break;
      default:
        from = CellValue::number(num(rng) * 1e-9);
        to = CellValue::number(num(rng));
        formula = id(rng);
    }
    ops.push_back(DiffOp::CellEdited{1,
                                     addr,
                                     {addr, from, formula},
                                     {addr, to, formula},
                                     formula ? FormulaDiffResult::Unchanged : FormulaDiffResult::Unknown, {}});
  }
  return ops;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// One memcpy of `total` bytes between two buffers touched beforehand (fresh pages are slow to
// map here and would dominate the figure).
double memcpy_seconds(std::uint64_t total) {
  std::vector<char> src(total, 'x');
  std::vector<char> dst(total, 'y');
  double best = 1e30;
  for (int run = 0; run < 3; ++run) {
    const auto t0 = Clock::now();
    std::memcpy(dst.data(), src.data(), total);
    asm volatile("" : : "r"(dst.data()) : "memory");
    best = std::min(best, seconds_since(t0));
  }
  return best;
}

// Copies `total` bytes from a 1 MiB source through an 8 KiB buffer that stays in cache: the
// strictest baseline, shown beside the other.
double chunked_memcpy_seconds(std::uint64_t total) {
  std::vector<char> src(1 << 20, 'x');
  std::vector<char> dst(output::BufferedWriter::kCapacity);
  unsigned sink = 0;
  const auto t0 = Clock::now();
  std::size_t off = 0;
  for (std::uint64_t done = 0; done < total;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(dst.size(), total - done));
    if (off + n > src.size()) off = 0;
    std::memcpy(dst.data(), src.data() + off, n);
    asm volatile("" : : "r"(dst.data()) : "memory");
    sink += static_cast<unsigned char>(dst[0]);
    off += n;
    done += n;
  }
  const double s = seconds_since(t0);
  if (sink == 1) std::puts("");
  return s;
}

void report(const char* name, std::uint64_t bytes, double secs, double base_secs, double chunked_secs) {
  std::printf(
      "%-11s %6.1f MB %7.1f MB/s %6.1f ns/op | %5.2fx memcpy (%6.0f MB/s) | %5.1fx cached 8 KiB memcpy (%6.0f MB/s)\n",
      name, bytes / 1e6, bytes / 1e6 / secs, secs * 1e9 / kOps, secs / base_secs, bytes / 1e6 / base_secs,
      secs / chunked_secs, bytes / 1e6 / chunked_secs);
}

// A driver as the engine would be with the sink as a type parameter: one instance per sink, the
// calls bound statically (inlined where the sink's code is visible, as VecSink's is). Each
// operation is copied from the list, as an engine builds one before handing it over.
template <class Sink>
[[gnu::noinline]] bool drive_static(Sink& sink, std::span<const std::string> strings, std::span<const DiffOp> ops) {
  if (!sink.begin(strings)) return false;
  for (const DiffOp& op : ops) {
    if (!sink.emit(op)) return false;
  }
  return sink.finish().has_value();
}

// The same driver compiled once behind the abstract boundary. The sink's address is hidden from
// the optimiser so that it cannot devirtualise: every call stays indirect, as it is when the
// engine and the sink live in different translation units.
[[gnu::noinline]] bool drive_virtual(DiffSink& sink_ref, std::span<const std::string> strings,
                                     std::span<const DiffOp> ops) {
  DiffSink* sink = &sink_ref;
  asm volatile("" : "+r"(sink));
  if (!sink->begin(strings)) return false;
  for (const DiffOp& op : ops) {
    if (!sink->emit(op)) return false;
  }
  return sink->finish().has_value();
}

struct BoundaryFigures {
  double static_secs = 1e30;
  double virtual_secs = 1e30;
};

// Alternates the two drivers run by run so that drift on the shared machine hits both alike.
// VecSink keeps its capacity between runs: fresh pages would otherwise dominate the figure.
BoundaryFigures measure_vec_sink(std::span<const std::string> strings, std::span<const DiffOp> ops, int runs) {
  BoundaryFigures f;
  VecSink sink;
  sink.ops.reserve(ops.size());
  for (int run = 0; run < runs; ++run) {
    for (const bool virtual_call : {false, true}) {
      sink.ops.clear();
      const auto t0 = Clock::now();
      const bool ok = virtual_call ? drive_virtual(sink, strings, ops) : drive_static(sink, strings, ops);
      const double s = seconds_since(t0);
      if (!ok || sink.ops.size() != ops.size()) std::exit(1);
      double& best = virtual_call ? f.virtual_secs : f.static_secs;
      best = std::min(best, s);
    }
  }
  return f;
}

BoundaryFigures measure_json_lines_sink(std::span<const std::string> strings, std::span<const DiffOp> ops, int runs) {
  BoundaryFigures f;
  for (int run = 0; run < runs; ++run) {
    for (const bool virtual_call : {false, true}) {
      NullOutput out;
      output::BufferedWriter writer(out);
      output::json_lines::JsonLinesSink sink(writer, "1");
      const auto t0 = Clock::now();
      const bool ok = virtual_call ? drive_virtual(sink, strings, ops) : drive_static(sink, strings, ops);
      const double s = seconds_since(t0);
      if (!ok) std::exit(1);
      double& best = virtual_call ? f.virtual_secs : f.static_secs;
      best = std::min(best, s);
    }
  }
  return f;
}

void report_boundary(const char* name, const BoundaryFigures& f) {
  std::printf("%-11s static %6.1f ns/op | virtual DiffSink& %6.1f ns/op | virtual/static %5.3fx\n", name,
              f.static_secs * 1e9 / kOps, f.virtual_secs * 1e9 / kOps, f.virtual_secs / f.static_secs);
}

}  // namespace

int main() {
  const std::vector<std::string> strings = make_strings();
  const std::vector<DiffOp> ops = make_ops();

  // Each figure is the best of three runs: the machine is shared and single runs are noisy.
  constexpr int kRuns = 3;

  // JSON Lines: Header, one line per operation, flush.
  std::uint64_t lines_bytes = 0;
  std::uint64_t loop_allocations = 0;
  double lines_secs = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    NullOutput out;
    output::BufferedWriter writer(out);
    output::json_lines::JsonLinesSink sink(writer, "1");
    const auto t0 = Clock::now();
    if (!sink.begin(strings)) return 1;
    // The first record grows the line buffer; count allocations only after it.
    if (!sink.emit(ops[0])) return 1;
    const std::uint64_t before = g_allocations;
    for (std::size_t i = 1; i < ops.size(); ++i) {
      if (!sink.emit(ops[i])) return 1;
    }
    loop_allocations = std::max(loop_allocations, g_allocations - before);
    if (!sink.finish()) return 1;
    lines_secs = std::min(lines_secs, seconds_since(t0));
    lines_bytes = out.bytes_;
  }

  // Pretty report of the same operations and string table.
  DiffReport rep;
  rep.strings = strings;
  rep.ops = ops;
  std::uint64_t pretty_bytes = 0;
  double pretty_secs = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    NullOutput out;
    output::BufferedWriter writer(out);
    const auto t0 = Clock::now();
    if (!output::json_pretty::write_report(writer, rep, "  ") || !writer.flush()) return 1;
    pretty_secs = std::min(pretty_secs, seconds_since(t0));
    pretty_bytes = out.bytes_;
  }

  rep = DiffReport();
  std::printf("bench_output: %zu CellEdited ops, %zu strings\n", kOps, kStrings);
  report("json_lines", lines_bytes, lines_secs, memcpy_seconds(lines_bytes), chunked_memcpy_seconds(lines_bytes));
  report("pretty", pretty_bytes, pretty_secs, memcpy_seconds(pretty_bytes), chunked_memcpy_seconds(pretty_bytes));
  std::printf("heap allocations in %zu streamed emits: %llu\n", kOps - 1,
              static_cast<unsigned long long>(loop_allocations));

  // The difference sought is a few nanoseconds per operation, so these take more runs than the rest.
  constexpr int kBoundaryRuns = 7;
  std::printf("sink boundary: %zu emits per run, best of %d runs each\n", kOps, kBoundaryRuns);
  report_boundary("VecSink", measure_vec_sink(strings, ops, kBoundaryRuns));
  report_boundary("json_lines", measure_json_lines_sink(strings, ops, kBoundaryRuns));
  return 0;
}
