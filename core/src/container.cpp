/*
 * Reads a ZIP archive through libzip, either from bytes in memory or from a file read in place.
 * Opening first scans the end record itself and refuses an archive that claims too many entries,
 * then opens through libzip, checks the real count and builds a name index. Lookups fall back to
 * ASCII case-folded names. Reading takes an entry's raw compressed bytes and inflates them with
 * libdeflate into a buffer of exactly the declared size, enforcing per-part and running-total size
 * limits and the CRC. libzip errors become ContainerError variants, and the first four bytes tell
 * a damaged archive from another format.
 */
#include "core/src/container.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <libdeflate.h>
#include <zip.h>

#include "core/src/support/ascii.hpp"
#include "core/src/support/memory.hpp"

namespace quorvane {

namespace {

// The end record without its comment is 22 bytes, and the comment's 16-bit length caps the comment
// at 65535 bytes, which bounds where the record can start.
constexpr std::size_t kEocdSize = 22;
constexpr std::size_t kMaxCommentSize = 65535;

// Reads width bytes at offset at as a little-endian unsigned value, starting from the highest
// byte. For example, bytes 01 02 with width 2 give 0x0201. The caller keeps at + width within b.
std::uint64_t le(std::span<const std::byte> b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i)
    v = (v << 8) | std::to_integer<std::uint64_t>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// The entry count that the end-of-central-directory records claim, when they can be found. It
// lets an archive claiming a huge number of entries be refused before the reader builds an index
// of them all.
std::optional<std::uint64_t> claimed_entry_count(std::span<const std::byte> b) {
  // An end record is searched from the last offset where a whole one fits back to the lowest
  // offset a maximal comment allows. For a 100-byte input, at runs from 78 down to 0.
  if (b.size() < kEocdSize) return std::nullopt;
  std::size_t lowest = b.size() > kEocdSize + kMaxCommentSize ? b.size() - kEocdSize - kMaxCommentSize : 0;
  for (std::size_t at = b.size() - kEocdSize + 1; at-- > lowest;) {
    if (le(b, at, 4) != 0x06054B50u) continue;
    // The two-byte entry total at offset 10 of the end record; 0xFFFF there defers to the ZIP64
    // record.
    std::uint64_t entries = le(b, at + 10, 2);
    if (entries != 0xFFFF) return entries;
    // ZIP64: the locator sits right before the classic record and points at the ZIP64 record.
    if (at < 20 || le(b, at - 20, 4) != 0x07064B50u) return entries;
    // The locator holds the ZIP64 record's offset at +8, which is taken as an offset into b. It
    // must leave room for the record's 56 bytes and start with the ZIP64 signature, or the classic
    // count stands.
    std::uint64_t rec = le(b, at - 20 + 8, 8);
    if (rec > b.size() || b.size() - rec < 56 || le(b, static_cast<std::size_t>(rec), 4) != 0x06064B50u) return entries;
    return le(b, static_cast<std::size_t>(rec) + 32, 8);
  }
  // No end record was found, so there is no claim and libzip decides alone.
  return std::nullopt;
}

// Format-level failures (not an archive, inconsistent, multi-disk, truncated, unsupported
// compression, encryption or operation) become NotZipContainer. Read, seek, open and tell failures
// become Io, and anything else becomes Zip with libzip's text.
ContainerError map_open_error(zip_error_t* err) {
  int code = zip_error_code_zip(err);
  switch (code) {
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_MULTIDISK:
    case ZIP_ER_EOF:
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_OPNOTSUPP: return ContainerError::NotZipContainer{};
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_OPEN:
    case ZIP_ER_TELL: return ContainerError::Io{IoFailure(zip_error_strerror(err))};
    default: return ContainerError::Zip{zip_error_strerror(err)};
  }
}

// The first bytes of an input, which tell a damaged archive from another format.
constexpr std::size_t kHeadSize = 4;
struct Head {
  std::array<std::byte, kHeadSize> bytes{};
  std::size_t size = 0;
};

// Copies up to four bytes; a shorter input leaves size below kHeadSize, and told_if_damaged then
// leaves its error alone.
Head head_of(std::span<const std::byte> input) {
  Head head;
  head.size = std::min(input.size(), kHeadSize);
  std::copy_n(input.begin(), head.size, head.bytes.begin());
  return head;
}

// An input that did not open as an archive but begins with a local file header or an empty
// archive's end record is a damaged archive (cut short, say), and its error says so.
ContainerError told_if_damaged(ContainerError error, const Head& head) {
  // Only a NotZipContainer error on an input with four head bytes is reconsidered; every other
  // error passes through unchanged.
  if (!error.is<ContainerError::NotZipContainer>() || head.size < kHeadSize) return error;
  const std::uint64_t signature = le(head.bytes, 0, 4);
  // A leading local-header or end-record signature marks the input as a damaged archive. An empty
  // archive is only an end record, so it begins with the latter.
  if (signature != 0x04034B50u && signature != 0x06054B50u) return error;
  return ContainerError::NotZipContainer{true};
}

// Gives fixed text when libzip returns no message.
std::string zip_error_text(zip_error_t* err) {
  const char* s = zip_error_strerror(err);
  return s != nullptr ? s : "unknown error";
}

}  // namespace

// Owns the libzip handle and the decompressor and frees both in its destructor. That destructor
// runs before the members are destroyed, so the zip handle is discarded while bytes, which an
// in-memory source reads in place, still exists.
struct ZipContainer::Archive {
  std::vector<std::byte> bytes;  // an in-memory source; the archive reads it in place
  std::uint64_t size = 0;        // of the whole source
  zip_t* zip = nullptr;
  libdeflate_decompressor* inflater = nullptr;
  std::vector<std::byte> compressed;  // reused between reads

