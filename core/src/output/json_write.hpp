// The compact JSON form of operations: one record per operation with no whitespace, used for the
// JSON Lines stream. Every function appends to the caller's buffer and never clears it. Keys and
// enumeration names are fixed ASCII and written unescaped; texts are escaped byte by byte.
// A NaN or infinite cell number fails the record with an InvalidInput error; the buffer then
// holds a partial record that the caller must discard.
#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/src/diff.hpp"
#include "core/src/output/buffered_writer.hpp"
#include "core/src/output/byte_buffer.hpp"

namespace quorvane::output::json_write {

// The text of the non-finite failure.
inline constexpr std::string_view kNonFiniteMessage = "non-finite numbers are not supported in JSON output";

std::expected<void, OutputError> write_op(ByteBuffer& buf, const DiffOp& op);

void write_key(ByteBuffer& buf, std::string_view key);
void write_raw_str(ByteBuffer& buf, std::string_view text);
void write_escaped_str(ByteBuffer& buf, std::string_view text);
void write_u64(ByteBuffer& buf, std::uint64_t n);
void write_comma(ByteBuffer& buf);
void write_u32_array(ByteBuffer& buf, std::span<const std::uint32_t> values);
std::expected<void, OutputError> write_cell_value(ByteBuffer& buf, const CellValue& value);
// The A1 text in double quotes; the row number saturates at 4294967295.
void write_cell_address(ByteBuffer& buf, std::uint32_t row, std::uint32_t col);
void write_u128_hex(ByteBuffer& buf, u128 value);
void write_signature(ByteBuffer& buf, u128 value);
std::expected<void, OutputError> write_cell_snapshot(ByteBuffer& buf, const CellSnapshot& snapshot);
void write_formula_diff(ByteBuffer& buf, FormulaDiffResult value);
void write_column_list(ByteBuffer& buf, const ColumnList& list);
void write_step_snapshot(ByteBuffer& buf, const StepSnapshot& step);
void write_semantic_detail(ByteBuffer& buf, const QuerySemanticDetail& detail);

// The number text of a finite value: positional for decimal exponents -5 to 15, scientific
// otherwise. The pretty report writes a '+' on positive exponents, the compact form does not.
enum class ExponentSign : std::uint8_t { NegativeOnly, Always };
void write_number(ByteBuffer& buf, double x, ExponentSign sign);

}  // namespace quorvane::output::json_write
