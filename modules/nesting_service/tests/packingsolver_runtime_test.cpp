// The runtime manifest, the verification of executables against it and the
// search for them: built on small files whose digests a test manifest
// records, so no real executable is needed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "nesting_service/services/packingsolver_manifest.hpp"
#include "nesting_service/services/packingsolver_resolution.hpp"
#include "packingsolver_test_util.hpp"

namespace nesting {
namespace {

using packingsolver_test::ExecDir;

// Has the length of a SHA-256 digest in hex, which is enough for the parser tests: they read the
// record without comparing it to a file.
const std::string kZeros64(64, '0');
// Forty characters, the length the embedded records have as well. The verification tests expect
// this same commit from the manifests made by manifest_for, so the two must agree.
const std::string kCommit(40, 'a');

// Builds a well-formed manifest with a single record. The tests break it by editing the text, so
// the spelling matters: they search for "target" in quotes, for the sha256 field with its leading
// comma, and for the first "1,". The tail lands after the closing brace, to try what may follow
// the document.
std::string manifest_text(std::string_view product = "vuvozaz_ivovori", std::string_view tail = "\n") {
  std::string text = R"({
  "schema_version": 1,
  "product": ")" + std::string(product) + R"(",
  "target": "linux-x64",
  "runtimes": {
    "box": {"filename": "packingsolver_box", "upstream_commit": ")" +
                     kCommit + R"(", "sha256": ")" + kZeros64 + R"("}
  }
})";
  return text + std::string(tail);
}

