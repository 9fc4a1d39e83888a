/*
 * Checks the JSON reader: parse builds a Value tree under a caller-given nesting limit, and Cursor
 * walks text without building one. Tests pin which C++ type each number lands in, byte-ordered
 * object keys, string decoding with UTF-8 checks, and the wording and one-based line and column of
 * each error. They also check deep input in both paths. The helpers parse_ok and parse_err turn
 * the unexpected outcome into a recorded, non-fatal test failure.
 */
#include "core/src/support/json_reader.hpp"

#include <gtest/gtest.h>
#include <string>

namespace quorvane::json_reader {
namespace {

// On an unexpected error it records a non-fatal failure naming the input and returns an empty
// Value, so a loop over cases keeps running.
Value parse_ok(std::string_view text, std::size_t depth = 127) {
  auto r = parse(text, depth);
  if (!r) {
    ADD_FAILURE() << r.error().display() << " for " << text;
    return {};
  }
  return std::move(*r);
}

// Mirror of parse_ok: returns the error's display text, or an empty string after recording a
// failure if the text parsed.
std::string parse_err(std::string_view text, std::size_t depth = 127) {
  auto r = parse(text, depth);
  if (r) {
    ADD_FAILURE() << "parsed: " << text;
    return {};
  }
  return r.error().display();
}

TEST(JsonReader, NumbersKeepIntegersExact) {
  struct Case {
    const char* text;
    Value::Data value;
  };
  // Integers in the uint64 range stay unsigned; negatives down to INT64_MIN become int64, so -0 is
  // int64 zero. Wider integers keep their digits as BigInteger, and any fraction or exponent gives
  // a double.
  const Case cases[] = {
      {"0", std::uint64_t{0}},
      {"18446744073709551615", std::uint64_t{18446744073709551615u}},
      {"-9223372036854775808", std::int64_t{INT64_MIN}},
      {"-1", std::int64_t{-1}},
      {"-0", std::int64_t{0}},
      {"18446744073709551616", BigInteger{"18446744073709551616"}},
      {"-9223372036854775809", BigInteger{"-9223372036854775809"}},
      {"1.0", 1.0},
      {"1e2", 100.0},
      {"-2.5E-3", -0.0025},
      {"1e-999", 0.0},  // underflow reads as zero
  };
  for (const Case& c : cases) EXPECT_EQ(parse_ok(c.text).data, c.value) << c.text;

  // Overflow, unlike underflow, is an error, located at the number's first character: column 2,
  // just after the bracket.
  EXPECT_EQ(parse_err("[1e999]"), "number out of range at line 1 column 2");
  // A 400-digit negative integer is expected to be rejected as out of range, not kept as a
  // BigInteger.
  EXPECT_EQ(parse_err("-" + std::string(400, '9')), "number out of range at line 1 column 1");
}

TEST(JsonReader, ObjectsSortKeysByBytesAndKeepTheLastRepeat) {
  // Key "b" appears twice and the later value 4 wins; the escaped key is stored as its UTF-8
  // bytes.
  const Value v = parse_ok(R"({"b":1,"\u00e9":2,"B":3,"a":{"z":1,"y":2},"b":4,"":5})");
  const auto* obj = v.get_if<Object>();
  ASSERT_NE(obj, nullptr);
  std::vector<std::string> keys;
  for (const Member& m : obj->members()) keys.push_back(m.key);
  // Byte comparison puts the empty key first, uppercase before lowercase, and the non-ASCII key
  // after every ASCII one.
  EXPECT_EQ(keys, (std::vector<std::string>{"", "B", "a", "b", "\xC3\xA9"}));
  EXPECT_EQ(obj->find("b")->data, Value::Data(std::uint64_t{4}));
  EXPECT_EQ(obj->find("c"), nullptr);
  // Nested objects are sorted too: "y" comes first although it was written after "z".
  EXPECT_EQ(obj->find("a")->get_if<Object>()->members()[0].key, "y");
}

TEST(JsonReader, StringsDecodeEscapesAndMustBeUtf8) {
  // The escaped surrogate pair is combined into one four-byte UTF-8 sequence, not two separate
  // three-byte ones.
  EXPECT_EQ(parse_ok(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")").data,
            Value::Data(std::string("a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80")));
  EXPECT_EQ(parse_ok("\"\xE2\x82\xAC\"").data, Value::Data(std::string("\xE2\x82\xAC")));

  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"[\"ok\",\n \"a\xFF\"]", "invalid utf-8 sequence in string at line 2 column 4"},
      {"\"\xE2\x82\"", "invalid utf-8 sequence in string at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid utf-8 sequence in string at line 1 column 2"},  // an encoded surrogate
      {R"("\udc00")", "lone trailing surrogate in hex escape at line 1 column 8"},
      {R"("\ud800x")", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"("\u00g0")", "invalid escape at line 1 column 6"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_err(c.text), c.error) << c.text;
}

TEST(JsonReader, FaultsNameTheirLineAndColumn) {
  struct Case {
    std::string text;
    const char* error;
  };
  // EOF errors point at the last character read, or column 0 for empty input. Other faults point
  // at the offending character, such as the closing brace after a trailing comma at column 8.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\":1,\n  \"b\":[", "EOF while parsing a value at line 2 column 7"},
      {"[1,\n2", "EOF while parsing a list at line 2 column 1"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // a byte order mark is no JSON
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"[-]", "invalid number at line 1 column 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_err(c.text), c.error) << c.text;

  const JsonError e = parse("[\n  x]", 127).error();
  EXPECT_EQ(e.description(), "expected value");
  EXPECT_EQ(e.offset(), 4u);
  EXPECT_EQ(e.line(), 2u);
  EXPECT_EQ(e.column(), 3u);
}

TEST(JsonReader, DepthLimitIsAParameter) {
  // Builds depth opening brackets followed by as many closing ones, giving exactly depth levels.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(127), 127).has_value());
  // The failure lands on the 128th bracket, the first one beyond the limit.
  EXPECT_EQ(parse_err(nested(128), 127), "recursion limit exceeded at line 1 column 128");
  // Raising the limit by one accepts the same text, so a depth equal to the limit is allowed.
  EXPECT_TRUE(parse(nested(128), 128).has_value());
  // Objects count as levels too, and an empty container at the limit is still a level.
  EXPECT_EQ(parse_err(R"({"a":{"b":{}}})", 2), "recursion limit exceeded at line 1 column 11");
  // Far deeper input fails without exhausting the stack, whatever limit is asked for.
  EXPECT_NE(parse_err(std::string(1'000'000, '['), 1'000'000).find("recursion limit exceeded"), std::string::npos);
}

TEST(JsonReader, CursorSkipsDeepValuesAndReadsRecords) {
  // skip_value takes no depth argument and must get through all this nesting, leaving the cursor
  // at kEnd.
  const std::string deep = std::string(500'000, '[') + std::string(500'000, ']');
  Cursor skipping(deep);
  EXPECT_TRUE(skipping.skip_value().has_value());
  EXPECT_EQ(skipping.peek(), Cursor::kEnd);

  // A record in object form, then in array form, with its fields in declared order.
  static constexpr std::string_view kKeys[] = {"a", "b"};
  // The object form gives the fields out of order plus an unknown field "x" holding a nested
  // value, which read_record passes over. The array form gives the fields by position.
  for (std::string_view text : {R"({"x":[1,{"y":2}],"b":true,"a":"s"})", R"(["s",true])"}) {
    Cursor c(text);
    std::string a;
    bool b = false;
    // The callback receives the field's index in kKeys and reads that value from the same cursor:
    // index 0 as a string, any other as a bool.
    const Status r = c.read_record("Pair", kKeys, [&](std::size_t i) -> Status {
      if (i == 0) return c.read_string(a);
      // read_bool returns a value-or-error, so its error is rewrapped to fit the callback's Status
      // return type.
      const auto v = c.read_bool();
      if (!v) return std::unexpected(v.error());
      b = *v;
      return {};
    });
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(a, "s");
    EXPECT_TRUE(b);
  }
}

}  // namespace
}  // namespace quorvane::json_reader
