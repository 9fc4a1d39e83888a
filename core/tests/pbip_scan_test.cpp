/*
 * Tests for the PBIP project scanner. snapshot_project_from_fs walks a folder, keeps files with a
 * .pbir or .tmdl extension, reads each as capped UTF-8 text, normalises it under the chosen
 * profile and returns the documents sorted by root-relative path. A missing root, a root that is
 * not a folder, or a folder that cannot be listed fails the whole scan. A file that cannot be read
 * or parsed stays in the snapshot with an error. read_text_file and quote_path are also tested
 * directly, some of them through Linux paths such as /proc and /dev/zero.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/src/pbip/scan.hpp"

#include "core/tests/support/pbip_fixture.hpp"

namespace quorvane::pbip::scan {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::put_file;
using quorvane::testing::small_project;
using quorvane::testing::TempDir;
using quorvane::testing::write_project;

// An error is reported without stopping the test, and an empty snapshot is returned so that later
// checks fail on their own.
PbipSnapshot scan_ok(const fs::path& root, NormalizationProfile profile = NormalizationProfile::Balanced,
                     PbipScanConfig config = {}) {
  auto r = snapshot_project_from_fs(root, profile, std::move(config));
  if (!r) {
    ADD_FAILURE() << r.error().display();
    return {};
  }
  return std::move(*r);
}

// Keeps the snapshot's order, so comparing with a literal list checks both the set of paths and
// their sort.
std::vector<std::string> paths_of(const PbipSnapshot& s) {
  std::vector<std::string> paths;
  for (const PbipDocument& d : s.documents) paths.push_back(d.path);
  return paths;
}

// Returns nullptr when no document has exactly this path; callers assert on that before use.
const PbipDocument* find_doc(const PbipSnapshot& s, std::string_view path) {
  for (const PbipDocument& d : s.documents)
    if (d.path == path) return &d;
  return nullptr;
}

TEST(PbipScan, SmallProjectIsScannedSortedAndNormalised) {
  TempDir dir;
  write_project(dir.path(), small_project());
  const PbipSnapshot s = scan_ok(dir.path());
  // Paths are relative to the root, use forward slashes and sort bytewise.
  EXPECT_EQ(paths_of(s), (std::vector<std::string>{
                             "Sales.Report/definition.pbir",
                             "Sales.Report/report.pbir",
                             "Sales.SemanticModel/definition/model.tmdl",
                             "Sales.SemanticModel/definition/relationships.tmdl",
                             "Sales.SemanticModel/definition/tables/Customer.tmdl",
                             "Sales.SemanticModel/definition/tables/Sales.tmdl",
                         }));
  EXPECT_EQ(s.profile, NormalizationProfile::Balanced);
  EXPECT_EQ(s.profile_description, profile_description(NormalizationProfile::Balanced));
  const PbipDocument* def = find_doc(s, "Sales.Report/definition.pbir");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->kind, PbipDocKind::Pbir);
  EXPECT_EQ(def->text,
            "{\n  \"datasetReference\": {\n    \"byPath\": {\n      \"path\": \"../Sales.SemanticModel\"\n    }\n  },\n"
            "  \"version\": \"4.0\"\n}\n");
  EXPECT_EQ(def->applied, "PBIR: canonical JSON (sorted keys), GUID normalization: id-like keys only");
  EXPECT_EQ(def->error, std::nullopt);
  // The stored hash is content_hash of the normalised text held in the document.
  EXPECT_EQ(def->hash, content_hash(def->text));
  const PbipDocument* model = find_doc(s, "Sales.SemanticModel/definition/model.tmdl");
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->kind, PbipDocKind::Tmdl);
}

TEST(PbipScan, RelativeAndAbsoluteRootsGiveTheSamePaths) {
  TempDir dir;
  put_file(dir / "p/Model.SemanticModel/definition/tables/Sales.tmdl", "table Sales\n");
  const PbipSnapshot absolute = scan_ok(dir / "p");
  // The working directory is process-wide, so it is saved and restored. scan_ok only adds
  // non-fatal failures, so the restore still runs if a scan fails.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  const PbipSnapshot relative = scan_ok("p");
  const PbipSnapshot dotted = scan_ok("./p/");
  fs::current_path(cwd);
  const std::vector<std::string> expected = {"Model.SemanticModel/definition/tables/Sales.tmdl"};
  EXPECT_EQ(paths_of(absolute), expected);
  EXPECT_EQ(paths_of(relative), expected);
  EXPECT_EQ(paths_of(dotted), expected);
}

TEST(PbipScan, WhatTheWalkEntersAndKeeps) {
  TempDir dir;
  // Extensions match in any letter case, and "..y.pbir" counts. A name that is only ".pbir", ends
  // in a bare dot, or has a suffix after the extension does not count. Ignored folder names match
  // exactly, so ".GIT" and "Target" are entered but ".git" and "target" are not. They are skipped
  // at any depth, as deep/x/node_modules and sub/.pbi show.
  const std::vector<std::string> kept = {
      ".GIT/a.tmdl", "Page.PBIR", "Target/b.tmdl", "deep/x/target.tmdl", "x.Tmdl", "..y.pbir",
  };
  const std::vector<std::string> skipped = {
      ".git/c.tmdl",         "target/d.tmdl", "deep/x/node_modules/e.tmdl",
      "node_modules/f.pbir", ".pbir",         "x.",
      "x.pbir.bak",          "notes.json",    "README",
      ".vscode/g.tmdl",      ".venv/h.tmdl",  ".idea/i.tmdl",
      "sub/.pbi/j.tmdl",
  };
  for (const auto& p : kept) put_file(dir / p, "{}");
  for (const auto& p : skipped) put_file(dir / p, "{}");
  // The order is bytewise: "." (0x2E) sorts before upper-case letters, and those sort before
  // lower-case ones.
  EXPECT_EQ(paths_of(scan_ok(dir.path())), (std::vector<std::string>{"..y.pbir", ".GIT/a.tmdl", "Page.PBIR",
                                                                     "Target/b.tmdl", "deep/x/target.tmdl", "x.Tmdl"}));
  // The root itself is never compared with the ignored names.
  EXPECT_EQ(paths_of(scan_ok(dir / "node_modules")), (std::vector<std::string>{"f.pbir"}));
  // This root names deep/x through "..", and its own node_modules folder is still skipped below
  // it.
  EXPECT_EQ(paths_of(scan_ok(dir / "deep/x/node_modules/..")), (std::vector<std::string>{"target.tmdl"}));
  TempDir empty;
  put_file(empty / "a/notes.txt", "x");
  // A folder with no matching files gives an empty snapshot, not an error.
  EXPECT_TRUE(scan_ok(empty.path()).documents.empty());
}

TEST(PbipScan, SymbolicLinksBelowTheRootAreNotFollowed) {
  TempDir dir;
  put_file(dir / "outside/secret.tmdl", "table Secret\n");
  put_file(dir / "root/own.tmdl", "table Own\n");
  fs::create_symlink(dir / "outside/secret.tmdl", dir / "root/linked.tmdl");
  fs::create_directory_symlink(dir / "outside", dir / "root/linked_folder");
  fs::create_symlink(dir / "nowhere.tmdl", dir / "root/dangling.tmdl");
  // Links to a file, to a folder and to nothing are all left out without an error entry, so only
  // the regular file own.tmdl is listed.
  EXPECT_EQ(paths_of(scan_ok(dir / "root")), (std::vector<std::string>{"own.tmdl"}));
  // A link given as the root is followed.
  fs::create_directory_symlink(dir / "outside", dir / "root_link");
  EXPECT_EQ(paths_of(scan_ok(dir / "root_link")), (std::vector<std::string>{"secret.tmdl"}));
}

TEST(PbipScan, SizeCapIsInclusive) {
  TempDir dir;
  // The default cap is 10485760 bytes (10 MiB). at_cap.tmdl holds exactly that many bytes and
  // over_cap.tmdl one more, and the names sort so that index 0 is the file at the cap.
  const std::uint64_t cap = PbipScanConfig{}.max_file_bytes;
  ASSERT_EQ(cap, 10485760u);
  put_file(dir / "at_cap.tmdl", std::string(cap - 1, 'x') + "\n");
  put_file(dir / "over_cap.tmdl", std::string(cap, 'x') + "\n");
  const PbipSnapshot s = scan_ok(dir.path());
  ASSERT_EQ(s.documents.size(), 2u);
  const PbipDocument& at = s.documents[0];
  EXPECT_EQ(at.error, std::nullopt);
  EXPECT_EQ(at.text.size(), cap);
  const PbipDocument& over = s.documents[1];
  // A file over the cap keeps its place, with an error giving both sizes, no text, no applied
  // description and the hash 0.
  EXPECT_EQ(over.error, "File too large to read (10485761 bytes > 10485760 bytes cap).");
  EXPECT_EQ(over.text, "");
  EXPECT_EQ(over.applied, std::nullopt);
  EXPECT_EQ(over.hash, 0u);
}

// The cap applies to the bytes read, not to the size the metadata reports: files of the process
// file system report size 0 and still hold text, as a file that grows after its check would.
TEST(PbipScan, ReadIsCappedWhateverTheMetadataSays) {
  struct stat st;
  ASSERT_EQ(::stat("/proc/self/maps", &st), 0);
  ASSERT_EQ(st.st_size, 0);
  // With a cap of 16 the reported size is at least 17, so the reader reads past the cap before
  // refusing.
  const auto capped = read_text_file(AT_FDCWD, "/proc/self/maps", true, 16);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind, TextReadFailure::Kind::TooLarge);
  EXPECT_GE(capped.error().size, 17u);
  // With a 1 MiB cap the same file reads whole, so it held text although stat reported 0.
  const auto whole = read_text_file(AT_FDCWD, "/proc/self/maps", true, 1 << 20);
  ASSERT_TRUE(whole);
  EXPECT_GT(whole->size(), 16u);
}

TEST(PbipScan, ReadRefusesWhatIsNotARegularFile) {
  TempDir dir;
  // A FIFO and a link to a character device both fail the regular-file check when the third
  // argument is true.
  ASSERT_EQ(::mkfifo((dir / "pipe.tmdl").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.tmdl");
  for (const char* name : {"pipe.tmdl", "zero.tmdl"}) {
    const auto r = read_text_file(AT_FDCWD, (dir / name).c_str(), true, 1 << 20);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().detail, "not a regular file") << name;
  }
  // With that argument false, the link to /dev/zero fails with kind Io rather than the
  // not-a-regular-file detail.
  const auto link = read_text_file(AT_FDCWD, (dir / "zero.tmdl").c_str(), false, 1 << 20);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().kind, TextReadFailure::Kind::Io);
}

TEST(PbipScan, DocumentsThatFailKeepTheirPlace) {
  TempDir dir;
  // The 0xFF byte makes the text invalid UTF-8. The expected order is bad, bom, broken, empty.
  put_file(dir / "bad.tmdl", "table \xff\n");
  put_file(dir / "empty.tmdl", "");
  put_file(dir / "broken.pbir", "{\"a\": \r\n");
  put_file(dir / "bom.pbir", "\xEF\xBB\xBF{}");
  const PbipSnapshot s = scan_ok(dir.path());
  ASSERT_EQ(paths_of(s), (std::vector<std::string>{"bad.tmdl", "bom.pbir", "broken.pbir", "empty.tmdl"}));

  const PbipDocument& bad = s.documents[0];
  ASSERT_TRUE(bad.error);
  // A read failure names the full path on disk, leaves the text empty and sets the hash to 0.
  EXPECT_TRUE(bad.error->starts_with("Failed to read \"" + (dir / "bad.tmdl").string() + "\" as UTF-8 text: "))
      << *bad.error;
  EXPECT_EQ(bad.text, "");
  EXPECT_EQ(bad.hash, 0u);

  // A parse failure keeps the text after the lexical pass and hashes it, but sets no applied
  // description.
  for (const PbipDocument* d : {&s.documents[1], &s.documents[2]}) {
    ASSERT_TRUE(d->error) << d->path;
    EXPECT_TRUE(d->error->starts_with("PBIR JSON parse error: ")) << *d->error;
    EXPECT_EQ(d->applied, std::nullopt);
    EXPECT_EQ(d->hash, content_hash(d->text));
  }
  EXPECT_EQ(s.documents[1].text, "\xEF\xBB\xBF{}\n") << "the byte-order mark stays";
  // The space before "\r\n" is trimmed, so the broken document ends in "{\"a\":\n".
  EXPECT_EQ(s.documents[2].text, "{\"a\":\n");

  const PbipDocument& empty = s.documents[3];
  EXPECT_EQ(empty.text, "\n");
  EXPECT_EQ(empty.hash, content_hash("\n"));
  // An empty file normalises to one newline, and its hash is checked to differ from the 0 used for
  // unread files.
  EXPECT_NE(empty.hash, 0u);

  // Under strict nothing is parsed, so nothing fails to parse.
  const PbipSnapshot strict = scan_ok(dir.path(), NormalizationProfile::Strict);
  // The same files sort the same way under Strict, so index 2 is still broken.pbir.
  EXPECT_EQ(strict.documents[2].error, std::nullopt);
  EXPECT_EQ(strict.documents[2].applied, "PBIR strict: text normalization only (no JSON parsing)");
}

TEST(PbipScan, RootFailures) {
  TempDir dir;
  put_file(dir / "file.tmdl", "table A\n");
  const auto missing = snapshot_project_from_fs(dir / "missing", NormalizationProfile::Balanced, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "PBIP root not found: \"" + (dir / "missing").string() + "\"");
  const auto file = snapshot_project_from_fs(dir / "file.tmdl", NormalizationProfile::Balanced, {});
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().display(), "PBIP root must be a directory: \"" + (dir / "file.tmdl").string() + "\"");
}

TEST(PbipScan, UnlistableFolderFailsTheScan) {
  // The superuser can list the folder whatever its mode, so the scan would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir dir;
  put_file(dir / "locked/inner/x.tmdl", "table X\n");
  // Only the inner folder is locked. The error names that folder, so a folder below the root that
  // cannot be listed fails the whole scan.
  fs::permissions(dir / "locked/inner", fs::perms::none);
  const auto locked = snapshot_project_from_fs(dir / "locked", NormalizationProfile::Balanced, {});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().display(),
            "Failed to read directory \"" + (dir / "locked/inner").string() + "\": Permission denied (os error 13)");
}

TEST(PbipScan, PathQuoting) {
  struct Case {
    std::string path;
    std::string quoted;
  };
  const Case cases[] = {
      {"plain/é", "\"plain/é\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tnl\ncr\r", "\"tab\\tnl\\ncr\\r\""},
      {std::string("nul\0x\x1f\x7f", 7), "\"nul\\u{0}x\\u{1f}\\u{7f}\""},
      {"c1\xC2\x85", "\"c1\\u{85}\""},
      {"bad\xff\xfe.tmdl", "\"bad\\xff\\xfe.tmdl\""},
      {"cut\xE2\x82", "\"cut\\xe2\\x82\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_path(c.path), c.quoted) << c.path;
}

TEST(PbipScan, NamesThatAreNotUtf8) {
  TempDir dir;
  put_file(dir / "t\xff.tmdl", "table T\n");
  put_file(dir / "x.tmd\xff", "table X\n");  // an extension that is not UTF-8 is no document's
  const PbipSnapshot s = scan_ok(dir.path());
  // An invalid byte in a kept name becomes the three-byte replacement character in the stored
  // path.
  EXPECT_EQ(paths_of(s), (std::vector<std::string>{"t\xEF\xBF\xBD.tmdl"}));
}

}  // namespace
}  // namespace quorvane::pbip::scan
