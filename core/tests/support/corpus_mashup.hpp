// Test support: the DataMashup of a real file, as the package readers find it (the root entry of a
// Power BI file, or the customXml item of a workbook that holds the element).
#pragma once
#include <filesystem>
#include <optional>

#include "core/src/datamashup.hpp"

namespace quorvane::testing {

// None when the file is no readable ZIP archive or has no DataMashup; a DataMashup that cannot be
// read is also reported as a test failure.
std::optional<RawDataMashup> raw_mashup(const std::filesystem::path& path);

// The assembled DataMashup (no permission bindings decrypted), or none as above.
std::optional<DataMashup> corpus_mashup(const std::filesystem::path& path);

}  // namespace quorvane::testing
