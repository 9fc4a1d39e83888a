/*
 * Tests for the PBIP text normaliser. normalize_lines does the lexical pass that every document
 * kind gets. normalize_doc_text adds a JSON parse for PBIR documents under Balanced and
 * Aggressive, writing canonical JSON with sorted keys, two-space indentation, shortest float text
 * and renumbered GUIDs. Each case compares exact output, so any change to layout, escaping, number
 * text or the applied description shows up as a diff. The helpers report an unexpected outcome as
 * a non-fatal failure and return an empty string, so the remaining cases still run.
 */
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/src/pbip/normalize.hpp"

namespace quorvane::pbip::normalize {
namespace {

constexpr const char* kGuidA = "6f1c2a3b-0000-4000-8000-00000000aaaa";
constexpr const char* kGuidB = "0b7e9c1d-1111-4111-8111-00000000bbbb";

// Defaults to a PBIR document under Balanced, the combination that parses JSON and renumbers GUIDs
// only under id-like keys.
std::string normalized(std::string_view text, NormalizationProfile profile = NormalizationProfile::Balanced,
                       PbipDocKind kind = PbipDocKind::Pbir) {
  auto r = normalize_doc_text(kind, text, profile);
  if (!r) {
    ADD_FAILURE() << r.error().display() << " for " << text;
    return {};
  }
  return r->text;
}

// Always normalises as PBIR, so the message comes from the JSON parser; a successful normalisation
// counts as a failure here.
std::string error_of(std::string_view text, NormalizationProfile profile = NormalizationProfile::Balanced) {
  auto r = normalize_doc_text(PbipDocKind::Pbir, text, profile);
  if (r) {
    ADD_FAILURE() << "normalised: " << text;
    return {};
  }
  return r.error().display();
}

TEST(PbipNormalize, LineNormalisation) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // "\r\n" and a lone "\r" each count as one break, so "a \r\r\n" holds two breaks and gives
  // "a\n\n". Blank lines are never collapsed, text already ending in a newline gets no extra one,
  // and "" gains exactly one.
  const Case cases[] = {
      {"a\r\nb\rc", "a\nb\nc\n"},
      {"line \t\n", "line\n"},
      {"line\n\n\n", "line\n\n\n"},
      {"", "\n"},
      {"\r", "\n"},
      {"  indented\xC2\xA0\nx \r\n", "  indented\xC2\xA0\nx\n"},  // only spaces and tabs go, at line ends
      {"a \r\r\n", "a\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_lines(c.text), c.expected) << c.text;
}

TEST(PbipNormalize, ProfileTexts) {
  const struct {
    NormalizationProfile profile;
    std::string_view name;
    // The lengths pin each description exactly, so rewording any of them means updating this
    // table.
    std::size_t description_length;
  } cases[] = {{NormalizationProfile::Strict, "strict", 76},
               {NormalizationProfile::Balanced, "balanced", 81},
               {NormalizationProfile::Aggressive, "aggressive", 88}};
  for (const auto& c : cases) {
    EXPECT_EQ(profile_name(c.profile), c.name);
    EXPECT_EQ(profile_description(c.profile).size(), c.description_length) << c.name;
  }
}

TEST(PbipNormalize, ModelDocumentsOnlyGetLineNormalisation) {
  // The braces hold JSON-like text on purpose: a TMDL document must keep it unsorted and lose only
  // the trailing space, tab and carriage returns.
  const std::string tmdl = "table Sales \r\n\tcolumn {\"b\": 1, \"a\": 2}\t\r\n";
  for (const auto profile :
       {NormalizationProfile::Strict, NormalizationProfile::Balanced, NormalizationProfile::Aggressive}) {
    const auto r = normalize_doc_text(PbipDocKind::Tmdl, tmdl, profile);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "table Sales\n\tcolumn {\"b\": 1, \"a\": 2}\n");
    EXPECT_EQ(r->applied, "TMDL: lexical normalization (line endings + trailing whitespace), profile=" +
                              std::string(profile_name(profile)));
    EXPECT_EQ(r->kind, PbipDocKind::Tmdl);
    EXPECT_EQ(r->profile, profile);
  }
  const auto other = normalize_doc_text(PbipDocKind::Other, "x \n", NormalizationProfile::Aggressive);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->applied, "Other: text normalization only (profile=aggressive)");
}

TEST(PbipNormalize, ReportThatIsNotJsonFailsUnlessStrict) {
  // Both inputs fail to parse: one has a bare word where a key belongs, and the other starts with
  // a byte-order mark, which the parser does not skip. Strict never parses, so it returns exactly
  // what normalize_lines gives.
  for (const std::string& text : {std::string("{\"a\": 1,\n  oops}"), std::string("\xEF\xBB\xBF{\"a\": 1}")}) {
    const auto strict = normalize_doc_text(PbipDocKind::Pbir, text, NormalizationProfile::Strict);
    ASSERT_TRUE(strict);
    EXPECT_EQ(strict->applied, "PBIR strict: text normalization only (no JSON parsing)");
    EXPECT_EQ(strict->text, normalize_lines(text));
    for (const auto profile : {NormalizationProfile::Balanced, NormalizationProfile::Aggressive}) {
      const std::string e = error_of(text, profile);
      EXPECT_TRUE(e.starts_with("PBIR JSON parse error: ")) << e;
      EXPECT_NE(e.find(" at line "), std::string::npos) << e;
    }
  }
  EXPECT_EQ(error_of("{\"a\": 1,\n  oops}"), "PBIR JSON parse error: key must be a string at line 2 column 3")
      << "the fault's own line and column";
  EXPECT_EQ(error_of("{} x"), "PBIR JSON parse error: trailing characters at line 1 column 4");
}

TEST(PbipNormalize, CanonicalJsonLayout) {
  EXPECT_EQ(normalized("{\"b\":1,\"a\":[]}"), "{\n  \"a\": [],\n  \"b\": 1\n}\n");
  // Whitespace around the top-level value is dropped, empty containers stay on one line as [] or
  // {}, and each nesting level adds two spaces.
  EXPECT_EQ(normalized(" \t\r\n{\"z\": {\"y\": [1, {}, [true, false, null]]}, \"a\": \"x\"}\n\n"),
            "{\n"
            "  \"a\": \"x\",\n"
            "  \"z\": {\n"
            "    \"y\": [\n"
            "      1,\n"
            "      {},\n"
            "      [\n"
            "        true,\n"
            "        false,\n"
            "        null\n"
            "      ]\n"
            "    ]\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(normalized("\"top\""), "\"top\"\n");
  // Keys sort by their UTF-8 bytes, so upper case before lower case and ASCII before the rest.
  EXPECT_EQ(normalized(R"({"é": 1, "b": 2, "B": 3, "a": 4})"),
            "{\n  \"B\": 3,\n  \"a\": 4,\n  \"b\": 2,\n  \"\xC3\xA9\": 1\n}\n");
  // The last of repeated keys wins.
  EXPECT_EQ(normalized(R"({"a": 1, "a": 2})"), "{\n  \"a\": 2\n}\n");
}

