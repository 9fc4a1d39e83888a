/*
 * Turns each package-reading error into one line of user text: a bracketed code, what failed and
 * usually a suggestion, chosen by visiting the variant with one lambda per alternative. The three
 * wrapping PackageError alternatives return their inner error's text unchanged, so that text
 * carries the inner code rather than a PKG code. Some codes are shared, such as CTR_002 for Zip,
 * ZipRead and FileNotFound. cause() walks the same variants and returns a pointer into the error
 * itself, valid only while that error lives.
 */
#include "core/src/package_errors.hpp"

#include <string>
#include <string_view>

#include "core/src/support/overload.hpp"

namespace quorvane {

namespace {

using std::to_string;

// The limits are fixed: no option raises them, so the advice cannot be to raise them.
constexpr const char* kBombAdvice =
    ". Suggestion: the file may be a ZIP bomb; the limits are fixed, so a genuine file this large cannot be compared "
    "(split its data into smaller files).";

// The opener's refusal of a binary workbook. Its text names the format; the advice for a damaged
// .xlsx that other unsupported formats get would tell the user to check what cannot be repaired.
constexpr std::string_view kXlsbDetected = "XLSB detected";

}  // namespace

std::string ContainerError::display() const {
  // std::visit needs one return type from every lambda; the lambdas whose returns are only
  // literals declare -> std::string so they do not deduce const char*.
  return std::visit(
      Overload{
          [](const Io& e) {
            return "[GWEAVE_CTR_001] I/O error: " + e.failure.display() +
                   ". Suggestion: check the file path and permissions.";
          },
          [](const Zip& e) {
            return "[GWEAVE_CTR_002] ZIP error: " + e.text +
                   ". Suggestion: verify the file is a valid .xlsx and not corrupt.";
          },
          [](const NotZipContainer& e) -> std::string {
            // Both branches keep code CTR_003; begins_as_zip only changes the advice, from
            // checking the format to fetching the file again.
            if (e.begins_as_zip)
              return "[GWEAVE_CTR_003] damaged ZIP container: the file begins as a ZIP archive but cannot be read "
                     "as one. Suggestion: it may be cut short (an unfinished download or copy); copy or download it "
                     "again.";
            return "[GWEAVE_CTR_003] not a ZIP container. Suggestion: verify the input is a ZIP-based .xlsx file.";
          },
          [](const NotOpcPackage&) -> std::string {
            return "[GWEAVE_CTR_004] not an OPC package (missing [Content_Types].xml). Suggestion: verify the file is "
                   "a valid .xlsx workbook.";
          },
          [](const TooManyEntries& e) {
            // kBombAdvice starts with ". ", so it follows the closing parenthesis directly:
            // entries 1200 and max_entries 1000 give "... entries: 1200 (limit: 1000). Suggestion:
            // ...".
            return "[GWEAVE_CTR_005] archive has too many entries: " + to_string(e.entries) +
                   " (limit: " + to_string(e.max_entries) + ")" + kBombAdvice;
          },
          [](const PartTooLarge& e) {
            return "[GWEAVE_CTR_006] part '" + e.path + "' is too large: " + to_string(e.size) +
                   " bytes (limit: " + to_string(e.limit) + " bytes)" + kBombAdvice;
          },
          [](const TotalTooLarge& e) {
            // Only the limit is reported; this alternative holds no running total.
            return "[GWEAVE_CTR_007] total uncompressed size exceeds limit: would exceed " + to_string(e.limit) +
                   " bytes" + kBombAdvice;
          },
          [](const ZipRead& e) {
            return "[GWEAVE_CTR_002] failed to read ZIP entry '" + e.path + "': " + e.reason +
                   ". Suggestion: the file may be corrupt or truncated.";
          },
          [](const FileNotFound& e) {
            return "[GWEAVE_CTR_002] file not found in archive: " + e.path +
                   ". Suggestion: the file may be corrupt or incomplete.";
          },
      },
      v_);
}

const ChainedError* ContainerError::cause() const {
  // Points into v_, so the pointer is valid only while this error is alive and unchanged.
  if (const auto* io = std::get_if<Io>(&v_)) return &io->failure;
  return nullptr;
}

std::string GridParseError::display() const {
  constexpr const char* kReSave = ". Suggestion: re-save the file in Excel or verify it is valid XML.";
  constexpr const char* kCorrupt = ". Suggestion: the workbook may be corrupt.";
  // Both suffixes begin with ". " and are appended straight after the message: GRID_001 texts
  // advise re-saving, GRID_002 and GRID_003 warn of corruption.
  return std::visit(
      Overload{
          [&](const XmlError& e) { return "[GWEAVE_GRID_001] XML parse error: " + e.text + kReSave; },
          [&](const XmlErrorAt& e) {
            return "[GWEAVE_GRID_001] XML parse error at line " + to_string(e.line) + ", column " +
                   to_string(e.column) + ": " + e.message + kReSave;
          },
          [&](const InvalidAddress& e) { return "[GWEAVE_GRID_002] invalid cell address: " + e.text + kCorrupt; },
          [&](const SharedStringOutOfBounds& e) {
            return "[GWEAVE_GRID_003] shared string index " + to_string(e.index) + " out of bounds" + kCorrupt;
          },
      },
      v_);
}

// Texts of wrapping alternatives nest: a WithPath over a DataMashupPartError reads "[path] <inner
// text> (in part '...')", and a WithPath without a source shows only the bracketed path and a
// space.
std::string PackageError::display() const {
  constexpr const char* kReSaveXlsx = ". Suggestion: re-save the file in Excel or verify it is a valid .xlsx.";
  constexpr const char* kStandardXlsx = ". Suggestion: verify the workbook is a standard .xlsx saved by Excel.";
  // Container, GridParse and DataMashup pass the wrapped error's text through untouched, code and
  // advice included.
  return std::visit(
      Overload{
          [](const Container& e) { return e.error.display(); },
          [](const GridParse& e) { return e.error.display(); },
          [](const DataMashup& e) { return e.error.display(); },
          [&](const WorkbookXmlMissing&) -> std::string {
            // Both operands are character pointers, so the first becomes a std::string for + to
            // concatenate rather than fail to compile.
            return std::string("[GWEAVE_PKG_003] workbook.xml missing or unreadable") + kReSaveXlsx;
          },
          [&](const WorksheetXmlMissing& e) {
            return "[GWEAVE_PKG_003] worksheet XML missing for sheet " + e.sheet_name + kReSaveXlsx;
          },
          [&](const SerializationError& e) {
            return "[GWEAVE_PKG_009] serialization error: " + e.text + kStandardXlsx;
          },
          [](const NotAZip& e) {
            return "[GWEAVE_PKG_001] not a valid ZIP file: " + e.message +
                   ". Suggestion: verify the input is a ZIP-based file and not corrupt.";
          },
          // The one coded text whose advice stands on a line of its own.
          [](const NoDataMashupUseTabularModel&) -> std::string {
            return "[GWEAVE_PKG_010] PBIX/PBIT does not contain DataMashup.\nSuggestion: if this is an "
                   "enhanced-metadata PBIX, export as PBIT to expose DataModelSchema. If this is a legacy PBIX, ensure "
                   "DataMashup is present.";
          },
          [](const MissingPart& e) {
            return "[GWEAVE_PKG_003] missing required part: " + e.path +
                   ". Suggestion: the workbook may be corrupt; re-save the file in Excel.";
          },
          [](const InvalidXml& e) {
            return "[GWEAVE_PKG_004] invalid XML in '" + e.part + "' at line " + to_string(e.line) + ", column " +
                   to_string(e.column) + ": " + e.message + ". Suggestion: re-save the file in Excel.";
          },
          [&](const UnsupportedFormat& e) {
            // Only the message's prefix is tested; on a match the rest of the message is dropped
            // and the fixed binary-workbook text replaces the generic advice, keeping code
            // PKG_009.
            if (e.message.starts_with(kXlsbDetected))
              return "[GWEAVE_PKG_009] unsupported format: " + std::string(kXlsbDetected) +
                     " (xl/workbook.bin present): a binary workbook, which is not read. Suggestion: open it in Excel, "
                     "save it as .xlsx (or .xlsm to keep its macros) and compare that copy.";
            // Any other unsupported format shows its message in full with the generic advice.
            return "[GWEAVE_PKG_009] unsupported format: " + e.message + kStandardXlsx;
          },
          // No advice: the message is usually a container error that carries its own.
          [](const ReadPartFailed& e) { return "[GWEAVE_PKG_008] failed to read part '" + e.part + "': " + e.message; },
          [](const DataMashupPartError& e) { return e.source.display() + " (in part '" + e.part + "')"; },
          [](const WithPath& e) { return "[" + e.path + "] " + (e.source ? e.source->display() : std::string()); },
      },
      v_);
}

const ChainedError* PackageError::cause() const {
  // The generic catch-all lambda is used only when no non-template lambda matches, since overload
  // resolution prefers a non-template of equal fit; a new alternative with a cause needs its own
  // lambda or it reports none. WithPath yields source.get(), null when built without a source.
  return std::visit(Overload{
                        [](const Container& e) -> const ChainedError* { return &e.error; },
                        [](const GridParse& e) -> const ChainedError* { return &e.error; },
                        [](const DataMashup& e) -> const ChainedError* { return &e.error; },
                        [](const DataMashupPartError& e) -> const ChainedError* { return &e.source; },
                        [](const WithPath& e) -> const ChainedError* { return e.source.get(); },
                        [](const auto&) -> const ChainedError* { return nullptr; },
                    },
                    v_);
}

}  // namespace quorvane
