/*
 * Tests the reading of a data-mashup container: its metadata block, whether length-prefixed or
 * bare XML, the permissions XML, the check of permission bindings through a swappable decryptor,
 * and the building of query lists from section text plus metadata. Helpers build Item elements,
 * the eight-byte length prefix and zipped package blocks, so each test can feed parse_metadata,
 * parse_permissions or build_data_mashup_with_decryptor directly. build_queries and
 * build_embedded_queries are fed a DataMashup built by hand instead. FixedDecryptor records what
 * it is given and returns a fixed plaintext, and digest_layout builds the plaintext that the
 * assembly accepts as Verified.
 */
#include "core/src/datamashup.hpp"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <string>
#include <vector>

#include "core/src/support/xml_text.hpp"

#include "core/tests/support/zip_writer.hpp"

namespace quorvane {
namespace {

using testing::as_bytes;

// Copies the view into an owned vector, because the RawDataMashup fields hold vectors rather than
// views.
std::vector<std::byte> bytes_of(std::string_view s) {
  const auto b = as_bytes(s);
  return {b.begin(), b.end()};
}

// With the defaults this gives a Formula item with an empty StableEntries element. An empty path
// still emits an empty ItemPath element, which the AllFormulas case below relies on.
std::string item(std::string_view path, std::string_view entries = "", std::string_view type = "Formula") {
  return "<Item><ItemLocation><ItemType>" + std::string(type) + "</ItemType><ItemPath>" + std::string(path) +
         "</ItemPath></ItemLocation><StableEntries>" + std::string(entries) + "</StableEntries></Item>";
}

std::string metadata_xml(std::string_view items) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><LocalPackageMetadataFile><Items>" + std::string(items) +
         "</Items></LocalPackageMetadataFile>";
}

// The length-prefixed form that real files use.
std::string prefixed(std::string_view xml) {
  // The first four bytes stay zero. Bytes 4 to 7 carry the XML length with the least significant
  // byte first, so a 300-byte document gives 2C 01 00 00. The tests below overwrite these bytes to
  // build bad headers.
  std::string out(8, '\0');
  const auto n = static_cast<std::uint32_t>(xml.size());
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return out + std::string(xml);
}

// Passes the string's bytes as a view. Every caller passes a string that outlives the call.
std::expected<std::vector<QueryMetadata>, DataMashupError> metadata_of(std::string_view block) {
  return datamashup::parse_metadata(as_bytes(block));
}

// Expects exactly one query. On failure it returns a default QueryMetadata, so the caller's own
// field checks fail instead of reading an empty vector.
QueryMetadata single(std::string_view items) {
  auto r = metadata_of(prefixed(metadata_xml(items)));
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
  EXPECT_EQ(r ? r->size() : 0u, 1u);
  return r && !r->empty() ? r->front() : QueryMetadata{};
}

TEST(BoolValue, Table) {
  // The expected rules are: 1, yes and true in any case; an "l" followed by 1 or 0; and whitespace
  // trimmed, including a leading no-break space. A bare "l", "l2", "ll1", an empty string and an
  // entity-encoded value all give no answer.
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {"1", true},         {"yes", true},        {"TRUE", true},        {"l1", true},
      {" L0 ", false},     {"\u00A0no", false},  {"false", false},      {"maybe", std::nullopt},
      {"", std::nullopt},  {"l2", std::nullopt}, {"ll1", std::nullopt}, {"l&amp;1", std::nullopt},
      {"l", std::nullopt},
  };
  // The streamed text names the failing row, because a loop over a table otherwise reports only
  // the line.
  for (const auto& [text, want] : cases) EXPECT_EQ(datamashup::parse_bool_value(text), want) << text;
}

