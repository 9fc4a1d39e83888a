#include "core/src/support/sig_map.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

u128 key(std::uint64_t high, std::uint64_t low) { return (static_cast<u128>(high) << 64) | low; }

std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

struct Case {
  const char* name;
  std::vector<u128> keys;    // distinct
  std::vector<u128> absent;  // none of them among keys
};

std::vector<Case> cases() {
  std::vector<Case> out;
  // Zero is a key like any other, not the mark of a free slot.
  Case sequential{"sequential from zero", {}, {40, key(1, 0)}};
  for (std::uint64_t i = 0; i < 40; ++i) sequential.keys.push_back(i);
  out.push_back(sequential);

  // Every fold has its low 20 bits zero: all keys start probing at slot 0 at every table size.
  Case low_bits{"equal low bits", {}, {key(0, 41ull << 20), 1}};
  for (std::uint64_t i = 1; i <= 40; ++i) low_bits.keys.push_back(key(0, i << 20));
  out.push_back(low_bits);

  // (i, 0) and (0, i) fold to the same number: the keys themselves must tell them apart.
  Case same_fold{"equal folds", {}, {key(3, 3), key(21, 0), key(0, 21)}};
  for (std::uint64_t i = 1; i <= 20; ++i) {
    same_fold.keys.push_back(key(i, 0));
    same_fold.keys.push_back(key(0, i));
  }
  out.push_back(same_fold);

  // Digest-like keys through many doublings of the table.
  Case digests{"5000 digests", {}, {}};
  std::uint64_t state = 7;
  for (int i = 0; i < 5000; ++i) {
    const std::uint64_t high = splitmix(state);
    digests.keys.push_back(key(high, splitmix(state)));
  }
  for (int i = 0; i < 100; ++i) {
    const std::uint64_t high = splitmix(state);
    digests.absent.push_back(key(high, splitmix(state)));
  }
  out.push_back(digests);
  return out;
}

TEST(SigMap, InsertLookupCountAndVisit) {
  for (const Case& c : cases()) {
    SigMap<std::uint32_t> m;
    for (std::size_t i = 0; i < c.keys.size(); ++i) m[c.keys[i]] = static_cast<std::uint32_t>(i + 1);
    EXPECT_EQ(m.size(), c.keys.size()) << c.name;
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      const std::uint32_t* v = m.find(c.keys[i]);
      ASSERT_NE(v, nullptr) << c.name << " key " << i;
      EXPECT_EQ(*v, i + 1) << c.name << " key " << i;
    }
    for (u128 k : c.absent) EXPECT_FALSE(m.contains(k)) << c.name;

    // Visits follow insertion, whatever the seed of the table's index.
    std::vector<std::pair<u128, std::uint32_t>> seen;
    m.for_each([&](u128 k, std::uint32_t v) { seen.emplace_back(k, v); });
    ASSERT_EQ(seen.size(), c.keys.size()) << c.name;
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      EXPECT_TRUE(seen[i].first == c.keys[i]) << c.name << " entry " << i;
      EXPECT_EQ(seen[i].second, i + 1) << c.name << " entry " << i;
    }
  }
}

// Keys an input can choose: all with equal low bits, or with halves that cancel in a plain fold.
// Indexed by their plain bits each would probe past every key before it (quadratic); seeded, the
// slots passed stay a small multiple of the insertions and look-ups.
TEST(SigMap, KeysCollidingInTheirBitsStayLinear) {
  constexpr std::uint64_t n = 50'000;
  const struct {
    const char* name;
    u128 (*make)(std::uint64_t);
  } floods[] = {
      {"low 24 bits zero", [](std::uint64_t i) { return key(i >> 40, i << 24); }},
      {"equal halves", [](std::uint64_t i) { return key(i, i); }},
      {"high half only", [](std::uint64_t i) { return key(i, 0); }},
  };
  for (const auto& f : floods) {
    SigMap<std::uint32_t> m;
    for (std::uint64_t i = 0; i < n; ++i) ++m[f.make(i)];
    for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(*m.find(f.make(i)), 1u) << f.name;
    for (std::uint64_t i = n; i < 2 * n; ++i) ASSERT_FALSE(m.contains(f.make(i))) << f.name;
    EXPECT_EQ(m.size(), n) << f.name;
    EXPECT_LE(m.probe_steps(), 4 * 3 * n) << f.name;
  }
}

TEST(SigMap, EmptyReservedAndRepeatedKeys) {
  SigMap<std::uint32_t> m;
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.find(0), nullptr);  // no table yet

  EXPECT_EQ(m[5], 0u);  // a new entry starts value-initialised
  ++m[5];
  ++m[5];
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(*m.find(5), 2u);

  SigMap<std::uint32_t> reserved(1000);
  for (std::uint32_t i = 0; i < 1000; ++i) reserved[key(i, i << 20)] = i;
  EXPECT_EQ(reserved.size(), 1000u);
  for (std::uint32_t i = 0; i < 1000; ++i) EXPECT_EQ(*reserved.find(key(i, i << 20)), i);
}

}  // namespace
}  // namespace quorvane
