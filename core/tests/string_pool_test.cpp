#include "string_pool.hpp"

#include <gtest/gtest.h>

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
  EXPECT_EQ(pool.size(), 6u);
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
    EXPECT_DEATH({ SessionBorrow second; }, "borrowed twice");
  }
}

}  // namespace
}  // namespace quorvane
