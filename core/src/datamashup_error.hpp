// DataMashupError, the one error type of all DataMashup reading (framing, inner package,
// metadata, permissions): a closed set of variants, each with a coded display text and no
// cause. The package layer carries it inside PackageError unchanged.
#pragma once
#include <cstdint>
#include <string>
#include <variant>

#include "core/src/support/error_chain.hpp"

namespace quorvane {

class DataMashupError final : public ChainedError, public VariantAccess<DataMashupError> {
 public:
  struct Base64Invalid {
    friend bool operator==(const Base64Invalid&, const Base64Invalid&) = default;
  };
  struct UnsupportedVersion {
    std::uint32_t version = 0;
    friend bool operator==(const UnsupportedVersion&, const UnsupportedVersion&) = default;
  };
  struct FramingInvalid {
    friend bool operator==(const FramingInvalid&, const FramingInvalid&) = default;
  };
  struct XmlError {
    std::string message;
    friend bool operator==(const XmlError&, const XmlError&) = default;
  };
  struct InvalidHeader {
    std::string message;
    friend bool operator==(const InvalidHeader&, const InvalidHeader&) = default;
  };
  struct InnerPartTooLarge {
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t limit = 0;
    friend bool operator==(const InnerPartTooLarge&, const InnerPartTooLarge&) = default;
  };
  struct InnerTooManyEntries {
    std::uint64_t entries = 0;
    std::uint64_t max_entries = 0;
    friend bool operator==(const InnerTooManyEntries&, const InnerTooManyEntries&) = default;
  };
  struct InnerTotalTooLarge {
    std::uint64_t limit = 0;
    friend bool operator==(const InnerTotalTooLarge&, const InnerTotalTooLarge&) = default;
  };
  // Alternatives in variant order: index() is the variant's number.
  using Variant = std::variant<Base64Invalid, UnsupportedVersion, FramingInvalid, XmlError, InvalidHeader,
                               InnerPartTooLarge, InnerTooManyEntries, InnerTotalTooLarge>;

  template <class V>
  requires std::is_constructible_v<Variant, V&&> DataMashupError(V&& v) : v_(std::forward<V>(v)) {}

  const Variant& variant() const { return v_; }

  std::string display() const override;
  friend bool operator==(const DataMashupError& a, const DataMashupError& b) { return a.v_ == b.v_; }

 private:
  Variant v_;
};

}  // namespace quorvane
