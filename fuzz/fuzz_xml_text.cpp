// Arbitrary bytes through the XML text decoder: as text to unescape, as an element's text and,
// where its contract allows (text without markup, or content the XML pull parser accepts), as an
// element's character data. Besides crashes and overreads it checks that decoding never
// lengthens a text (every reference is longer than the UTF-8 it stands for), keeps valid UTF-8
// valid, leaves a text without '&' as it is, reads a reference padded with leading zeros as the
// same character, and reads accepted content as the parser does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/support/xml_pull.hpp"
#include "core/src/support/xml_text.hpp"

namespace {

using namespace quorvane;

void check(bool ok) {
  if (!ok) std::abort();
}

// Line ends as an XML reader sees them: a carriage return and line feed pair, or a lone carriage
// return, become one line feed.
std::string with_line_feeds(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\r') {
      out.push_back(s[i]);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
  }
  return out;
}

// `text` with `zeros` zeros after each "&#" (after its 'x' for a hexadecimal reference).
std::string zero_padded(std::string_view text, std::size_t zeros) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] != '#' || i == 0 || text[i - 1] != '&') continue;
    if (i + 1 < text.size() && text[i + 1] == 'x') out.push_back(text[++i]);
    out.append(zeros, '0');
  }
  return out;
}

// The text the pull parser reads from `content` as an element's content (its text and CDATA
// sections, nested elements' included), and the raw content; none when the parser refuses it.
struct ParsedContent {
  std::string text;
  std::string raw;
};
std::optional<ParsedContent> parse_content(std::string_view content) {
  const std::string doc = "<r>" + std::string(content) + "</r>";
  xml_pull::Reader reader(doc, xml_pull::Options{.force_utf8 = true});
  if (reader.next().kind != xml_pull::EventKind::Start) return std::nullopt;
  const std::uint64_t begin = reader.current().end;
  ParsedContent parsed;
  std::uint32_t open = 0;
  for (;;) {
    const xml_pull::Event& e = reader.next();
    if (e.kind == xml_pull::EventKind::Text || e.kind == xml_pull::EventKind::CData) {
      parsed.text += e.text;
    } else if (e.kind == xml_pull::EventKind::Start) {
      ++open;
    } else if (e.kind == xml_pull::EventKind::End && open > 0) {
      --open;
    } else if (e.kind == xml_pull::EventKind::End) {
      parsed.raw = reader.slice(begin, e.begin);
      break;
    } else if (e.kind != xml_pull::EventKind::Empty) {
      return std::nullopt;
    }
  }
  // Anything after the element (its content closed it early) makes the document ill formed.
  if (reader.next().kind != xml_pull::EventKind::Eof) return std::nullopt;
  return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that the sanitizer sees any read past the end.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool valid_utf8 = xml_text::is_valid_utf8(text);
  const bool has_amp = text.find('&') != std::string::npos;

  std::string unescaped;
  const auto plain = xml_text::unescape_append(text, unescaped);
  check(unescaped.size() <= text.size());
  if (plain && valid_utf8) check(xml_text::is_valid_utf8(unescaped));
  if (!has_amp) check(plain && unescaped == text);

  std::string element;
  const auto elem = xml_text::append_element_text(text, element);
  check(element.size() <= text.size());
  // Line ends are the only difference, and references never hold one.
  check(elem.has_value() == plain.has_value());
  if (!elem) check(elem.error().message() == plain.error().message());
  if (elem) {
    if (valid_utf8) check(xml_text::is_valid_utf8(element));
    std::string normalised_first;
    check(xml_text::unescape_append(with_line_feeds(text), normalised_first) && normalised_first == element);
  }
  if (!has_amp) check(elem && element == with_line_feeds(text));

  // Leading zeros are no digits of a reference's value.
  std::string padded;
  const auto padded_result = xml_text::unescape_append(zero_padded(text, 1 + size % 64), padded);
  check(padded_result.has_value() == plain.has_value());
  if (plain) check(padded == unescaped);

  if (text.find('<') == std::string::npos) {
    // Text alone is character data, read as an element's text.
    std::string char_data;
    const auto r = xml_text::append_char_data(text, char_data);
    check(r.has_value() == elem.has_value() && char_data == element);
    if (!r) check(r.error().message() == elem.error().message());
  } else if (const auto parsed = parse_content(text)) {
    std::string char_data;
    check(xml_text::append_char_data(parsed->raw, char_data).has_value());
    check(char_data == parsed->text && char_data.size() <= parsed->raw.size());
  }
  return 0;
}
