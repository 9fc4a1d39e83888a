/*
 * Runs the two PBIP commands. normalize picks a document kind from the file extension, reads the
 * file and normalises it with the chosen profile, falling back to strict or line normalisation on
 * failure, so text is written either way. diff checks that both operands are folders and scans
 * each into a snapshot. It then warns about a snapshot without documents, diffs the two, tallies
 * document and entity changes, and renders the tally as text or Markdown in one write. The tally's
 * per-document keys view the counted diff's entity paths, so a Tally is used only while its
 * PbipDiff lives.
 */
#include "cli/src/commands/pbip.hpp"

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/src/host_kind.hpp"
#include "cli/src/io.hpp"
#include "cli/src/terminal_text.hpp"
#include "core/src/pbip/diff.hpp"
#include "core/src/pbip/scan.hpp"
#include "core/src/support/ascii.hpp"
#include "core/src/support/error_chain.hpp"

namespace quorvane::cli::commands {
namespace {

// add bumps the counter matching the change; an enumerator outside the three leaves all counters
// unchanged.
struct ChangeCounts {
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  std::uint64_t modified = 0;

  void add(PbipDocChange change) {
    switch (change) {
      case PbipDocChange::Added: ++added; break;
      case PbipDocChange::Removed: ++removed; break;
      case PbipDocChange::Modified: ++modified; break;
    }
  }
};

// Keyed by the kind's name, so that iteration gives the byte order of the names.
using KindCounts = std::map<std::string_view, ChangeCounts>;

// docs counts document changes, rollup counts entity changes by kind over the project, and per_doc
// counts the same per document path. Summing per_doc over all paths gives rollup.
struct Tally {
  ChangeCounts docs;
  KindCounts rollup;
  std::map<std::string_view, KindCounts> per_doc;  // by document path
};

// An entity still gets a per_doc bucket when its path is not among diff.docs, but the reports only
// look up the paths listed in diff.docs.
Tally count(const PbipDiff& diff) {
  Tally t;
  for (const PbipDocDiff& d : diff.docs) t.docs.add(d.change);
  for (const PbipEntityDiff& e : diff.entities) {
    const std::string_view kind = entity_kind_name(e.kind);
    t.rollup[kind].add(e.change);
    t.per_doc[e.path][kind].add(e.change);
  }
  return t;
}

// For a kind named K with 2 added, 0 removed and 1 modified this gives "K: +2 -0 ~1".
std::string counts_text(std::string_view kind, const ChangeCounts& c) {
  return std::string(kind) + ": +" + std::to_string(c.added) + " -" + std::to_string(c.removed) + " ~" +
         std::to_string(c.modified);
}

// Backticks would end the code span an error is shown in.
std::string without_backticks(std::string text) {
  // The text is taken by value, so the replacement works on the caller's copy; a.`b becomes a.'b.
  std::replace(text.begin(), text.end(), '`', '\'');
  return text;
}

std::string doc_line_tail(const PbipDocDiff& d) {
  return " (" + std::string(doc_kind_name(d.kind)) + ", " + std::string(change_name(d.change)) + ")\n";
}

// The rollup comes before the document list here. It is left out with docs_only or when no entity
// changed, and per-document entity counts are not printed.
std::string text_report(const PbipDiffArgs& args, const PbipDiff& diff, const Tally& t) {
  std::string out = "PBIP Diff\n";
  out += "Old: " + terminal_text::escaped(args.old_path) + "\n";
  out += "New: " + terminal_text::escaped(args.new_path) + "\n";
  out += "Profile: " + std::string(profile_name(args.profile)) + "\n";
  out += "Docs: added=" + std::to_string(t.docs.added) + " removed=" + std::to_string(t.docs.removed) +
         " modified=" + std::to_string(t.docs.modified) + "\n";
  if (!args.docs_only && !diff.entities.empty()) {
    out += "\nEntity rollup:\n";
    for (const auto& [kind, c] : t.rollup) out += "  - " + counts_text(kind, c) + "\n";
  }
  out += "\nChanged documents:\n";
  for (const PbipDocDiff& d : diff.docs) {
    out += "- " + terminal_text::escaped(d.path) + doc_line_tail(d);
    // An error line is printed only for a side that exists and carries an error text.
    if (d.old_side && d.old_side->error) out += "  Old error: " + terminal_text::escaped(*d.old_side->error) + "\n";
    if (d.new_side && d.new_side->error) out += "  New error: " + terminal_text::escaped(*d.new_side->error) + "\n";
  }
  return out;
}

// Unlike the text report, this one lists each document's own entity counts under it and puts the
// rollup last.
std::string markdown_report(const PbipDiffArgs& args, const PbipDiff& diff, const Tally& t) {
  std::string out = "# PBIP Diff\n\n";
  out += "- Old: `" + terminal_text::escaped(args.old_path) + "`\n";
  out += "- New: `" + terminal_text::escaped(args.new_path) + "`\n";
  out += "- Profile: `" + std::string(profile_name(args.profile)) + "`\n\n";
  out += "## Document changes (added/removed/modified)\n\n";
  out += "- added: " + std::to_string(t.docs.added) + "\n";
  out += "- removed: " + std::to_string(t.docs.removed) + "\n";
  out += "- modified: " + std::to_string(t.docs.modified) + "\n\n";
  out += "## Changed documents\n\n";
  for (const PbipDocDiff& d : diff.docs) {
    out += "- `" + terminal_text::escaped(d.path) + "`" + doc_line_tail(d);
    if (d.old_side && d.old_side->error)
      out += "  Old error: `" + without_backticks(terminal_text::escaped(*d.old_side->error)) + "`\n";
    if (d.new_side && d.new_side->error)
      out += "  New error: `" + without_backticks(terminal_text::escaped(*d.new_side->error)) + "`\n";
    // With docs_only, or when no entity under this path changed, the document gets no Entities
    // line.
    if (args.docs_only) continue;
    const auto it = t.per_doc.find(d.path);
    if (it == t.per_doc.end()) continue;
    out += "  Entities: ";
    bool first = true;
    // Kinds appear in byte order of their names, joined by "; ", e.g. "A: +1 -0 ~0; B: +0 -2 ~0".
    for (const auto& [kind, c] : it->second) {
      if (!first) out += "; ";
      out += counts_text(kind, c);
      first = false;
    }
    out += "\n";
  }
  if (!args.docs_only && !diff.entities.empty()) {
    out += "\n## Entity rollup\n\n";
    for (const auto& [kind, c] : t.rollup) out += "- " + counts_text(kind, c) + "\n";
  }
  return out;
}

// What an operand that is not a folder is instead, for the hint under the error.
std::string not_folder_text(std::string_view role, const std::string& path) {
  // Any stat failure reads as "does not exist", whatever errno says. An existing entry that is not
  // a regular file, such as a device or socket, is named "not a folder". Only a regular file is
  // named a file, with the Power BI hint added for a .pbix or .pbit name.
  struct stat st;
  std::string text = std::string(role) + " " + path;
  if (::stat(path.c_str(), &st) != 0) return text + " does not exist";
  if (!S_ISREG(st.st_mode)) return text + " is not a folder";
  text += " is a file";
  // A Power BI file given where its project folder was meant.
  if (detect_host_kind(path) == HostKind::Pbix) text += " (Power BI files compare with `quorvane diff OLD NEW`)";
  return text;
}

// What a folder holds that the comparison does not read: the report.json of a project saved in
// the older layout, and the JSON files below a definition/ folder of the newer one.
struct UnreadReportFiles {
  bool report_json = false;
  bool definition_json = false;
};

// Walks the whole tree, skipping unreadable folders and the folders the default scan config
// ignores, and stops once both kinds of file have been seen. A failure to open the root or to
// advance sets ec and ends the walk with what was found so far.
UnreadReportFiles unread_report_files(const std::string& root) {
  namespace fs = std::filesystem;
  UnreadReportFiles found;
  const std::vector<std::string> ignored = PbipScanConfig{}.ignore_dirs;
  std::error_code ec;
  // Links are not followed, as the scan does not follow them.
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    std::error_code type_ec;
    // is_symlink looks at the link itself, so links to folders or files are skipped before
    // is_directory, which would follow them.
    if (entry.is_symlink(type_ec)) continue;
    if (entry.is_directory(type_ec)) {
      // Keeps the iterator out of an ignored folder; the match is on the bare name and is case
      // sensitive.
      if (std::find(ignored.begin(), ignored.end(), name) != ignored.end()) it.disable_recursion_pending();
      continue;
    }
    // Only regular files with a json extension in any letter case count; a name without an
    // extension compares as empty and is skipped.
    if (!entry.is_regular_file(type_ec) || ascii::lowered(pbip::scan::file_extension(name).value_or("")) != "json")
      continue;
    if (ascii::lowered(name) == "report.json") found.report_json = true;
    // Every folder component below root is checked, so root/a/Definition/b/x.json counts, while a
    // file named definition.json does not, since the file's own name is not a parent component.
    for (const fs::path& part : entry.path().lexically_relative(root).parent_path())
      if (ascii::lowered(part.string()) == "definition") found.definition_json = true;
    if (found.report_json && found.definition_json) break;
  }
  return found;
}

// A folder without a single project document compares as an unchanged project would; say so,
// and name the report files there that are not compared.
void warn_when_no_documents(const std::string& path, const PbipSnapshot& snapshot) {
  // The folder walk runs only for an empty snapshot, so a project with documents costs no second
  // pass.
  if (!snapshot.documents.empty()) return;
  std::string warning =
      "Warning: no project documents (.pbir, .tmdl) found in " + terminal_text::escaped(path);
  const UnreadReportFiles unread = unread_report_files(path);
  // The suffix names whichever of the two unread layouts was found; with neither, the warning ends
  // after the path.
  if (unread.report_json && unread.definition_json)
    warning += "; its report.json and the JSON files under definition/ are not compared";
  else if (unread.report_json)
    warning += "; its report.json is not compared";
  else if (unread.definition_json)
    warning += "; the JSON files under its definition/ folder are not compared";
  write_stderr(warning + "\n");
}

// Gives three comment lines, then last_line, then an empty line. last_line carries either the
// applied text or the error message.
std::string normalize_header(const PbipNormalizeArgs& args, std::string_view last_line) {
  std::string out = "# Quorvane PBIP normalize\n";
  out += "# Path: " + terminal_text::escaped(args.path) + "\n";
  out += "# Profile: " + std::string(profile_name(args.profile)) + "\n";
  out += last_line;
  out += "\n\n";
  return out;
}

}  // namespace

