/*
 * Decodes XML text and spreadsheet cell-text escapes into UTF-8, checks or repairs UTF-8, and
 * parses decimal numbers strictly. One entity decoder, unescape, serves both public entry points;
 * they differ only in whether carriage returns in literal runs become line feeds. append_char_data
 * cuts element content at each '<'. It passes text runs to append_element_text with their offset
 * as base and sends CDATA bodies straight to line-end folding. find_utf8_fault is the one scanner
 * behind utf8_error and utf8_lossy. Errors come back as values, and the caller's buffer may hold a
 * partial result after a failure.
 */
#include "core/src/support/xml_text.hpp"

#include <charconv>
#include <cstring>
#include <limits>

#include "core/src/support/ascii.hpp"
#include "core/src/support/text_encoding.hpp"

namespace quorvane::xml_text {

namespace {

// Formats a byte range for the unescaper's messages, e.g. "11..13".
std::string range_text(std::size_t start, std::size_t end) {
  return std::to_string(start) + ".." + std::to_string(end);
}

// The character starting at `at`, for naming an offending character in a message.
std::string char_at(std::string_view s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  // Length comes from the lead byte alone: 0xC0 and up gives two, 0xE0 and up three, 0xF0 and up
  // four. A stray continuation byte counts as one.
  std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // Clipped at the end of s, so a cut-off sequence is never read past; utf8_lossy turns whatever
  // is malformed into U+FFFD.
  if (at + len > s.size()) len = s.size() - at;
  return utf8_lossy(s.substr(at, len));
}

// Resolves the character reference `body` (the bytes between "&#" and ";"). Leading zeros may
// run to any length; past them, more digits than U+10FFFF needs (6 hexadecimal, 7 decimal) are
// refused before they are summed, so no reference overflows the sum.
std::expected<std::uint32_t, std::string> char_reference(std::string_view body) {
  // Only a lowercase 'x' selects hexadecimal; "X41" goes the decimal way and fails on 'X' as a
  // non-decimal character.
  const bool hex = !body.empty() && body[0] == 'x';
  const std::string_view digits = hex ? body.substr(1) : body;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Every character is checked before any is summed, so the message names the first offending
    // one.
    if (hex ? !ascii::is_hex_digit(digits[i]) : !(digits[i] >= '0' && digits[i] <= '9')) {
      std::string message(1, '\'');
      message += char_at(digits, i);
      message += hex ? "' is not a valid hexadecimal character" : "' is not a valid decimal character";
      return std::unexpected(std::move(message));
    }
  }
  // Leading zeros are skipped, so "x000000041" keeps "41" and passes the length limit; all zeros
  // leave an empty part that sums to 0.
  const std::size_t first_significant = digits.find_first_not_of('0');
  const std::string_view significant =
      first_significant == std::string_view::npos ? std::string_view{} : digits.substr(first_significant);
  // An empty reference ("&#;" or "&#x;") is refused here. At most 7 decimal digits stay below 10^7
  // and 6 hex digits below 2^24, so the uint32 sum below cannot overflow.
  if (digits.empty() || significant.size() > (hex ? 6u : 7u)) {
    return std::unexpected(hex ? "Cannot convert hexadecimal to utf8" : "Cannot convert decimal to utf8");
  }
  std::uint32_t v = 0;
  // Example: "x41" sums 4 * 16 + 1 = 65; the caller checks the range afterwards.
  for (char c : significant)
    v = hex ? v * 16 + static_cast<std::uint32_t>(ascii::hex_digit_value(c))
            : v * 10 + static_cast<std::uint32_t>(c - '0');
  return v;
}

// Appends `run` with each carriage return and line feed pair, and each lone carriage return,
// written as one line feed.
void append_with_line_feeds(std::string_view run, std::string& out) {
  // Bytes between carriage returns are copied as whole runs found by memchr, so text without '\r'
  // is appended in one call.
  std::size_t pos = 0;
  while (pos < run.size()) {
    const void* hit = std::memchr(run.data() + pos, '\r', run.size() - pos);
    if (hit == nullptr) {
      out.append(run.substr(pos));
      return;
    }
    const std::size_t cr = static_cast<std::size_t>(static_cast<const char*>(hit) - run.data());
    out.append(run.substr(pos, cr - pos));
    out.push_back('\n');
    pos = cr + 1;
    // A line feed right after the carriage return is consumed with it: "a\r\nb" and "a\rb" both
    // give "a\nb", while "a\r\r\nb" gives two line feeds.
    if (pos < run.size() && run[pos] == '\n') ++pos;
  }
}

// Line ends are folded only in literal runs, never in entity output, so "&#13;" survives as a
// carriage return; base only shifts the offsets in messages.
std::expected<void, XmlTextError> unescape(std::string_view text, std::string& out, std::size_t base, bool line_ends) {
  const auto append_literal = [&](std::string_view run) {
    if (line_ends) {
      append_with_line_feeds(run, out);
    } else {
      out.append(run);
    }
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const void* hit = std::memchr(text.data() + pos, '&', text.size() - pos);
    if (hit == nullptr) {
      append_literal(text.substr(pos));
      return {};
    }
    const std::size_t amp = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    append_literal(text.substr(pos, amp - pos));
    // The name runs to the next ';' wherever it lies, so "&lt x;" is an unrecognized name rather
    // than a missing ';'.
    const std::size_t semi = text.find(';', amp + 1);
    if (semi == std::string_view::npos) {
      // Example: text "a&b" with base 10 reports range 11..13, from the '&' to the end of the
      // text.
      return std::unexpected("Error while escaping character at range " + range_text(base + amp, base + text.size()) +
                             ": Cannot find ';' after '&'");
    }
    const std::string_view name = text.substr(amp + 1, semi - amp - 1);
    const std::string range = "Error while escaping character at range " + range_text(base + amp, base + semi + 1);
    if (name == "lt") {
      out.push_back('<');
    } else if (name == "gt") {
      out.push_back('>');
    } else if (name == "amp") {
      out.push_back('&');
    } else if (name == "apos") {
      out.push_back('\'');
    } else if (name == "quot") {
      out.push_back('"');
    } else if (!name.empty() && name[0] == '#') {
      auto cp = char_reference(name.substr(1));
      // Messages from char_reference carry no range.
      if (!cp) return std::unexpected(std::move(cp.error()));
      if (*cp == 0) return std::unexpected(range + ": Null character entity not allowed");
      // Values above U+10FFFF and UTF-16 surrogates are refused and named in decimal, so
      // "&#xD800;" is reported as 55296.
      if (*cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) {
        std::string message(1, '\'');
        message += std::to_string(*cp);
        message += "' is not a valid codepoint";
        return std::unexpected(std::move(message));
      }
      text_encoding::append_utf8(out, *cp);
    } else {
      return std::unexpected(range + ": Unrecognized escape symbol: " + utf8_lossy(name));
    }
    // Scanning resumes just past the ';'.
    pos = semi + 1;
  }
  return {};
}

}  // namespace

