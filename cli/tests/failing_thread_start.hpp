// A pthread_create that can be told to refuse threads, so tests can reach the paths where the
// thread pool cannot start its workers. Linking this file into a test binary puts it in front of
// the C library's for every caller (oneTBB included); unarmed, it only passes requests on.
#pragma once
#include <cstdint>

namespace quorvane::cli::testing {

// While alive, the first `allowed` thread starts of the process succeed and every later one fails
// with EAGAIN, as when the address space or the thread limit is used up.
class FailThreadStarts {
 public:
  explicit FailThreadStarts(std::int64_t allowed);
  ~FailThreadStarts();
  FailThreadStarts(const FailThreadStarts&) = delete;
  FailThreadStarts& operator=(const FailThreadStarts&) = delete;
};

}  // namespace quorvane::cli::testing
