/*
 * Builds and prints command errors. The chain is kept head first, so context inserts at the front,
 * and error_line walks it in order, joining printed links with ": " and escaping each text for the
 * terminal.
 */
#include "cli/src/error.hpp"

#include "cli/src/terminal_text.hpp"
#include "core/src/output/buffered_writer.hpp"

namespace quorvane::cli {

CommandError CommandError::from_links(std::vector<ErrorLink> links) {
  CommandError e;
  e.links_ = std::move(links);
  // An empty chain gets one empty link, so every CommandError has a head and error_line prints at
  // least "Error: ".
  if (e.links_.empty()) e.links_.push_back({});
  return e;
}

CommandError CommandError::context(std::string text) && {
  // Inserting at the front makes the newest context the head; contexts added earlier stay nearer
  // the cause.
  links_.insert(links_.begin(), ErrorLink{std::move(text), false});
  return std::move(*this);
}

CommandError CommandError::with_hint(std::string text) && {
  hint_ = std::move(text);
  return std::move(*this);
}

CommandError from_output_error(const output::OutputError& error) {
  return CommandError("failed to write to standard output: " + error.display());
}

std::string error_line(const CommandError& error) {
  std::string line = "Error: ";
  const std::string* previous = nullptr;
  for (const ErrorLink& link : error.links()) {
    // A wrapper that displays its cause's text (a package error around a container error)
    // would otherwise print the same text twice in a row.
    if (previous != nullptr && link.text == *previous) continue;
    // The separator goes before every printed link but the first; a skipped duplicate adds none.
    if (previous != nullptr) line += ": ";
    if (link.own_line_breaks) {
      terminal_text::append_escaped_lines(line, link.text);
    } else {
      terminal_text::append_escaped(line, link.text);
    }
    // Only adjacent duplicates are skipped: links A, A, B, A print as "A: B: A".
    previous = &link.text;
  }
  line += '\n';
  if (!error.hint().empty()) {
    line += "Hint: ";
    terminal_text::append_escaped(line, error.hint());
    line += '\n';
  }
  return line;
}

// Any one internal link marks the whole error, wherever it sits in the chain.
bool internal_error_exit_probe(const CommandError& error) {
  for (const ErrorLink& link : error.links())
    if (link.internal) return true;
  return false;
}

}  // namespace quorvane::cli
