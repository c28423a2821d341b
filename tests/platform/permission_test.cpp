// Permission cases, run as an ordinary user: root ignores permission bits, so
// CTest starts this program through run_unprivileged.sh.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/file.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteBytes;

class Permissions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::geteuid(), 0u) << "runs as root, which ignores permission bits: start it through run_unprivileged.sh";
  }
  std::u16string Hosts() const { return (dir_ / "hosts").u16string(); }
  void Chmod(const fs::path& p, mode_t mode) { ASSERT_EQ(::chmod(p.c_str(), mode), 0); }
  std::size_t Entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()));
  }
  // Records of in-place rewrites left in the user's data folder.
  std::size_t Records() const {
    if (!fs::exists(home_.folder())) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(home_.folder()), fs::directory_iterator()));
  }
  TempDir dir_;
  test_support::DataHome home_;
};

TEST_F(Permissions, AReadOnlyFileIsNotReplaced) {
  WriteBytes(dir_ / "hosts", "old");
  Chmod(dir_ / "hosts", 0444);
  auto written = platform::WriteWholeFile(Hosts(), "new");
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().denied);
  EXPECT_EQ(ReadBytes(dir_ / "hosts"), "old");
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(Permissions, AnUnreadableFileFailsToReadAsDenied) {
  WriteBytes(dir_ / "hosts", "old");
  Chmod(dir_ / "hosts", 0200);
  auto read = platform::ReadWholeFile(Hosts());
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().denied);
}

TEST_F(Permissions, AWritableFileInAReadOnlyFolderIsRewrittenInPlace) {
  WriteBytes(dir_ / "hosts", "a longer old content\r\n");
  Chmod(dir_.path(), 0555);
  ASSERT_TRUE(platform::WriteWholeFile(Hosts(), "new").ok());
  EXPECT_EQ(ReadBytes(dir_ / "hosts"), "new");
  ASSERT_TRUE(platform::WriteWholeFile(Hosts(), std::string(10000, 'x')).ok());
  EXPECT_EQ(ReadBytes(dir_ / "hosts"), std::string(10000, 'x'));
  EXPECT_EQ(Entries(), 1u);
  EXPECT_EQ(Records(), 0u);
}

TEST_F(Permissions, AFailedRewriteInPlacePutsTheOldContentBack) {
  const std::string old(300, 'o');
  WriteBytes(dir_ / "hosts", old);
  Chmod(dir_.path(), 0555);
  auto written = [&] {
    test_support::FileSizeLimit limit(1024);
    return platform::WriteWholeFile(Hosts(), std::string(4096, 'n'));
  }();
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().code, EFBIG);
  EXPECT_EQ(ReadBytes(dir_ / "hosts"), old);
  EXPECT_EQ(Records(), 0u);
}

TEST_F(Permissions, AReadOnlyFolderWithoutTheFileFailsAsDenied) {
  Chmod(dir_.path(), 0555);
  auto written = platform::WriteWholeFile(Hosts(), "new");
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().denied);
  EXPECT_FALSE(fs::exists(dir_ / "hosts"));
}

}  // namespace