  ~Archive() {
    if (zip != nullptr) zip_discard(zip);
    if (inflater != nullptr) libdeflate_free_decompressor(inflater);
  }
};

// Defaulted here, where Archive is a complete type, since the container holds it through a
// unique_ptr.
ZipContainer::ZipContainer(ZipContainer&&) noexcept = default;
ZipContainer& ZipContainer::operator=(ZipContainer&&) noexcept = default;
ZipContainer::~ZipContainer() = default;

// Creates the libzip source (mapping a creation failure onto the container's errors) and opens it.
template <class CreateSource>
std::expected<ZipContainer, ContainerError> ZipContainer::open_created_source(std::unique_ptr<Archive> archive,
                                                                              ContainerLimits limits,
                                                                              CreateSource create) {
  // The error record is finalised on both paths. A source that was created goes to open_source,
  // which frees it if opening fails.
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = create(&err);
  if (src == nullptr) {
    ContainerError e = map_open_error(&err);
    zip_error_fini(&err);
    return std::unexpected(std::move(e));
  }
  zip_error_fini(&err);
  return open_source(std::move(archive), src, limits);
}

std::expected<ZipContainer, ContainerError> ZipContainer::open_source(std::unique_ptr<Archive> archive,
                                                                      zip_source_t* src, ContainerLimits limits) {
  zip_error_t err;
  zip_error_init(&err);
  archive->zip = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (archive->zip == nullptr) {
    // The source is freed here because opening did not succeed; the archive's handle stays null,
    // so the destructor has nothing to discard.
    zip_source_free(src);
    ContainerError e = map_open_error(&err);
    zip_error_fini(&err);
    return std::unexpected(std::move(e));
  }
  zip_error_fini(&err);

  // A negative count from libzip is taken as zero entries.
  zip_int64_t n = zip_get_num_entries(archive->zip, 0);
  std::uint64_t entries = n < 0 ? 0 : static_cast<std::uint64_t>(n);
  // The real count is checked again, since the end record may be unreadable here or may claim
  // fewer entries than libzip finds.
  if (entries > limits.max_entries) return std::unexpected(ContainerError::TooManyEntries{entries, limits.max_entries});

  archive->inflater = libdeflate_alloc_decompressor();
  if (archive->inflater == nullptr) return std::unexpected(ContainerError::Zip{"cannot allocate a decompressor"});

  ZipContainer c;
  c.limits_ = limits;
  c.names_.reserve(entries);
  c.index_.reserve(entries);
  for (std::uint64_t i = 0; i < entries; ++i) {
    const char* name = zip_get_name(archive->zip, i, ZIP_FL_ENC_RAW);
    c.names_.emplace_back(name != nullptr ? name : "");
    c.index_.emplace(c.names_.back(), i);  // the first of two equal names wins
  }
  // The archive joins the container only after every check passes. An earlier return drops the
  // unique_ptr, which discards the zip handle and any decompressor.
  c.archive_ = std::move(archive);
  return c;
}

std::expected<ZipContainer, ContainerError> ZipContainer::open_with_limits(std::vector<std::byte> bytes,
                                                                           ContainerLimits limits) {
  // The head is taken before bytes is moved into the archive.
  const Head head = head_of(bytes);
  // Shorter than an end-of-central-directory record: not an archive (the reader would take an
  // empty source for an empty archive).
  if (bytes.size() < kEocdSize) return std::unexpected(told_if_damaged(ContainerError::NotZipContainer{}, head));
  // Refuses an archive claiming too many entries before libzip reads and indexes its central
  // directory.
  if (auto claimed = claimed_entry_count(bytes); claimed && *claimed > limits.max_entries)
    return std::unexpected(ContainerError::TooManyEntries{*claimed, limits.max_entries});

  auto archive = std::make_unique<Archive>();
  archive->bytes = std::move(bytes);
  archive->size = archive->bytes.size();
  // The pointer stays valid after archive is moved, since moving the unique_ptr leaves the owned
  // vector in place.
  const std::byte* data = archive->bytes.data();
  const std::size_t size = archive->bytes.size();
  auto opened = open_created_source(std::move(archive), limits,
                                    [&](zip_error_t* err) { return zip_source_buffer_create(data, size, 0, err); });
  // A libzip refusal is passed through told_if_damaged so that a cut-short archive is reported as
  // damaged.
  if (!opened) return std::unexpected(told_if_damaged(std::move(opened.error()), head));
  return opened;
}

std::expected<ZipContainer, ContainerError> ZipContainer::open_file_with_limits(const std::filesystem::path& path,
                                                                                ContainerLimits limits) {
  // The file is read in place, so its size never decides how much memory opening takes.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(ContainerError::Io{IoFailure(std::strerror(errno))});
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(ContainerError::Io{IoFailure(ec.message())});
  std::array<std::byte, kHeadSize> first{};
  // gcount may be below four for a tiny file; clear then resets the end-of-file state so that the
  // later seek and read work.
  in.read(reinterpret_cast<char*>(first.data()), static_cast<std::streamsize>(first.size()));
  const Head head =
      head_of(std::span(first.data(), static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0))));
  in.clear();
  if (size < kEocdSize) return std::unexpected(told_if_damaged(ContainerError::NotZipContainer{}, head));
  // Only the last 65557 bytes at most are read, the span where an end record can start, so the
  // claimed count is checked without loading the file.
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, kEocdSize + kMaxCommentSize);
  std::vector<std::byte> tail(static_cast<std::size_t>(tail_size));
  in.seekg(static_cast<std::streamoff>(size - tail_size));
  in.read(reinterpret_cast<char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  // A tail that comes back short is an I/O failure rather than a format one.
  if (static_cast<std::uint64_t>(in.gcount()) != tail_size)
    return std::unexpected(ContainerError::Io{IoFailure("short read")});
  if (auto claimed = claimed_entry_count(tail); claimed && *claimed > limits.max_entries)
    return std::unexpected(ContainerError::TooManyEntries{*claimed, limits.max_entries});

  auto archive = std::make_unique<Archive>();
  archive->size = size;
  auto opened = open_created_source(std::move(archive), limits,
                                    [&](zip_error_t* err) { return zip_source_file_create(path.c_str(), 0, 0, err); });
  if (!opened) return std::unexpected(told_if_damaged(std::move(opened.error()), head));
  return opened;
}

