// The streaming XXH64 (seed 0) behind the Power Query hashes, with the byte conventions they
// share: integers little-endian (8 bytes unless a hash names another width), a text as its UTF-8
// bytes followed by one byte 0xFF. Small writes are gathered in a buffer and handed to the
// library in blocks; the digest is the same as feeding every byte directly.
#pragma once
#ifndef XXH_STATIC_LINKING_ONLY
#define XXH_STATIC_LINKING_ONLY  // stack-allocated streaming states
#endif
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <xxhash.h>

namespace quorvane {

class HashFeed {
 public:
  HashFeed() { XXH64_reset(&state_, 0); }
  HashFeed(const HashFeed&) = delete;
  HashFeed& operator=(const HashFeed&) = delete;

  void u8(std::uint8_t v) {
    if (len_ == kBuffer) flush();
    buf_[len_++] = v;
  }
  void u32(std::uint32_t v) { little_endian(v, 4); }
  void u64(std::uint64_t v) { little_endian(v, 8); }
  void bytes(std::string_view b) {
    if (b.size() > kBuffer - len_) {
      flush();
      if (b.size() >= kBuffer) {
        XXH64_update(&state_, b.data(), b.size());
        return;
      }
    }
    std::memcpy(buf_ + len_, b.data(), b.size());
    len_ += b.size();
  }
  void text(std::string_view t) {
    bytes(t);
    u8(0xFF);
  }
  // The digest of everything fed so far; feeding may go on afterwards.
  std::uint64_t digest() {
    flush();
    return XXH64_digest(&state_);
  }

 private:
  static constexpr std::size_t kBuffer = 256;

  void little_endian(std::uint64_t v, std::size_t width) {
    if (kBuffer - len_ < width) flush();
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(buf_ + len_, &v, width);  // the low `width` bytes, in order
      len_ += width;
    } else {
      for (std::size_t i = 0; i < width; ++i) buf_[len_++] = static_cast<unsigned char>(v >> (8 * i));
    }
  }
  void flush() {
    if (len_ != 0) XXH64_update(&state_, buf_, len_);
    len_ = 0;
  }

  XXH64_state_t state_;
  unsigned char buf_[kBuffer];
  std::size_t len_ = 0;
};

// XXH64 with seed 0 of one text fed as above (its bytes, then 0xFF).
inline std::uint64_t text_feed_hash(std::string_view t) {
  HashFeed h;
  h.text(t);
  return h.digest();
}

}  // namespace quorvane