TEST(Metadata, LocatingTheXml) {
  // Both empty input and an all-zero header with length 0 mean "no metadata", which is an empty
  // list rather than an error.
  EXPECT_TRUE(metadata_of("")->empty());
  EXPECT_TRUE(metadata_of(std::string(8, '\0'))->empty());
  // Without a prefix, leading whitespace is skipped and any root element is accepted, not only
  // LocalPackageMetadataFile.
  auto plain = metadata_of(" \r\n<Items>" + item("Section1/Q") + "</Items>");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->size(), 1u);
  // A byte-order mark after the prefix is skipped. Bytes past the declared length are never read.
  auto bom = metadata_of(prefixed("\xEF\xBB\xBF" + metadata_xml(item("Section1/Q"))) + "trailing bytes ignored");
  ASSERT_TRUE(bom.has_value()) << bom.error().display();
  EXPECT_EQ(bom->size(), 1u);

  std::string short_by_one = prefixed("<a/>");
  // Declares 5 bytes where only 4 follow, so the prefix claims one byte more than the block holds.
  short_by_one[4] = 5;
  EXPECT_EQ(metadata_of(short_by_one).error(),
            DataMashupError(DataMashupError::InvalidHeader{"metadata length prefix invalid"}));
  std::string huge_offset = prefixed("<a/>");
  // Filling the first four header bytes with 0xFF must also be rejected as InvalidHeader.
  std::memset(huge_offset.data(), 0xFF, 4);
  EXPECT_TRUE(metadata_of(huge_offset).error().is<DataMashupError::InvalidHeader>());
  // Five bytes are too short for the eight-byte prefix and hold no '<', so this is an XML error
  // rather than a header error.
  EXPECT_EQ(metadata_of("abcde").error(), DataMashupError(DataMashupError::XmlError{"metadata XML not found"}));
  EXPECT_EQ(metadata_of(prefixed("<a>\xFF</a>")).error(),
            DataMashupError(DataMashupError::XmlError{"metadata is not valid UTF-8"}));
  // Mismatched tags are reported as an XML error rather than yielding a partial list.
  EXPECT_TRUE(metadata_of(prefixed("<a><b></a>")).error().is<DataMashupError::XmlError>());
  // Cut short after an item or before its root closes, the XML is an error, never fewer queries.
  const std::string whole = metadata_xml(item("Section1/Q") + item("Section1/R"));
  // The first cut falls right after the first "</Item>" (7 is its length). The second falls at the
  // start of the closing root tag.
  for (const std::size_t cut : {whole.find("</Item>") + 7, whole.rfind("</")}) {
    auto r = metadata_of(prefixed(whole.substr(0, cut)));
    ASSERT_FALSE(r.has_value()) << cut;
    EXPECT_TRUE(r.error().is<DataMashupError::XmlError>()) << cut << ": " << r.error().display();
  }
}

// An ItemPath splits at its first slash. The part after it is percent-decoded, "+" stays literal,
// surrounding whitespace is trimmed, and %2f becomes a slash.
TEST(Metadata, ItemPaths) {
  struct Case {
    const char* path;
    const char* section;
    const char* formula;
  };
  for (const Case& c : {Case{"Section1/My%20Query", "Section1", "My Query"}, Case{"Section1/a/b", "Section1", "a/b"},
                        Case{"Section1/", "Section1", ""}, Case{"  Section1/a+b%2f  ", "Section1", "a+b/"}}) {
    const QueryMetadata m = single(item(c.path));
    EXPECT_EQ(m.section_name, c.section) << c.path;
    EXPECT_EQ(m.formula_name, c.formula) << c.path;
    // item_path is rebuilt from the decoded parts, so "Section1/My%20Query" comes back as
    // "Section1/My Query".
    EXPECT_EQ(m.item_path, std::string(c.section) + "/" + c.formula);
  }
  // Each rejected path gives its own message: no slash, an empty section, a truncated escape,
  // non-hex digits, decoded bytes that are not UTF-8, and a Formula item with no ItemPath at all.
  const std::pair<std::string, const char*> errors[] = {
      {item("Section1"), "invalid ItemPath in metadata"},
      {item("/Query"), "invalid ItemPath in metadata"},
      {item("Section1/Q%2"), "invalid percent-encoding in ItemPath"},
      {item("Section1/Q%zz"), "invalid percent-encoding in ItemPath"},
      {item("Section1/Q%FF"), "invalid UTF-8 in ItemPath"},
      {"<Item><ItemType>Formula</ItemType></Item>", "Formula item missing ItemPath"},
  };
  for (const auto& [items, message] : errors) {
    EXPECT_EQ(metadata_of(prefixed(metadata_xml(items))).error(), DataMashupError(DataMashupError::XmlError{message}))
        << items;
  }
}

