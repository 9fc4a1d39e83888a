/*
 * Reads the modules of a VBA project out of compound-file bytes. CompoundFile checks the header,
 * loads the FAT (through the DIFAT where needed), the directory, the mini FAT and the mini stream,
 * and then serves streams by directory index. Project::open copies the bytes, finds the VBA
 * storage and its dir stream, decompresses that stream with decompress and walks its records with
 * DirReader to build the module list, decoding names through the project code page. module_source
 * later finds a module's stream by lower-cased name, skips its text offset, decompresses the rest,
 * and charges every byte to the budget kept in the shared Streams.
 */
#include "core/src/vba_project.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <unordered_map>

#include "core/src/support/ascii.hpp"
#include "core/src/support/text_encoding.hpp"

namespace quorvane::vba_project {

namespace {

using Bytes = std::span<const std::byte>;

// Sector ids up to this value are real sectors; larger ids are markers, and chain walks stop on
// them.
constexpr std::uint32_t kMaxRegSect = 0xFFFFFFFAu;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr std::uint32_t kNoStream = 0xFFFFFFFFu;
// Each directory entry takes 128 bytes; a trailing partial entry is ignored by load_directory.
constexpr std::size_t kDirEntrySize = 128;

// Little-endian reads with no bounds check: callers must have at least 4 (u32), 2 (u16) or 8 (u64)
// bytes from `at`.
std::uint32_t u32(Bytes b, std::size_t at) {
  return std::to_integer<std::uint32_t>(b[at]) | std::to_integer<std::uint32_t>(b[at + 1]) << 8 |
         std::to_integer<std::uint32_t>(b[at + 2]) << 16 | std::to_integer<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t u16(Bytes b, std::size_t at) {
  return static_cast<std::uint16_t>(std::to_integer<unsigned>(b[at]) | std::to_integer<unsigned>(b[at + 1]) << 8);
}
std::uint64_t u64(Bytes b, std::size_t at) {
  return static_cast<std::uint64_t>(u32(b, at)) | static_cast<std::uint64_t>(u32(b, at + 4)) << 32;
}

using text_encoding::append_utf8;

// UTF-16LE to UTF-8, unpaired surrogates as U+FFFD; an odd last byte is dropped.
std::string utf16le_to_utf8(Bytes b) {
  std::string out;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    std::uint32_t u = u16(b, i);
    // A high surrogate pairs only when two more bytes follow. For example, D83D DE00 gives 0x10000
    // + (0x3D << 10) + 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
      std::uint32_t lo = u16(b, i + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A surrogate not consumed as part of a pair is written as U+FFFD.
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  return out;
}

// Compound-file names compare case-insensitively; ASCII folding covers the names a project uses.
using ascii::iequals;
using ascii::lowered;

struct DirEntry {
  std::string name;
  std::uint8_t type = 0;  // 1 storage, 2 stream, 5 root
  // Ids that do not index an entry, kNoStream among them, are skipped by find_child and children.
  std::uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
  std::uint32_t start = 0;
  std::uint64_t size = 0;
};

// The compound file: header, FAT, mini FAT, mini stream and directory, all checked on opening.
class CompoundFile {
 public:
  // The steps run in order: the FAT must exist before any chain is read, and the mini stream's
  // start and size come from the root entry, so the directory is read first.
  static std::expected<CompoundFile, std::string> open(Bytes b) {
    CompoundFile f;
    f.bytes_ = b;
    // 512 bytes also covers every header field read below, the last being the 109 FAT ids that end
    // at offset 512.
    if (b.size() < 512) return std::unexpected("file too short for a compound file header");
    static constexpr unsigned char kSig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    for (int i = 0; i < 8; ++i)
      if (std::to_integer<unsigned char>(b[i]) != kSig[i]) return std::unexpected("not a compound file");
    std::uint16_t shift = u16(b, 30);
    // A shift of 9 gives 512-byte sectors and a shift of 12 gives 4096-byte sectors; no other size
    // is accepted.
    if (shift != 9 && shift != 12) return std::unexpected("unsupported sector size");
    f.sector_size_ = std::size_t{1} << shift;
    std::uint16_t mini_shift = u16(b, 32);
    // Mini sectors are fixed at 64 bytes, matching kMini in read_mini_chain.
    if (mini_shift != 6) return std::unexpected("unsupported mini sector size");
    // Streams whose declared size is below this cutoff are read from the mini stream.
    f.cutoff_ = u32(b, 56);
    // Whole sectors that exist in the file (the header occupies the first sector's room).
    f.sector_count_ = b.size() / f.sector_size_ > 0 ? b.size() / f.sector_size_ - 1 : 0;

    if (auto r = f.load_fat(); !r) return std::unexpected(r.error());
    // UINT64_MAX means the size is unknown, so the directory runs to its end-of-chain marker.
    auto dir = f.read_chain(u32(b, 48), UINT64_MAX);
    if (!dir) return std::unexpected("directory: " + dir.error());
    if (auto r = f.load_directory(*dir); !r) return std::unexpected(r.error());
    if (f.entries_.empty() || f.entries_[0].type != 5) return std::unexpected("no root entry");
    auto minifat = f.read_chain(u32(b, 60), UINT64_MAX);
    if (!minifat) return std::unexpected("mini FAT: " + minifat.error());
    // Any trailing bytes short of a whole 4-byte entry are dropped.
    for (std::size_t i = 0; i + 4 <= minifat->size(); i += 4)
      f.minifat_.push_back(u32(Bytes(reinterpret_cast<const std::byte*>(minifat->data()), minifat->size()), i));
    auto mini = f.read_chain(f.entries_[0].start, f.entries_[0].size);
    if (!mini) return std::unexpected("mini stream: " + mini.error());
    f.ministream_ = std::move(*mini);
    return f;
  }

  // Index of the child of `storage` called `name`, walking the sibling tree without revisiting.
  std::optional<std::uint32_t> find_child(std::uint32_t storage, std::string_view name) const {
    // Only the sibling tree under `storage` is searched, not deeper storages. The first match in
    // depth-first order wins, and `seen` stops cyclic trees.
    if (storage >= entries_.size()) return std::nullopt;
    std::vector<bool> seen(entries_.size(), false);
    std::vector<std::uint32_t> stack{entries_[storage].child};
    while (!stack.empty()) {
      std::uint32_t i = stack.back();
      stack.pop_back();
      if (i >= entries_.size() || seen[i]) continue;
      seen[i] = true;
      if (iequals(entries_[i].name, name)) return i;
      stack.push_back(entries_[i].left);
      stack.push_back(entries_[i].right);
    }
    return std::nullopt;
  }

  // All children of `storage`, each once.
  std::vector<std::uint32_t> children(std::uint32_t storage) const {
    // Order follows the depth-first walk, not name order.
    std::vector<std::uint32_t> out;
    if (storage >= entries_.size()) return out;
    std::vector<bool> seen(entries_.size(), false);
    std::vector<std::uint32_t> stack{entries_[storage].child};
    while (!stack.empty()) {
      std::uint32_t i = stack.back();
      stack.pop_back();
      if (i >= entries_.size() || seen[i]) continue;
      seen[i] = true;
      out.push_back(i);
      stack.push_back(entries_[i].left);
      stack.push_back(entries_[i].right);
    }
    return out;
  }

  // Unchecked index: callers pass ids from find_child or children, which are always in range.
  const DirEntry& entry(std::uint32_t i) const { return entries_[i]; }

  std::expected<std::string, std::string> read_stream(std::uint32_t i) const {
    const DirEntry& e = entries_[i];
    if (e.type != 2) return std::unexpected("'" + e.name + "' is not a stream");
    // A stream that reads 100 bytes against a cutoff of 4096 comes from the mini stream; one of
    // 4096 bytes or more follows the FAT.
    if (e.size < cutoff_) return read_mini_chain(e.start, e.size);
    return read_chain(e.start, e.size);
  }

 private:
  std::expected<void, std::string> load_fat() {
    Bytes b = bytes_;
    std::uint32_t fat_sectors = u32(b, 44);
    std::vector<std::uint32_t> fat_ids;
    // The header holds up to 109 FAT sector ids starting at offset 76.
    for (std::size_t i = 0; i < 109 && fat_ids.size() < fat_sectors; ++i) fat_ids.push_back(u32(b, 76 + 4 * i));
    // Further FAT sector ids live in the DIFAT chain; each hop must land on a new sector.
    std::uint32_t difat = u32(b, 68);
    std::vector<bool> seen(sector_count_, false);
    // The last slot of each DIFAT sector links to the next one, so a 512-byte sector gives 127 ids
    // and a link.
    const std::size_t per = sector_size_ / 4 - 1;
    // Any marker id above kMaxRegSect, such as end of chain, ends the DIFAT walk.
    while (fat_ids.size() < fat_sectors && difat <= kMaxRegSect) {
      if (difat >= sector_count_ || seen[difat]) return std::unexpected("broken DIFAT chain");
      seen[difat] = true;
      auto sec = sector(difat);
      if (!sec) return std::unexpected(sec.error());
      for (std::size_t i = 0; i < per && fat_ids.size() < fat_sectors; ++i) fat_ids.push_back(u32(*sec, 4 * i));
      difat = u32(*sec, 4 * per);
    }
    if (fat_ids.size() < fat_sectors) return std::unexpected("FAT sectors missing");
    // Entries past the sectors that exist can never be followed, so they are not kept.
    fat_.reserve(std::min<std::size_t>(sector_count_, fat_ids.size() * (sector_size_ / 4)));
    for (std::uint32_t id : fat_ids) {
      // fat_ never holds more than sector_count_ entries. With 3 sectors present and a 128-entry
      // FAT sector, only 3 entries are kept, so read_chain's `id >= fat_.size()` check rejects ids
      // of absent sectors.
      if (fat_.size() >= sector_count_) break;
      auto sec = sector(id);
      if (!sec) return std::unexpected("FAT: " + sec.error());
      for (std::size_t i = 0; i < sector_size_ / 4 && fat_.size() < sector_count_; ++i)
        fat_.push_back(u32(*sec, 4 * i));
    }
    return {};
  }

  std::expected<void, std::string> load_directory(const std::string& dir) {
    Bytes d(reinterpret_cast<const std::byte*>(dir.data()), dir.size());
    for (std::size_t at = 0; at + kDirEntrySize <= d.size(); at += kDirEntrySize) {
      DirEntry e;
      // The stored length counts bytes including the 2-byte terminator. It is capped at the
      // 64-byte name field, and the terminator is cut off before decoding.
      std::uint16_t name_len = u16(d, at + 64);
      if (name_len > 64) name_len = 64;
      e.name = utf16le_to_utf8(d.subspan(at, name_len >= 2 ? name_len - 2u : 0u));
      // The entry's type byte sits at offset 66, and its start sector at 116.
      e.type = std::to_integer<std::uint8_t>(d[at + 66]);
      e.left = u32(d, at + 68);
      e.right = u32(d, at + 72);
      e.child = u32(d, at + 76);
      e.start = u32(d, at + 116);
      // Version 3 files keep only the low 32 bits meaningful.
      e.size = sector_size_ == 512 ? u32(d, at + 120) : u64(d, at + 120);
      entries_.push_back(std::move(e));
    }
    return {};
  }

  std::expected<Bytes, std::string> sector(std::uint32_t id) const {
    // Sector n starts at (n + 1) * sector size, because the header fills the first slot. With
    // 512-byte sectors, sector 2 starts at 1536.
    std::uint64_t off = (static_cast<std::uint64_t>(id) + 1) * sector_size_;
    if (id >= sector_count_ || off >= bytes_.size()) return std::unexpected("sector past the end of the file");
    // The sector must also fit whole inside the file, not only begin inside it.
    if (bytes_.size() - off < sector_size_) return std::unexpected("sector past the end of the file");
    return bytes_.subspan(static_cast<std::size_t>(off), sector_size_);
  }

  // Follows a FAT chain until its end or `size` bytes; a chain can visit each sector once.
  std::expected<std::string, std::string> read_chain(std::uint32_t start, std::uint64_t size) const {
    std::string out;
    if (size != UINT64_MAX) {
      // Rejecting sizes larger than the whole file also bounds the reserve below.
      if (size > bytes_.size()) return std::unexpected("stream larger than the file");
      out.reserve(static_cast<std::size_t>(size));
    }
    std::uint32_t id = start;
    std::size_t steps = 0;
    while (id != kEndOfChain && out.size() < size) {
      // A marker other than end of chain also stops the walk; with a known size, the length check
      // after the loop then reports the shortfall.
      if (id > kMaxRegSect) break;
      // More hops than there are sectors means the chain loops, so the step count bounds every
      // walk.
      if (++steps > sector_count_ || id >= fat_.size()) return std::unexpected("cyclic or broken sector chain");
      auto sec = sector(id);
      if (!sec) return std::unexpected(sec.error());
      std::size_t take = sec->size();
      // Only the final sector is trimmed, to the bytes still owed.
      if (size != UINT64_MAX) take = std::min<std::uint64_t>(take, size - out.size());
      out.append(reinterpret_cast<const char*>(sec->data()), take);
      id = fat_[id];
    }
    if (size != UINT64_MAX && out.size() < size) return std::unexpected("sector chain shorter than the stream");
    return out;
  }

  // Mini sector n lies at n * 64 inside the mini stream, with no header slot. The same step bound
  // as read_chain applies, measured against the mini FAT.
  std::expected<std::string, std::string> read_mini_chain(std::uint32_t start, std::uint64_t size) const {
    constexpr std::size_t kMini = 64;
    if (size > ministream_.size()) return std::unexpected("stream larger than the mini stream");
    std::string out;
    out.reserve(static_cast<std::size_t>(size));
    std::uint32_t id = start;
    std::size_t steps = 0;
    while (out.size() < size) {
      // The size is always known here, so reaching a marker before `size` bytes is an error.
      if (id == kEndOfChain || id > kMaxRegSect) return std::unexpected("mini chain shorter than the stream");
      if (++steps > minifat_.size() || id >= minifat_.size()) return std::unexpected("cyclic or broken mini chain");
      std::uint64_t off = static_cast<std::uint64_t>(id) * kMini;
      if (off + kMini > ministream_.size()) return std::unexpected("mini sector past the end of the mini stream");
      std::size_t take = std::min<std::uint64_t>(kMini, size - out.size());
      out.append(ministream_, static_cast<std::size_t>(off), take);
      id = minifat_[id];
    }
    return out;
  }

  // A view into the caller's bytes, so those bytes must outlive this object; Project keeps them in
  // Streams::bytes.
  Bytes bytes_;
  std::size_t sector_size_ = 512;
  std::size_t sector_count_ = 0;
  std::uint32_t cutoff_ = 4096;
  // At most sector_count_ entries, as load_fat ensures.
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> minifat_;
  std::vector<DirEntry> entries_;
  // A copy of the root entry's chain, exactly as long as the root entry's size.
  std::string ministream_;
};

// Records of the decompressed dir stream: Id (2 bytes), Size (4 bytes), then Size bytes of data.
struct DirRecord {
  std::uint16_t id;
  Bytes data;
};

// Yields the records in order. next gives nullopt at the exact end of the data and an error on a
// partial record.
class DirReader {
 public:
  explicit DirReader(Bytes b) : b_(b) {}
  std::expected<std::optional<DirRecord>, std::string> next() {
    if (at_ == b_.size()) return std::nullopt;
    if (b_.size() - at_ < 6) return std::unexpected("dir stream: truncated record header");
    std::uint16_t id = u16(b_, at_);
    std::uint64_t size = u32(b_, at_ + 2);
    // The project version record declares 4 bytes but carries 6.
    if (id == 0x0009) size = 6;
    at_ += 6;
    // The size is widened to 64 bits, so this comparison against the remaining bytes cannot
    // overflow.
    if (size > b_.size() - at_) return std::unexpected("dir stream: record runs past the end");
    DirRecord r{id, b_.subspan(at_, static_cast<std::size_t>(size))};
    at_ += static_cast<std::size_t>(size);
    return r;
  }

 private:
  Bytes b_;
  std::size_t at_ = 0;
};

// Copies the bytes as they are; no decoding takes place.
std::string as_text(Bytes b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// Fallback used when a code page cannot be opened: ASCII bytes are kept, and each other byte
// becomes U+FFFD.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x80)
      out += static_cast<char>(c);
    else
      append_utf8(out, 0xFFFD);
  }
  return out;
}

}  // namespace

struct Project::Streams {
  // An owned copy. The file's view points into it and stays valid, because Streams lives on the
  // heap and the vector is never resized after open.
  std::vector<std::byte> bytes;
  CompoundFile file;
  // Children of the VBA storage by lower-cased name, so each module finds its stream at once.
  std::unordered_map<std::string, std::uint32_t> vba_children;
  // Stream bytes and decompressed bytes that module reads may still produce. Chains may share
  // sectors, so without it many modules naming one large stream could read it over and over.
  mutable std::uint64_t budget = 0;
};

std::expected<std::string, VbaProjectError> decompress(Bytes in, std::size_t max_out) {
  // The container starts with a signature byte of 1, followed by chunks, each with a 2-byte
  // header.
  if (in.empty() || in[0] != std::byte{1}) return std::unexpected("compressed container: bad signature");
  std::string out;
  std::size_t at = 1;
  while (at < in.size()) {
    if (in.size() - at < 2) return std::unexpected("compressed container: truncated chunk header");
    std::uint16_t header = u16(in, at);
    // Header 0xB123 gives a size of 0x123 + 3 = 294, a signature of (0xB123 >> 12) & 7 = 3, and
    // bit 15 set for a compressed chunk.
    std::size_t chunk_size = (header & 0x0FFFu) + 3u;
    if (((header >> 12) & 0x7u) != 0x3u) return std::unexpected("compressed container: bad chunk signature");
    bool compressed = (header & 0x8000u) != 0;
    // A chunk that claims to run past the input is cut at the input's end.
    std::size_t chunk_end = std::min(in.size(), at + chunk_size);
    at += 2;
    // Copy tokens may refer only to output of the current chunk, so its start is recorded.
    const std::size_t chunk_start = out.size();
    if (!compressed) {
      // A raw chunk holds 4096 bytes; a short one at the end is taken as it is.
      std::size_t n = std::min<std::size_t>(4096, in.size() - at);
      if (out.size() + n > max_out) return std::unexpected("decompressed size over the limit");
      out.append(reinterpret_cast<const char*>(in.data() + at), n);
      at += n;
      continue;
    }
    // Each flag byte governs up to 8 tokens, low bit first: a 0 bit is one literal byte, and a 1
    // bit is a 2-byte copy token.
    while (at < chunk_end) {
      std::uint8_t flags = std::to_integer<std::uint8_t>(in[at++]);
      for (int bit = 0; bit < 8 && at < chunk_end; ++bit) {
        if ((flags & (1u << bit)) == 0) {
          if (out.size() - chunk_start >= 4096 || out.size() >= max_out)
            return std::unexpected(out.size() >= max_out ? "decompressed size over the limit"
                                                         : "compressed chunk decompresses past 4096 bytes");
          out += static_cast<char>(in[at++]);
          continue;
        }
        if (chunk_end - at < 2) return std::unexpected("compressed container: truncated copy token");
        std::uint16_t token = u16(in, at);
        at += 2;
        std::size_t difference = out.size() - chunk_start;
        if (difference == 0) return std::unexpected("compressed container: copy token at chunk start");
        unsigned bit_count = 4;
        while ((std::size_t{1} << bit_count) < difference) ++bit_count;
        if (bit_count > 12) return std::unexpected("compressed chunk decompresses past 4096 bytes");
        std::uint16_t length_mask = static_cast<std::uint16_t>(0xFFFFu >> bit_count);
        std::size_t length = (token & length_mask) + 3u;
        std::size_t offset = (static_cast<unsigned>(token) >> (16 - bit_count)) + 1u;
        if (offset > difference) return std::unexpected("compressed container: copy before chunk start");
        if (difference + length > 4096) return std::unexpected("compressed chunk decompresses past 4096 bytes");
        if (out.size() + length > max_out) return std::unexpected("decompressed size over the limit");
        std::size_t src = out.size() - offset;
        for (std::size_t k = 0; k < length; ++k) out += out[src + k];  // overlapping copies repeat bytes
      }
    }
    // The next chunk header is read at the end of this chunk.
    at = chunk_end;
  }
  return out;
}

// Code pages without a case here are passed to iconv as "CP" plus the number. Returns nullopt only
// when iconv cannot open the conversion.
std::optional<std::string> decode_code_page(std::string_view bytes, std::uint16_t code_page) {
  std::string name;
  switch (code_page) {
    case 10000: name = "MACINTOSH"; break;
    case 20127: name = "ASCII"; break;
    case 28591: name = "ISO-8859-1"; break;
    case 65001: name = "UTF-8"; break;
    case 1200: name = "UTF-16LE"; break;
    default: name = "CP" + std::to_string(code_page); break;
  }
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  // The buffer starts at 4 output bytes per input byte plus 16, and doubles when iconv reports
  // E2BIG.
  out.resize(bytes.size() * 4 + 16);
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char* dst = out.data();
  std::size_t out_left = out.size();
  while (in_left > 0) {
    // A return other than -1 means all input was converted.
    if (iconv(cd, &in, &in_left, &dst, &out_left) != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      std::size_t used = static_cast<std::size_t>(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      out_left = out.size() - used;
      continue;
    }
    // An undecodable or incomplete sequence: one replacement character, then on past one byte.
    if (out_left < 3) {
      std::size_t used = static_cast<std::size_t>(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      out_left = out.size() - used;
    }
    std::memcpy(dst, "\xEF\xBF\xBD", 3);
    dst += 3;
    out_left -= 3;
    ++in;
    --in_left;
    // Resets the converter's shift state before it resumes after the skipped byte.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(static_cast<std::size_t>(dst - out.data()));
  iconv_close(cd);
  return out;
}

std::expected<Project, VbaProjectError> Project::open(Bytes bytes) {
  auto streams = std::make_shared<Streams>();
  // The copy lets the Project outlive the caller's span; CompoundFile keeps its view into this
  // vector.
  streams->bytes.assign(bytes.begin(), bytes.end());
  auto file = CompoundFile::open(streams->bytes);
  if (!file) return std::unexpected(file.error());
  streams->file = std::move(*file);
  const CompoundFile& cf = streams->file;
  // Entry 0 is the root, as CompoundFile::open has checked, and the VBA child must be a storage
  // (type 1).
  auto vba = cf.find_child(0, "VBA");
  if (!vba || cf.entry(*vba).type != 1) return std::unexpected("no VBA storage");
  // When two names lower to the same key, emplace keeps the first child found.
  for (std::uint32_t child : cf.children(*vba)) streams->vba_children.emplace(lowered(cf.entry(child).name), child);
  // The read budget is eight times the file size plus kMaxDecompressedBytes; a 1,000,000-byte file
  // gets 8,000,000 plus that limit.
  streams->budget = 8 * static_cast<std::uint64_t>(streams->bytes.size()) + kMaxDecompressedBytes;
  auto dir_id = cf.find_child(*vba, "dir");
  if (!dir_id) return std::unexpected("no dir stream");
  auto dir_raw = cf.read_stream(*dir_id);
  if (!dir_raw) return std::unexpected("dir stream: " + dir_raw.error());
  auto dir = decompress(Bytes(reinterpret_cast<const std::byte*>(dir_raw->data()), dir_raw->size()));
  if (!dir) return std::unexpected("dir stream: " + dir.error().display());

  Project p;
  DirReader reader(Bytes(reinterpret_cast<const std::byte*>(dir->data()), dir->size()));
  std::vector<std::string> mbcs_names;
  // Points at the module being filled. It is null before the first name record and after each
  // 0x002B terminator, so module records seen then are ignored.
  Module* current = nullptr;
  // Once a Unicode name or stream name has been seen, it takes precedence over the code-page form
  // for the rest of that module.
  bool have_unicode_name = false, have_unicode_stream = false;
  for (;;) {
    auto rec = reader.next();
    if (!rec) return std::unexpected(rec.error());
    if (!*rec) break;
    const DirRecord& r = **rec;
    // Record 0x0010 ends the walk even if more bytes follow.
    if (r.id == 0x0010) break;  // end of the dir stream
    switch (r.id) {
      case 0x0003:
        // Only a 2-byte code page record is taken; any other is ignored.
        if (r.data.size() == 2) p.code_page_ = u16(r.data, 0);
        break;
      case 0x0019:
        // A project lists at most 65535 modules (the count field is 16 bits).
        if (p.modules_.size() == 0xFFFF) return std::unexpected("dir stream: too many modules");
        p.modules_.emplace_back();
        // The pointer is re-taken after every emplace_back, so an earlier pointer is never used
        // after the vector grows.
        current = &p.modules_.back();
        current->name = as_text(r.data);  // decoded below, once the code page is known
        have_unicode_name = have_unicode_stream = false;
        break;
      case 0x0047:
        if (current) {
          current->name = utf16le_to_utf8(r.data);
          have_unicode_name = true;
        }
        break;
      case 0x001A:
        // Stream names are kept as raw bytes and never decoded; module_source matches them
        // lower-cased against the VBA storage's child names.
        if (current && !have_unicode_stream) current->stream_name = as_text(r.data);
        break;
      case 0x0032:
        if (current) {
          current->stream_name = utf16le_to_utf8(r.data);
          have_unicode_stream = true;
        }
        break;
      case 0x0031:
        // The text offset is taken only from a 4-byte record; otherwise the module keeps its
        // default.
        if (current && r.data.size() == 4) current->text_offset = u32(r.data, 0);
        break;
      case 0x0021:
        if (current) current->procedural = true;
        break;
      case 0x0022:
        if (current) current->procedural = false;
        break;
      case 0x002B:
        // The code-page name is decoded only at the terminator, since the code page record may
        // come after the name.
        if (current && !have_unicode_name) {
          auto decoded = decode_code_page(current->name, p.code_page_);
          current->name = decoded ? *decoded : lossy_utf8(current->name);
        }
        current = nullptr;
        break;
      default: break;
    }
  }
  // A last module without a terminator still gets its name decoded.
  if (current && !have_unicode_name) {
    auto decoded = decode_code_page(current->name, p.code_page_);
    current->name = decoded ? *decoded : lossy_utf8(current->name);
  }
  p.streams_ = std::move(streams);
  return p;
}

std::expected<std::string, VbaProjectError> Project::module_source(const Module& module) const {
  const CompoundFile& cf = streams_->file;
  // The lookup is ASCII case-insensitive, through the lower-cased keys built in open.
  auto it = streams_->vba_children.find(lowered(module.stream_name));
  if (it == streams_->vba_children.end()) return std::unexpected("no stream for module " + module.name);
  // The declared size is checked before any reading, so an oversized stream is refused without
  // being read.
  if (cf.entry(it->second).size > streams_->budget) return std::unexpected("module streams exceed the read budget");
  auto raw = cf.read_stream(it->second);
  if (!raw) return std::unexpected(raw.error());
  // read_stream returns exactly the declared size, which is at most the budget, so this cannot
  // wrap.
  streams_->budget -= raw->size();
  // An offset equal to the stream size leaves no input, and decompress then fails on the missing
  // signature.
  if (module.text_offset > raw->size()) return std::unexpected("module text offset past the end of its stream");
  auto source = decompress(
      Bytes(reinterpret_cast<const std::byte*>(raw->data()) + module.text_offset, raw->size() - module.text_offset),
      static_cast<std::size_t>(std::min<std::uint64_t>(kMaxDecompressedBytes, streams_->budget)));
  // Output is capped at the remaining budget, so this cannot wrap either; a failed decompression
  // costs nothing beyond the stream bytes.
  if (source) streams_->budget -= source->size();
  return source;
}

std::expected<std::string, VbaProjectError> Project::module_source(std::string_view name) const {
  // Names match exactly and case-sensitively, and the first module with the name is used.
  for (const Module& m : modules_)
    if (m.name == name) return module_source(m);
  return std::unexpected("no module " + std::string(name));
}

}  // namespace quorvane::vba_project
