// Workbook packages that benchmarks generate: the parts of a package zipped into memory with
// libzip (Deflate level 6, as spreadsheet programs write them).
#pragma once
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>
#include <zip.h>

#include "core/src/package.hpp"

namespace quorvane::bench {

// Zips each name and contents pair into an archive held in memory and returns the archive's bytes;
// any libzip failure aborts rather than returning a partial package.
inline std::vector<std::byte> zip_package(const std::vector<std::pair<std::string, std::string>>& parts) {
  zip_error_t err;
  zip_error_init(&err);
  // The buffer source starts with no data, and ZIP_TRUNCATE lets the archive be written into it
  // from scratch.
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &err);
  if (archive == nullptr) std::abort();
  // The extra reference keeps the buffer source alive after zip_close frees the archive, so the
  // finished bytes can still be read from it.
  zip_source_keep(buffer);
  for (const auto& [name, bytes] : parts) {
    // With the last argument 0, libzip does not take ownership of the contents; it reads them when
    // zip_close writes the archive, so `parts` must outlive that call.
    zip_source_t* src = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    zip_int64_t idx = zip_file_add(archive, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) std::abort();
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 6);
  }
  if (zip_close(archive) != 0) std::abort();
  zip_stat_t st;
  // After zip_close the buffer holds the whole archive; its size comes from stat, and a short read
  // aborts.
  zip_source_open(buffer);
  zip_source_stat(buffer, &st);
  std::vector<std::byte> out(static_cast<std::size_t>(st.size));
  if (zip_source_read(buffer, out.data(), out.size()) != static_cast<zip_int64_t>(st.size)) std::abort();
  zip_source_close(buffer);
  // Releases the reference taken by zip_source_keep.
  zip_source_free(buffer);
  return out;
}

// The parts every one-sheet workbook package needs besides its worksheet and shared strings.
inline std::vector<std::pair<std::string, std::string>> one_sheet_package_parts(std::string sheet_name) {
  // The sheet name is placed between the attribute's quotes as given, and the relationship rId1
  // points at worksheets/sheet1.xml, which callers add themselves.
  return {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"xl/workbook.xml",
       "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
       "<sheet name=\"" +
           sheet_name + "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
       "worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
  };
}

// A generated package must open; a benchmark has nothing to measure otherwise.
inline WorkbookPackage open_or_exit(const std::vector<std::byte>& bytes) {
  // On failure this prints the error and exits with status 1.
  auto pkg = WorkbookPackage::open(bytes);
  if (!pkg) {
    std::fprintf(stderr, "%s\n", pkg.error().display().c_str());
    std::exit(1);
  }
  return std::move(*pkg);
}

}  // namespace quorvane::bench
