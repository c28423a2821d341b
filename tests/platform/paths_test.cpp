#include "platform/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::WriteBytes;

#ifndef _WIN32
std::u16string U(const std::string& s) { return fs::path(s).u16string(); }

struct DataFolderCase {
  const char* name;
  std::optional<std::string> xdg;  // XDG_DATA_HOME
  std::optional<std::string> home;
  std::string folder;  // what UserDataFolder names
};

class UserDataFolderFrom : public ::testing::TestWithParam<DataFolderCase> {};

TEST_P(UserDataFolderFrom, TheEnvironment) {
  const DataFolderCase& c = GetParam();
  ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
  ScopedEnv home("HOME", c.home);
  auto folder = platform::UserDataFolder();
  ASSERT_TRUE(folder.ok()) << folder.error().reason;
  EXPECT_EQ(folder.value(), U(c.folder));
}

INSTANTIATE_TEST_SUITE_P(
    Posix, UserDataFolderFrom,
    ::testing::Values(DataFolderCase{"xdg_data_home", "/data/me", "/home/me", "/data/me/quelbrin"},
                      DataFolderCase{"home_without_xdg", std::nullopt, "/home/me", "/home/me/.local/share/quelbrin"},
                      DataFolderCase{"relative_xdg_is_ignored", "data", "/home/me", "/home/me/.local/share/quelbrin"},
                      DataFolderCase{"empty_xdg_is_ignored", "", "/home/me/", "/home/me/.local/share/quelbrin"},
                      DataFolderCase{"root_home", std::nullopt, "/", "/.local/share/quelbrin"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MakeUserDataFolder, MakesTheMissingFoldersForTheUserAlone) {
  TempDir dir;
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", dir.path().string());
  auto made = platform::MakeUserDataFolder();
  ASSERT_TRUE(made.ok()) << made.error().reason;
  const fs::path folder = dir / ".local" / "share" / "quelbrin";
  EXPECT_EQ(made.value(), folder.u16string());
  for (const fs::path& p : {dir / ".local", dir / ".local" / "share", folder}) {
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << p;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_TRUE(platform::MakeUserDataFolder().ok()) << "a second time, the folder is there already";
}
#else
TEST(UserDataFolder, IsQuelbrinInLocalAppData) {
  ScopedEnv base("LOCALAPPDATA", std::string("C:\\Users\\me\\AppData\\Local"));
  auto folder = platform::UserDataFolder();
  ASSERT_TRUE(folder.ok()) << folder.error().reason;
  EXPECT_EQ(folder.value(), u"C:\\Users\\me\\AppData\\Local\\Quelbrin");
}

TEST(UserDataFolder, FailsWithoutLocalAppData) {
  ScopedEnv base("LOCALAPPDATA", std::nullopt);
  EXPECT_FALSE(platform::UserDataFolder().ok());
}

TEST(MakeUserDataFolder, MakesTheFolderOnce) {
  TempDir dir;
  ScopedEnv base("LOCALAPPDATA", dir.path().string());
  for (int i = 0; i < 2; ++i) {
    auto made = platform::MakeUserDataFolder();
    ASSERT_TRUE(made.ok()) << made.error().reason;
    EXPECT_EQ(made.value(), (dir / "Quelbrin").u16string());
    EXPECT_TRUE(fs::is_directory(dir / "Quelbrin"));
  }
}
#endif

TEST(MakeUserDataFolder, AFileStandingWhereTheFolderShouldBeFails) {
  test_support::DataHome home;
  WriteBytes(home.folder(), "not a folder");
  auto made = platform::MakeUserDataFolder();
  ASSERT_FALSE(made.ok());
  EXPECT_FALSE(made.error().reason.empty());
  EXPECT_TRUE(fs::is_regular_file(home.folder()));
}

TEST(FullPath, JoinsARelativePathToTheCurrentFolderAndKeepsAnAbsoluteOne) {
  const std::u16string here = fs::current_path().u16string();
  EXPECT_EQ(platform::FullPath(u"drivers\\etc\\hosts"), here + u"\\drivers\\etc\\hosts");
#ifdef _WIN32
  const std::u16string absolute = u"C:\\WINDOWS\\system32\\drivers\\etc\\hosts";
#else
  const std::u16string absolute = u"/usr/local/lib/quelbrin\\drivers\\etc\\hosts";
#endif
  EXPECT_EQ(platform::FullPath(absolute), absolute);
}

}  // namespace
