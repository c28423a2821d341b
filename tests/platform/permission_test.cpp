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
  // Journals of in-place rewrites left in the user's data folder.
  std::size_t Journals() const {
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
  EXPECT_EQ(Journals(), 0u);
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
  EXPECT_EQ(Journals(), 0u);
}

TEST_F(Permissions, AReadOnlyFolderWithoutTheFileFailsAsDenied) {
  Chmod(dir_.path(), 0555);
  auto written = platform::WriteWholeFile(Hosts(), "new");
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().denied);
  EXPECT_FALSE(fs::exists(dir_ / "hosts"));
}

}  // namespace

namespace {

TEST_F(Permissions, AFileWithoutWriteBitsInAWritableFolderIsReadOnlyAndCanBeWrittenAllTheSame) {
  WriteBytes(dir_ / "hosts", "old");
  Chmod(dir_ / "hosts", 0444);
  auto refused = platform::WriteWholeFile(Hosts(), "new");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().readOnly);
  ASSERT_TRUE(platform::WriteWholeFile(Hosts(), "new", platform::WriteMode::EvenIfReadOnly).ok());
  EXPECT_EQ(ReadBytes(dir_ / "hosts"), "new");
  struct stat st;
  ASSERT_EQ(::stat((dir_ / "hosts").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);  // read-only again
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(Permissions, AFileInAReadOnlyFolderIsNotReadOnlyButDenied) {
  WriteBytes(dir_ / "hosts", "old");
  Chmod(dir_ / "hosts", 0444);
  Chmod(dir_.path(), 0555);
  auto refused = platform::WriteWholeFile(Hosts(), "new");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().denied);
  EXPECT_FALSE(refused.error().readOnly);
}

TEST_F(Permissions, CopiesGoToTheDataFolderWhereTheFolderTakesNoNewFile) {
  WriteBytes(dir_ / "hosts", "kept");
  Chmod(dir_.path(), 0555);
  ASSERT_TRUE(platform::KeepCopies(Hosts()).ok());
  EXPECT_EQ(Entries(), 1u);
  EXPECT_EQ(ReadBytes(home_.CopyOf(dir_ / "hosts", ".quelbrin-previous")), "kept");
  EXPECT_EQ(ReadBytes(home_.CopyOf(dir_ / "hosts", ".quelbrin-original")), "kept");
  Chmod(dir_.path(), 0755);
  ASSERT_TRUE(platform::KeepCopies(Hosts()).ok());  // a copy that holds the file already: nothing written
  EXPECT_EQ(Entries(), 1u);
  WriteBytes(dir_ / "hosts", "changed");
  ASSERT_TRUE(platform::KeepCopies(Hosts()).ok());  // the original stays where it is
  EXPECT_EQ(ReadBytes(home_.CopyOf(dir_ / "hosts", ".quelbrin-original")), "kept");
  EXPECT_FALSE(fs::exists(dir_ / "hosts.quelbrin-original"));
  EXPECT_EQ(ReadBytes(dir_ / "hosts.quelbrin-previous"), "changed");
}

// The data folder holds the copies of every hosts file whose folder takes
// none: each has its own there, whatever it is named; one named as earlier
// versions named them, which cannot be told to be either's, is left as it
// is and keeps neither from its own.
TEST_F(Permissions, EachFileHasCopiesOfItsOwnInTheDataFolder) {
  const fs::path first = dir_ / "a" / "hosts", second = dir_ / "b" / "hosts";
  WriteBytes(first, "first");
  WriteBytes(second, "second");
  fs::create_directories(home_.folder());
  WriteBytes(home_.folder() / "hosts.quelbrin-original", "earlier");
  Chmod(first.parent_path(), 0555);
  Chmod(second.parent_path(), 0555);
  for (const fs::path& hosts : {first, second}) ASSERT_TRUE(platform::KeepCopies(hosts.u16string()).ok()) << hosts;
  for (const auto& [hosts, bytes] : {std::pair{first, "first"}, std::pair{second, "second"}}) {
    EXPECT_EQ(ReadBytes(home_.CopyOf(hosts, ".quelbrin-original")), bytes) << hosts;
    EXPECT_EQ(ReadBytes(home_.CopyOf(hosts, ".quelbrin-previous")), bytes) << hosts;
  }
  EXPECT_EQ(ReadBytes(home_.folder() / "hosts.quelbrin-original"), "earlier");
  EXPECT_EQ(std::distance(fs::directory_iterator(home_.folder()), fs::directory_iterator()), 5);
}

TEST_F(Permissions, ACopyThatCannotBeMadeAnywhereFails) {
  WriteBytes(dir_ / "hosts", "kept");
  Chmod(dir_.path(), 0555);
  fs::create_directories(home_.folder());
  Chmod(home_.folder(), 0555);
  EXPECT_FALSE(platform::KeepCopies(Hosts()).ok());
  Chmod(home_.folder(), 0755);
}

}  // namespace
