// The common face of every coded error: a display text and an optional cause, the error it wraps.
// Callers walk the causes as a chain (`for (auto* e = &err; e; e = e->cause())`) to print them
// or to look for a particular kind. A cause is borrowed from the error that names it.
#pragma once
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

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

// An error that is its description alone: the failure of a facility whose text the callers place
// into coded errors of their own. Each kind of such failure is a type derived from it.
class DescribedError : public ChainedError {
 public:
  const std::string& message() const { return message_; }
  std::string display() const override { return message_; }
  friend bool operator==(const DescribedError& a, const DescribedError& b) { return a.message_ == b.message_; }

 protected:
  DescribedError() = default;
  explicit DescribedError(std::string message) : message_(std::move(message)) {}

 private:
  std::string message_;
};

// The display texts of an error and its causes, in order, for printing. A cause whose whole text
// the error just before it already shows is left out: a wrapper displayed as what it wraps, or
// with it inside its own text (a DataMashup error with the part it was found in), would otherwise
// print that text twice.
inline std::vector<std::string> chain_displays(const ChainedError& error) {
  std::vector<std::string> texts{error.display()};
  std::string previous = texts.front();
  for (const ChainedError* c = error.cause(); c != nullptr; c = c->cause()) {
    std::string next = c->display();
    if (previous.find(next) == std::string::npos) texts.push_back(next);
    previous = std::move(next);
  }
  return texts;
}

// The texts of chain_displays joined by ": ".
inline std::string chain_text(const ChainedError& error) {
  std::string text;
  for (const std::string& t : chain_displays(error)) {
    if (!text.empty()) text += ": ";
    text += t;
  }
  return text;
}

// The operating system's text for an errno value, with the number: "No such file or directory
// (os error 2)".
inline std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// An input/output failure of the operating system, as the cause of a container error.
class IoFailure final : public DescribedError {
 public:
  IoFailure() = default;
  explicit IoFailure(std::string message) : DescribedError(std::move(message)) {}
};

// The accessors of a coded error whose variants are the alternatives of a std::variant, in
// variant order; Derived provides variant().
template <class Derived>
class VariantAccess {
 public:
  // The variant's number.
  std::size_t index() const { return self().variant().index(); }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(self().variant());
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&self().variant());
  }

 private:
  const Derived& self() const { return static_cast<const Derived&>(*this); }
};

}  // namespace quorvane
