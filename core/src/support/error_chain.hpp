// The common face of every coded error: a display text and an optional cause, the error it wraps.
// Callers walk the causes as a chain (`for (auto* e = &err; e; e = e->cause())`) to print them
// or to look for a particular kind. A cause is borrowed from the error that names it.
#pragma once
#include <cstring>
#include <ostream>
#include <string>

namespace quorvane {

class ChainedError {
 public:
  virtual ~ChainedError() = default;
  // The text a user sees; never fails, whatever the field values.
  virtual std::string display() const = 0;
  virtual const ChainedError* cause() const { return nullptr; }

 protected:
  ChainedError() = default;
  ChainedError(const ChainedError&) = default;
  ChainedError& operator=(const ChainedError&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const ChainedError& e) { return os << e.display(); }

// An input/output failure of the operating system, as the cause of a container error.
class IoFailure final : public ChainedError {
 public:
  IoFailure() = default;
  explicit IoFailure(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  std::string display() const override { return message_; }
  friend bool operator==(const IoFailure& a, const IoFailure& b) { return a.message_ == b.message_; }

 private:
  std::string message_;
};

// The operating system's text for an errno value, with the number: "No such file or directory
// (os error 2)".
inline std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace quorvane