// Tries an exact match first. On a miss it builds, once, a map from lowercased name to entry,
// where a lowered name shared by two entries maps to nullptr. With both "A.xml" and "a.xml"
// present, "a.XML" finds nothing, while "a.xml" still matches exactly.
const std::pair<const std::string, std::uint64_t>* ZipContainer::find(std::string_view name) const {
  if (auto it = index_.find(name); it != index_.end()) return &*it;
  if (!folded_) {
    folded_.emplace();
    folded_->reserve(index_.size());
    for (const auto& entry : index_) {
      auto [slot, fresh] = folded_->try_emplace(ascii::lowered(entry.first), &entry);
      if (!fresh) slot->second = nullptr;
    }
  }
  auto it = folded_->find(ascii::lowered(name));
  return it == folded_->end() ? nullptr : it->second;
}

// Returns the entry's stored name and its uncompressed and compressed sizes; a failed stat counts
// as no entry.
std::optional<ZipEntryInfo> ZipContainer::entry(std::string_view name) const {
  const auto* it = find(name);
  if (it == nullptr) return std::nullopt;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_->zip, it->second, 0, &st) != 0) return std::nullopt;
  return ZipEntryInfo{it->first, st.size, st.comp_size};
}

std::expected<std::vector<std::byte>, ContainerError> ZipContainer::read_file_checked(std::string_view name) {
  const auto* it = find(name);
  if (it == nullptr) return std::unexpected(ContainerError::FileNotFound{std::string(name)});
  const std::uint64_t idx = it->second;
  auto read_error = [&](std::string reason) {
    return std::unexpected(ContainerError::ZipRead{std::string(name), std::move(reason)});
  };

  zip_stat_t st;
  zip_stat_init(&st);
  // A stat failure that reports no entry or a deleted one is FileNotFound, and any other failure
  // is a read error for this name.
  if (zip_stat_index(archive_->zip, idx, 0, &st) != 0) {
    zip_error_t* err = zip_get_error(archive_->zip);
    int code = zip_error_code_zip(err);
    if (code == ZIP_ER_NOENT || code == ZIP_ER_DELETED)
      return std::unexpected(ContainerError::FileNotFound{std::string(name)});
    return read_error(zip_error_text(err));
  }
  // Encryption is refused only when libzip reports the method field as valid; only stored and
  // deflated entries are read.
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    return read_error("encrypted entries are not supported");
  if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
    return read_error("unsupported compression method " + std::to_string(st.comp_method));

  // Opening checks the local header; the raw (still compressed) data is what gets read.
  zip_file_t* file = zip_fopen_index(archive_->zip, idx, ZIP_FL_COMPRESSED);
  if (file == nullptr) {
    zip_error_t* err = zip_get_error(archive_->zip);
    int code = zip_error_code_zip(err);
    if (code == ZIP_ER_NOENT || code == ZIP_ER_DELETED)
      return std::unexpected(ContainerError::FileNotFound{std::string(name)});
    return read_error(zip_error_text(err));
  }
  struct Closer {
    zip_file_t* f;
    ~Closer() { zip_fclose(f); }
  } closer{file};

  const std::uint64_t size = st.size;
  // Both size limits are checked before anything is allocated. The running total saturates rather
  // than wraps, and it is stored only after a successful read, so a failed read adds nothing.
  if (size > limits_.max_part_uncompressed_bytes)
    return std::unexpected(ContainerError::PartTooLarge{std::string(name), size, limits_.max_part_uncompressed_bytes});
  std::uint64_t total = total_read_ > UINT64_MAX - size ? UINT64_MAX : total_read_ + size;
  if (total > limits_.max_total_uncompressed_bytes)
    return std::unexpected(ContainerError::TotalTooLarge{limits_.max_total_uncompressed_bytes});

  // The compressed data lies inside the archive's bytes, so a larger claim is a lie.
  if (st.comp_size > archive_->size) return read_error("compressed data runs past the end of the archive");
  // The buffer is shared across reads and keeps the capacity of the largest entry read so far.
  std::vector<std::byte>& raw = archive_->compressed;
  raw.resize(static_cast<std::size_t>(st.comp_size));
  std::uint64_t got = 0;
  // Reads until every compressed byte has arrived; a negative count is a libzip error and zero is
  // a premature end.
  while (got < st.comp_size) {
    zip_int64_t n = zip_fread(file, raw.data() + got, st.comp_size - got);
    if (n < 0) return read_error(zip_error_text(zip_file_get_error(file)));
    if (n == 0) return read_error("unexpected end of entry data");
    got += static_cast<std::uint64_t>(n);
  }

  std::vector<std::byte> out;
  memory::resize_fresh(out, static_cast<std::size_t>(size));
  if (st.comp_method == ZIP_CM_STORE) {
    // Stored data is copied as is, so its compressed and declared sizes must agree.
    if (st.comp_size != size) return read_error("stored size differs from the declared size");
    if (size > 0) std::memcpy(out.data(), raw.data(), static_cast<std::size_t>(size));
  } else {
    // Exactly `size` bytes or an error: a stream producing more stops at the buffer's end.
    libdeflate_result r =
        libdeflate_deflate_decompress(archive_->inflater, raw.data(), raw.size(), out.data(), out.size(), nullptr);
    switch (r) {
      case LIBDEFLATE_SUCCESS: break;
      case LIBDEFLATE_INSUFFICIENT_SPACE: return read_error("data inflates to more bytes than declared");
      case LIBDEFLATE_SHORT_OUTPUT: return read_error("data inflates to fewer bytes than declared");
      default: return read_error("invalid deflate data");
    }
  }
  // The CRC is checked only when the central directory supplies one; an empty entry's CRC is
  // computed over zero bytes.
  if ((st.valid & ZIP_STAT_CRC) && libdeflate_crc32(0, out.data(), out.size()) != static_cast<std::uint32_t>(st.crc))
    return read_error("CRC-32 mismatch");
  total_read_ = total;
  return out;
}

