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

namespace {

TEST(ReadFilePieces, ThePiecesJoinToTheFileAndTheLengthComesFirst) {
  TempDir dir;
  std::string bytes(3 * (1 << 20) + 12345, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  WriteBytes(dir / "hosts", bytes);
  std::uint64_t length = 0;
  std::string joined;
  int pieces = 0;
  ASSERT_TRUE(platform::ReadFilePieces(
                  P(dir / "hosts"), [&](std::uint64_t n) { length = n; },
                  [&](std::string_view piece) {
                    EXPECT_EQ(length, bytes.size());  // told before the first piece
                    joined.append(piece);
                    ++pieces;
                  })
                  .ok());
  EXPECT_EQ(joined, bytes);
  EXPECT_GT(pieces, 1);
  EXPECT_FALSE(platform::ReadFilePieces(P(dir / "missing"), [](std::uint64_t) {}, [](std::string_view) {}).ok());
}

TEST(FileHolds, OnlyExactlyTheSameBytes) {
  TempDir dir;
  const std::string bytes(2 * (1 << 20) + 3, 'a');
  WriteBytes(dir / "hosts", bytes);
  EXPECT_TRUE(platform::FileHolds(P(dir / "hosts"), bytes).value());
  std::string other = bytes;
  other[(1 << 20) + 1] = 'b';  // one byte, in the second piece
  EXPECT_FALSE(platform::FileHolds(P(dir / "hosts"), other).value());
  EXPECT_FALSE(platform::FileHolds(P(dir / "hosts"), bytes + "a").value());
  EXPECT_FALSE(platform::FileHolds(P(dir / "missing"), bytes).ok());
}

class KeepCopies : public ::testing::Test {
 protected:
  fs::path Hosts() const { return dir_ / "hosts"; }
  fs::path Previous() const { return dir_ / "hosts.quelbrin-previous"; }
  fs::path Original() const { return dir_ / "hosts.quelbrin-original"; }
  TempDir dir_;
  test_support::DataHome home_;
};

TEST_F(KeepCopies, ThePreviousCopyIsReplacedEachTimeTheOriginalMadeOnce) {
  WriteBytes(Hosts(), "first\r\n\xFF");
  ASSERT_TRUE(platform::KeepCopies(P(Hosts())).ok());
  EXPECT_EQ(ReadBytes(Previous()), "first\r\n\xFF");
  EXPECT_EQ(ReadBytes(Original()), "first\r\n\xFF");
  WriteBytes(Hosts(), "second");
  ASSERT_TRUE(platform::KeepCopies(P(Hosts())).ok());
  EXPECT_EQ(ReadBytes(Previous()), "second");
  EXPECT_EQ(ReadBytes(Original()), "first\r\n\xFF");
  EXPECT_EQ(EntriesIn(dir_.path()), 3u);  // nothing else left beside them
  EXPECT_FALSE(fs::exists(home_.folder()));
}

TEST_F(KeepCopies, NothingIsKeptOfAFileThatIsNotThere) {
  ASSERT_TRUE(platform::KeepCopies(P(Hosts())).ok());
  EXPECT_EQ(EntriesIn(dir_.path()), 0u);
}

#ifndef _WIN32
TEST_F(KeepCopies, TheCopiesTakeTheFilesModeAndLieBesideALinksTarget) {
  fs::create_directory(dir_ / "etc");
  WriteBytes(dir_ / "etc" / "hosts", "x");
  ASSERT_EQ(::chmod((dir_ / "etc" / "hosts").c_str(), 0640), 0);
  fs::create_symlink(dir_ / "etc" / "hosts", Hosts());
  ASSERT_TRUE(platform::KeepCopies(P(Hosts())).ok());
  struct stat st;
  ASSERT_EQ(::stat((dir_ / "etc" / "hosts.quelbrin-previous").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(fs::exists(dir_ / "etc" / "hosts.quelbrin-original"));
  EXPECT_FALSE(fs::exists(Previous()));
}
#endif

}  // namespace