std::expected<void, XmlTextError> unescape_append(std::string_view text, std::string& out, std::size_t base) {
  // Carriage returns in literal text are kept as written.
  return unescape(text, out, base, false);
}

std::expected<void, XmlTextError> append_element_text(std::string_view text, std::string& out, std::size_t base) {
  // Same unescape, with literal carriage returns folded to line feeds before references are
  // resolved.
  return unescape(text, out, base, true);
}

std::expected<void, XmlTextError> append_char_data(std::string_view raw, std::string& out) {
  static constexpr std::string_view kCdata = "<![CDATA[";
  // Past the first `terminator` from `from`, or the end of `raw` when a caller passed markup cut
  // short (which a parser's well-formed content never holds).
  const auto markup_end = [&](std::size_t from, std::string_view terminator) {
    const std::size_t at = raw.find(terminator, from);
    return at == std::string_view::npos ? raw.size() : at + terminator.size();
  };
  // The end of the tag opened at lt is the first '>' outside a quoted value, so `<b x=">">` ends
  // at its last '>'; without one the rest of raw is dropped.
  const auto tag_end = [&](std::size_t lt) {
    char quote = 0;  // a '>' inside an attribute value ends nothing
    for (std::size_t i = lt + 1; i < raw.size(); ++i) {
      const char c = raw[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return i + 1;
      }
    }
    return raw.size();
  };
  std::size_t pos = 0;
  while (pos < raw.size()) {
    const std::size_t lt = raw.find('<', pos);
    const std::size_t text_end = lt == std::string_view::npos ? raw.size() : lt;
    // pos is passed as base, so reference errors report offsets within raw.
    if (auto r = append_element_text(raw.substr(pos, text_end - pos), out, pos); !r) return r;
    if (lt == std::string_view::npos) break;
    const std::string_view rest = raw.substr(lt);
    // A CDATA body is folded for line ends but gets no reference resolution, so "&amp;" inside it
    // stays five characters.
    if (rest.starts_with(kCdata)) {
      const std::size_t body = lt + kCdata.size();
      const std::size_t close = raw.find("]]>", body);
      const std::size_t body_end = close == std::string_view::npos ? raw.size() : close;
      append_with_line_feeds(raw.substr(body, body_end - body), out);
      // Without "]]>" the rest of raw is taken as the body.
      pos = close == std::string_view::npos ? raw.size() : close + 3;
    } else if (rest.starts_with("<!--")) {
      pos = markup_end(lt + 4, "-->");
    } else if (rest.starts_with("<?")) {
      pos = markup_end(lt + 2, "?>");
    } else {
      // Start and end tags are dropped, and later passes pick up the text between them: "a<b
      // x=\">\">c</b>" appends "ac".
      pos = tag_end(lt);
    }
  }
  return {};
}

