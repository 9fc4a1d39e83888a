#include "core/src/output/buffered_writer.hpp"

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace quorvane::output {

OutputError io_error(int errnum) { return OutputError{OutputError::Kind::Io, std::system_category().message(errnum)}; }

std::expected<void, OutputError> FdOutput::write(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(errno));
    }
    if (n == 0) return std::unexpected(io_error(EIO));
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

// The buffer is emptied even when the destination fails: a failed stream is not retried, and
// keeping the bytes would only make every later call fail the same way with more work.
std::expected<void, OutputError> BufferedWriter::drain() {
  if (len_ == 0) return {};
  std::size_t n = len_;
  len_ = 0;
  return out_.write(std::string_view(buf_.get(), n));
}

std::expected<void, OutputError> BufferedWriter::write_slow(std::string_view bytes) {
  if (auto r = drain(); !r) return r;
  if (bytes.size() >= kCapacity) return out_.write(bytes);
  std::memcpy(buf_.get(), bytes.data(), bytes.size());
  len_ = bytes.size();
  return {};
}

std::expected<void, OutputError> BufferedWriter::flush() {
  if (auto r = drain(); !r) return r;
  return out_.flush();
}

}  // namespace quorvane::output
