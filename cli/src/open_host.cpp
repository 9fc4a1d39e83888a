#include "cli/src/open_host.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

// Opens the file for reading to learn whether it can be read at all (the "Failed to open"
// errors). A regular file is then read in place by the container; a pipe or device, which
// cannot seek, is read into memory.
std::expected<PackageSource, int> open_source(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  if (S_ISREG(st.st_mode)) return PackageSource{std::filesystem::path(path)};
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
  return PackageSource{std::move(bytes)};
}

bool holds_not_zip_container(const ChainedError& error) {
  for (const ChainedError* e = &error; e != nullptr; e = e->cause()) {
    const auto* container = dynamic_cast<const ContainerError*>(e);
    if (container != nullptr && container->is<ContainerError::NotZipContainer>()) return true;
  }
  return false;
}

}  // namespace

CommandError chain_of(const ChainedError& error) {
  std::vector<ErrorLink> links;
  for (const ChainedError* e = &error; e != nullptr; e = e->cause()) links.push_back({e->display(), false});
  return CommandError::from_links(std::move(links));
}

CommandError chain_of(const DiffError& error) {
  return CommandError(error.display(), error.get_if<DiffError::InternalError>() != nullptr);
}

std::expected<OpenedHost, CommandError> open_host(const std::string& path, HostKind kind, std::string_view role) {
  auto source = open_source(path);
  if (!source) {
    return std::unexpected(
        CommandError(os_error_text(source.error())).context("Failed to open " + std::string(role) + " file: " + path));
  }
  if (kind == HostKind::Workbook) {
    auto pkg = WorkbookPackage::open(std::move(*source));
    if (!pkg)
      return std::unexpected(
          chain_of(pkg.error()).context("Failed to parse " + std::string(role) + " workbook: " + path));
    return OpenedHost{std::move(*pkg)};
  }
  auto pkg = PbixPackage::open(std::move(*source));
  if (!pkg) {
    CommandError error = chain_of(pkg.error()).context("Failed to parse " + std::string(role) + " PBIX/PBIT: " + path);
    // The container's advice names workbooks, whatever the input.
    if (holds_not_zip_container(pkg.error())) {
      error = std::move(error).with_hint(
          "Power BI files (.pbix, .pbit) are ZIP archives and this one is not: it may be encrypted (a sensitivity "
          "label encrypts the whole file), empty, or not a Power BI file");
    }
    return std::unexpected(std::move(error));
  }
  return OpenedHost{std::move(*pkg)};
}

}  // namespace quorvane::cli