void decode_cell_text_escapes(std::string& text) {
  constexpr std::size_t kEscape = 7;  // "_xHHHH_"
  // The UTF-16 code unit of the escape at i, or none when there is no escape there.
  const auto unit_at = [&](std::size_t i) -> std::optional<std::uint32_t> {
    // The size test is written as a difference so it cannot wrap; an i past the end, as read +
    // kEscape can be, gives no escape.
    if (i > text.size() || text.size() - i < kEscape || text[i] != '_' || text[i + 1] != 'x' || text[i + 6] != '_')
      return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      const int d = ascii::hex_digit_value(text[k]);
      // Any character among the four that is not a hex digit means no escape here.
      if (d < 0) return std::nullopt;
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return v;
  };
  // Text without "_x" is left as is; otherwise compaction starts at the first candidate, the bytes
  // before it already in place.
  std::size_t read = text.find("_x");
  if (read == std::string::npos) return;
  std::size_t write = read;
  const auto keep = [&](std::size_t end) {
    // memmove, because the source and destination may overlap once write trails read.
    std::memmove(text.data() + write, text.data() + read, end - read);
    write += end - read;
    read = end;
  };
  std::string utf8;  // at most 4 bytes: never on the heap
  while (read < text.size()) {
    const auto unit = unit_at(read);
    std::uint32_t code_point = unit.value_or(0);
    std::size_t length = kEscape;
    // A high surrogate is combined only with a low-surrogate escape right after it. E.g.
    // "_xD83D__xDE00_" gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600 from 14 bytes.
    if (unit && *unit >= 0xD800 && *unit <= 0xDBFF) {
      const auto low = unit_at(read + kEscape);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        code_point = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
        length = 2 * kEscape;
      }
    }
    // This handles a non-escape or an unpaired surrogate: bytes are copied up to the next '_'
    // after read, which may begin a real escape. E.g. "_x_x0041_" keeps "_x", then decodes
    // "_x0041_" to give "_xA".
    if (!unit || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      const std::size_t next = text.find('_', read + 1);
      keep(next == std::string::npos ? text.size() : next);
      continue;
    }
    // An escape of 7 bytes decodes to at most 3, a pair of 14 to 4: writing stays behind reading.
    utf8.clear();
    text_encoding::append_utf8(utf8, code_point);
    std::memcpy(text.data() + write, utf8.data(), utf8.size());
    write += utf8.size();
    read += length;
  }
  // Cuts off the bytes freed by decoding.
  text.resize(write);
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // ASCII runs are the common case: test eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      // memcpy reads eight bytes with no alignment need; a high bit set in any of them breaks off
      // so that chunk is checked byte by byte.
      std::memcpy(&w, s + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    // An ASCII byte inside a mixed chunk, or in a tail shorter than eight bytes.
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const text_encoding::Utf8Sequence seq = text_encoding::read_utf8_sequence(bytes, i);
    switch (seq.status) {
      case text_encoding::Utf8Sequence::Status::Valid: i += seq.length; break;
      case text_encoding::Utf8Sequence::Status::Invalid: return Utf8Fault{i, seq.length};
      // Truncated means the input ends mid-sequence; it is reported with length 0.
      case text_encoding::Utf8Sequence::Status::Truncated: return Utf8Fault{i, 0};
    }
  }
  return std::nullopt;
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  const auto fault = find_utf8_fault(bytes);
  if (!fault) return std::nullopt;
  if (fault->length == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(fault->index);
  return "invalid utf-8 sequence of " + std::to_string(fault->length) + " bytes from index " +
         std::to_string(fault->index);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Each round copies the valid prefix, writes U+FFFD and goes on after the faulty bytes. A
  // truncated tail ends the text, giving one U+FFFD for it.
  while (true) {
    const auto fault = find_utf8_fault(bytes);
    if (!fault) {
      out.append(bytes);
      return out;
    }
    out.append(bytes.substr(0, fault->index));
    out.append("\xEF\xBF\xBD");
    // Example: 'a', one invalid byte, then 'b', with a one-byte fault at index 1: out gets "a",
    // U+FFFD, then "b" in the next round.
    bytes.remove_prefix(fault->length == 0 ? bytes.size() : fault->index + fault->length);
  }
}

