/*
 * Walks a project folder and builds a snapshot of its report and model documents.
 * snapshot_project_from_fs keeps a stack of pending folders; each is opened relative to its
 * still-open parent, its entries are classified without following links, subfolders are pushed and
 * matching files go through scan_document, which reads them with read_text_file, normalises them
 * and hashes the result. Per-document problems are stored on the document, while a failed folder
 * open, listing or entry stat ends the whole scan. The documents are sorted by relative path at
 * the end because listing order is not fixed.
 */
#include "core/src/pbip/scan.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include "core/src/support/ascii.hpp"
#include "core/src/support/text_encoding.hpp"
#include "core/src/support/xml_text.hpp"

namespace quorvane {
namespace pbip {

// XXH3 with no seed argument, over the text's bytes.
std::uint64_t content_hash(std::string_view text) { return XXH3_64bits(text.data(), text.size()); }

}  // namespace pbip

namespace pbip::scan {
namespace {

std::string system_error(int err) { return os_error_text(err); }

// Owns one descriptor and closes it once on destruction; a negative value from a failed open is
// never closed.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// An open folder listing; its descriptor anchors the opening of the folder's entries, so that
// nothing below it is reached through a path that a symbolic link could redirect.
class OpenFolder {
 public:
  // Takes ownership of the listing; closedir also closes the descriptor fdopendir took over, so
  // nothing else may close it.
  explicit OpenFolder(DIR* dir) : dir_(dir) {}
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder() { ::closedir(dir_); }
  DIR* dir() const { return dir_; }
  int fd() const { return ::dirfd(dir_); }

