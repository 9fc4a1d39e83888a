/*
 * Extracts and decodes the DataMashup payload of a customXml item in three stages.
 * read_datamashup_text picks the text encoding (a UTF-16 byte-order mark, then a UTF-16
 * declaration in either byte order, else the raw bytes as UTF-8) and collects the DataMashup
 * element's text with a pull reader. decode_datamashup_base64 turns that text into bytes, and
 * parse_data_mashup checks the version and the four length words and copies the blocks out. No
 * stage keeps state between calls.
 */
#include "core/src/datamashup_framing.hpp"

#include <string>

#include "core/src/support/ascii.hpp"
#include "core/src/support/text_encoding.hpp"
#include "core/src/support/white_space.hpp"
#include "core/src/support/xml_pull.hpp"

namespace quorvane::datamashup_framing {

namespace {

std::unexpected<DataMashupError> xml_error(std::string message) {
  return std::unexpected<DataMashupError>(std::in_place, DataMashupError::XmlError{std::move(message)});
}

using text_encoding::append_utf8;

// Little-endian 32-bit read with no bounds check: the caller must have verified at + 4 <=
// b.size(). Bytes 01 02 00 00 give 0x0201, which is 513.
std::uint32_t le32(std::span<const std::byte> b, std::size_t at) {
  return std::to_integer<std::uint32_t>(b[at]) | std::to_integer<std::uint32_t>(b[at + 1]) << 8 |
         std::to_integer<std::uint32_t>(b[at + 2]) << 16 | std::to_integer<std::uint32_t>(b[at + 3]) << 24;
}

// Index in the standard base64 alphabet; '=' and every other byte give -1, so the caller must
// handle padding before calling this.
int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::expected<std::string, DataMashupError> decode_utf16_xml(std::span<const std::byte> item, ByteOrder order,
                                                             bool skip_mark) {
  // The length is checked before the mark is skipped; because it is even, dropping two bytes
  // leaves an even count, and an empty item drops nothing.
  if (item.size() % 2 != 0) return xml_error("invalid UTF-16 byte length");
  if (skip_mark) item = item.subspan(std::min<std::size_t>(2, item.size()));
  auto text = text_encoding::utf16_to_utf8(
      item, order == ByteOrder::Little ? text_encoding::ByteOrder::Little : text_encoding::ByteOrder::Big);
  if (!text) return xml_error("invalid UTF-16 XML");
  return std::move(*text);
}

std::expected<std::optional<std::string>, DataMashupError> sniff_utf16_declaration(std::span<const std::byte> item,
                                                                                   ByteOrder order) {
  // Fewer than four bytes cannot hold "<?" in UTF-16, so this is none rather than an error.
  if (item.size() < 4) return std::nullopt;
  static constexpr unsigned char kLe[4] = {'<', 0, '?', 0};
  static constexpr unsigned char kBe[4] = {0, '<', 0, '?'};
  const unsigned char* want = order == ByteOrder::Little ? kLe : kBe;
  for (int i = 0; i < 4; ++i)
    if (std::to_integer<unsigned char>(item[static_cast<std::size_t>(i)]) != want[i]) return std::nullopt;
  // Once the prefix matches, the whole item must decode: an odd length or invalid UTF-16 is an
  // XmlError, not none.
  auto text = decode_utf16_xml(item, order, false);
  if (!text) return std::unexpected(text.error());
  const std::string lower = ascii::lowered(*text);
  // The search covers the whole lowered text, not only the declaration, so a matching attribute
  // anywhere qualifies.
  if (lower.find("encoding=\"utf-16\"") == std::string::npos && lower.find("encoding='utf-16'") == std::string::npos)
    return std::nullopt;
  return std::optional<std::string>(std::move(*text));
}

std::expected<std::optional<std::string>, DataMashupError> read_datamashup_text(std::span<const std::byte> item) {
  std::string decoded;
  bool use_decoded = false;
  auto starts = [&](unsigned char a, unsigned char b) {
    return item.size() >= 2 && std::to_integer<unsigned char>(item[0]) == a &&
           std::to_integer<unsigned char>(item[1]) == b;
  };
  // A byte-order mark decides the order outright and is dropped. Only without one are the
  // declarations sniffed, little-endian first; the two prefixes differ in their first byte, so at
  // most one order can match.
  if (starts(0xFF, 0xFE) || starts(0xFE, 0xFF)) {
    auto t = decode_utf16_xml(item, starts(0xFF, 0xFE) ? ByteOrder::Little : ByteOrder::Big, true);
    if (!t) return std::unexpected(t.error());
    decoded = std::move(*t);
    use_decoded = true;
  } else {
    for (ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
      auto t = sniff_utf16_declaration(item, order);
      if (!t) return std::unexpected(t.error());
      if (*t) {
        decoded = std::move(**t);
        use_decoded = true;
        break;
      }
    }
  }
  // Without a mark or a UTF-16 declaration, the bytes are passed on unchanged as UTF-8.
  std::string_view text = use_decoded ? std::string_view(decoded)
                                      : std::string_view(reinterpret_cast<const char*>(item.data()), item.size());

  // Whatever the declaration names, the text handed to the reader is UTF-8 by now.
  xml_pull::Reader reader(text, xml_pull::Options{.force_utf8 = true});
  bool inside = false;
  std::optional<std::string> captured;
  std::string buffer;
  for (;;) {
    const xml_pull::Event& e = reader.next();
    switch (e.kind) {
      case xml_pull::EventKind::Start:
        // local_name ignores any prefix, so a prefixed DataMashup counts too. A start while inside
        // is a nested element and a start after a capture is a second one; both are
        // FramingInvalid.
        if (xml_pull::local_name(e.name) == "DataMashup") {
          if (inside || captured) return std::unexpected(DataMashupError::FramingInvalid{});
          inside = true;
          buffer.clear();
        }
        break;
      case xml_pull::EventKind::End:
        if (xml_pull::local_name(e.name) == "DataMashup") {
          if (!inside) return std::unexpected(DataMashupError::FramingInvalid{});
          captured = std::move(buffer);
          buffer.clear();
          inside = false;
        }
        break;
      case xml_pull::EventKind::Text:
      case xml_pull::EventKind::CData:
        // inside stays true across child elements, so their text is appended to the buffer as
        // well.
        if (inside) buffer.append(e.text);
        break;
      // An empty-element DataMashup is neither captured nor counted, so it does not turn a later
      // one into a duplicate.
      case xml_pull::EventKind::Empty: break;
      case xml_pull::EventKind::Eof:
        if (inside) return std::unexpected(DataMashupError::FramingInvalid{});
        // Gives nullopt when no DataMashup element was closed.
        return captured;
      case xml_pull::EventKind::Error:
        // Input that ends inside the element is an unclosed element, not a syntax error.
        if (inside && e.begin >= text.size()) return std::unexpected(DataMashupError::FramingInvalid{});
        // Any other error, including one reported before the end of the input, carries the
        // reader's text as the XmlError message.
        return xml_error(std::string(e.text));
    }
  }
}

std::expected<std::vector<std::byte>, DataMashupError> decode_datamashup_base64(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (!white_space::is_ascii_space(c)) clean += c;
  // After whitespace removal the length must be a multiple of four; empty text passes and yields
  // no bytes.
  if (clean.size() % 4 != 0) return std::unexpected(DataMashupError::Base64Invalid{});
  std::vector<std::byte> out;
  out.reserve(clean.size() / 4 * 3);
  for (std::size_t i = 0; i < clean.size(); i += 4) {
    const bool last = i + 4 == clean.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(clean[i + static_cast<std::size_t>(k)]);
      // '=' is accepted only in the third or fourth place of the last quartet. Anywhere else
      // base64_value rejects it, and a symbol after it fails at the next step.
      if (c == '=' && last && k >= 2) {
        ++pad;
        v[k] = 0;
        continue;
      }
      if (pad > 0) return std::unexpected(DataMashupError::Base64Invalid{});  // a symbol after '='
      v[k] = base64_value(c);
      if (v[k] < 0) return std::unexpected(DataMashupError::Base64Invalid{});
    }
    // Example: "QQ==" gives 16, 16, 0, 0, so triple is 0x410000 with pad 2; its low 16 bits are
    // zero, and one byte 0x41 is written. "QR==" leaves 0x1000 in those bits and is rejected.
    std::uint32_t triple = static_cast<std::uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    // The bits that padding leaves over must be zero.
    if ((pad == 1 && (triple & 0xFF) != 0) || (pad == 2 && (triple & 0xFFFF) != 0))
      return std::unexpected(DataMashupError::Base64Invalid{});
    out.push_back(static_cast<std::byte>(triple >> 16));
    if (pad < 2) out.push_back(static_cast<std::byte>((triple >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<std::byte>(triple & 0xFF));
  }
  return out;
}

std::expected<std::vector<std::byte>, DataMashupError> read_length_prefixed(std::span<const std::byte> stream,
                                                                            std::size_t& cursor, std::uint64_t length) {
  std::uint64_t end = static_cast<std::uint64_t>(cursor) + length;
  // end < length catches wrap-around of the 64-bit sum; on failure cursor is left unchanged.
  if (end < length || end > stream.size()) return std::unexpected(DataMashupError::FramingInvalid{});
  auto first = stream.begin() + static_cast<std::ptrdiff_t>(cursor);
  std::vector<std::byte> out(first, first + static_cast<std::ptrdiff_t>(length));
  cursor = static_cast<std::size_t>(end);
  return out;
}

std::expected<RawDataMashup, DataMashupError> parse_data_mashup(std::span<const std::byte> s) {
  const std::uint64_t n = s.size();
  // Twenty bytes is the minimum: the version word plus four length words, with every block empty.
  if (n < 20) return std::unexpected(DataMashupError::FramingInvalid{});
  std::uint32_t version = le32(s, 0);
  if (version != 0) return std::unexpected(DataMashupError::UnsupportedVersion{version});
  const std::uint64_t p = le32(s, 4);
  // Each check before a le32 read makes sure its four bytes lie inside the stream. Every length is
  // below 2^32 and the sums are taken in 64 bits, so they cannot wrap.
  if (n < 8 + p || n < 12 + p) return std::unexpected(DataMashupError::FramingInvalid{});
  const std::uint64_t q = le32(s, static_cast<std::size_t>(8 + p));
  if (n < 12 + p + q || n < 16 + p + q) return std::unexpected(DataMashupError::FramingInvalid{});
  const std::uint64_t m = le32(s, static_cast<std::size_t>(12 + p + q));
  if (16 + p + q + m > n) return std::unexpected(DataMashupError::FramingInvalid{});
  if (n < 20 + p + q + m) return std::unexpected(DataMashupError::FramingInvalid{});
  const std::uint64_t b = le32(s, static_cast<std::size_t>(16 + p + q + m));
  if (20 + p + q + m + b > n) return std::unexpected(DataMashupError::FramingInvalid{});
  // The blocks must fill the stream exactly, and trailing bytes are FramingInvalid. Example: p = 3
  // with the other lengths zero needs n = 23.
  if (20 + p + q + m + b != n) return std::unexpected(DataMashupError::FramingInvalid{});

  RawDataMashup raw;
  raw.version = 0;
  std::size_t at = 8;
  // The checks above guarantee every read fits, so the results are dereferenced unchecked; each at
  // += 4 steps over the next length word.
  raw.package_parts = *read_length_prefixed(s, at, p);
  at += 4;
  raw.permissions = *read_length_prefixed(s, at, q);
  at += 4;
  raw.metadata = *read_length_prefixed(s, at, m);
  at += 4;
  raw.permission_bindings = *read_length_prefixed(s, at, b);
  return raw;
}

}  // namespace quorvane::datamashup_framing