std::expected<std::uint64_t, XmlTextError> parse_u64(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  std::string_view digits = text;
  // One leading '+' is skipped; "+" alone or "++1" is an invalid digit.
  if (digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected("invalid digit found in string");
  std::uint64_t v = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Overflow is noted, but the scan goes on, so a later bad character is what gets reported.
    // E.g. "18446744073709551616" reaches v = 1844674407370955161 with d = 6, above (2^64 - 1 - 6)
    // / 10 = 1844674407370955160; ending in 5 it fits.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
    v = v * 10 + d;
  }
  if (overflow) return std::unexpected("number too large to fit in target type");
  return v;
}

std::optional<double> parse_decimal_f64(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t mantissa_start = i;
  // The digits as one integer, while it stays exact, for the fast path below.
  std::uint64_t digits = 0;
  std::size_t digit_count = 0;
  std::int64_t fraction_digits = 0;
  std::size_t int_digits = 0;
  while (i < n && text[i] >= '0' && text[i] <= '9') {
    // Only the first 19 digits are summed, so the sum stays exact; digit_count keeps counting, and
    // more than 19 sends the text to from_chars.
    if (digit_count < 19) digits = digits * 10 + static_cast<std::uint64_t>(text[i] - '0');
    ++i, ++int_digits, ++digit_count;
  }
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
      if (digit_count < 19) digits = digits * 10 + static_cast<std::uint64_t>(text[i] - '0');
      ++i, ++fraction_digits, ++digit_count;
    }
  }
  // A digit is required before any '.', so ".5" is refused while "5." is accepted.
  if (int_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  std::int64_t exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    std::size_t exp_digits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
      // The exponent stops growing at 10^8, far past any double's range, so it cannot overflow.
      if (exponent < 100000000) exponent = exponent * 10 + (text[i] - '0');
      ++i, ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  // Anything after the number, whitespace included, makes the text invalid.
  if (i != n) return std::nullopt;

  // An integer below 2^53 times or divided by a power of ten up to 10^22 is exact on both sides,
  // so one IEEE operation rounds it correctly.
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // Example: "12.5e1" gives digits 125, fraction_digits 1, exponent 1, so scale 0 and exactly 125;
  // "1.25" gives 125 / 10^2.
  const std::int64_t scale = exponent - fraction_digits;
  if (digit_count <= 19 && digits <= (1ull << 53) && scale >= -22 && scale <= 22) {
    double value = static_cast<double>(digits);
    value = scale < 0 ? value / kPow10[-scale] : value * kPow10[scale];
    return negative ? -value : value;
  }

  // from_chars takes no '+'; the sign is applied afterwards so that "-0" keeps its sign.
  const char* first = text.data() + mantissa_start;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(first, text.data() + n, value, std::chars_format::general);
  // On result_out_of_range, from_chars leaves value unmodified, so the result is decided here.
  if (ec == std::errc::result_out_of_range) {
    // Decide overflow or underflow from the decimal magnitude of the first significant digit.
    std::int64_t magnitude = exponent;
    // pos drops by one per leading zero, skipping '.', ending at the decimal position of the first
    // nonzero digit. E.g. "0.001e-400": pos 1 - 3 = -2, magnitude -402, so 0; "123e400": 3 + 400,
    // so infinity.
    std::int64_t pos = static_cast<std::int64_t>(int_digits);  // digits before the point
    bool found = false;
    for (std::size_t k = mantissa_start; k < mantissa_end; ++k) {
      const char c = text[k];
      if (c == '.') continue;
      if (c != '0') {
        found = true;
        break;
      }
      --pos;
    }
    magnitude += pos;
    // All-zero digits leave found false and give 0.
    value = (found && magnitude > 0) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != text.data() + n) {
    return std::nullopt;
  }
  // The sign comes last, so "-0" and "-1e-400" both give negative zero.
  return negative ? -value : value;
}

}  // namespace quorvane::xml_text
