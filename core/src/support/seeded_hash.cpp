/*
 * Draws the two seeds once per process from std::random_device and hashes texts with XXH3 under
 * the first seed.
 */
#include "core/src/support/seeded_hash.hpp"

#include <random>
#include <xxhash.h>

namespace quorvane::seeded_hash {

namespace {
Seeds draw() {
  std::random_device device;
  // Each seed word joins two draws.
  const auto word = [&] { return (std::uint64_t{device()} << 32) | device(); };
  return Seeds{word(), word()};
}
}  // namespace

const Seeds& seeds() {
  // A function-local static, so it is drawn once, on first use, even across threads.
  static const Seeds s = draw();
  return s;
}

std::uint64_t of_text(std::string_view text) { return XXH3_64bits_withSeed(text.data(), text.size(), seeds().a); }

}  // namespace quorvane::seeded_hash
