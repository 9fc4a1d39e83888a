// The coded errors of package reading: ContainerError (the ZIP container), GridParseError (the
// byte scanners of worksheets, shared strings and relationship parts) and PackageError (the
// workbook opener, which also carries the other two and DataMashupError). Each variant has a
// display text starting with its code, and the wrapping variants name what they wrap as cause.
// Error values own all their texts, so they outlive the package they came from.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "core/src/datamashup_error.hpp"
#include "core/src/support/error_chain.hpp"

namespace quorvane {

class ContainerError final : public ChainedError, public VariantAccess<ContainerError> {
 public:
  struct Io {
    IoFailure failure;
    friend bool operator==(const Io&, const Io&) = default;
  };
  struct Zip {
    std::string text;
    friend bool operator==(const Zip&, const Zip&) = default;
  };
  struct NotZipContainer {
    // The file begins with a ZIP record but cannot be read as an archive: damaged or cut short,
    // not some other format.
    bool begins_as_zip = false;
    friend bool operator==(const NotZipContainer&, const NotZipContainer&) = default;
  };
  struct NotOpcPackage {
    friend bool operator==(const NotOpcPackage&, const NotOpcPackage&) = default;
  };
  struct TooManyEntries {
    std::uint64_t entries = 0;
    std::uint64_t max_entries = 0;
    friend bool operator==(const TooManyEntries&, const TooManyEntries&) = default;
  };
  struct PartTooLarge {
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t limit = 0;
    friend bool operator==(const PartTooLarge&, const PartTooLarge&) = default;
  };
  struct TotalTooLarge {
    std::uint64_t limit = 0;
    friend bool operator==(const TotalTooLarge&, const TotalTooLarge&) = default;
  };
  struct ZipRead {
    std::string path;
    std::string reason;
    friend bool operator==(const ZipRead&, const ZipRead&) = default;
  };
  struct FileNotFound {
    std::string path;
    friend bool operator==(const FileNotFound&, const FileNotFound&) = default;
  };
  // Alternatives in variant order: index() is the variant's number.
  using Variant = std::variant<Io, Zip, NotZipContainer, NotOpcPackage, TooManyEntries, PartTooLarge, TotalTooLarge,
                               ZipRead, FileNotFound>;

  template <class V>
  requires std::is_constructible_v<Variant, V&&> ContainerError(V&& v) : v_(std::forward<V>(v)) {}

  const Variant& variant() const { return v_; }

  std::string display() const override;
  // Io names its input/output failure; no other variant has a cause.
  const ChainedError* cause() const override;
  friend bool operator==(const ContainerError& a, const ContainerError& b) { return a.v_ == b.v_; }

 private:
  Variant v_;
};

class GridParseError final : public ChainedError, public VariantAccess<GridParseError> {
 public:
  struct XmlError {
    std::string text;
    friend bool operator==(const XmlError&, const XmlError&) = default;
  };
  // line and column count bytes from 1; 0 when no position is known.
  struct XmlErrorAt {
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    std::string message;
    friend bool operator==(const XmlErrorAt&, const XmlErrorAt&) = default;
  };
  struct InvalidAddress {
    std::string text;
    friend bool operator==(const InvalidAddress&, const InvalidAddress&) = default;
  };
  struct SharedStringOutOfBounds {
    std::uint64_t index = 0;
    friend bool operator==(const SharedStringOutOfBounds&, const SharedStringOutOfBounds&) = default;
  };
  using Variant = std::variant<XmlError, XmlErrorAt, InvalidAddress, SharedStringOutOfBounds>;

  template <class V>
  requires std::is_constructible_v<Variant, V&&> GridParseError(V&& v) : v_(std::forward<V>(v)) {}

  const Variant& variant() const { return v_; }

  std::string display() const override;
  friend bool operator==(const GridParseError& a, const GridParseError& b) { return a.v_ == b.v_; }

 private:
  Variant v_;
};

class PackageError final : public ChainedError, public VariantAccess<PackageError> {
 public:
  struct Container {
    ContainerError error;
    friend bool operator==(const Container&, const Container&) = default;
  };
  struct GridParse {
    GridParseError error;
    friend bool operator==(const GridParse&, const GridParse&) = default;
  };
  struct DataMashup {
    DataMashupError error;
    friend bool operator==(const DataMashup&, const DataMashup&) = default;
  };
  struct WorkbookXmlMissing {
    friend bool operator==(const WorkbookXmlMissing&, const WorkbookXmlMissing&) = default;
  };
  struct WorksheetXmlMissing {
    std::string sheet_name;
    friend bool operator==(const WorksheetXmlMissing&, const WorksheetXmlMissing&) = default;
  };
  struct SerializationError {
    std::string text;
    friend bool operator==(const SerializationError&, const SerializationError&) = default;
  };
  struct NotAZip {
    std::string message;
    friend bool operator==(const NotAZip&, const NotAZip&) = default;
  };
  struct NoDataMashupUseTabularModel {
    friend bool operator==(const NoDataMashupUseTabularModel&, const NoDataMashupUseTabularModel&) = default;
  };
  struct MissingPart {
    std::string path;
    friend bool operator==(const MissingPart&, const MissingPart&) = default;
  };
  struct InvalidXml {
    std::string part;
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    std::string message;
    friend bool operator==(const InvalidXml&, const InvalidXml&) = default;
  };
  struct UnsupportedFormat {
    std::string message;
    friend bool operator==(const UnsupportedFormat&, const UnsupportedFormat&) = default;
  };
  struct ReadPartFailed {
    std::string part;
    std::string message;
    friend bool operator==(const ReadPartFailed&, const ReadPartFailed&) = default;
  };
  struct DataMashupPartError {
    std::string part;
    DataMashupError source;
    friend bool operator==(const DataMashupPartError&, const DataMashupPartError&) = default;
  };
  // Nests any PackageError behind a path prefix; the source is shared and never changed.
  struct WithPath {
    std::string path;
    std::shared_ptr<const PackageError> source;
    friend bool operator==(const WithPath& a, const WithPath& b);
  };
  using Variant = std::variant<Container, GridParse, DataMashup, WorkbookXmlMissing, WorksheetXmlMissing,
                               SerializationError, NotAZip, NoDataMashupUseTabularModel, MissingPart, InvalidXml,
                               UnsupportedFormat, ReadPartFailed, DataMashupPartError, WithPath>;

  template <class V>
  requires std::is_constructible_v<Variant, V&&> PackageError(V&& v) : v_(std::forward<V>(v)) {}
  // The readers' conversions into variants 0, 1 and 2.
  PackageError(ContainerError e) : v_(Container{std::move(e)}) {}
  PackageError(GridParseError e) : v_(GridParse{std::move(e)}) {}
  PackageError(DataMashupError e) : v_(DataMashup{std::move(e)}) {}

  static PackageError with_path(std::string path, PackageError source) {
    return WithPath{std::move(path), std::make_shared<const PackageError>(std::move(source))};
  }

  const Variant& variant() const { return v_; }

  std::string display() const override;
  // Container, GridParse and DataMashup name the error they hold; DataMashupPartError and
  // WithPath name their source; no other variant has a cause.
  const ChainedError* cause() const override;
  friend bool operator==(const PackageError& a, const PackageError& b) { return a.v_ == b.v_; }

 private:
  Variant v_;
};

inline bool operator==(const PackageError::WithPath& a, const PackageError::WithPath& b) {
  if (a.path != b.path) return false;
  if (!a.source || !b.source) return a.source == b.source;
  return *a.source == *b.source;
}

}  // namespace quorvane