CommandResult run_pbip_normalize(const PbipNormalizeArgs& args) {
  // The kind comes from the last named path component, so a trailing slash does not hide the file
  // name.
  const auto extension = pbip::scan::file_extension(file_name(args.path));
  const auto kind = extension ? pbip::scan::doc_kind_for_extension(*extension) : std::nullopt;
  const auto read_failure = [&](std::string detail) {
    return std::unexpected(CommandError(std::move(detail)).context("Failed to read input: " + args.path));
  };
  // A missing path is checked first, so a nonexistent x.txt fails as unreadable. An existing file
  // with another extension gets the extension error, shown lowered: .TXT appears as 'txt'.
  if (!kind) {
    // A path that names nothing is missing whatever its name, not misnamed.
    if (const auto missing = missing_path_error(args.path)) return read_failure(os_error_text(*missing));
    return std::unexpected(CommandError("Unsupported PBIP artifact extension '" +
                                        ascii::lowered(extension.value_or("")) + "'. Expected .pbir or .tmdl."));
  }
  auto text = pbip::scan::read_text_file(AT_FDCWD, args.path.c_str(), true, UINT64_MAX);
  if (!text) return read_failure(std::move(text.error().detail));

  std::string out;
  std::optional<std::string> failure;
  auto normalized = pbip::normalize::normalize_doc_text(*kind, *text, args.profile);
  if (normalized) {
    if (args.header) out += normalize_header(args, "# Applied: " + normalized->applied);
    out += normalized->text;
  } else {
    // Strict never fails; for a report it is the line-normalised text.
    auto strict = pbip::normalize::normalize_doc_text(*kind, *text, NormalizationProfile::Strict);
    if (args.header) out += normalize_header(args, "# Error: " + normalized.error().message());
    out += strict ? strict->text : pbip::normalize::normalize_lines(*text);
    failure = normalized.error().message();
  }
  // The text is written before any failure is returned, so with fail_on_error standard output
  // still holds the fallback text.
  if (auto written = write_stdout(out); !written) return std::unexpected(std::move(written.error()));
  // As a text conversion filter the command stays silent; asked to fail, it says why.
  if (failure && args.fail_on_error)
    return std::unexpected(CommandError(std::move(*failure)).context("Failed to normalize " + args.path));
  return 0;
}

