/*
 * Carries out the package edits declared in the header on a vector of name and bytes parts that
 * parts_of builds from an opened ZIP, changing entries in place. A rename goes through
 * rename_in_stream, which parses the DataMashup framing, builds the query list, unzips the inner
 * package and edits Section1.m and the metadata paths. It then writes the stream again as a
 * version followed by four length-prefixed blocks. For a workbook the stream is first pulled out
 * of base64 inside a customXml item, which may be UTF-16LE with a byte-order mark, and is put back
 * in the same encoding. Cells, charts and measures are changed by plain text search, with no XML
 * or JSON parser.
 */
#include "core/tests/support/package_rewrite.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "core/src/container.hpp"
#include "core/src/datamashup.hpp"
#include "core/src/datamashup_framing.hpp"
#include "core/src/support/text_encoding.hpp"

#include "core/tests/support/package_fixtures.hpp"
#include "core/tests/support/strings.hpp"

namespace quorvane::testing {
namespace {

std::span<const std::byte> bytes_of(std::string_view s) { return as_bytes(s); }

std::string text_of(std::span<const std::byte> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Gives none if the archive failed to open or if any single entry fails its checked read, so a
// partial list is never returned; parts keep the order that entry_names gives.
std::optional<std::vector<ZipPart>> parts_of(std::expected<ZipContainer, ContainerError> zip) {
  if (!zip) return std::nullopt;
  std::vector<ZipPart> parts;
  for (const std::string& name : zip->entry_names()) {
    auto bytes = zip->read_file_checked(name);
    if (!bytes) return std::nullopt;
    parts.push_back({name, text_of(*bytes)});
  }
  return parts;
}

// The pointer points into parts, so anything that reallocates the vector or erases from it
// invalidates it.
ZipPart* find_part(std::vector<ZipPart>& parts, std::string_view name) {
  auto it = std::find_if(parts.begin(), parts.end(), [&](const ZipPart& p) { return p.name == name; });
  return it == parts.end() ? nullptr : &*it;
}

// Little-endian: 0x01020304 appends the bytes 04 03 02 01, the same order that u32_at in
// edit_metadata reads back.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // rewritten again and the loop ends.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// UTF-16LE text whose code units are all ASCII, as bytes of one octet each, and back.
std::optional<std::string> narrow_utf16le(std::string_view wide) {
  if (wide.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < wide.size(); i += 2) {
    // Rejects an odd length, a nonzero high byte or a unit of 0x80 or more, so the result is ASCII
    // and widen_utf16le turns it back into the same units.
    if (wide[i + 1] != 0 || static_cast<unsigned char>(wide[i]) >= 0x80) return std::nullopt;
    out.push_back(wide[i]);
  }
  return out;
}

std::string widen_utf16le(std::string_view utf8) {
  std::string out;
  const auto unit = [&](std::uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = 0;
    const std::size_t n = text_encoding::decode_utf8(utf8, i, cp);
    if (n == 0) std::abort();  // the text came from a UTF-16 decoder
    i += n;
    // Code points above U+FFFF become a surrogate pair: for U+1F600, 0xF600 >> 10 is 0x3D, giving
    // 0xD83D, and 0xF600 & 0x3FF is 0x200, giving 0xDE00.
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// Accepts only nonempty ASCII letters, digits and underscore, so the rename below can be a plain
// substitution of the bare name.
bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::size_t count_of(std::string_view s, std::string_view what) {
  std::size_t n = 0;
  // The search restarts one past each hit, so overlapping matches count: "aa" occurs twice in
  // "aaa".
  for (std::size_t at = s.find(what); at != std::string_view::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// The metadata block's XML: the whole block when it starts like XML, else the length-prefixed
// payload after an 8-byte header. Calls edit on it and fixes the length.
bool edit_metadata(std::string& block, std::string_view from_path, std::string_view to_path) {
  const auto edit = [&](std::string& xml) {
    // The path is replaced only where '<' or '/' follows it, so renaming Section1/Sales rewrites
    // element text and child paths but leaves Section1/SalesTax alone.
    for (const char* end : {"<", "/"}) replace_all(xml, cat({from_path, end}), cat({to_path, end}));
  };
  const std::size_t first = block.find_first_not_of("\t\n\f\r ");
  // A block that starts, after whitespace, with '<' or a UTF-8 byte-order mark is taken as bare
  // XML: it is edited whole and has no length to fix.
  if (first != std::string::npos && (block[first] == '<' || block.compare(first, 3, "\xEF\xBB\xBF") == 0)) {
    edit(block);
    return true;
  }
  if (block.size() < 8) return false;
  const auto u32_at = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(block[at + static_cast<std::size_t>(i)]);
    return v;
  };
  // Otherwise the first u32 counts the bytes that lie between the 8-byte header and the XML, and
  // the second u32 is the XML length; header values 3 and 100 put the XML at bytes 11 to 110.
  const std::size_t offset = 8 + std::size_t{u32_at(0)};
  const std::size_t length = u32_at(4);
  // A length that runs past the block means the layout is not recognised, and the caller gives up.
  if (offset + length > block.size()) return false;
  std::string xml = block.substr(offset, length);
  edit(xml);
  // The first word is kept, the second is set to the edited XML's length, the skipped bytes are
  // copied unchanged and whatever followed the XML is appended.
  std::string head = block.substr(0, 4);
  put_u32(head, static_cast<std::uint32_t>(xml.size()));
  head.append(block, 8, offset - 8);
  block = cat({head, xml, std::string_view(block).substr(offset + length)});
  return true;
}

// The stream with one top-level query renamed, or none when no query can be renamed alone.
std::optional<std::pair<std::string, RenamedQuery>> rename_in_stream(std::span<const std::byte> stream) {
  // Parsing and building the queries check the stream and supply the query names; the edit itself
  // works on the raw inner package and metadata bytes.
  auto raw = datamashup_framing::parse_data_mashup(stream);
  if (!raw) return std::nullopt;
  NoopPermissionDecryptor noop;
  auto dm = datamashup::build_data_mashup_with_decryptor(*raw, noop);
  if (!dm) return std::nullopt;
  auto queries = datamashup::build_queries(*dm);
  if (!queries) return std::nullopt;
  auto inner = parts_of(ZipContainer::open_with_limits(raw->package_parts, ContainerLimits{}));
  if (!inner) return std::nullopt;
  ZipPart* section = find_part(*inner, "Formulas/Section1.m");
  if (section == nullptr) return std::nullopt;

  for (const Query& q : *queries) {
    if (!q.name.starts_with("Section1/")) continue;
    // substr(9) strips the nine characters of "Section1/".
    const std::string member = q.name.substr(9);
    // Exactly one occurrence in the whole section means no other member refers to the name and no
    // longer name contains it, so the rename alters nothing else.
    if (!is_identifier(member) || count_of(section->bytes, member) != 1) continue;
    const std::size_t at = section->bytes.find("shared " + member);
    if (at == std::string::npos) continue;
    const std::string renamed = member + "Renamed";
    // at + 7 skips "shared " and lands on the name; Sales becomes SalesRenamed.
    section->bytes.replace(at + 7, member.size(), renamed);

    std::string metadata = text_of(raw->metadata);
    // A metadata block in an unknown layout ends the whole rename instead of trying the next
    // query.
    if (!edit_metadata(metadata, q.name, "Section1/" + renamed)) return std::nullopt;
    std::string out;
    // Only the package and metadata blocks differ from the input; the version, the permissions and
    // the bindings are written back as they were read.
    put_u32(out, raw->version);
    const std::string package = make_zip_mixed(*inner);
    for (const std::string& block : {package, text_of(raw->permissions), metadata, text_of(raw->permission_bindings)}) {
      put_u32(out, static_cast<std::uint32_t>(block.size()));
      out += block;
    }
    return std::pair{out, RenamedQuery{q.name, "Section1/" + renamed}};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<ZipPart>> read_parts(const std::filesystem::path& path) {
  return parts_of(ZipContainer::open_file_with_limits(path, ContainerLimits{}));
}

std::optional<RenamedQuery> rename_a_query(std::vector<ZipPart>& parts) {
  // In a Power BI file the stream is the raw DataMashup entry; when that entry exists it is the
  // only place tried, and a failure there gives none without looking at customXml.
  if (ZipPart* root = find_part(parts, "DataMashup")) {
    auto renamed = rename_in_stream(bytes_of(root->bytes));
    if (!renamed) return std::nullopt;
    root->bytes = std::move(renamed->first);
    return renamed->second;
  }
  for (ZipPart& item : parts) {
    if (!item.name.starts_with("customXml/item") || item.name.find("Props") != std::string::npos) continue;
    // FF FE is the UTF-16LE byte-order mark; such items are narrowed to ASCII first, and an item
    // that does not narrow is skipped.
    const bool wide = item.bytes.starts_with("\xFF\xFE");
    std::optional<std::string> text = wide ? narrow_utf16le(std::string_view(item.bytes).substr(2)) : item.bytes;
    if (!text) continue;
    const std::size_t open = text->find("<DataMashup");
    // begin is the '>' that closes the opening tag, so any attributes are kept; the base64 text
    // lies between begin + 1 and end.
    const std::size_t begin = open == std::string::npos ? open : text->find('>', open);
    const std::size_t end = begin == std::string::npos ? begin : text->find("</DataMashup>", begin);
    if (end == std::string::npos) continue;
    auto stream =
        datamashup_framing::decode_datamashup_base64(std::string_view(*text).substr(begin + 1, end - begin - 1));
    // Once an item holding a DataMashup element is found, a decode or rename failure ends the
    // search with none.
    if (!stream) return std::nullopt;
    auto renamed = rename_in_stream(*stream);
    if (!renamed) return std::nullopt;
    text->replace(begin + 1, end - begin - 1, base64_encode(renamed->first));
    // The item is written back in its own encoding, with the mark put back for a wide item.
    item.bytes = wide ? cat({"\xFF\xFE", widen_utf16le(*text)}) : *text;
    return renamed->second;
  }
  return std::nullopt;
}

std::optional<EditedCell> edit_a_cell(std::vector<ZipPart>& parts) {
  for (ZipPart& part : parts) {
    // Only worksheet XML parts are searched, and relationship parts under _rels are skipped.
    if (!part.name.starts_with("xl/worksheets/") || !part.name.ends_with(".xml") ||
        part.name.find("_rels") != std::string::npos)
      continue;
    std::string& xml = part.bytes;
    for (std::size_t at = xml.find("<c "); at != std::string::npos; at = xml.find("<c ", at + 1)) {
      const std::size_t tag_end = xml.find('>', at);
      // A self-closing <c .../> has no value to edit.
      if (tag_end == std::string::npos || xml[tag_end - 1] == '/') continue;
      const std::string_view tag = std::string_view(xml).substr(at, tag_end - at);
      // Any t= attribute marks a typed cell, such as a shared string, so only untyped number cells
      // qualify.
      if (tag.find(" t=") != std::string_view::npos) continue;
      const std::size_t r = tag.find(" r=\"");
      if (r == std::string_view::npos) continue;
      const std::string address(tag.substr(r + 4, tag.find('"', r + 4) - r - 4));
      std::uint32_t col = 0;
      std::size_t letters = 0;
      while (letters < address.size() && address[letters] >= 'A' && address[letters] <= 'Z')
        col = col * 26 + static_cast<std::uint32_t>(address[letters++] - 'A' + 1);
      const unsigned long row = std::strtoul(address.c_str() + letters, nullptr, 10);
      // strtoul gives 0 on an empty or missing row part, so an address like "B" or "7" is
      // rejected.
      if (letters == 0 || row == 0) continue;
      // The value must follow the tag directly and run up to "</v></c>", which excludes cells
      // whose <f> formula comes first.
      if (xml.compare(tag_end + 1, 3, "<v>") != 0) continue;
      const std::size_t value_end = xml.find("</v></c>", tag_end);
      if (value_end == std::string::npos) continue;
      // tag_end + 4 skips the ">" and "<v>".
      const std::string value = xml.substr(tag_end + 4, value_end - tag_end - 4);
      char* stop = nullptr;
      const double number = std::strtod(value.c_str(), &stop);
      // The whole text must be the number: "12abc" and "" are skipped.
      if (value.empty() || *stop != '\0') continue;
      char buf[40];
      // %.17g keeps enough digits for the double to read back exactly; "2.5" becomes "3.5".
      std::snprintf(buf, sizeof buf, "%.17g", number + 1);
      xml.replace(tag_end + 4, value.size(), buf);
      // Row and column are returned zero-based: C4 gives row 3, column 2.
      return EditedCell{part.name, address, static_cast<std::uint32_t>(row - 1), col - 1};
    }
  }
  return std::nullopt;
}

std::optional<std::string> remove_a_chart(std::vector<ZipPart>& parts) {
  for (auto it = parts.begin(); it != parts.end(); ++it) {
    if (!it->name.starts_with("xl/charts/chart") || !it->name.ends_with(".xml")) continue;
    std::string name = it->name;
    // The function returns right after erasing, so the invalidated iterator is never advanced.
    parts.erase(it);
    return name;
  }
  return std::nullopt;
}

std::optional<std::string> change_a_measure(std::vector<ZipPart>& parts) {
  ZipPart* schema = find_part(parts, "DataModelSchema");
  if (schema == nullptr || schema->bytes.size() < 2) return std::nullopt;
  const bool mark = schema->bytes.starts_with("\xFF\xFE");
  // Without a mark, a zero second byte is taken as UTF-16LE, as in "{" stored as 7B 00.
  if (!mark && schema->bytes[1] != 0) return std::nullopt;  // not UTF-16LE
  auto text =
      text_encoding::utf16_to_utf8(bytes_of(schema->bytes).subspan(mark ? 2 : 0), text_encoding::ByteOrder::Little);
  if (!text) return std::nullopt;
  const std::size_t measures = text->find("\"measures\"");
  const std::size_t expression = measures == std::string::npos ? measures : text->find("\"expression\"", measures);
  if (expression == std::string::npos) return std::nullopt;
  const std::size_t name_key = text->rfind("\"name\"", expression);
  // A "name" key found only before "measures" gives none, because the expression then has no name
  // inside the measure section.
  if (name_key == std::string::npos || name_key < measures) return std::nullopt;
  // name_start lies just past the opening quote of the value that follows the name key's colon.
  const std::size_t name_start = text->find('"', text->find(':', name_key)) + 1;
  const std::string name = text->substr(name_start, text->find('"', name_start) - name_start);
  // expression + 12 skips the 12-character key "\"expression\"", and the insertion goes right
  // after the value's opening quote: "SUM(x)" becomes "1 + SUM(x)".
  const std::size_t value = text->find('"', text->find(':', expression + 12));
  text->insert(value + 1, "1 + ");
  // Encoded again as UTF-16LE, with the mark only when the input had one.
  schema->bytes = cat({mark ? "\xFF\xFE" : "", widen_utf16le(*text)});
  return name;
}

}  // namespace quorvane::testing
