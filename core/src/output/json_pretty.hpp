// The pretty JSON form of a DiffReport: one document with line feeds and an indent unit per
// level, written straight to a BufferedWriter while the report is traversed. Member order, null
// and omitted members, escaping and integers are those of the compact form; numbers differ in
// two ways: a positive exponent carries a '+', and NaN or infinity is written as null.
#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "core/src/diff.hpp"
#include "core/src/output/buffered_writer.hpp"
#include "core/src/output/byte_buffer.hpp"

namespace quorvane::output::json_pretty {

// The whole document, without a line feed after its closing brace. `base_depth` is the number of
// containers open around it when it is nested as a member of another pretty document (0 alone).
std::expected<void, OutputError> write_report(BufferedWriter& out, const DiffReport& report, std::string_view indent,
                                              unsigned base_depth = 0);

// One operation as a pretty object appended to buf; `depth` is the number of containers open
// around it (2 inside a report's "ops").
void write_op(ByteBuffer& buf, const DiffOp& op, std::string_view indent, unsigned depth);
// One optional cell value ("Blank", an object, or null when absent).
void write_cell_value(ByteBuffer& buf, const std::optional<CellValue>& value, std::string_view indent, unsigned depth);

}  // namespace quorvane::output::json_pretty
