#include "platform/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using test_support::FakeEnvironment;
using test_support::TempDir;
using test_support::WriteBytes;

// An environment with the variables of the rows that are set.
FakeEnvironment With(std::initializer_list<std::pair<std::u16string, std::optional<std::string>>> variables) {
  FakeEnvironment environment;
  for (const auto& [name, value] : variables)
    if (value) environment.values[name] = fs::path(*value).u16string();
  return environment;
}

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
  auto folder = platform::UserDataFolder(With({{u"XDG_DATA_HOME", c.xdg}, {u"HOME", c.home}}));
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
  const FakeEnvironment environment = With({{u"HOME", dir.path().string()}});
  auto made = platform::MakeUserDataFolder(environment);
  ASSERT_TRUE(made.ok()) << made.error().reason;
  const fs::path folder = dir / ".local" / "share" / "quelbrin";
  EXPECT_EQ(made.value(), folder.u16string());
  for (const fs::path& p : {dir / ".local", dir / ".local" / "share", folder}) {
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << p;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_TRUE(platform::MakeUserDataFolder(environment).ok()) << "a second time, the folder is there already";
}
#else
TEST(UserDataFolder, IsQuelbrinInLocalAppData) {
  auto folder = platform::UserDataFolder(With({{u"LOCALAPPDATA", "C:\\Users\\me\\AppData\\Local"}}));
  ASSERT_TRUE(folder.ok()) << folder.error().reason;
  EXPECT_EQ(folder.value(), u"C:\\Users\\me\\AppData\\Local\\Quelbrin");
}

TEST(UserDataFolder, FailsWithoutLocalAppData) {
  EXPECT_FALSE(platform::UserDataFolder(FakeEnvironment()).ok());
}

TEST(MakeUserDataFolder, MakesTheFolderOnce) {
  TempDir dir;
  const FakeEnvironment environment = With({{u"LOCALAPPDATA", dir.path().string()}});
  for (int i = 0; i < 2; ++i) {
    auto made = platform::MakeUserDataFolder(environment);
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

}  // namespace