 private:
  DIR* dir_;
};

// A folder waiting to be listed: its name inside the parent folder, which stays open until then.
struct PendingFolder {
  // Shared so that every child pending on the stack keeps this parent open until the child has
  // been opened relative to it.
  std::shared_ptr<const OpenFolder> parent;  // null for the root, which is opened by its path
  std::string name;
  std::string path;      // as walked, beginning with the root as the caller passed it
  std::string relative;  // UTF-8 components joined by "/"
};

// Adds a slash only when needed, so a root passed as "proj/" gives "proj/a" rather than "proj//a".
std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out += name;
  return out;
}

// Names that are not UTF-8 are converted lossily here, while path keeps the raw bytes for system
// calls and messages.
std::string join_relative(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty()) out.push_back('/');
  out += xml_text::utf8_lossy(name);
  return out;
}

PbipScanError fail(std::string message) { return PbipScanError(std::move(message)); }

// Opens a pending folder for listing: the root by its path (a link there is followed), any other
// folder by its name in its open parent without following a link.
std::expected<std::shared_ptr<const OpenFolder>, int> open_folder(const PendingFolder& folder) {
  // O_NOFOLLOW makes a folder replaced by a link after listing fail to open, and that failure ends
  // the scan.
  const int fd = folder.parent ? ::openat(folder.parent->fd(), folder.name.c_str(),
                                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                               : ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  DIR* dir = ::fdopendir(fd);
  // fdopendir did not take the descriptor, so it is closed here, after errno was saved so close
  // cannot overwrite it.
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(err);
  }
  return std::make_shared<const OpenFolder>(dir);
}

enum class EntryType : std::uint8_t { Folder, File, Skipped };

// Uses the type from the listing when the file system gives one; links, devices, pipes and sockets
// are skipped, and DT_UNKNOWN falls back to fstatat without following links, so a link is skipped
// there too.
std::expected<EntryType, int> entry_type(const OpenFolder& folder, const dirent& entry) {
  switch (entry.d_type) {
    case DT_DIR: return EntryType::Folder;
    case DT_REG: return EntryType::File;
    case DT_UNKNOWN: break;
    default: return EntryType::Skipped;
  }
  struct stat st;
  if (::fstatat(folder.fd(), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return EntryType::Folder;
  if (S_ISREG(st.st_mode)) return EntryType::File;
  return EntryType::Skipped;
}

// Matches whole names exactly and case sensitively at any depth; a name that is not UTF-8 never
// matches.
bool is_ignored(std::string_view name, const PbipScanConfig& config) {
  if (!xml_text::is_valid_utf8(name)) return false;
  return std::find(config.ignore_dirs.begin(), config.ignore_dirs.end(), name) != config.ignore_dirs.end();
}

// Only names with a UTF-8 extension of pbir or tmdl become documents; all other files are ignored.
std::optional<PbipDocKind> kind_of_file(std::string_view name) {
  const auto extension = file_extension(name);
  if (!extension || !xml_text::is_valid_utf8(*extension)) return std::nullopt;
  return doc_kind_for_extension(*extension);
}

std::string too_large_message(std::uint64_t size, std::uint64_t cap) {
  return "File too large to read (" + std::to_string(size) + " bytes > " + std::to_string(cap) + " bytes cap).";
}

// An empty text hashes as 0 rather than as XXH3 of no bytes.
void set_text(PbipDocument& doc, std::string text) {
  doc.text = std::move(text);
  doc.hash = doc.text.empty() ? 0 : content_hash(doc.text);
}

// Every failure is stored in doc.error and the document is still returned, so one bad file does
// not stop the scan.
PbipDocument scan_document(const OpenFolder& folder, std::string_view name, const std::string& path,
                           std::string relative, PbipDocKind kind, NormalizationProfile profile,
                           const PbipScanConfig& config) {
  PbipDocument doc;
  doc.path = std::move(relative);
  doc.kind = kind;
  struct stat st;
  // A copy, because the system calls need a terminated string and a string_view need not be one.
  const std::string name_z(name);
  if (::fstatat(folder.fd(), name_z.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    doc.error = "Failed to read metadata for " + quote_path(path) + ": " + system_error(errno);
    return doc;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The size from fstatat lets an oversized file be refused without being read; read_text_file
  // enforces the cap again while reading.
  if (size > config.max_file_bytes) {
    doc.error = too_large_message(size, config.max_file_bytes);
    return doc;
  }
  auto raw = read_text_file(folder.fd(), name_z.c_str(), false, config.max_file_bytes);
  if (!raw) {
    const TextReadFailure& f = raw.error();
    doc.error = f.kind == TextReadFailure::Kind::TooLarge
                    ? too_large_message(f.size, config.max_file_bytes)
                    : "Failed to read " + quote_path(path) + " as UTF-8 text: " + f.detail;
    return doc;
  }
  auto normalized = normalize::normalize_doc_text(kind, *raw, profile);
  if (normalized) {
    doc.applied = std::move(normalized->applied);
    set_text(doc, std::move(normalized->text));
  } else {
    doc.error = normalized.error().message();
    set_text(doc, normalize::normalize_lines(*raw));
  }
  return doc;
}

}  // namespace

// Reads through a growing buffer until end of file or until one byte past the cap, then checks
// size and UTF-8, in that order.
std::expected<std::string, TextReadFailure> read_text_file(int dir_fd, const char* name, bool follow_links,
                                                           std::uint64_t max_bytes) {
  auto io_failure = [](int err) {
    return std::unexpected(TextReadFailure{TextReadFailure::Kind::Io, system_error(err), 0});
  };
  // Non-blocking, so that a pipe put in the file's place cannot stall the open.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
  const FileDescriptor fd(::openat(dir_fd, name, flags));
  if (fd.get() < 0) return io_failure(errno);
  struct stat st;
  // The type is checked on the opened descriptor, so it describes what was actually opened rather
  // than what the name pointed to earlier.
  if (::fstat(fd.get(), &st) != 0) return io_failure(errno);
  if (S_ISDIR(st.st_mode)) return io_failure(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::unexpected(TextReadFailure{TextReadFailure::Kind::Io, "not a regular file", 0});

  // The size found before reading is only a hint: the read itself stops one byte past the cap,
  // so a file that grows meanwhile is caught without loading more than that.
  const std::uint64_t limit = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
  // A negative st_size is taken as 0; the limit above is left at UINT64_MAX when there is no cap,
  // so adding one cannot wrap.
  const auto hint = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  std::string text;
  // One byte more than the hint, so that the end of the file is seen without growing.
  text.resize(static_cast<std::size_t>(std::min(hint, limit - 1) + 1));
  std::size_t used = 0;
  for (;;) {
    // With max_bytes 10 and a file stated at 4 bytes that has grown to 20: the buffer starts at 5,
    // grows to 10, then to 11, and stops full at 11, which is then refused as TooLarge. An empty
    // file leaves a one-byte buffer, the first read returns 0, and the result is "".
    if (used == text.size()) {
      if (used >= limit) break;
      text.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::uint64_t{used} * 2)));
    }
    const ssize_t n = ::read(fd.get(), text.data() + used, text.size() - used);
    if (n < 0) {
      // A read cut short by a signal is retried.
      if (errno == EINTR) continue;
      return io_failure(errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  text.resize(used);
  // The reported size is the larger of the current size and the bytes read, so it exceeds the cap
  // even if the file shrank again.
  if (used > max_bytes) {
    const std::uint64_t now = ::fstat(fd.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return std::unexpected(TextReadFailure{TextReadFailure::Kind::TooLarge, {}, std::max<std::uint64_t>(now, used)});
  }
  // The size check comes first, so an oversized file is reported as TooLarge even when its bytes
  // are not UTF-8.
  if (auto bad = xml_text::utf8_error(text)) {
    return std::unexpected(
        TextReadFailure{TextReadFailure::Kind::NotUtf8, "stream did not contain valid UTF-8 (" + *bad + ")", 0});
  }
  return text;
}

// "a.b.pbir" gives "pbir", "a." gives "", ".pbir" and "x" give none; ".." needs its own test
// because its last dot is not at position 0.
std::optional<std::string_view> file_extension(std::string_view file_name) {
  if (file_name == "..") return std::nullopt;
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

std::optional<PbipDocKind> doc_kind_for_extension(std::string_view extension) {
  if (ascii::iequals(extension, "pbir")) return PbipDocKind::Pbir;
  if (ascii::iequals(extension, "tmdl")) return PbipDocKind::Tmdl;
  return std::nullopt;
}

// Valid UTF-8 is copied in runs with only the listed characters escaped; each broken stretch is
// written byte by byte as lowercase \xNN, and the loop resumes after it.
std::string quote_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < path.size()) {
    const auto fault = xml_text::find_utf8_fault(path.substr(pos));
    const std::size_t valid_end = fault ? pos + fault->index : path.size();
    for (std::size_t i = pos; i < valid_end; ++i) {
      const auto c = static_cast<unsigned char>(path[i]);
      // U+0080 to U+009F, the second block of control characters, is C2 80 to C2 9F.
      const bool c1_control = c == 0xC2 && i + 1 < valid_end && static_cast<unsigned char>(path[i + 1]) <= 0x9F;
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7F || c1_control) {
        // For a C1 control only the second byte of its pair is passed on, and ++i skips that byte
        // in the loop.
        text_encoding::append_hex_escape(out, c1_control ? static_cast<unsigned char>(path[++i]) : c);
      } else {
        out += static_cast<char>(c);
      }
    }
    if (!fault) break;
    // A fault with length 0 is taken to run to the end of the text, so every remaining byte is
    // escaped.
    const std::size_t bad = fault->length == 0 ? path.size() - valid_end : fault->length;
    for (std::size_t i = valid_end; i < valid_end + bad; ++i) {
      const auto c = static_cast<unsigned char>(path[i]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
    pos = valid_end + bad;
  }
  out += '"';
  return out;
}

// The profile applies to every document; the config is taken by value.
std::expected<PbipSnapshot, PbipScanError> snapshot_project_from_fs(const std::filesystem::path& root,
                                                                    NormalizationProfile profile,
                                                                    PbipScanConfig config) {
  const std::string& root_text = root.native();
  struct stat st;
  // stat follows a link here, so the root itself may be a link to a folder.
  if (::stat(root_text.c_str(), &st) != 0)
    return std::unexpected(fail("PBIP root not found: " + quote_path(root_text)));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(fail("PBIP root must be a directory: " + quote_path(root_text)));

  PbipSnapshot snapshot;
  snapshot.profile = profile;
  snapshot.profile_description = profile_description(profile);
  std::vector<PendingFolder> stack;
  // The root has no parent and an empty relative path, so its direct entries get relative paths
  // with no leading slash.
  stack.push_back(PendingFolder{nullptr, {}, root_text, {}});
  while (!stack.empty()) {
    const PendingFolder folder = std::move(stack.back());
    stack.pop_back();
    auto opened = open_folder(folder);
    if (!opened) {
      return std::unexpected(
          fail("Failed to read directory " + quote_path(folder.path) + ": " + system_error(opened.error())));
    }
    const std::shared_ptr<const OpenFolder>& listing = *opened;
    for (;;) {
      // readdir returns null both at the end and on error; clearing errno first is how the two are
      // told apart.
      errno = 0;
      const dirent* entry = ::readdir(listing->dir());
      if (entry == nullptr) {
        if (errno != 0) {
          return std::unexpected(
              fail("Failed to read directory entry in " + quote_path(folder.path) + ": " + system_error(errno)));
        }
        break;
      }
      const std::string_view name = entry->d_name;
      // Skipping these keeps the walk inside the folder being listed.
      if (name == "." || name == "..") continue;
      std::string path = join_path(folder.path, name);
      const auto type = entry_type(*listing, *entry);
      if (!type) return std::unexpected(fail("Failed to stat " + quote_path(path) + ": " + system_error(type.error())));
      if (*type == EntryType::Folder) {
        if (!is_ignored(name, config)) {
          stack.push_back(
              PendingFolder{listing, std::string(name), std::move(path), join_relative(folder.relative, name)});
        }
      } else if (*type == EntryType::File) {
        if (const auto kind = kind_of_file(name)) {
          snapshot.documents.push_back(
              scan_document(*listing, name, path, join_relative(folder.relative, name), *kind, profile, config));
        }
      }
    }
  }
  // Stable, so two documents whose lossy relative paths coincide keep their discovery order.
  std::stable_sort(snapshot.documents.begin(), snapshot.documents.end(),
                   [](const PbipDocument& a, const PbipDocument& b) { return a.path < b.path; });
  return snapshot;
}

}  // namespace pbip::scan
}  // namespace quorvane