TEST(PbipNormalize, StringsAreEscapedOnlyWhereJsonRequires) {
  EXPECT_EQ(normalized(R"(["q\"b\\s\/", "\b\f\n\r\t", "\u0001\u001f", "\u00e9\u007f\ud83d\ude00"])"),
            "[\n"
            "  \"q\\\"b\\\\s/\",\n"
            "  \"\\b\\f\\n\\r\\t\",\n"
            "  \"\\u0001\\u001f\",\n"
            "  \"\xC3\xA9\x7F\xF0\x9F\x98\x80\"\n"
            "]\n");
}

TEST(PbipNormalize, NumbersKeepIntegersAndWriteShortestFloats) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Integers that fit 64 bits, signed or unsigned, come back digit for digit. Floats take the
  // shortest text that reads back as the same double, always with a fraction or an exponent. The
  // pairs mark where the notation switches: 1e15 is written in full with ".0" but 1e16 stays
  // "1e16", and 1E-5 becomes "0.00001" but 1e-6 stays "1e-6".
  const Case cases[] = {
      {"0", "0"},
      {"-0", "0"},  // an integer literal: the sign of zero is not kept
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"1.0", "1.0"},  // a float stays a float
      {"-0.0", "-0.0"},
      {"0.1", "0.1"},
      {"1e2", "100.0"},
      {"123.456e1", "1234.56"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"1E-5", "0.00001"},
      {"1e-6", "1e-6"},
      {"1e15", "1000000000000000.0"},
      {"1e16", "1e16"},
      {"2.5e-300", "2.5e-300"},
      {"1.7976931348623157e308", "1.7976931348623157e308"},
      {"5e-324", "5e-324"},
      {"1e-400", "0.0"},
      // Integers beyond 64 bits become floats.
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-123456789012345678901234567890", "-1.2345678901234568e29"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalized(c.in), std::string(c.out) + "\n") << c.in;
    // Canonical text is a fixed point.
    EXPECT_EQ(normalized(c.out), std::string(c.out) + "\n") << c.in;
  }
  // A literal beyond the largest double is an error, while one below the smallest subnormal rounds
  // to 0.0 above.
  EXPECT_TRUE(error_of("1e400").starts_with("PBIR JSON parse error: number out of range"));
}

