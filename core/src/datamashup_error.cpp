/*
 * Turns each DataMashupError alternative into its display text: a bracketed GWEAVE_DM code, a
 * description carrying the alternative's fields, and a suggestion. The three inner-package limit
 * errors end with one shared suggestion.
 */
#include "core/src/datamashup_error.hpp"

#include "core/src/support/overload.hpp"

namespace quorvane {

namespace {

// The limits are fixed: no option raises them, so the advice cannot be to raise them.
constexpr const char* kNestedBombAdvice =
    ". Suggestion: the queries' package may be a nested ZIP bomb; the limits are fixed, so a genuine one this large "
    "cannot be compared.";

}  // namespace

// Each alternative has a fixed code written here, not one derived from index(): InvalidHeader, the
// fifth alternative, shows DM_006 while InnerPartTooLarge, the sixth, shows DM_005. A new
// alternative therefore needs its own code chosen by hand.
std::string DataMashupError::display() const {
  using std::to_string;
  // Every lambda names one concrete alternative, so adding an alternative to Variant without
  // adding a lambda here makes std::visit fail to compile.
  return std::visit(
      Overload{
          [](const Base64Invalid&) -> std::string {
            return "[GWEAVE_DM_001] base64 decoding failed. Suggestion: the workbook may be corrupt; re-save the file "
                   "in Excel.";
          },
          [](const UnsupportedVersion& e) {
            return "[GWEAVE_DM_002] unsupported DataMashup version: " + to_string(e.version) +
                   ". Suggestion: re-save the file in Excel and compare that copy.";
          },
          [](const FramingInvalid&) -> std::string {
            return "[GWEAVE_DM_003] invalid framing structure. Suggestion: the workbook may be corrupt.";
          },
          [](const XmlError& e) {
            return "[GWEAVE_DM_004] XML parse error: " + e.message + ". Suggestion: re-save the file in Excel.";
          },
          [](const InvalidHeader& e) {
            return "[GWEAVE_DM_006] invalid header: " + e.message + ". Suggestion: the workbook may be corrupt.";
          },
          [](const InnerPartTooLarge& e) {
            // size and limit are uint64_t and print in full decimal; kNestedBombAdvice starts with
            // a period, which closes the sentence after the parenthesis.
            return "[GWEAVE_DM_005] inner package part too large: '" + e.path + "' (" + to_string(e.size) +
                   " bytes, limit " + to_string(e.limit) + " bytes)" + kNestedBombAdvice;
          },
          [](const InnerTooManyEntries& e) {
            return "[GWEAVE_DM_007] inner package has too many entries: " + to_string(e.entries) +
                   " (limit: " + to_string(e.max_entries) + ")" + kNestedBombAdvice;
          },
          [](const InnerTotalTooLarge& e) {
            return "[GWEAVE_DM_008] inner package total uncompressed size exceeds limit: would exceed " +
                   to_string(e.limit) + " bytes" + kNestedBombAdvice;
          },
      },
      v_);
}

}  // namespace quorvane
