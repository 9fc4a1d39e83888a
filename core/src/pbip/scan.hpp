// The scan of a Power BI project folder into a snapshot: every .pbir and .tmdl document below the
// root (outside the ignored folder names), read as text, normalised under one profile and given
// a 64-bit content hash, sorted by relative path. A problem with one document stays with that
// document as its error text; only an unusable root or a failed folder listing fails the scan.
// The walk never leaves the root: symbolic links below it are skipped, every folder and file is
// opened relative to its parent without following links, and a read stops at the size cap.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/pbip/normalize.hpp"
#include "core/src/support/error_chain.hpp"

namespace quorvane {

struct PbipScanConfig {
  std::vector<std::string> ignore_dirs = {".git", ".pbi", "target", "node_modules", ".venv", ".idea", ".vscode"};
  // A document of exactly this many bytes is still read.
  std::uint64_t max_file_bytes = 10485760;
};

struct PbipDocument {
  std::string path;  // relative to the root, components joined by "/"
  PbipDocKind kind = PbipDocKind::Other;
  std::string text;                    // normalised; line-normalised raw text after a failed normalisation
  std::optional<std::string> error;    // why the document could not be read or normalised
  std::optional<std::string> applied;  // present exactly when normalisation succeeded
  std::uint64_t hash = 0;              // content_hash(text), 0 when text is empty
  friend bool operator==(const PbipDocument&, const PbipDocument&) = default;
};

struct PbipSnapshot {
  std::vector<PbipDocument> documents;  // by path, in ascending byte order
  std::string profile_description;
  NormalizationProfile profile = NormalizationProfile::Balanced;
};

class PbipScanError final : public DescribedError {
 public:
  explicit PbipScanError(std::string message) : DescribedError(std::move(message)) {}
};

namespace pbip {

// XXH3, 64-bit digest, seed 0, over the text's bytes.
std::uint64_t content_hash(std::string_view text);

}  // namespace pbip

namespace pbip::scan {

std::expected<PbipSnapshot, PbipScanError> snapshot_project_from_fs(const std::filesystem::path& root,
                                                                    NormalizationProfile profile,
                                                                    PbipScanConfig config = {});

// Why a file could not be read as text.
struct TextReadFailure {
  enum class Kind : std::uint8_t { Io, TooLarge, NotUtf8 };
  Kind kind = Kind::Io;
  std::string detail;      // the system's error text, or where the UTF-8 is broken
  std::uint64_t size = 0;  // for TooLarge: the size found, greater than the cap
};

// The whole text of the regular file `name`, opened relative to the folder `dir_fd` (AT_FDCWD for
// a path), following a final symbolic link only when asked. Devices, pipes and sockets are
// refused, and at most max_bytes are read: a file that holds more, also one that grows while it
// is read, fails as TooLarge. The bytes must be UTF-8; a byte-order mark stays part of the text.
std::expected<std::string, TextReadFailure> read_text_file(int dir_fd, const char* name, bool follow_links,
                                                           std::uint64_t max_bytes);

// The extension of a file name: the text after its last ".", none for a name without ".", one
// whose only "." comes first, or "..".
std::optional<std::string_view> file_extension(std::string_view file_name);
// Pbir for "pbir", Tmdl for "tmdl" in any ASCII case; none for anything else.
std::optional<PbipDocKind> doc_kind_for_extension(std::string_view extension);

// The path in double quotes, with backslash escapes for quotes, backslashes, control characters
// and bytes that are not UTF-8 (as \xNN), so that any file name prints safely on one line.
std::string quote_path(std::string_view path);

}  // namespace pbip::scan
}  // namespace quorvane