TEST(PbipNormalize, NestingDepthLimit) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // At 127 levels the innermost "[]" sits at depth 126, so it is indented by 126 × 2 = 252 spaces.
  const std::string deep = normalized(nested(127));
  EXPECT_EQ(std::count(deep.begin(), deep.end(), '['), 127);
  EXPECT_NE(deep.find(std::string(252, ' ') + "[]\n"), std::string::npos) << "the innermost level, indented";
  // The 128th opening bracket, at column 128, is the one that crosses the limit.
  EXPECT_EQ(error_of(nested(128)), "PBIR JSON parse error: recursion limit exceeded at line 1 column 128");
}

TEST(PbipNormalize, GuidLikeAndIdLikeRules) {
  // GUID shape is accepted in either letter case, but braces, a leading space, a non-hex digit, a
  // missing hyphen or a short last group all fail.
  EXPECT_TRUE(is_guid_like("6F1C2A3B-0000-4000-8000-00000000AAAA"));
  for (const char* text : {"{6f1c2a3b-0000-4000-8000-00000000aaaa}", " 6f1c2a3b-0000-4000-8000-00000000aaaa",
                           "6f1c2a3b-0000-4000-8000-00000000aaag", "6f1c2a3b00000-4000-8000-00000000aaaa",
                           "6f1c2a3b-0000-4000-8000-00000000aaa"}) {
    EXPECT_FALSE(is_guid_like(text)) << text;
  }
  struct Case {
    const char* key;
    bool id_like;
  };
  // The table fixes key matching case by case. Spaces and tabs around a key are ignored. "xId" and
  // "ObjectID" match but "userid" and "Ids" do not, and "GUIDS" and "guidance" match but
  // "identity" does not.
  const Case keys[] = {{"id", true},         {"ID", true},    {"pageId", true},     {"visualID", true},
                       {"parentGuid", true}, {"GUIDS", true}, {"objectId", true},   {"ObjectID", true},
                       {" Id\t", true},      {"xId", true},   {"userid", false},    {"name", false},
                       {"identity", false},  {"", false},     {" \xC2\xA0", false}, {"I", false},
                       {"guidance", true},   {"Ids", false}};
  for (const Case& c : keys) EXPECT_EQ(is_id_like_key(c.key), c.id_like) << '"' << c.key << '"';
}