TEST(RuntimeManifest, EmbeddedTextHasTheFixedShapeAndIsAccepted) {
  const std::string_view text = embedded_runtime_manifest_text();
  // The exact size pins the embedded text, so a changed entry that alters its length must be
  // matched by a change here.
  EXPECT_EQ(text.size(), 760u);
  const auto& manifest = runtime_manifest();
  ASSERT_TRUE(manifest) << manifest.error().message;
  ASSERT_EQ(manifest->runtimes.size(), 3u);
  for (RuntimeKind kind : {RuntimeKind::Rectangle, RuntimeKind::Irregular, RuntimeKind::Box}) {
    // The runtimes are keyed by kind name, and at() throws if one is absent. The size check above
    // then rules out further entries.
    const RuntimeRecord& record = manifest->runtimes.at(std::string(runtime_kind_name(kind)));
    EXPECT_EQ(record.filename, "packingsolver_" + std::string(runtime_kind_name(kind)));
    EXPECT_EQ(record.upstream_commit.size(), 40u);
    EXPECT_EQ(record.sha256.size(), 64u);
    // Lower-case hex is required because digests are compared as text: a record in upper case
    // would match no file, as a later test shows.
    EXPECT_EQ(record.sha256.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

// Eight threads ask for the manifest at once and note the address they get. One distinct address
// means they all share one object.
TEST(RuntimeManifest, ParsesOnceForAllThreads) {
  std::vector<const void*> seen(8);
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start, and each thread writes its own slot, so
  // no lock is needed. The joins come before the slots are read.
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &runtime_manifest(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<const void*>(seen.begin(), seen.end()).size(), 1u);
}

// Two kinds of refusal are told apart. Text that cannot be read as a manifest gets the "Invalid"
// prefix followed by a detail, while a well-formed manifest for another product or schema version
// gets one fixed sentence.
TEST(RuntimeManifest, RejectsTextsOfTheWrongShapeOrProduct) {
  const std::string invalid = "Invalid embedded PackingSolver manifest: ";
  const std::string mismatch = "Embedded PackingSolver manifest does not match this product and target.";
  std::string repeated = manifest_text();
  // Replacing zero characters inserts, so "product" now stands twice with the same value. Even a
  // harmless repeat must be refused.
  repeated.replace(repeated.find("\"target\""), 0, "\"product\": \"vuvozaz_ivovori\",\n  ");
  std::string no_sha = manifest_text();
  // Cuts the field with the comma before it. The text stays valid JSON, so the refusal comes from
  // the missing field and not from a syntax error.
  no_sha.replace(no_sha.find(", \"sha256\""), std::string(", \"sha256\": \"" + kZeros64 + "\"").size(), "");
  std::string version_two = manifest_text();
  // The first "1," in the text is the schema version, and just its digit is replaced.
  version_two.replace(version_two.find("1,"), 1, "2");
  struct Case {
    std::string text;
    std::string prefix;  // empty: accepted
  };
  // White space may follow the document, but a second JSON value may not.
  const Case cases[] = {
      {manifest_text(), ""},
      {manifest_text("vuvozaz_ivovori", " \t\r\n"), ""},
      {manifest_text("vuvozaz_ivovori", "\n{}"), invalid},
      {"not json", invalid},
      {repeated, invalid},
      {no_sha, invalid},
      {"[]", invalid},
      {manifest_text("another"), mismatch},
      {version_two, mismatch},
  };
  for (const Case& c : cases) {
    auto parsed = parse_runtime_manifest(c.text);
    if (c.prefix.empty()) {
      // The error is read just when parsing failed, since an expected that holds a value has no
      // error to give.
      EXPECT_TRUE(parsed) << c.text << (parsed ? "" : parsed.error().message);
    } else {
      ASSERT_FALSE(parsed) << c.text;
      // The detail after the prefix is left open, so a new wording from the JSON parser does not
      // break the test. The mismatch sentence has no detail and is compared in full below.
      EXPECT_TRUE(parsed.error().message.starts_with(c.prefix)) << parsed.error().message;
      EXPECT_EQ(parsed.error().kind, PackingSolverError::Kind::ManifestInvalid);
      if (c.prefix == mismatch) {
        EXPECT_EQ(parsed.error().message, mismatch);
      }
    }
  }
}

class Verification : public ::testing::Test {
 protected:
  ExecDir dir_;
};

// Every failure is checked for both its message and its kind, so a path that cannot be opened, a
// path that is no regular file, wrong bytes and an undeclared kind stay apart for the caller.
TEST_F(Verification, AcceptsOnlyTheRecordedBytesThroughLinksButNotDirectories) {
  const auto good = dir_.write_file("solver", "#!/bin/sh\nexit 0\n");
  const RuntimeManifest manifest = packingsolver_test::manifest_for(RuntimeKind::Box, good, "box_solver");
  std::filesystem::create_symlink(good, dir_.path() / "link");
  std::filesystem::create_directory(dir_.path() / "subdir");
  const auto empty = dir_.write_file("empty", "");
  // Has the same length as the good script and differs in one digit, so a check of the size alone
  // would let it pass.
  const auto other = dir_.write_file("other", "#!/bin/sh\nexit 1\n");

  auto verified = verify_packingsolver_executable(manifest, RuntimeKind::Box, good);
  ASSERT_TRUE(verified) << verified.error().message;
  EXPECT_EQ(verified->sha256, manifest.runtimes.at("box").sha256);
  EXPECT_EQ(verified->upstream_commit, kCommit);
  EXPECT_EQ(verified->target, "linux-x64");
  // The link itself is no regular file, so this passes because the link is followed to its target.
  EXPECT_TRUE(verify_packingsolver_executable(manifest, RuntimeKind::Box, dir_.path() / "link"));

  const std::string mismatch = "PackingSolver box executable does not match the trusted linux-x64 SHA-256.";
  using Kind = PackingSolverError::Kind;
  struct Case {
    std::filesystem::path path;
    RuntimeKind kind;
    std::string error;
    Kind error_kind;
  };
  // The strings with a NUL are built with their length, 8 for the name and 16 for the start of the
  // message, since a plain literal would end at the NUL. The same cut would happen in a system
  // call and open a file named "bad", so such a path must be refused. The last case uses the good
  // file, which leaves the kind as the reason for refusal.
  const Case cases[] = {
      {empty, RuntimeKind::Box, mismatch, Kind::NotVerified},
      {other, RuntimeKind::Box, mismatch, Kind::NotVerified},
      {dir_.path() / "subdir", RuntimeKind::Box, "PackingSolver runtime must be a regular file.", Kind::NotRegularFile},
      {dir_.path() / "missing", RuntimeKind::Box,
       "Runtime " + (dir_.path() / "missing").string() + " cannot be opened: No such file or directory", Kind::Io},
      {std::string("bad\0name", 8), RuntimeKind::Box,
       std::string("Runtime bad\0name", 16) + " cannot be opened: file name contained an unexpected NUL byte",
       Kind::Io},
      {good, RuntimeKind::Rectangle, "The rectangle runtime is not declared in the trusted manifest.",
       Kind::NotDeclared},
  };
  for (const Case& c : cases) {
    auto result = verify_packingsolver_executable(manifest, c.kind, c.path);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().message, c.error);
    EXPECT_EQ(result.error().kind, c.error_kind) << c.error;
  }

  // An upper-case digest in a record never matches.
  RuntimeManifest upper = manifest;
  // The manifest is copied first, so the original record stays usable.
  for (char& ch : upper.runtimes.at("box").sha256) ch = static_cast<char>(std::toupper(ch));
  EXPECT_FALSE(verify_packingsolver_executable(upper, RuntimeKind::Box, good));
  // A failed verification leaves the file as it was.
  EXPECT_EQ(packingsolver_test::read_text(other), "#!/bin/sh\nexit 1\n");
}

// Covers the gap between checking a file and running it. The path is removed and a new file put
// there, so it now names another inode, yet the descriptor must still give the bytes that were
// checked.
TEST_F(Verification, TheOpenDescriptorKeepsTheVerifiedBytesWhenThePathIsReplaced) {
  const auto path = dir_.write_file("solver", "#!/bin/sh\nexit 0\n");
  const RuntimeManifest manifest = packingsolver_test::manifest_for(RuntimeKind::Box, path, "box_solver");
  auto opened = open_verified_executable(manifest, RuntimeKind::Box, path);
  ASSERT_TRUE(opened) << opened.error().message;
  // The file starts with #!, so it needs an interpreter and is marked as such.
  EXPECT_TRUE(opened->interpreted);
  std::filesystem::remove(path);
  dir_.write_file("solver", "#!/bin/sh\nexit 9\n");
  char head[32] = {};
  // The script is 17 bytes long: 10 for the first line and 7 for "exit 0" with its line end. pread
  // takes its own offset, so the result does not depend on where the descriptor stands. The zeroed
  // buffer ends the string for the comparison below.
  ASSERT_EQ(::pread(opened->file->fd(), head, sizeof head, 0), 17);
  EXPECT_EQ(std::string(head), "#!/bin/sh\nexit 0\n");
}

// Goes further than the test before it: writing into the same inode would also change what a
// descriptor on the original file reads. The bytes survive here because the descriptor refers to a
// separate copy.
TEST_F(Verification, TheCopyThatRunsIsSealedAgainstEveryChange) {
  const auto path = dir_.write_file("solver", "#!/bin/sh\nexit 0\n");
  const RuntimeManifest manifest = packingsolver_test::manifest_for(RuntimeKind::Box, path, "box_solver");
  auto opened = open_verified_executable(manifest, RuntimeKind::Box, path);
  ASSERT_TRUE(opened) << opened.error().message;
  // Rewritten in place after the check: the copy keeps the verified bytes.
  const ino_t inode = packingsolver_test::inode_of(path);
  dir_.write_file("solver", "#!/bin/sh\nexit 7\n");
  // Makes sure that the file was really written in place. With a new inode this test would just
  // repeat the one above.
  ASSERT_EQ(packingsolver_test::inode_of(path), inode);
  char head[32] = {};
  ASSERT_EQ(::pread(opened->file->fd(), head, sizeof head, 0), 17);
  EXPECT_EQ(std::string(head), "#!/bin/sh\nexit 0\n");
  // Nobody can change the copy, not even through a descriptor opened for
  // writing, and its seals cannot be lifted.
  const int seals = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL;
  // F_SEAL_SEAL stops the set of seals from being changed. The mask lets other seals be present
  // too.
  EXPECT_EQ(::fcntl(opened->file->fd(), F_GET_SEALS) & seals, seals);
  // Opening through /proc makes a new open file description with its own access mode, so write
  // access is asked for afresh even if the first descriptor were read-only.
  const std::string alias = "/proc/self/fd/" + std::to_string(opened->file->fd());
  const int writable = ::open(alias.c_str(), O_RDWR | O_CLOEXEC);
  // The open itself is expected to work, because seals act on changes and not on opening. Without
  // a writable descriptor the failures below would prove nothing about the seals.
  ASSERT_GE(writable, 0);
  EXPECT_LT(::pwrite(writable, "X", 1, 0), 0);
  // A length of 3 would shorten the 17 bytes and a length of 100 would extend them, so the two
  // calls test the shrink and the grow seal.
  EXPECT_NE(::ftruncate(writable, 3), 0);
  EXPECT_NE(::ftruncate(writable, 100), 0);
  ::close(writable);
  ASSERT_EQ(::pread(opened->file->fd(), head, sizeof head, 0), 17);
  EXPECT_EQ(std::string(head), "#!/bin/sh\nexit 0\n");
}

// Both ways in are tried, the plain verification and the one that returns an open descriptor,
// since each must refuse the FIFO without hanging on it.
TEST_F(Verification, AFifoIsRefusedWithoutWaitingForAWriter) {
  const auto fifo = dir_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0700), 0);
  const auto good = dir_.write_file("solver", "#!/bin/sh\nexit 0\n");
  const RuntimeManifest manifest = packingsolver_test::manifest_for(RuntimeKind::Box, good, "box_solver");
  bool blocked = false;
  auto checked = packingsolver_test::without_fifo_writer(
      fifo, [&] { return verify_packingsolver_executable(manifest, RuntimeKind::Box, fifo); }, blocked);
  auto opened = packingsolver_test::without_fifo_writer(
      fifo, [&] { return open_verified_executable(manifest, RuntimeKind::Box, fifo); }, blocked);
  EXPECT_FALSE(blocked);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "PackingSolver runtime must be a regular file.");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "PackingSolver runtime must be a regular file.");
}

