// Byte output for the serialised forms: an unbuffered destination (RawOutput; FdOutput writes to a
// file descriptor such as standard output) and the BufferedWriter in front of it, with an
// 8192-byte buffer, write-all and flush. Failures are OutputError values carrying the
// platform's text; nothing here throws.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/src/support/error_chain.hpp"

namespace quorvane::output {

// A failure to write. Its display text is the message alone; it has no cause.
class OutputError final : public ChainedError {
 public:
  enum class Kind : std::uint8_t {
    InvalidInput,  // the value cannot be written in the chosen form (a non-finite number)
    Io,            // the destination refused the bytes
  };
  OutputError(Kind kind, std::string message) : kind(kind), message(std::move(message)) {}

  std::string display() const override { return message; }

  Kind kind;
  std::string message;  // the display text
  friend bool operator==(const OutputError& a, const OutputError& b) {
    return a.kind == b.kind && a.message == b.message;
  }
};

// An OutputError of kind Io from an errno value, with the platform's text for it.
OutputError io_error(int errnum);

class RawOutput {
 public:
  virtual ~RawOutput() = default;
  // Writes every byte or fails.
  virtual std::expected<void, OutputError> write(std::string_view bytes) = 0;
  virtual std::expected<void, OutputError> flush() { return {}; }
};

// Writes to a file descriptor it does not own; retries short writes and interrupted calls.
// Bytes go straight to the descriptor, so anything buffered for it elsewhere (stdio) must be
// flushed before this is used.
class FdOutput final : public RawOutput {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  std::expected<void, OutputError> write(std::string_view bytes) override;

 private:
  int fd_;
};

class BufferedWriter {
 public:
  static constexpr std::size_t kCapacity = 8192;

  explicit BufferedWriter(RawOutput& out) : out_(out), buf_(std::make_unique<char[]>(kCapacity)) {}
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  // Accepts all bytes: into the buffer when they fit, else after flushing it, or straight to the
  // destination when they are longer than the buffer.
  std::expected<void, OutputError> write_all(std::string_view bytes) {
    if (bytes.size() <= kCapacity - len_) {
      std::memcpy(buf_.get() + len_, bytes.data(), bytes.size());
      len_ += bytes.size();
      return {};
    }
    return write_slow(bytes);
  }
  // Writes out the buffered bytes, then flushes the destination.
  std::expected<void, OutputError> flush();
  std::size_t buffered() const { return len_; }

 private:
  std::expected<void, OutputError> write_slow(std::string_view bytes);
  std::expected<void, OutputError> drain();

  RawOutput& out_;
  std::unique_ptr<char[]> buf_;
  std::size_t len_ = 0;
};

}  // namespace quorvane::output