TEST(Metadata, OnlyFormulaItemsCountInEndOrder) {
  // "formula" in lower case, AllFormulas and an empty Item are all dropped, so the ItemType match
  // is exact. The result keeps the order in which the items close.
  const std::string items =
      item("Section1/a", "", "formula") + item("", "", "AllFormulas") + "<Item/>" + item("Section1/First") +
      // ItemType inside another element, and as CDATA, still counts.
      "<Item><X><ItemType><![CDATA[Formula]]></ItemType></X><ItemPath>Section1/Second</ItemPath></Item>";
  auto r = metadata_of(prefixed(metadata_xml(items)));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].formula_name, "First");
  EXPECT_EQ((*r)[1].formula_name, "Second");
}

TEST(Metadata, LoadSettingsAndGroups) {
  // Builds one self-closing Entry element with the given Type and Value attributes.
  auto entry = [](std::string_view type, std::string_view value) {
    return "<Entry Type=\"" + std::string(type) + "\" Value=\"" + std::string(value) + "\" />";
  };
  // With no entries, both load flags are false, so the query counts as connection-only.
  const QueryMetadata none = single(item("S/Q"));
  EXPECT_FALSE(none.load_to_sheet);
  EXPECT_FALSE(none.load_to_model);
  EXPECT_TRUE(none.connection_only);
  EXPECT_EQ(none.group_path, std::nullopt);

  const QueryMetadata sheet = single(item("S/Q", entry("FillEnabled", "l1")));
  EXPECT_TRUE(sheet.load_to_sheet);
  EXPECT_FALSE(sheet.connection_only);
  // Entry types are matched without regard to case, as LOADENABLED shows.
  EXPECT_TRUE(single(item("S/Q", entry("LOADENABLED", "yes"))).load_to_sheet);
  // Here LoadEnabled "l2" cannot be read as a boolean, and FillEnabled "l0" keeps load_to_sheet
  // false even though a later LoadEnabled says "l1".
  EXPECT_FALSE(single(item("S/Q", entry("LoadEnabled", "l2") + entry("FillEnabled", "l0") + entry("LoadEnabled", "l1")))
                   .load_to_sheet);
  EXPECT_TRUE(single(item("S/Q", entry("FillToDataModelEnabled", "l1"))).load_to_model);
  // Four entry types set load_to_model: FillToDataModelEnabled, AddedToDataModel (matched in any
  // case) and LoadedToAnalysisServices.
  EXPECT_TRUE(single(item("S/Q", entry("addedtodatamodel", "true"))).load_to_model);
  const QueryMetadata model = single(item("S/Q", entry("LoadedToAnalysisServices", "l1")));
  EXPECT_TRUE(model.load_to_model);
  EXPECT_FALSE(model.connection_only);
  EXPECT_TRUE(single(item("S/Q", entry("LOADEDTOANALYSISSERVICES", "true"))).load_to_model);
  EXPECT_FALSE(single(item("S/Q", entry("LoadedToAnalysisServices", "l0"))).load_to_model);
  // The attribute decodes to "l&1", which parse_bool_value rejects, so the flag stays false.
  EXPECT_FALSE(single(item("S/Q", entry("FillEnabled", "l&amp;1"))).load_to_sheet);

  // Group values lose one leading "s" or "S" and surrounding whitespace, and entities are decoded.
  // A bare "s" leaves no group, even when a QueryGroupPath "sX" follows.
  EXPECT_EQ(single(item("S/Q", entry("QueryGroupID", "sabc"))).group_path, "abc");
  EXPECT_EQ(single(item("S/Q", entry("QueryGroupPath", "sR&amp;D &#x2F; 2024"))).group_path, "R&D / 2024");
  EXPECT_EQ(single(item("S/Q", entry("QueryGroupID", " Sabc "))).group_path, "abc");
  EXPECT_EQ(single(item("S/Q", entry("QueryGroupID", "s"))).group_path, std::nullopt);
  EXPECT_EQ(single(item("S/Q", entry("QueryGroupID", "s") + entry("QueryGroupPath", "sX"))).group_path, std::nullopt);

  // Entries belong to the item that ends next, wherever they stand.
  const std::string stray = entry("FillEnabled", "l1") + item("S/Q");
  EXPECT_FALSE(single(stray).load_to_sheet);
}

