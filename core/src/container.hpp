// The ZIP container through which every package is read. Opening reads the central directory and
// refuses an archive with too many entries; each part is then handed out whole, decompressed
// into a buffer of exactly its declared size with its CRC-32 checked, and refused when its
// declared size passes the per-part limit or would take the running total past the total limit.
// A stream that inflates to more or fewer bytes than declared is a read error of that part, so
// no input can make a read allocate more than the limits allow. An input that begins as an
// archive but cannot be read as one is refused as damaged (NotZipContainer::begins_as_zip).
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/src/package_errors.hpp"
#include "core/src/support/seeded_hash.hpp"

struct zip_source;

namespace quorvane {

struct ContainerLimits {
  std::uint64_t max_entries = 10000;
  std::uint64_t max_part_uncompressed_bytes = 104857600;
  std::uint64_t max_total_uncompressed_bytes = 524288000;
};

// What the central directory says of one entry.
struct ZipEntryInfo {
  std::string_view name;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t compressed_size = 0;
};

class ZipContainer {
 public:
  // Opens the archive held in `bytes`, which the container keeps.
  static std::expected<ZipContainer, ContainerError> open_with_limits(std::vector<std::byte> bytes,
                                                                      ContainerLimits limits);
  // Opens the file, reading parts from it as they are asked for; a failure to read it is
  // ContainerError::Io.
  static std::expected<ZipContainer, ContainerError> open_file_with_limits(const std::filesystem::path& path,
                                                                           ContainerLimits limits);

  ZipContainer(ZipContainer&&) noexcept;
  ZipContainer& operator=(ZipContainer&&) noexcept;
  ~ZipContainer();

  // Every lookup by name below finds the entry called exactly `name` or, when there is none,
  // the one entry whose name equals it ignoring ASCII letter case (package part names compare
  // that way). Two or more such entries are ambiguous and count as absent. Nothing else is
  // normalised: a leading "/" or a backslash still differs.

  // The decompressed bytes of the part called `name`.
  std::expected<std::vector<std::byte>, ContainerError> read_file_checked(std::string_view name);

  // Locates the data of the part called `name` without reading it: checks its local header and
  // that it is not encrypted (ContainerError::Zip otherwise, ContainerError::Io when the archive
  // cannot be read). Nothing is counted against the limits.
  std::expected<void, ContainerError> locate_entry_data(std::string_view name);

  // Entry names in central-directory order; reading them does not count against the limits.
  const std::vector<std::string>& entry_names() const { return names_; }
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  std::optional<ZipEntryInfo> entry(std::string_view name) const;

  const ContainerLimits& limits() const { return limits_; }
  // Sum of the declared sizes of the parts handed out so far, saturating.
  std::uint64_t total_read() const { return total_read_; }

 private:
  struct Archive;
  ZipContainer() = default;
  template <class CreateSource>
  static std::expected<ZipContainer, ContainerError> open_created_source(std::unique_ptr<Archive> archive,
                                                                         ContainerLimits limits, CreateSource create);
  static std::expected<ZipContainer, ContainerError> open_source(std::unique_ptr<Archive> archive, ::zip_source* src,
                                                                 ContainerLimits limits);

  // The index entry (name and number) that a lookup of `name` finds, or null.
  const std::pair<const std::string, std::uint64_t>* find(std::string_view name) const;

  std::unique_ptr<Archive> archive_;
  ContainerLimits limits_;
  std::uint64_t total_read_ = 0;
  std::vector<std::string> names_;
  // Part names are the input's to choose: seeded, so that no set of them crowds one bucket.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return static_cast<std::size_t>(seeded_hash::of_text(s)); }
  };
  using Index = std::unordered_map<std::string, std::uint64_t, NameHash, std::equal_to<>>;
  Index index_;
  // Lowered name -> the index entry it stands for, null when two names share it. Built on the
  // first lookup that misses, since most packages name their parts exactly; a container is used
  // by one thread at a time, so the lazy build needs no lock.
  mutable std::optional<std::unordered_map<std::string, const Index::value_type*, NameHash>> folded_;
};

}  // namespace quorvane