// One check object is kept through all the changes below. Whatever it remembers from an earlier
// answer must not outlive a change to the file, and it must turn true again once the right bytes
// are back.
TEST_F(Verification, TheKeptCheckSeesEveryChangeToTheFile) {
  const std::string good_text = "#!/bin/sh\nexit 0\n";
  const auto path = dir_.write_file("solver", good_text);
  const RuntimeManifest manifest = packingsolver_test::manifest_for(RuntimeKind::Box, path, "box_solver");
  const auto check = make_runtime_file_check(RuntimeKind::Box, path);
  // Every question goes through the FIFO helper, because the path turns into a FIFO halfway
  // through and a plain blocking open would then hang the test.
  const auto verified = [&] {
    bool blocked = false;
    const bool answer =
        packingsolver_test::without_fifo_writer(path, [&] { return runtime_file_verified(manifest, *check); }, blocked);
    EXPECT_FALSE(blocked);
    return answer;
  };
  EXPECT_TRUE(verified());
  EXPECT_TRUE(verified());  // asked again, unchanged
  // Size and inode are the same as before, so a remembered answer that rested on those two alone
  // would still say true.
  dir_.write_file("solver", "#!/bin/sh\nexit 1\n");  // same size, same inode
  EXPECT_FALSE(verified());
  dir_.write_file("solver", good_text);
  EXPECT_TRUE(verified());
  std::filesystem::remove(path);
  // A missing file gives a plain false, as do the FIFO and the directory that follow.
  EXPECT_FALSE(verified());
  ASSERT_EQ(::mkfifo(path.c_str(), 0700), 0);
  EXPECT_FALSE(verified());
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_FALSE(verified());
  std::filesystem::remove(path);
  // Another file in its place, linked there.
  std::filesystem::create_symlink(dir_.write_file("elsewhere", good_text), path);
  // The link is followed, so what counts is the content it leads to and not that the path itself
  // is now a link.
  EXPECT_TRUE(verified());
  // A kind the manifest does not declare never verifies.
  EXPECT_FALSE(runtime_file_verified(manifest, *make_runtime_file_check(RuntimeKind::Rectangle, path)));
}

