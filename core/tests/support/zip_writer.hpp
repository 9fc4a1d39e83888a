// Test support: builds ZIP packages in memory from (part name, bytes) pairs, so that tests make
// their fixtures in code. Parts are written in the order given, Deflate-compressed unless asked
// otherwise, with a fixed modification time so the bytes are reproducible.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::testing {

enum class ZipMethod { Deflate, Stored };

struct ZipPart {
  std::string name;
  std::string bytes;
  ZipMethod method = ZipMethod::Deflate;
};

// The archive's bytes, each part with its own method. Stops the test process on a libzip failure (a broken fixture).
std::string make_zip_mixed(const std::vector<ZipPart>& parts);
// All parts with one method.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& parts,
                     ZipMethod method = ZipMethod::Deflate);

// Overwrites the uncompressed size that the local header and the central directory record of
// part `name` declare (for fixtures whose data does not match what they declare). Returns false
// when the part is not found.
bool patch_declared_size(std::string& zip, std::string_view name, std::uint32_t size);

// Sets the "encrypted" flag bit of part `name` in both headers.
bool patch_encrypted_flag(std::string& zip, std::string_view name);

inline std::span<const std::byte> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// Writes bytes to a file, replacing it; stops the process on failure.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quorvane::testing
