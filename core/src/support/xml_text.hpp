// Text facilities of the byte scanners: the XML text unescaper (with XML's line ends for element
// text), the escapes of cell texts, UTF-8 validation and the number parsers whose failure
// descriptions become messages of reading errors. All work on borrowed bytes; results go into
// caller-owned buffers so that hot paths allocate nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/src/support/error_chain.hpp"

namespace quorvane::xml_text {

// A refusal of the unescaper or a failure of a number parser: its description, which the
// readers place into errors of their own.
class XmlTextError final : public DescribedError {
 public:
  XmlTextError(std::string message) : DescribedError(std::move(message)) {}
  XmlTextError(const char* message) : DescribedError(message) {}
};

// Appends `text` to `out` with the five predefined entities and decimal and hexadecimal
// character references replaced; a reference may carry any number of leading zeros. Refuses a
// reference to code 0, to a value that is no Unicode scalar value (among them any with more than
// 7 decimal or 6 hexadecimal digits past its leading zeros), to an unknown name, or without its
// ';'; the error is the refusal text, its ranges in byte offsets within `text` plus `base`. On
// failure `out` holds a partial result. The result is never longer than `text`.
std::expected<void, XmlTextError> unescape_append(std::string_view text, std::string& out, std::size_t base = 0);

// unescape_append for the text of an element: line ends first as an XML reader sees them, a
// carriage return and line feed pair or a lone carriage return becoming one line feed. A
// carriage return written as a reference stays one, since references are resolved afterwards.
std::expected<void, XmlTextError> append_element_text(std::string_view text, std::string& out, std::size_t base = 0);

// Appends the character data of an element's raw content, the text the element means: references
// replaced as above outside CDATA sections, the content of each CDATA section taken as it stands,
// its markers dropped, and line ends normalised in both (append_element_text). The markup of
// nested elements, comments and processing instructions is dropped; a nested element's text is
// kept. `raw` is content a parser found well formed (or text and complete CDATA sections alone).
// Every text a reader keeps from an element's content goes through here, so that two writers'
// spellings of one text (&apos; or ', &#65; or A) read alike.
std::expected<void, XmlTextError> append_char_data(std::string_view raw, std::string& out);

// Decodes, in place, the escapes by which spreadsheet packages write characters
// into cell texts: "_x" four hexadecimal digits of either case and "_" stand for that UTF-16
// code unit (two in a row for a surrogate pair), so "_x000D_" is a carriage return and
// "_x005F_" an underscore. One pass from left to right, so a decoded underscore starts no
// escape. Anything else, a lone surrogate included, stays as written.
void decode_cell_text_escapes(std::string& text);

// The first invalid UTF-8 sequence in `bytes`, or none when they are valid.
struct Utf8Fault {
  std::size_t index;
  std::size_t length;  // bytes of the invalid sequence; 0 when the text ends inside it
};
std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes);

// The position and description of the first invalid UTF-8 sequence, or none when `bytes` is
// valid: "invalid utf-8 sequence of {n} bytes from index {i}" or "incomplete utf-8 byte
// sequence from index {i}".
std::optional<std::string> utf8_error(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) { return !utf8_error(bytes).has_value(); }

// `bytes` as text with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Unsigned decimal integer with an optional leading '+'. Failure descriptions:
// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
std::expected<std::uint64_t, XmlTextError> parse_u64(std::string_view text);

// A decimal floating-point number: optional sign, digits with an optional fraction part, an
// optional exponent with at least one digit. Correctly rounded; infinity beyond the range of a
// double and zero below it. None when the text does not have that form.
std::optional<double> parse_decimal_f64(std::string_view text);

}  // namespace quorvane::xml_text