// The file can hold anything, as it merely has to differ from the recorded build. A mismatch
// message, and not the one for an undeclared kind, shows that the embedded manifest has a record
// for the irregular runtime.
TEST(VerifyRuntimeAtPath, UsesTheEmbeddedManifest) {
  ExecDir dir;
  const auto file = dir.write_file("x", "not the shipped build");
  auto result = verify_runtime_at_path(RuntimeKind::Irregular, file);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "PackingSolver irregular executable does not match the trusted linux-x64 SHA-256.");
}

// Tests the search for an executable. The candidates come from the override variable, then the
// packingsolver folder under the resources, then NESTING_RUNTIME_DIR. The variables are cleared
// around each test so that neither the machine's settings nor an earlier test adds a candidate.
class Resolution : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("VELTRIX_PACKINGSOLVER_BOX");
    ::unsetenv("NESTING_RUNTIME_DIR");
    // The last part of the path equals the file name in the manifest. The search looks for that
    // name in its directories, while the override names a file directly.
    good_ = dir_.write_file("good/unique_box_solver_name", "#!/bin/sh\nexit 0\n");
    manifest_ = packingsolver_test::manifest_for(RuntimeKind::Box, good_, "unique_box_solver_name");
  }
  void TearDown() override {
    ::unsetenv("VELTRIX_PACKINGSOLVER_BOX");
    ::unsetenv("NESTING_RUNTIME_DIR");
  }
  std::expected<std::filesystem::path, PackingSolverError> resolve(
      std::optional<std::filesystem::path> resources = {}) {
    return resolve_packingsolver_runtime(manifest_, RuntimeKind::Box, resources);
  }

  ExecDir dir_;
  std::filesystem::path good_;
  RuntimeManifest manifest_;
};

