/*
 * Checks the string pool that maps texts to numeric ids. A new pool already holds the empty text
 * as id 0, and later texts get ids in the order they are first interned, matched byte for byte.
 * Texts whose full hashes collide still keep separate ids, and resolving an id the pool never gave
 * out ends the process. The default session's pool keeps its contents from one borrow to the next,
 * while a second borrow during a live one stops the process.
 */
#include "core/src/string_pool.hpp"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace quorvane {
namespace {

TEST(StringPool, NewPoolHoldsEmptyTextAsIdZero) {
  StringPool pool;
  EXPECT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool.resolve(0), "");
  EXPECT_EQ(pool.intern(""), 0u);
  EXPECT_EQ(pool.size(), 1u);
}

TEST(StringPool, TextHashMatchesKnownValues) {
  EXPECT_EQ(string_pool::text_hash(""), 0x2B44F56FFAE88A6BULL);
  EXPECT_EQ(string_pool::text_hash("abc"), 0x32061E1B06958893ULL);
}

TEST(StringPool, InterningIsByteExactAndStable) {
  StringPool pool;
  const StringId a = pool.intern("Sheet1");
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(pool.intern("Sheet1"), a);
  EXPECT_NE(pool.intern("sheet1"), a);
  EXPECT_NE(pool.intern("Sheet1 "), a);
  EXPECT_NE(pool.intern("e\xCC\x81"), pool.intern("\xC3\xA9"));  // NFD vs NFC
  EXPECT_EQ(pool.strings()[a], "Sheet1");
  // Six entries: the empty text plus Sheet1, sheet1, "Sheet1 " and the two byte spellings of the
  // accented letter, each with its own id.
  EXPECT_EQ(pool.size(), 6u);
}

// 16-byte texts whose hashes collide: after the first word the state is rotl(w1 * K, 5), so a
// second word of A ^ rotl(w1 * K, 5) brings every text to the same state A.
std::string colliding_text(std::uint64_t w1) {
  const std::uint64_t a = 0x0123456789ABCDEFULL;
  const std::uint64_t h = w1 * string_pool::kHashK;
  // The shift pair is a 64-bit left rotation by 5, so w2 cancels the state left by w1 and every
  // text ends at the same state a.
  const std::uint64_t w2 = a ^ ((h << 5) | (h >> 59));
  std::string t(16, '\0');
  std::memcpy(t.data(), &w1, 8);
  std::memcpy(t.data() + 8, &w2, 8);
  return t;
}

TEST(StringPool, FullHashCollisionsKeepEveryTextItsOwnId) {
  const std::string a = colliding_text(1), b = colliding_text(2), c = colliding_text(3);
  ASSERT_NE(a, b);
  ASSERT_EQ(string_pool::text_hash(a), string_pool::text_hash(b));
  ASSERT_EQ(string_pool::text_hash(a), string_pool::text_hash(c));
  StringPool pool;
  // Ids follow the order of first interning, counting up from 1 after the empty text's 0.
  EXPECT_EQ(pool.intern(a), 1u);
  EXPECT_EQ(pool.intern(b), 2u);
  EXPECT_EQ(pool.intern(c), 3u);
  EXPECT_EQ(pool.intern(b), 2u);
  EXPECT_EQ(pool.intern(a), 1u);
  EXPECT_EQ(pool.intern(c), 3u);
  EXPECT_EQ(pool.size(), 4u);
  EXPECT_EQ(pool.resolve(2), b);
  StringId found = 0;
  EXPECT_TRUE(pool.find(c, found));
  EXPECT_EQ(found, 3u);
  // This text has the same hash but was never interned, so find has to compare bytes and report it
  // absent.
  EXPECT_FALSE(pool.find(colliding_text(4), found));
}

TEST(StringPool, ResolveOutOfRangeStopsTheProcess) {
  StringPool pool;
  EXPECT_DEATH(pool.resolve(1), "internal error");
}

TEST(DefaultSession, PoolSurvivesBorrowsAndRefusesASecondBorrow) {
  StringId id;
  {
    SessionBorrow b;
    id = b.pool().intern("kept between calls");
  }
  {
    SessionBorrow b;
    StringId again;
    ASSERT_TRUE(b.pool().find("kept between calls", again));
    EXPECT_EQ(again, id);
    // The first borrow is still alive in this scope, so constructing another one must stop the
    // process.
    EXPECT_DEATH({ SessionBorrow second; }, "borrowed twice");
  }
}

}  // namespace
}  // namespace quorvane