// Values may use single or double quotes, and named and numeric entities are decoded. The prefixed
// x:Type is not taken as Type, "Type = " with spaces is read, and unknown attributes are skipped.
TEST(EntryAttributes, DecodedValuesAndRepeats) {
  using E = std::optional<MetadataEntry>;
  EXPECT_EQ(*datamashup::parse_entry_attributes("<Entry Type=\"A\" Value='l&amp;1'/>"), (E{{"A", "l&1"}}));
  EXPECT_EQ(*datamashup::parse_entry_attributes("<Entry Type=\"&#65;\" Value=\"s&quot;x&quot;&apos;\"/>"),
            (E{{"A", "s\"x\"'"}}));
  EXPECT_EQ(*datamashup::parse_entry_attributes("<x:Entry x:Type=\"A\" Value=\"1\" Type = \"B\" Other=\"z\">"),
            (E{{"B", "1"}}));
  // A Type without a Value gives an empty optional rather than an error.
  EXPECT_EQ(*datamashup::parse_entry_attributes("<Entry Type=\"A\"/>"), E{});
  EXPECT_TRUE(datamashup::parse_entry_attributes("<Entry Type=\"A").error().is<DataMashupError::XmlError>());
  // Invalid UTF-8 inside an attribute surfaces the decoder's own message, with the index counted
  // within the attribute value.
  EXPECT_EQ(datamashup::parse_entry_attributes("<Entry Type=\"\xC3\" Value=\"1\"/>").error(),
            DataMashupError(DataMashupError::XmlError{"incomplete utf-8 byte sequence from index 0"}));
}

TEST(Utf8Errors, DecoderMessages) {
  // Each index is the byte offset where the bad sequence starts. Surrogates and overlong forms are
  // rejected at their first byte with a length of 1. A sequence cut off at the end of the text is
  // "incomplete", while one broken by a later byte is "invalid".
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", std::nullopt},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"a\xE2\x82", "incomplete utf-8 byte sequence from index 1"},
      {"a\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(xml_text::utf8_error(text), want) << text;
}

// ---------------------------------------------------------------------------------------------
// Assembly

const std::string kPermissions =
    "<Permissions><CanEvaluateFuturePackages>true</CanEvaluateFuturePackages><FirewallEnabled>false</FirewallEnabled>"
    "<WorkbookGroupType> Native </WorkbookGroupType></Permissions>";

// The Formulas/Section1.m entry becomes main_section, as the Absent case below checks.
std::string package_block(std::string_view section = "section Section1;\nshared Q = 1;") {
  return testing::make_zip({{"Config/Package.xml", "<Package/>"}, {"Formulas/Section1.m", std::string(section)}});
}

// Version 0 and the default package suit every test that uses this. Only the permissions, bindings
// and metadata vary.
RawDataMashup raw_of(std::string_view permissions, std::string_view bindings, std::string_view metadata = "") {
  RawDataMashup raw;
  raw.version = 0;
  raw.package_parts = bytes_of(package_block());
  raw.permissions = bytes_of(permissions);
  raw.metadata = bytes_of(metadata);
  raw.permission_bindings = bytes_of(bindings);
  return raw;
}

class FixedDecryptor final : public PermissionBindingsDecryptor {
 public:
  // Returns the same plaintext, or nullopt, on every call. This lets a test choose between a
  // decryption that succeeds and one that fails.
  explicit FixedDecryptor(std::optional<std::vector<std::byte>> plain) : plain_(std::move(plain)) {}
  std::optional<std::vector<std::byte>> decrypt(std::span<const std::byte> ciphertext,
                                                std::span<const std::byte> entropy) override {
    ++calls;
    seen_cipher.assign(ciphertext.begin(), ciphertext.end());
    // The entropy is kept as a string so a test can compare it with a literal.
    seen_entropy.assign(reinterpret_cast<const char*>(entropy.data()), entropy.size());
    return plain_;
  }
  int calls = 0;
  std::vector<std::byte> seen_cipher;
  std::string seen_entropy;

 private:
  std::optional<std::vector<std::byte>> plain_;
};

// Builds two records, for package_parts and then permissions. Each record is a four-byte
// little-endian 32 followed by the 32-byte SHA-256 of the block, 72 bytes in all. Byte 36 is the
// length byte of the second record, and byte 50 lies inside the permissions digest.
std::vector<std::byte> digest_layout(const RawDataMashup& raw) {
  auto sha = [](const std::vector<std::byte>& data) {
    std::vector<std::byte> md(32);
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(md.data()), &len, EVP_sha256(), nullptr);
    return md;
  };
  std::vector<std::byte> out;
  for (const auto* block : {&raw.package_parts, &raw.permissions}) {
    for (std::byte b : {std::byte{32}, std::byte{0}, std::byte{0}, std::byte{0}}) out.push_back(b);
    const auto md = sha(*block);
    out.insert(out.end(), md.begin(), md.end());
  }
  return out;
}