// Checks that a named entry exists, is not encrypted and has a local header that opens, reading
// none of its data. Read and seek failures become Io and other failures become Zip, so a stat
// failure here is a Zip error rather than FileNotFound.
std::expected<void, ContainerError> ZipContainer::locate_entry_data(std::string_view name) {
  const auto* it = find(name);
  if (it == nullptr) return std::unexpected(ContainerError::FileNotFound{std::string(name)});
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_->zip, it->second, 0, &st) != 0)
    return std::unexpected(ContainerError::Zip{zip_error_text(zip_get_error(archive_->zip))});
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    return std::unexpected(ContainerError::Zip{"encrypted entries are not supported"});
  // Opening the raw entry reads and checks its local header.
  zip_file_t* file = zip_fopen_index(archive_->zip, it->second, ZIP_FL_COMPRESSED);
  if (file == nullptr) {
    zip_error_t* err = zip_get_error(archive_->zip);
    const int code = zip_error_code_zip(err);
    if (code == ZIP_ER_READ || code == ZIP_ER_SEEK)
      return std::unexpected(ContainerError::Io{IoFailure(zip_error_text(err))});
    return std::unexpected(ContainerError::Zip{zip_error_text(err)});
  }
  // The raw handle is closed at once; opening it was only needed to check the local header.
  zip_fclose(file);
  return {};
}

}  // namespace quorvane
