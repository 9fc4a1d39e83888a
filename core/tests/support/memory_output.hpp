// Byte destinations for output tests: one that keeps what it receives (and can be told to fail
// from a given write call on), so tests can see exactly which bytes left a writer and when.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "core/src/output/buffered_writer.hpp"

namespace quorvane::testing {

class MemoryOutput final : public output::RawOutput {
 public:
  std::expected<void, output::OutputError> write(std::string_view bytes) override {
    ++calls;
    if (fail_from_call != 0 && calls >= fail_from_call)
      return std::unexpected(output::OutputError{output::OutputError::Kind::Io, "Broken pipe"});
    data.append(bytes);
    write_sizes.push_back(bytes.size());
    return {};
  }
  std::expected<void, output::OutputError> flush() override {
    ++flushes;
    return {};
  }

  std::string data;
  std::vector<std::size_t> write_sizes;
  std::size_t calls = 0;
  std::size_t flushes = 0;
  std::size_t fail_from_call = 0;  // 0: never fail
};

}  // namespace quorvane::testing