// Both candidates hold the same bytes and would pass verification, so the path returned is what
// shows which one was taken. The override is a link, and the result must be the file behind it.
TEST_F(Resolution, OverrideWinsAndIsCanonicalised) {
  std::filesystem::create_symlink(good_, dir_.path() / "alias");
  ::setenv("VELTRIX_PACKINGSOLVER_BOX", (dir_.path() / "alias").c_str(), 1);
  const auto other = dir_.write_file("other/unique_box_solver_name", "#!/bin/sh\nexit 0\n");
  ::setenv("NESTING_RUNTIME_DIR", other.parent_path().c_str(), 1);
  auto found = resolve();
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, std::filesystem::canonical(good_));
}

TEST_F(Resolution, MissingCandidatesAreSkippedSilently) {
  ::setenv("VELTRIX_PACKINGSOLVER_BOX", (dir_.path() / "missing").c_str(), 1);
  std::filesystem::create_directories(dir_.path() / "res/packingsolver");
  // A link to nowhere counts as missing too, just like the override path that does not exist.
  std::filesystem::create_symlink(dir_.path() / "nowhere", dir_.path() / "res/packingsolver/unique_box_solver_name");
  ::setenv("NESTING_RUNTIME_DIR", good_.parent_path().c_str(), 1);
  auto found = resolve(dir_.path() / "res");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, std::filesystem::canonical(good_));
}