TEST(PbipNormalize, GuidRenumberingByProfile) {
  const std::string guid = kGuidA;
  struct Case {
    std::string doc;
    bool balanced_renumbers;
  };
  // Under Balanced only values under an id-like key are renumbered, including strings nested in
  // arrays below it; a top-level string or an unkeyed array is left alone. Aggressive renumbers
  // every GUID-like string value whatever its key.
  const Case cases[] = {
      {R"({"id": ")" + guid + "\"}", true},
      {R"({"pageId": ")" + guid + "\"}", true},
      {R"({"visualID": ")" + guid + "\"}", true},
      {R"({"parentGuid": ")" + guid + "\"}", true},
      {R"({"GUIDS": ")" + guid + "\"}", true},
      {R"({"objectId": ")" + guid + "\"}", true},
      {R"({" Id ": ")" + guid + "\"}", true},
      {R"({"relatedGuids": [")" + guid + "\", [\"" + guid + "\"]]}", true},
      {R"({"userid": ")" + guid + "\"}", false},
      {R"({"name": ")" + guid + "\"}", false},
      {R"({"identity": ")" + guid + "\"}", false},
      {R"({"items": [")" + guid + "\"]}", false},
      {"\"" + guid + "\"", false},
      {"[\"" + guid + "\"]", false},
  };
  for (const Case& c : cases) {
    const std::string balanced = normalized(c.doc, NormalizationProfile::Balanced);
    EXPECT_EQ(balanced.find(guid) == std::string::npos, c.balanced_renumbers) << c.doc;
    EXPECT_EQ(balanced.find("GUID_0001") != std::string::npos, c.balanced_renumbers) << c.doc;
    const std::string aggressive = normalized(c.doc, NormalizationProfile::Aggressive);
    EXPECT_EQ(aggressive.find(guid), std::string::npos) << c.doc;
    EXPECT_NE(aggressive.find("GUID_0001"), std::string::npos) << c.doc;
    // The relatedGuids case holds the same GUID twice, so the absence of GUID_0002 shows that both
    // copies share one number.
    EXPECT_EQ(aggressive.find("GUID_0002"), std::string::npos) << "one GUID, one number: " << c.doc;
  }
  // Keys are never renumbered.
  EXPECT_EQ(normalized("{\"" + guid + "\": 1}", NormalizationProfile::Aggressive), "{\n  \"" + guid + "\": 1\n}\n");
  const auto applied = normalize_doc_text(PbipDocKind::Pbir, "{}", NormalizationProfile::Aggressive);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->applied, "PBIR: canonical JSON (sorted keys), GUID normalization: all GUID-like strings");
  EXPECT_EQ(normalize_doc_text(PbipDocKind::Pbir, "{}", NormalizationProfile::Balanced)->applied,
            "PBIR: canonical JSON (sorted keys), GUID normalization: id-like keys only");
}

TEST(PbipNormalize, GuidsAreNumberedInWrittenOrderPerDocument) {
  const std::string a = kGuidA;
  const std::string b = kGuidB;
  // b is met first in the text, but a is written first.
  const std::string doc = R"({"b": {"id": ")" + b + R"("}, "a": {"id": ")" + a + R"("}, "c": {"id": ")" + b + "\"}}";
  const std::string expected =
      "{\n"
      "  \"a\": {\n    \"id\": \"GUID_0001\"\n  },\n"
      "  \"b\": {\n    \"id\": \"GUID_0002\"\n  },\n"
      "  \"c\": {\n    \"id\": \"GUID_0002\"\n  }\n"
      "}\n";
  EXPECT_EQ(normalized(doc), expected);
  // A second run must again start at GUID_0001, not continue at GUID_0003.
  EXPECT_EQ(normalized(doc), expected) << "numbering restarts for every document";
  // The exact text is the identity: the same GUID in upper case gets its own number.
  std::string upper = a;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(normalized("[\"" + a + "\", \"" + upper + "\"]", NormalizationProfile::Aggressive),
            "[\n  \"GUID_0001\",\n  \"GUID_0002\"\n]\n");
}

TEST(PbipNormalize, TenThousandthGuidGetsFiveDigits) {
  std::string doc = "{\"guids\": [";
  // The 36 GUID characters plus the terminating NUL. %012d pads i to the twelve digits of the last
  // group, so i = 42 gives "000000000042".
  char guid[37];
  for (int i = 1; i <= 10000; ++i) {
    std::snprintf(guid, sizeof guid, "00000000-0000-4000-8000-%012d", i);
    if (i > 1) doc += ',';
    doc += '"';
    doc += guid;
    doc += '"';
  }
  doc += "]}";
  // 10000 is the first number too wide for four digits, and it is written in full as GUID_10000
  // rather than cut.
  const std::string text = normalized(doc);
  EXPECT_NE(text.find("    \"GUID_0001\",\n"), std::string::npos);
  EXPECT_NE(text.find("    \"GUID_9999\",\n    \"GUID_10000\"\n"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::pbip::normalize
