#include "cli/src/open_host.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/src/package_errors.hpp"
#include "core/src/support/error_chain.hpp"

namespace quorvane::cli {
namespace {

// A pipe or device has no size to trust; reading one stops here rather than filling memory
// (a ZIP archive without 64-bit extensions cannot be larger).
constexpr std::size_t kMaxStreamBytes = std::size_t{1} << 32;

// An opened input and its first bytes, which name what a file that is no ZIP archive is instead.
struct Source {
  PackageSource package;
  std::array<std::byte, 8> head{};
  std::size_t head_size = 0;
};

// Opens the file for reading to learn whether it can be read at all (the "Failed to open"
// errors). A regular file is then read in place by the container; a pipe or device, which
// cannot seek, is read into memory.
std::expected<Source, int> open_source(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  Source source{PackageSource{std::filesystem::path(path)}};
  if (S_ISREG(st.st_mode)) {
    // Only advice depends on these bytes, so a failed read just leaves them out.
    const ssize_t n = ::pread(fd, source.head.data(), source.head.size(), 0);
    source.head_size = n > 0 ? static_cast<std::size_t>(n) : 0;
    return source;
  }
  std::vector<std::byte> bytes;
  std::byte buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxStreamBytes) return std::unexpected(EFBIG);
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  source.head_size = std::min(bytes.size(), source.head.size());
  std::copy_n(bytes.begin(), source.head_size, source.head.begin());
  source.package = PackageSource{std::move(bytes)};
  return source;
}

// What a file that did not open as a ZIP archive holds, told by its first bytes. A damaged ZIP
// archive is told by the container's own line, which needs no hint.
enum class NotZipFound : std::uint8_t { Empty, CompoundFile, Other };

NotZipFound not_zip_found(std::span<const std::byte> head) {
  const auto starts_with = [&](std::string_view signature) {
    return head.size() >= signature.size() && std::memcmp(head.data(), signature.data(), signature.size()) == 0;
  };
  if (head.empty()) return NotZipFound::Empty;
  // The OLE compound file: what Office writes for a password-protected (encrypted) file and for
  // the legacy binary formats.
  if (starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) return NotZipFound::CompoundFile;
  return NotZipFound::Other;
}

// Advice under the container's coded line, which names workbooks whatever the input.
std::string not_zip_hint(HostKind kind, std::span<const std::byte> head) {
  switch (not_zip_found(head)) {
    case NotZipFound::Empty: return "the file is empty (0 bytes)";
    case NotZipFound::CompoundFile:
      if (kind == HostKind::Workbook)
        return "the file is an OLE compound file (it begins D0 CF 11 E0), not a ZIP package: a password-protected "
               "workbook, or a legacy .xls workbook under another extension; save it as .xlsx without a password "
               "and compare that copy";
      return "the file is an OLE compound file (it begins D0 CF 11 E0), not a ZIP archive as Power BI files "
             "(.pbix, .pbit) are: a Power BI file encrypted by a sensitivity label is stored that way; save a copy "
             "without an encrypting label and compare that";
    case NotZipFound::Other: break;
  }
  if (kind == HostKind::Workbook)
    return "the file is neither a ZIP package nor an OLE compound file (a password-protected or .xls workbook): "
           "it may be a text file, or another format under a workbook's extension";
  return "the file is neither a ZIP archive, as Power BI files (.pbix, .pbit) are, nor an OLE compound file (an "
         "encrypted one): it may be another format under a Power BI file's extension";
}

// A file that is no ZIP archive at all, as opposed to a damaged one.
bool holds_other_format(const ChainedError& error) {
  for (const ChainedError* e = &error; e != nullptr; e = e->cause()) {
    const auto* container = dynamic_cast<const ContainerError*>(e);
    if (container == nullptr) continue;
    if (const auto* not_zip = container->get_if<ContainerError::NotZipContainer>()) return !not_zip->begins_as_zip;
  }
  return false;
}

CommandError open_failure(const std::string& path, std::string_view role, int error) {
  return CommandError(os_error_text(error)).context("Failed to open " + std::string(role) + " file: " + path);
}

}  // namespace

CommandError chain_of(const ChainedError& error) {
  // The one coded text whose advice stands on a line of its own keeps its line break.
  std::optional<std::string> own_lines;
  for (const ChainedError* e = &error; e != nullptr; e = e->cause()) {
    const auto* package = dynamic_cast<const PackageError*>(e);
    if (package != nullptr && package->is<PackageError::NoDataMashupUseTabularModel>()) own_lines = e->display();
  }
  std::vector<ErrorLink> links;
  for (std::string& text : chain_displays(error)) {
    const bool own = text == own_lines;
    links.push_back({std::move(text), false, own});
  }
  return CommandError::from_links(std::move(links));
}

CommandError chain_of(const DiffError& error) {
  return CommandError(error.display(), error.get_if<DiffError::InternalError>() != nullptr);
}

std::expected<OpenedHost, CommandError> open_host(const std::string& path, HostKind kind, std::string_view role) {
  auto source = open_source(path);
  if (!source) return std::unexpected(open_failure(path, role, source.error()));
  const std::span<const std::byte> head(source->head.data(), source->head_size);
  const auto failed = [&](const ChainedError& error, std::string_view what) {
    CommandError failure =
        chain_of(error).context("Failed to parse " + std::string(role) + " " + std::string(what) + ": " + path);
    if (holds_other_format(error)) failure = std::move(failure).with_hint(not_zip_hint(kind, head));
    return std::unexpected(std::move(failure));
  };
  if (kind == HostKind::Workbook) {
    auto pkg = WorkbookPackage::open(std::move(source->package));
    if (!pkg) return failed(pkg.error(), "workbook");
    return OpenedHost{std::move(*pkg)};
  }
  auto pkg = PbixPackage::open(std::move(source->package));
  if (!pkg) return failed(pkg.error(), "PBIX/PBIT");
  return OpenedHost{std::move(*pkg)};
}

std::expected<HostKind, CommandError> input_kind(const std::string& path, std::string_view role,
                                                 std::string_view head) {
  // A folder is named as one whatever its name says.
  if (const auto kind = detect_host_kind(path); kind && !is_folder(path)) return *kind;
  if (const auto missing = missing_path_error(path)) return std::unexpected(open_failure(path, role, *missing));
  return std::unexpected(unknown_kind_error(path, head));
}

}  // namespace quorvane::cli