// Unlike a missing file, a candidate that exists but fails is remembered. Its error is returned if
// nothing better turns up, and dropped as soon as a later candidate passes.
TEST_F(Resolution, ABadCandidateIsReportedAndTheNextStillTried) {
  const auto wrong = dir_.write_file("wrong", "#!/bin/sh\nexit 3\n");
  ::setenv("VELTRIX_PACKINGSOLVER_BOX", wrong.c_str(), 1);
  auto only_wrong = resolve();
  ASSERT_FALSE(only_wrong);
  EXPECT_EQ(only_wrong.error().message, "PackingSolver box executable does not match the trusted linux-x64 SHA-256.");

  // A directory in the way, then a wrong file, then the good one.
  std::filesystem::create_directories(dir_.path() / "res/packingsolver/unique_box_solver_name");
  ::setenv("VELTRIX_PACKINGSOLVER_BOX", wrong.c_str(), 1);
  ::setenv("NESTING_RUNTIME_DIR", good_.parent_path().c_str(), 1);
  // The first two candidates fail, one for its bytes and one for being a directory, and the third
  // is accepted with no trace of their errors.
  auto found = resolve(dir_.path() / "res");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, std::filesystem::canonical(good_));

  ::unsetenv("NESTING_RUNTIME_DIR");
  // With the good candidate gone, the messages are joined by a space in the order of the search:
  // the override first, then the resources.
  auto none = resolve(dir_.path() / "res");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message,
            "PackingSolver box executable does not match the trusted linux-x64 SHA-256. "
            "PackingSolver runtime must be a regular file.");
  EXPECT_EQ(none.error().kind, PackingSolverError::Kind::NotVerified);  // the first candidate's
}

TEST_F(Resolution, AFifoCandidateIsReportedWithoutWaiting) {
  const auto fifo = dir_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0700), 0);
  ::setenv("VELTRIX_PACKINGSOLVER_BOX", fifo.c_str(), 1);
  bool blocked = false;
  // Run while the FIFO is the single candidate, so its error comes back. The variable set next
  // adds the good file, and the second search must get past the FIFO to reach it.
  auto only_fifo = packingsolver_test::without_fifo_writer(fifo, [&] { return resolve(); }, blocked);
  ::setenv("NESTING_RUNTIME_DIR", good_.parent_path().c_str(), 1);
  auto found = packingsolver_test::without_fifo_writer(fifo, [&] { return resolve(); }, blocked);
  EXPECT_FALSE(blocked);
  ASSERT_FALSE(only_fifo);
  EXPECT_EQ(only_fifo.error().message, "PackingSolver runtime must be a regular file.");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, std::filesystem::canonical(good_));
}

// Keeps two empty outcomes apart: a declared runtime with no file anywhere, and a kind without a
// record in the manifest.
TEST_F(Resolution, NothingInstalledOrNoRecord) {
  auto none = resolve();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "PackingSolver box is not installed for linux-x64.");
  EXPECT_EQ(none.error().kind, PackingSolverError::Kind::NotInstalled);
  // This manifest declares the box runtime alone, so the irregular one has no file name or digest
  // to search with.
  auto no_record = resolve_packingsolver_runtime(manifest_, RuntimeKind::Irregular, std::nullopt);
  ASSERT_FALSE(no_record);
  EXPECT_EQ(no_record.error().message, "Missing trusted irregular runtime record.");
  EXPECT_EQ(no_record.error().kind, PackingSolverError::Kind::NotDeclared);
}

TEST(PackingSolverStatus, ReportsTheEmbeddedManifestInKeyOrder) {
  const nlohmann::json status = packing_solver_status();
  std::vector<std::string> keys;
  // nlohmann::json keeps object keys sorted by default, so this walk yields them in alphabetical
  // order.
  for (const auto& [key, value] : status.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"configured", "manifest", "target"}));
  EXPECT_EQ(status["manifest"], nlohmann::json::parse(embedded_runtime_manifest_text()));
  EXPECT_EQ(status["target"], "linux-x64");
  // Whether a runtime is installed depends on the machine, so the expected value is worked out
  // here with the same search. One kind that resolves is enough for "configured" to be true.
  bool any = false;
  for (RuntimeKind kind : {RuntimeKind::Rectangle, RuntimeKind::Irregular, RuntimeKind::Box})
    any = any || resolve_packingsolver_runtime(kind, std::nullopt).has_value();
  EXPECT_EQ(status["configured"], any);
}

}  // namespace
}  // namespace nesting
