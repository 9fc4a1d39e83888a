/*
 * Turns each diff operation into one compact JSON line and hands it to the buffered writer. begin
 * writes the Header line, emit writes one operation, and both end in write_line, which adds the
 * line feed; finish flushes the writer.
 */
#include "core/src/output/json_lines.hpp"

#include "core/src/output/json_write.hpp"

namespace quorvane::output::json_lines {

namespace {

DiffError sink_error(const OutputError& e) { return DiffError::SinkError{e.display()}; }

}  // namespace

std::expected<void, DiffError> JsonLinesSink::write_line() {
  line_buffer_.push_back('\n');
  // A writer failure becomes a SinkError that carries the output error's display text.
  if (auto r = writer_.write_all(line_buffer_.view()); !r) return std::unexpected(sink_error(r.error()));
  return {};
}

std::expected<void, DiffError> JsonLinesSink::begin(std::span<const std::string> strings) {
  if (header_written_) return {};
  line_buffer_.clear();
  line_buffer_.append("{\"kind\":\"Header\",\"version\":");
  json_write::write_escaped_str(line_buffer_, version_);
  line_buffer_.append(",\"strings\":[");
  for (std::size_t i = 0; i < strings.size(); ++i) {
    if (i > 0) line_buffer_.push_back(',');
    json_write::write_escaped_str(line_buffer_, strings[i]);
  }
  line_buffer_.append("]}");
  // The flag is set only after the writer took the line, so a later begin writes a failed header
  // again.
  if (auto r = write_line(); !r) return r;
  header_written_ = true;
  return {};
}

std::expected<void, DiffError> JsonLinesSink::emit(DiffOp op) {
  line_buffer_.clear();
  // On a non-finite number nothing reaches the writer, and the partial bytes stay in the buffer
  // until the next emit clears them.
  if (auto r = json_write::write_op(line_buffer_, op); !r) return std::unexpected(sink_error(r.error()));
  return write_line();
}

std::expected<void, DiffError> JsonLinesSink::finish() {
  if (auto r = writer_.flush(); !r) return std::unexpected(sink_error(r.error()));
  return {};
}

}  // namespace quorvane::output::json_lines