CommandResult run_pbip_diff(const PbipDiffArgs& args) {
  // Both operands are checked before either is scanned, so the hint names every operand that is
  // not a folder, joined by "; ".
  if (!is_folder(args.old_path) || !is_folder(args.new_path)) {
    std::string hint;
    for (const auto& [role, path] : {std::pair{"OLD", &args.old_path}, std::pair{"NEW", &args.new_path}}) {
      if (is_folder(*path)) continue;
      hint += (hint.empty() ? "" : "; ") + not_folder_text(role, *path);
    }
    return std::unexpected(CommandError("PBIP diff requires both OLD and NEW to be folders.").with_hint(hint));
  }
  // A scan failure wraps the scanner's display text under a context naming the folder; the old
  // folder is scanned first, and its failure stops the command before the new one is read.
  auto scan = [&](const std::string& path) -> std::expected<PbipSnapshot, CommandError> {
    auto snapshot = pbip::scan::snapshot_project_from_fs(path, args.profile, PbipScanConfig{});
    if (!snapshot)
      return std::unexpected(CommandError(snapshot.error().display()).context("Failed to scan PBIP folder: " + path));
    return std::move(*snapshot);
  };
  auto old_snapshot = scan(args.old_path);
  if (!old_snapshot) return std::unexpected(std::move(old_snapshot.error()));
  auto new_snapshot = scan(args.new_path);
  if (!new_snapshot) return std::unexpected(std::move(new_snapshot.error()));

  warn_when_no_documents(args.old_path, *old_snapshot);
  // The same path given twice is warned about once.
  if (args.new_path != args.old_path) warn_when_no_documents(args.new_path, *new_snapshot);

  const PbipDiff diff = pbip::diff::diff_snapshots(*old_snapshot, *new_snapshot);
  const Tally tally = count(diff);
  const std::string out = args.markdown ? markdown_report(args, diff, tally) : text_report(args, diff, tally);
  if (auto written = write_stdout(out); !written) return std::unexpected(std::move(written.error()));
  // The exit code counts error texts on changed documents only, and is decided after the report is
  // written.
  const bool any_error = std::any_of(diff.docs.begin(), diff.docs.end(), [](const PbipDocDiff& d) {
    return (d.old_side && d.old_side->error) || (d.new_side && d.new_side->error);
  });
  return any_error ? 1 : 0;
}

}  // namespace quorvane::cli::commands
