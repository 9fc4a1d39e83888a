#include "cli/src/output/json.hpp"

#include "core/src/output/json_pretty.hpp"

namespace quorvane::cli::output {

std::expected<void, quorvane::output::OutputError> write_json_report(quorvane::output::BufferedWriter& out,
                                                                     const DiffReport& report) {
  if (auto w = quorvane::output::json_pretty::write_report(out, report, "  "); !w) return w;
  if (auto w = out.write_all("\n"); !w) return w;
  return out.flush();
}

}  // namespace quorvane::cli::output