TEST(Permissions, ReadFromXml) {
  // WorkbookGroupType is trimmed, so " Native " reads as "Native".
  auto p = datamashup::parse_permissions(as_bytes(kPermissions));
  EXPECT_EQ(p, (Permissions{true, false, "Native"}));
  // A byte-order mark and namespace-prefixed elements are accepted. Fields that are missing keep
  // their default values.
  EXPECT_EQ(datamashup::parse_permissions(
                as_bytes("\xEF\xBB\xBF<p:P xmlns:p=\"u\"><p:FirewallEnabled>false</p:FirewallEnabled></p:P>")),
            (Permissions{false, false, std::nullopt}));
  const Permissions defaults;
  // Element names are case-sensitive. A bad boolean, a blank group type, malformed XML, invalid
  // UTF-8 or empty input each make the whole result the defaults, never a partial read.
  for (const char* text : {
           "<P><firewallenabled>false</firewallenabled></P>",
           "<P><FirewallEnabled>maybe</FirewallEnabled><WorkbookGroupType>  </WorkbookGroupType></P>",
           "<P><FirewallEnabled>false</FirewallEnabled><Bad></P>",
           "<P><FirewallEnabled>false</FirewallEnabled>\xFF</P>",
           "",
       }) {
    EXPECT_EQ(datamashup::parse_permissions(as_bytes(text)), defaults) << text;
  }
  // The boolean text is trimmed and read by the same rules as parse_bool_value, so " L0 " is
  // false.
  EXPECT_FALSE(
      datamashup::parse_permissions(as_bytes("<P><FirewallEnabled> L0 </FirewallEnabled></P>")).firewall_enabled);
}

TEST(Assembly, BindingsStatusAndPermissions) {
  const Permissions as_read{true, false, "Native"};
  const Permissions defaults;
  NoopPermissionDecryptor noop;

  // Empty bindings give Absent, and the parsed permissions are kept.
  auto absent = datamashup::build_data_mashup_with_decryptor(raw_of(kPermissions, ""), noop);
  ASSERT_TRUE(absent.has_value()) << absent.error().display();
  EXPECT_EQ(absent->permission_bindings_status, PermissionBindingsStatus::Absent);
  EXPECT_EQ(absent->permissions, as_read);
  EXPECT_EQ(absent->package_parts.main_section, "section Section1;\nshared Q = 1;");

  FixedDecryptor never(std::nullopt);
  // A single zero byte counts as Blank and never reaches the decryptor, as the call count of 0
  // shows.
  auto blank = datamashup::build_data_mashup_with_decryptor(raw_of(kPermissions, std::string(1, '\0')), never);
  EXPECT_EQ(blank->permission_bindings_status, PermissionBindingsStatus::Blank);
  EXPECT_EQ(blank->permissions, as_read);
  EXPECT_EQ(never.calls, 0);

  // When the no-op decryptor cannot decrypt, the status is Undecryptable, the permissions fall
  // back to defaults, and the raw binding bytes are kept.
  auto undecryptable = datamashup::build_data_mashup_with_decryptor(raw_of(kPermissions, std::string(2, '\0')), noop);
  EXPECT_EQ(undecryptable->permission_bindings_status, PermissionBindingsStatus::Undecryptable);
  EXPECT_EQ(undecryptable->permissions, defaults);
  EXPECT_EQ(undecryptable->permission_bindings.size(), 2u);

  const RawDataMashup raw = raw_of(kPermissions, "cipher");
  // A plaintext that matches the digests of the package and permissions blocks gives Verified.
  FixedDecryptor right(digest_layout(raw));
  auto verified = datamashup::build_data_mashup_with_decryptor(raw, right);
  EXPECT_EQ(verified->permission_bindings_status, PermissionBindingsStatus::Verified);
  EXPECT_EQ(verified->permissions, as_read);
  EXPECT_EQ(right.calls, 1);
  // The decryptor receives this fixed entropy string together with the binding bytes, unchanged.
  EXPECT_EQ(right.seen_entropy, "DataExplorer Package Components");
  EXPECT_EQ(right.seen_cipher, bytes_of("cipher"));

  auto wrong_digest = digest_layout(raw);
  wrong_digest[50] ^= std::byte{1};
  auto longer = digest_layout(raw);
  longer.push_back(std::byte{0});
  auto bad_length_field = digest_layout(raw);
  bad_length_field[36] = std::byte{31};
  // A flipped digest bit, one extra trailing byte, or a length field of 31 instead of 32 each give
  // Invalid with default permissions.
  for (auto& plain : {wrong_digest, longer, bad_length_field}) {
    FixedDecryptor d(plain);
    auto r = datamashup::build_data_mashup_with_decryptor(raw, d);
    EXPECT_EQ(r->permission_bindings_status, PermissionBindingsStatus::Invalid);
    EXPECT_EQ(r->permissions, defaults);
  }
}

