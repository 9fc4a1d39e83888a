// The one escaping of every text the command line prints for people: paths and file names (which
// are any bytes), and names and values from a compared file. Control characters and bytes outside
// UTF-8 are written as escapes, so nothing such a text holds can reach the terminal, move its
// cursor, recolour it or forge a line of a report or of a message. The git recipes of the README
// escape paths the same way in their own notes.
#pragma once
#include <string>
#include <string_view>

namespace quorvane::cli::terminal_text {

// Appends text with every control character (U+0000-U+001F, U+007F-U+009F) escaped: line feed,
// carriage return and tab as \n, \r and \t, the others as \u{XX}. A byte that is not part of
// well-formed UTF-8 is written as \u{XX} of its value, so the output is always UTF-8.
void append_escaped(std::string& out, std::string_view text);
std::string escaped(std::string_view text);

// append_escaped, and backslash and double quote escaped too, as JSON writes them: for a text
// printed between double quotes.
void append_quoted_escaped(std::string& out, std::string_view text);

// append_escaped for a text of the system's own whose line feeds are meant (a coded message whose
// advice stands on a line of its own): each line escaped, the line feeds kept.
void append_escaped_lines(std::string& out, std::string_view text);

}  // namespace quorvane::cli::terminal_text
