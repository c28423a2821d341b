#include "platform/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>

#include "tests/support/file_size_limit.h"
#endif

namespace {

namespace fs = std::filesystem;
using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteBytes;

std::u16string P(const fs::path& p) { return p.u16string(); }

std::size_t EntriesIn(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(ReadWholeFile, ReturnsEveryByte) {
  TempDir dir;
  const std::string bytes("a\r\n\0\xFF\r\n\r\n", 8);
  WriteBytes(dir / "hosts", bytes);
  auto read = platform::ReadWholeFile(P(dir / "hosts"));
  ASSERT_TRUE(read.ok()) << read.error().reason;
  EXPECT_EQ(read.value(), bytes);
}

TEST(ReadWholeFile, MissingFileOrFolderFailsWithTheSystemsReason) {
  TempDir dir;
  auto missing = platform::ReadWholeFile(P(dir / "nothing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().reason.empty());
  EXPECT_FALSE(missing.error().denied);

  fs::create_directory(dir / "folder");
  EXPECT_FALSE(platform::ReadWholeFile(P(dir / "folder")).ok());
}

TEST(WriteWholeFile, CreatesAndReplacesWithoutLeavingTemporaryFiles) {
  TempDir dir;
  ASSERT_TRUE(platform::WriteWholeFile(P(dir / "hosts"), "first\r\n").ok());
  EXPECT_EQ(ReadBytes(dir / "hosts"), "first\r\n");
  ASSERT_TRUE(platform::WriteWholeFile(P(dir / "hosts"), "").ok());
  EXPECT_EQ(ReadBytes(dir / "hosts"), "");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(WriteWholeFile, BackslashesSeparateFolders) {
  TempDir dir;
  WriteBytes(dir.HostsFile(), "old");
  const std::u16string path = P(dir.path()) + u"\\drivers\\etc\\hosts";
  ASSERT_TRUE(platform::WriteWholeFile(path, "new").ok());
  EXPECT_EQ(ReadBytes(dir.HostsFile()), "new");
  EXPECT_EQ(platform::ReadWholeFile(path).value(), "new");
}

TEST(WriteWholeFile, AFolderStandingWhereTheFileShouldBeFails) {
  TempDir dir;
  fs::create_directories(dir / "hosts" / "inside");
  auto written = platform::WriteWholeFile(P(dir / "hosts"), "x");
  ASSERT_FALSE(written.ok());
  EXPECT_FALSE(written.error().reason.empty());
  EXPECT_TRUE(fs::is_directory(dir / "hosts" / "inside"));
}

TEST(WriteWholeFile, MissingFolderFails) {
  TempDir dir;
  EXPECT_FALSE(platform::WriteWholeFile(P(dir / "drivers" / "etc" / "hosts"), "x").ok());
}

#ifndef _WIN32
TEST(WriteWholeFile, KeepsThePermissionBits) {
  TempDir dir;
  WriteBytes(dir / "hosts", "old");
  ASSERT_EQ(::chmod((dir / "hosts").c_str(), 0640), 0);
  ASSERT_TRUE(platform::WriteWholeFile(P(dir / "hosts"), "new").ok());
  struct stat st;
  ASSERT_EQ(::stat((dir / "hosts").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(WriteWholeFile, ASymbolicLinkStaysALinkAndItsTargetIsReplaced) {
  TempDir dir;
  WriteBytes(dir / "real" / "hosts", "old");
  fs::create_directories(dir / "etc");
  fs::create_symlink("../real/hosts", dir / "etc" / "hosts");
  ASSERT_TRUE(platform::WriteWholeFile(P(dir / "etc" / "hosts"), "new").ok());
  EXPECT_TRUE(fs::is_symlink(dir / "etc" / "hosts"));
  EXPECT_EQ(ReadBytes(dir / "real" / "hosts"), "new");
  EXPECT_EQ(EntriesIn(dir / "real"), 1u);
}

// A write that fails half-way (here: the file-size limit, as a full disk
// would) leaves the old file as it was.
TEST(WriteWholeFile, AFailedWriteKeepsTheOldContent) {
  TempDir dir;
  const std::string old(100, 'o');
  WriteBytes(dir / "hosts", old);
  auto written = [&] {
    test_support::FileSizeLimit limit(1024);
    return platform::WriteWholeFile(P(dir / "hosts"), std::string(4096, 'n'));
  }();
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().code, EFBIG);
  EXPECT_EQ(ReadBytes(dir / "hosts"), old);
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}
#endif

}  // namespace
