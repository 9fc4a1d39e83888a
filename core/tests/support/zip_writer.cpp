/*
 * Writes ZIP archives into memory through libzip and patches header fields of the result for
 * malformed-package fixtures. make_zip_mixed adds each part from a buffer source, sets its method
 * and a fixed time, closes the archive, then reads the finished bytes back from the buffer source
 * it kept alive. make_zip only attaches one method to every pair. The patch functions use
 * for_entry to find a part's central directory record and local header, then rewrite little-endian
 * fields in both. A libzip or file failure aborts the process.
 */
#include "core/tests/support/zip_writer.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <zip.h>

namespace quorvane::testing {

namespace {

// Prints libzip's message when an error object is given, then aborts, so no test runs on with a
// half-built fixture.
[[noreturn]] void die(const char* what, zip_error_t* err) {
  std::fprintf(stderr, "zip_writer: %s: %s\n", what, err != nullptr ? zip_error_strerror(err) : "");
  std::abort();
}

// Little-endian readers and writers for ZIP header fields; callers must keep at+4 (or at+2) within
// the string.
std::uint32_t get32(const std::string& s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}
std::uint16_t get16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}
void put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put16(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

// Calls f(central_offset, local_offset) for the central directory record named `name`.
template <class F>
bool for_entry(std::string& zip, std::string_view name, F&& f) {
  // Tries every byte offset for the central directory signature; 46 is the fixed size of a central
  // record before its name, whose length is at offset 28 and whose local header offset is at 42.
  // The first record with a matching name decides the result. A local offset out of range, or one
  // without the local header signature, returns false without calling f.
  for (std::size_t at = 0; at + 46 <= zip.size(); ++at) {
    if (get32(zip, at) != 0x02014B50u) continue;
    std::size_t name_len = get16(zip, at + 28);
    if (at + 46 + name_len > zip.size()) continue;
    if (std::string_view(zip).substr(at + 46, name_len) != name) continue;
    std::size_t local = get32(zip, at + 42);
    if (local + 30 > zip.size() || get32(zip, local) != 0x04034B50u) return false;
    f(at, local);
    return true;
  }
  return false;
}

}  // namespace

std::string make_zip_mixed(const std::vector<ZipPart>& parts) {
  zip_error_t err;
  zip_error_init(&err);
  // An empty, growable buffer source; ZIP_TRUNCATE starts a new archive inside it.
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (buffer == nullptr) die("buffer", &err);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &err);
  if (archive == nullptr) die("open", &err);
  // Adds a reference so the buffer outlives zip_close, which releases the archive's source; the
  // zip_source_free at the end drops this extra reference.
  zip_source_keep(buffer);
  for (const ZipPart& p : parts) {
    // libzip copies nothing until close, so the data must outlive the archive: it does (parts).
    zip_source_t* src = zip_source_buffer(archive, p.bytes.data(), p.bytes.size(), 0);
    if (src == nullptr) die("source", zip_get_error(archive));
    zip_int64_t idx = zip_file_add(archive, p.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(src);
      die("add", zip_get_error(archive));
    }
    auto ui = static_cast<zip_uint64_t>(idx);
    // The method is set through the index that zip_file_add returned; the last argument 0 selects
    // the default compression level.
    zip_set_file_compression(archive, ui, p.method == ZipMethod::Stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    // The same time on every entry makes two builds of one part list equal byte for byte.
    zip_file_set_mtime(archive, ui, 1700000000, 0);
  }
  if (zip_close(archive) != 0) die("close", zip_get_error(archive));
  std::string out;
  // After close the buffer holds the whole archive; it is opened for reading, sized with stat and
  // read in one call, and a short read aborts.
  if (zip_source_open(buffer) != 0) die("reopen", zip_source_error(buffer));
  zip_stat_t st;
  zip_source_stat(buffer, &st);
  out.resize(static_cast<std::size_t>(st.size));
  zip_int64_t n = zip_source_read(buffer, out.data(), out.size());
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) die("read back", zip_source_error(buffer));
  zip_source_close(buffer);
  zip_source_free(buffer);
  return out;
}

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& parts, ZipMethod method) {
  std::vector<ZipPart> v;
  v.reserve(parts.size());
  // Each pair is copied into a ZipPart with the shared method, keeping the given order.
  for (const auto& [name, bytes] : parts) v.push_back(ZipPart{name, bytes, method});
  return make_zip_mixed(v);
}

bool patch_declared_size(std::string& zip, std::string_view name, std::uint32_t size) {
  return for_entry(zip, name, [&](std::size_t central, std::size_t local) {
    // Offset 24 of the central record and offset 22 of the local header hold the uncompressed
    // size. The compressed size and CRC stay as written, so only the declared size disagrees with
    // the data.
    put32(zip, central + 24, size);
    put32(zip, local + 22, size);
  });
}

bool patch_encrypted_flag(std::string& zip, std::string_view name) {
  return for_entry(zip, name, [&](std::size_t central, std::size_t local) {
    // Bit 0 of the general-purpose flags (offset 8 in the central record, 6 in the local header)
    // is ORed in, keeping the other bits; the data itself stays unencrypted.
    put16(zip, central + 8, static_cast<std::uint16_t>(get16(zip, central + 8) | 1));
    put16(zip, local + 6, static_cast<std::uint16_t>(get16(zip, local + 6) | 1));
  });
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  // trunc replaces an existing file. The stream state is checked once after the write, and a
  // failed open also shows up there.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "write_file: cannot write %s\n", path.c_str());
    std::abort();
  }
}

}  // namespace quorvane::testing
