// Assembles a DataMashup from arbitrary raw blocks and builds its query lists. The input is cut
// into the four blocks by three 16-bit lengths at its start; the decryptor hands back the
// bindings block itself, so the digest check runs on fuzzer-chosen plaintexts too.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/datamashup.hpp"

namespace {

class EchoDecryptor final : public quorvane::PermissionBindingsDecryptor {
 public:
  std::optional<std::vector<std::byte>> decrypt(std::span<const std::byte> ciphertext,
                                                std::span<const std::byte>) override {
    return std::vector<std::byte>(ciphertext.begin(), ciphertext.end());
  }
};

std::span<const std::byte> take(std::span<const std::byte>& rest, std::size_t n) {
  n = n < rest.size() ? n : rest.size();
  auto out = rest.first(n);
  rest = rest.subspan(n);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  auto len = [&](std::size_t at) {
    return static_cast<std::size_t>(data[at]) | (static_cast<std::size_t>(data[at + 1]) << 8);
  };
  std::span<const std::byte> rest(reinterpret_cast<const std::byte*>(data) + 6, size - 6);
  const auto parts = take(rest, len(0));
  const auto permissions = take(rest, len(2));
  const auto metadata = take(rest, len(4));

  quorvane::RawDataMashup raw;
  raw.version = 0;
  raw.package_parts.assign(parts.begin(), parts.end());
  raw.permissions.assign(permissions.begin(), permissions.end());
  raw.metadata.assign(metadata.begin(), metadata.end());
  raw.permission_bindings.assign(rest.begin(), rest.end());

  EchoDecryptor decryptor;
  auto dm = quorvane::datamashup::build_data_mashup_with_decryptor(raw, decryptor);
  if (dm) {
    (void)quorvane::datamashup::build_queries(*dm);
    (void)quorvane::datamashup::build_embedded_queries(*dm);
  } else {
    (void)dm.error().display();
  }
  return 0;
}
