// The canonical byte encoding of a non-empty cell that feeds every row and column signature:
// the value part (tag byte plus payload; left out where a formula's value tells nothing, see
// below) then the formula part (8-byte flag plus an id).
// Positions are never encoded, so a moved row keeps its signature. The grid's own signatures
// (Grid::compute_row_signature and compute_col_signature) are defined in cell_hash.cpp, beside
// the encoding they hash, so that the workbook model knows nothing of it.
#pragma once
#ifndef XXH_STATIC_LINKING_ONLY
#define XXH_STATIC_LINKING_ONLY  // stack-allocated streaming states
#endif
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <xxhash.h>

#include "core/src/workbook.hpp"

namespace quorvane::cell_hash {

constexpr std::size_t kMaxEncodedCell = 21;

inline std::size_t encode_value(const std::optional<CellValue>& v, std::uint8_t* out) {
  if (!v) {
    out[0] = 0x03;
    return 1;
  }
  switch (v->kind()) {
    case CellValue::Kind::Number: {
      out[0] = 0x00;
      const std::uint64_t bits = canonical_number_bits(v->as_number());
      std::memcpy(out + 1, &bits, 8);
      return 9;
    }
    case CellValue::Kind::Text:
    case CellValue::Kind::Error: {
      out[0] = v->is_text() ? 0x01 : 0x05;
      const StringId id = v->as_id();
      std::memcpy(out + 1, &id, 4);
      return 5;
    }
    case CellValue::Kind::Bool:
      out[0] = 0x02;
      out[1] = v->as_bool() ? 1 : 0;
      return 2;
    case CellValue::Kind::Blank: out[0] = 0x04; return 1;
  }
  return 0;
}

// The flag says how the formula is told apart: 1 by its relative form (the form's id follows), 2
// by its text (a formula without a form; the text's id follows), 0 no formula. A formula that
// moved with its cell therefore hashes as before.
inline std::size_t encode_formula(const Cell& cell, std::uint8_t* out) {
  if (!cell.has_formula()) {
    std::memset(out, 0, 8);
    return 8;
  }
  const std::optional<std::uint32_t> form = cell.formula_form();
  const std::uint64_t flag = form ? 1 : 2;
  std::memcpy(out, &flag, 8);
  const std::uint32_t id = form ? *form : *cell.formula();
  std::memcpy(out + 8, &id, 4);
  return 12;
}

// Writes the whole encoding of a cell; out must hold kMaxEncodedCell bytes. A formula whose value
// is its cell's place (=ROW()-1) is encoded by its formula alone: moved with its row, it shows
// another number, which tells nothing of what moved (its value is compared when cells are).
inline std::size_t encode_cell(const Cell& cell, std::uint8_t* out) {
  std::size_t n = 1;
  if (cell.value_from_place())
    out[0] = 0x06;
  else
    n = encode_value(cell.value(), out);
  return n + encode_formula(cell, out + n);
}

// The encoding with every value: what a digest that proves two cells equal feeds.
inline std::size_t encode_cell_exact(const Cell& cell, std::uint8_t* out) {
  const std::size_t n = encode_value(cell.value(), out);
  return n + encode_formula(cell, out + n);
}

// The encoding lines are aligned by: also a formula whose value follows from its own sheet's cells
// (a running total) is encoded by its formula alone. Moved with its row, its value may change with
// what it now reads, which tells little of whether the row moved or stayed.
inline std::size_t encode_cell_aligned(const Cell& cell, std::uint8_t* out) {
  if (!cell.value_follows_sheet()) return encode_cell(cell, out);
  out[0] = 0x06;
  return 1 + encode_formula(cell, out + 1);
}

// A 64-bit mix that spreads a key evenly, which sampling keys by their top bits relies on.
inline std::uint64_t avalanche(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 33);
}

// A cell's encoding folded to 64 bits, without its position, so a formula copied along with its
// row keeps its hash. Mixed inline: a library hash call per cell would cost more than the passes
// over whole sheets that take it.
inline std::uint64_t content_hash(const Cell& cell) {
  std::uint8_t bytes[24] = {};
  static_assert(sizeof bytes >= kMaxEncodedCell);
  const std::size_t n = encode_cell(cell, bytes);
  std::uint64_t words[3];
  std::memcpy(words, bytes, sizeof words);
  return avalanche(words[0] ^ (words[1] * 0x9FB21C651E98DF25ull) ^ std::rotl(words[2] * 0xD6E8FEB86659FD93ull + n, 32));
}

inline void feed_cell(XXH3_state_t* state, const Cell& cell) {
  std::uint8_t buf[kMaxEncodedCell];
  XXH3_128bits_update(state, buf, encode_cell_exact(cell, buf));
}

inline u128 to_u128(XXH128_hash_t h) { return (static_cast<u128>(h.high64) << 64) | h.low64; }

inline u128 digest(XXH3_state_t* state) { return to_u128(XXH3_128bits_digest(state)); }

// Hashes one row's or column's cell encodings. Short lines (the usual case) are gathered in a
// small buffer and hashed in one call; a line that outgrows the buffer continues in a streaming
// state. XXH3 gives the same digest either way, and the state is only reset when needed.
class LineHasher {
 public:
  void add(const Cell& cell) {
    std::uint8_t enc[kMaxEncodedCell];
    add_bytes(enc, encode_cell(cell, enc));
  }
  void add_aligned(const Cell& cell) {
    std::uint8_t enc[kMaxEncodedCell];
    add_bytes(enc, encode_cell_aligned(cell, enc));
  }
  void add_exact(const Cell& cell) {
    std::uint8_t enc[kMaxEncodedCell];
    add_bytes(enc, encode_cell_exact(cell, enc));
  }
  // The cell's value part alone.
  void add_value(const Cell& cell) {
    std::uint8_t enc[kMaxEncodedCell];
    add_bytes(enc, encode_value(cell.value(), enc));
  }
  // A column index, as 4 bytes little-endian.
  void add_u32(std::uint32_t x) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &x, 4);
    add_bytes(bytes, 4);
  }
  void add_bytes(const std::uint8_t* bytes, std::size_t n) {
    if (len_ + n > sizeof buf_) {
      if (!streaming_) {
        XXH3_128bits_reset(&state_);
        streaming_ = true;
      }
      XXH3_128bits_update(&state_, buf_, len_);
      len_ = 0;
    }
    std::memcpy(buf_ + len_, bytes, n);
    len_ += n;
  }
  // Returns the digest and makes the hasher ready for the next line.
  u128 finish() {
    u128 h;
    if (streaming_) {
      XXH3_128bits_update(&state_, buf_, len_);
      h = digest(&state_);
      streaming_ = false;
    } else {
      h = to_u128(XXH3_128bits(buf_, len_));
    }
    len_ = 0;
    return h;
  }

 private:
  XXH3_state_t state_;
  std::uint8_t buf_[512];
  std::size_t len_ = 0;
  bool streaming_ = false;
};

}  // namespace quorvane::cell_hash