TEST(Assembly, ErrorsOfPackageAndMetadata) {
  NoopPermissionDecryptor noop;
  RawDataMashup not_zip = raw_of("", "");
  not_zip.package_parts = bytes_of("not a zip");
  // A package block that is not a zip is reported as FramingInvalid.
  EXPECT_EQ(datamashup::build_data_mashup_with_decryptor(not_zip, noop).error(),
            DataMashupError(DataMashupError::FramingInvalid{}));

  FixedDecryptor right(std::nullopt);
  auto bad_meta = datamashup::build_data_mashup_with_decryptor(raw_of("", "xx", "abc"), right);
  EXPECT_EQ(bad_meta.error(), DataMashupError(DataMashupError::XmlError{"metadata XML not found"}));
  // The decryptor was called once even though the metadata then failed, so the bindings are
  // handled before the metadata is parsed.
  EXPECT_EQ(right.calls, 1);

  auto ok = datamashup::build_data_mashup_with_decryptor(
      raw_of("", "", prefixed(metadata_xml(item("Section1/Q", "<Entry Type=\"FillEnabled\" Value=\"l1\"/>")))), noop);
  ASSERT_TRUE(ok.has_value());
  ASSERT_EQ(ok->metadata.size(), 1u);
  EXPECT_TRUE(ok->metadata[0].load_to_sheet);
}

// ---------------------------------------------------------------------------------------------
// Query lists

DataMashup mashup(std::string main_section, std::vector<QueryMetadata> metadata = {},
                  std::vector<EmbeddedContent> embedded = {}) {
  // Builds the DataMashup directly, skipping the zip and XML parsing, so the query-list tests
  // control each field.
  DataMashup dm;
  dm.package_parts.main_section = std::move(main_section);
  dm.package_parts.embedded_contents = std::move(embedded);
  dm.metadata = std::move(metadata);
  return dm;
}

// Metadata is matched by the full item path, so Section2/Q does not attach to Section1/Q. The
// quoted name #"R x" is unquoted to R x.
TEST(QueryLists, MainQueriesTakeTheirMetadata) {
  QueryMetadata q_meta = single(item("Section1/Q", "<Entry Type=\"FillEnabled\" Value=\"l1\"/>"));
  QueryMetadata other = single(item("Section2/Q"));
  auto r = datamashup::build_queries(mashup("section Section1;\nshared Q = 1;\nshared #\"R x\" = 2;", {other, q_meta}));
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0], (Query{"Section1/Q", "Q", "1", q_meta}));
  // A query without metadata gets default metadata with its path and names filled in, which makes
  // it connection-only.
  QueryMetadata def;
  def.item_path = "Section1/R x";
  def.section_name = "Section1";
  def.formula_name = "R x";
  EXPECT_EQ((*r)[1], (Query{"Section1/R x", "R x", "2", def}));
  EXPECT_TRUE((*r)[1].metadata.connection_only);

  // Section text without a "section" header is an error rather than an empty list.
  EXPECT_EQ(datamashup::build_queries(mashup("shared Q = 1;")).error(), SectionParseError::MissingSectionHeader);
}

