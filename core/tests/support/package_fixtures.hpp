// Test support: small workbook packages, DataMashup streams and Power BI files built in code.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "core/tests/support/zip_writer.hpp"

namespace quorvane::testing {

struct FixtureQuery {
  std::string name;  // member name in Section1
  bool load_to_sheet = false;
  bool load_to_model = false;
  std::string group;  // empty: no group
};

// A DataMashup stream: an inner package holding `section` as Formulas/Section1.m, metadata items
// for the queries, default permissions and an empty bindings block.
std::string make_data_mashup(const std::string& section, const std::vector<FixtureQuery>& queries);

std::string base64_encode(const std::string& bytes);

// The parts of a minimal workbook whose worksheets have the given names (one cell each).
std::vector<ZipPart> workbook_parts(const std::vector<std::string>& sheet_names);
// The same parts plus a customXml item holding the DataMashup stream as base64 text.
std::vector<ZipPart> workbook_parts_with_mashup(const std::vector<std::string>& sheet_names, const std::string& stream);

}  // namespace quorvane::testing
