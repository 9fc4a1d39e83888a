#include "cli/tests/failing_thread_start.hpp"

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>

namespace {

// Starts still to pass before they fail; negative when unarmed.
std::atomic<std::int64_t> g_starts_left{-1};

using StartFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// False when the start is refused; counts one start otherwise.
bool take_start() {
  std::int64_t left = g_starts_left.load();
  for (;;) {
    if (left < 0) return true;
    if (left == 0) return false;
    if (g_starts_left.compare_exchange_weak(left, left - 1)) return true;
  }
}

}  // namespace

namespace quorvane::cli::testing {

FailThreadStarts::FailThreadStarts(std::int64_t allowed) { g_starts_left = allowed < 0 ? 0 : allowed; }
FailThreadStarts::~FailThreadStarts() { g_starts_left = -1; }

}  // namespace quorvane::cli::testing

extern "C" int pthread_create(pthread_t* __restrict thread, const pthread_attr_t* __restrict attr,
                              void* (*start)(void*), void* __restrict arg) noexcept {
  static const auto real = reinterpret_cast<StartFn>(dlsym(RTLD_NEXT, "pthread_create"));
  if (!take_start()) return EAGAIN;
  return real(thread, attr, start, arg);
}