// A repeated name keeps the position of its first definition but the expression of its last.
TEST(QueryLists, DuplicateNamesKeepFirstPlaceAndLastContent) {
  auto r = datamashup::build_queries(mashup("section Section1;\nshared Q = 1;\nshared R = 3;\nshared Q = 2;"));
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].name, "Section1/Q");
  EXPECT_EQ((*r)[0].expression_m, "2");
  EXPECT_EQ((*r)[1].name, "Section1/R");
}

// Each embedded entry's queries are named with an "Embedded/<entry path>/" prefix. Entries whose
// section does not parse are skipped, and duplicate names keep the last content, here "3".
TEST(QueryLists, EmbeddedQueries) {
  auto embedded = datamashup::build_embedded_queries(
      mashup("", {single(item("Section1/Q", "<Entry Type=\"FillEnabled\" Value=\"l1\"/>"))},
             {{"Content/abc", "section Section1;\nshared Q = 1;"},
              {"Content/bad", "no header"},
              {"Content/x.package", "section S;\nshared Q = 2;\nshared Q = 3;"}}));
  ASSERT_EQ(embedded.size(), 2u);
  EXPECT_EQ(embedded[0].name, "Embedded/Content/abc/Section1/Q");
  EXPECT_EQ(embedded[0].metadata.section_name, "Embedded/Content/abc/Section1");
  EXPECT_EQ(embedded[0].metadata.formula_name, "Q");
  EXPECT_EQ(embedded[0].metadata.item_path, "Embedded/Content/abc/Section1/Q");
  EXPECT_FALSE(embedded[0].metadata.load_to_sheet);  // the Metadata block never applies here
  EXPECT_EQ(embedded[1].name, "Embedded/Content/x.package/S/Q");
  EXPECT_EQ(embedded[1].expression_m, "3");
}

// Semicolons inside string literals and comments must not end a definition. The CRLF line endings
// come back as LF, as the ends_with check shows.
TEST(QueryLists, ThousandQueriesReadQuickly) {
  std::string section = "section Section1;\r\n";
  std::string items;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "Query" + std::to_string(i);
    section += "shared " + name + " = let\r\n    Source = Csv.Document(File.Contents(\"c:\\data\\" + name +
               ".csv\"), [Delimiter=\";\"]),\r\n    // keep; this\r\n    Step = Table.Combine({Source})\r\nin\r\n    "
               "Step;\r\n";
    // Every item loads to the sheet and is in group "sg", which reads back as "g".
    items += item("Section1/" + name,
                  "<Entry Type=\"FillEnabled\" Value=\"l1\"/><Entry Type=\"QueryGroupID\" Value=\"sg\"/>");
  }
  RawDataMashup raw;
  raw.package_parts =
      bytes_of(testing::make_zip({{"Config/Package.xml", "<Package/>"}, {"Formulas/Section1.m", section}}));
  raw.metadata = bytes_of(prefixed(metadata_xml(items)));
  NoopPermissionDecryptor noop;

  const auto start = std::chrono::steady_clock::now();
  auto dm = datamashup::build_data_mashup_with_decryptor(raw, noop);
  ASSERT_TRUE(dm.has_value());
  auto queries = datamashup::build_queries(*dm);
  const auto elapsed = std::chrono::steady_clock::now() - start;

  ASSERT_TRUE(queries.has_value());
  ASSERT_EQ(queries->size(), 1000u);
  EXPECT_EQ(queries->back().name, "Section1/Query999");
  EXPECT_TRUE(queries->back().expression_m.ends_with("in\n    Step"));
  EXPECT_TRUE(queries->back().metadata.load_to_sheet);
  EXPECT_EQ(queries->back().metadata.group_path, "g");
  // The bound covers both container assembly and query building for 1000 queries.
  EXPECT_LT(elapsed, std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace quorvane
