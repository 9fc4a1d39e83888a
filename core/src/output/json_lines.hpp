// The streaming sink: a Header line with the version and the whole string table, then one compact
// JSON line per operation, written through the caller's BufferedWriter. One line buffer is reused
// for every record, so after the longest record no operation allocates. The sink never flushes
// on its own; bytes leave when the writer's buffer fills and at finish.
#pragma once
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/src/diff.hpp"
#include "core/src/output/buffered_writer.hpp"
#include "core/src/output/byte_buffer.hpp"
#include "core/src/sink.hpp"

namespace quorvane::output::json_lines {

class JsonLinesSink final : public DiffSink {
 public:
  // The writer and the version text must outlive the sink.
  JsonLinesSink(BufferedWriter& writer, std::string_view version) : writer_(writer), version_(version) {}

  // Writes the Header line once; a second call writes nothing.
  std::expected<void, DiffError> begin(std::span<const std::string> strings) override;
  // A record that cannot be written (a non-finite number) is dropped whole.
  std::expected<void, DiffError> emit(DiffOp op) override;
  std::expected<void, DiffError> finish() override;

  bool header_written() const { return header_written_; }

 private:
  std::expected<void, DiffError> write_line();

  ByteBuffer line_buffer_;
  BufferedWriter& writer_;
  std::string_view version_;
  bool header_written_ = false;
};

}  // namespace quorvane::output::json_lines
