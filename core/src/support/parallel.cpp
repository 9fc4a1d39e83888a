#include "core/src/support/parallel.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#include <thread>

namespace quorvane::parallel {
namespace {

// Each thread holds one task until all have arrived: a task ended early would let the pool drop
// its demand and leave threads unstarted. The bound only matters when the pool was capped below
// the processors (then not every task can find a thread).
constexpr std::chrono::seconds kStartWait{2};

struct StartGate {
  tbb::task_group group;
  std::atomic<int> arrived{0};
};

}  // namespace

void start_threads() {
  static std::atomic<bool> started{false};
  if (started.load()) return;
  const int threads = tbb::this_task_arena::max_concurrency();
  if (threads <= 1) {
    started = true;
    return;
  }
  auto gate = std::make_unique<StartGate>();
  const auto give_up = std::chrono::steady_clock::now() + kStartWait;
  try {
    for (int i = 0; i < threads; ++i) {
      gate->group.run([g = gate.get(), threads, give_up] {
        g->arrived.fetch_add(1);
        while (g->arrived.load() < threads && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
      });
    }
    gate->group.wait();
  } catch (...) {
    // Tasks already queued may still run on a thread that did start: the gate must outlive them.
    (void)gate.release();
    throw;
  }
  started = true;
}

}  // namespace quorvane::parallel
