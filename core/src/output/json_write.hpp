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

#include "diff.hpp"
#include "output/buffered_writer.hpp"

namespace quorvane::output::json_write {

// The text of the non-finite failure.
inline constexpr std::string_view kNonFiniteMessage = "non-finite numbers are not supported in JSON output";

std::expected<void, OutputError> write_op(std::string& buf, const DiffOp& op);

void write_key(std::string& buf, std::string_view key);
void write_raw_str(std::string& buf, std::string_view text);
void write_escaped_str(std::string& buf, std::string_view text);
void write_u64(std::string& buf, std::uint64_t n);
void write_comma(std::string& buf);
void write_u32_array(std::string& buf, std::span<const std::uint32_t> values);
std::expected<void, OutputError> write_cell_value(std::string& buf, const CellValue& value);
// The A1 text in double quotes; the row number saturates at 4294967295.
void write_cell_address(std::string& buf, std::uint32_t row, std::uint32_t col);
void write_u128_hex(std::string& buf, u128 value);
void write_signature(std::string& buf, u128 value);
std::expected<void, OutputError> write_cell_snapshot(std::string& buf, const CellSnapshot& snapshot);
void write_formula_diff(std::string& buf, FormulaDiffResult value);
void write_column_list(std::string& buf, const ColumnList& list);
void write_step_snapshot(std::string& buf, const StepSnapshot& step);
void write_semantic_detail(std::string& buf, const QuerySemanticDetail& detail);

// The number text of a finite value: positional for decimal exponents -5 to 15, scientific
// otherwise. The pretty report writes a '+' on positive exponents, the compact form does not.
enum class ExponentSign : std::uint8_t { NegativeOnly, Always };
void write_number(std::string& buf, double x, ExponentSign sign);

}  // namespace quorvane::output::json_write
