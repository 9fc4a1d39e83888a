#include "cli/src/terminal_text.hpp"

#include "core/src/support/text_encoding.hpp"

namespace quorvane::cli::terminal_text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_control(std::string& out, unsigned code) {
  switch (code) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  out += "\\u{";
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
  out += '}';
}

// One pass over the text; `quoted` also escapes backslash and double quote, as a text value
// inside double quotes needs.
void append_escaped_impl(std::string& out, std::string_view s, bool quoted) {
  std::size_t run = 0;  // start of the bytes copied unchanged
  std::size_t i = 0;
  const auto flush_run = [&] { out.append(s.data() + run, i - run); };
  while (i < s.size()) {
    const unsigned c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      if (quoted && (c == '\\' || c == '"')) {
        flush_run();
        out += '\\';
        out += static_cast<char>(c);
        run = ++i;
      } else {
        ++i;
      }
      continue;
    }
    if (c >= 0x80) {
      // Only well-formed sequences pass: overlong forms and surrogates are not, so no lenient
      // decoder can read a control character out of what passes here.
      char32_t cp = 0;
      const std::size_t n = text_encoding::decode_utf8(s, i, cp);
      const bool c1 = n == 2 && cp <= 0x9F;
      if (n > 0 && !c1) {
        i += n;
        continue;
      }
      flush_run();
      append_control(out, c1 ? static_cast<unsigned char>(s[i + 1]) : c);
      i += c1 ? 2 : 1;
      run = i;
      continue;
    }
    flush_run();
    append_control(out, c);
    run = ++i;
  }
  flush_run();
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) { append_escaped_impl(out, text, false); }

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

void append_quoted_escaped(std::string& out, std::string_view text) { append_escaped_impl(out, text, true); }

void append_escaped_lines(std::string& out, std::string_view text) {
  for (std::size_t from = 0;;) {
    const std::size_t nl = text.find('\n', from);
    append_escaped(out, text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from));
    if (nl == std::string_view::npos) return;
    out += '\n';
    from = nl + 1;
  }
}

}  // namespace quorvane::cli::terminal_text
