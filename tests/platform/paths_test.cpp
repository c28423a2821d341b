#include "platform/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "platform/hosts_path.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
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

// In a case's texts, {mine} is a folder of the test user's own, {theirs} one
// of someone else's (nobody's, or the root folder where the test is not
// root) and {db} the home the user database names.
struct DataFolderCase {
  const char* name;
  std::optional<std::string> xdg;  // XDG_DATA_HOME
  std::optional<std::string> home;
  std::string folder;  // what UserDataFolder names
};

class UserDataFolderFrom : public ::testing::TestWithParam<DataFolderCase> {
 protected:
  void SetUp() override {
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(theirsDir_.path().c_str(), 65534, 65534), 0);
      theirs_ = theirsDir_.path().string();
    }
    const struct passwd* pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    db_ = pw->pw_dir;
  }
  std::optional<std::string> Fill(const std::optional<std::string>& text) const {
    if (!text) return text;
    std::string t = *text;
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{mine}", mine_.path().string()},
                                      std::pair<std::string, std::string>{"{theirs}", theirs_},
                                      std::pair<std::string, std::string>{"{db}", db_}})
      for (std::size_t at; (at = t.find(mark)) != std::string::npos;) t.replace(at, mark.size(), value);
    return t;
  }
  TempDir mine_, theirsDir_;
  std::string theirs_ = "/";
  std::string db_;
};

TEST_P(UserDataFolderFrom, TheEnvironmentWhereItIsTheUsersOwn) {
  const DataFolderCase& c = GetParam();
  auto folder = platform::UserDataFolder(With({{u"XDG_DATA_HOME", Fill(c.xdg)}, {u"HOME", Fill(c.home)}}));
  ASSERT_TRUE(folder.ok()) << folder.error().reason;
  EXPECT_EQ(folder.value(), U(*Fill(c.folder)));
}

INSTANTIATE_TEST_SUITE_P(
    Posix, UserDataFolderFrom,
    ::testing::Values(
        DataFolderCase{"xdg_data_home", "{mine}/data", "{mine}", "{mine}/data/quelbrin"},
        DataFolderCase{"home_without_xdg", std::nullopt, "{mine}", "{mine}/.local/share/quelbrin"},
        DataFolderCase{"relative_xdg_is_ignored", "data", "{mine}", "{mine}/.local/share/quelbrin"},
        DataFolderCase{"empty_xdg_is_ignored", "", "{mine}/", "{mine}/.local/share/quelbrin"},
        DataFolderCase{"someone_elses_xdg_is_ignored", "{theirs}", "{mine}", "{mine}/.local/share/quelbrin"},
        DataFolderCase{"under_someone_elses_xdg_is_ignored", "{theirs}/data", "{mine}", "{mine}/.local/share/quelbrin"},
        DataFolderCase{"someone_elses_home_gives_the_users_own", std::nullopt, "{theirs}", "{db}/.local/share/quelbrin"},
        DataFolderCase{"no_home_gives_the_users_own", std::nullopt, std::nullopt, "{db}/.local/share/quelbrin"}),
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

// A data folder that is not the user's own is refused by its path, and left
// exactly as it is: no owner or mode changes, nothing made in it.
struct NotOwn {
  const char* name;
  void (*make)(const fs::path& folder);
  platform::Refusal::Why why;
  bool needsRoot;
};

void PrintTo(const NotOwn& c, std::ostream* os) { *os << c.name; }

class DataFolderNotOwn : public ::testing::TestWithParam<NotOwn> {};

TEST_P(DataFolderNotOwn, IsRefusedAndLeftAsItIs) {
  if (GetParam().needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root, to give a folder to someone else";
  test_support::DataHome home;
  GetParam().make(home.folder());
  struct stat before, after;
  ASSERT_EQ(::lstat(home.folder().c_str(), &before), 0);
  auto made = platform::MakeUserDataFolder();
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().refusal.kind, platform::Refusal::Kind::UntrustedData);
  EXPECT_EQ(made.error().refusal.why, GetParam().why);
  EXPECT_EQ(made.error().refusal.where, home.folder().string());
  ASSERT_EQ(::lstat(home.folder().c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_mode, before.st_mode);
}

INSTANTIATE_TEST_SUITE_P(
    Posix, DataFolderNotOwn,
    ::testing::Values(NotOwn{"others_may_write_it",
                             [](const fs::path& p) {
                               fs::create_directories(p);
                               ::chmod(p.c_str(), 0777);
                             },
                             platform::Refusal::Why::Writable, false},
                      NotOwn{"a_link",
                             [](const fs::path& p) {
                               fs::create_directories(p.parent_path() / "elsewhere");
                               fs::create_symlink("elsewhere", p);
                             },
                             platform::Refusal::Why::Link, false},
                      NotOwn{"someone_elses",
                             [](const fs::path& p) {
                               fs::create_directories(p);
                               (void)!::chown(p.c_str(), 65534, 65534);
                             },
                             platform::Refusal::Why::Owner, true}),
    [](const auto& info) { return std::string(info.param.name); });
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

#ifdef _WIN32
TEST(FullPath, JoinsARelativePathToTheCurrentFolderAndKeepsAnAbsoluteOne) {
  const std::u16string here = fs::current_path().u16string();
  EXPECT_EQ(platform::FullPath(u"drivers\\etc\\hosts"), here + u"\\drivers\\etc\\hosts");
  const std::u16string absolute = u"C:\\WINDOWS\\system32\\drivers\\etc\\hosts";
  EXPECT_EQ(platform::FullPath(absolute), absolute);
}
#else
// The hosts file that ComSpec leads to, as a message names it: with slashes
// alone, and through the menu entry's folder, whose drivers/etc/hosts links
// to the system's file, as that file.
struct ShownCase {
  const char* name;
  std::string comspec;                        // {dir}: the test's folder
  std::string shown;                          // {here}: the current folder
  std::function<void(const fs::path&)> make;  // what lies in the folder
};

class FullPathShown : public ::testing::TestWithParam<ShownCase> {};

TEST_P(FullPathShown, AsTheSystemSpellsIt) {
  TempDir dir;
  if (GetParam().make) GetParam().make(dir.path());
  const auto fill = [&](std::string text) {
    for (const auto& [mark, value] : {std::pair{std::string("{dir}"), dir.path().string()},
                                      std::pair{std::string("{here}"), fs::current_path().string()}})
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
    return text;
  };
  const std::u16string hosts = platform::HostsFileOf(U(fill(GetParam().comspec)));
  EXPECT_EQ(platform::FullPath(hosts), U(fill(GetParam().shown)));
}

void LinkTo(const fs::path& target, const fs::path& dir) {
  fs::create_directories(dir / "menu" / "drivers" / "etc");
  fs::create_symlink(target, dir / "menu" / "drivers" / "etc" / "hosts");
}

INSTANTIATE_TEST_SUITE_P(
    FullPath, FullPathShown,
    ::testing::Values(
        ShownCase{"menu_entry", "{dir}/menu\\cmd.exe", "/etc/hosts",
                  [](const fs::path& dir) { LinkTo("/etc/hosts", dir); }},
        ShownCase{"link_named_relatively", "{dir}/menu\\cmd.exe", "{dir}/etc/hosts",
                  [](const fs::path& dir) { LinkTo("../../../etc/hosts", dir); }},
        ShownCase{"link_named_relatively_in_a_linked_folder", "{dir}/menu\\cmd.exe", "{dir}/deep/etc/hosts",
                  [](const fs::path& dir) {
                    LinkTo("../../../etc/hosts", dir / "deep");
                    fs::create_directory_symlink(dir / "deep" / "menu", dir / "menu");
                  }},
        ShownCase{"folder", "{dir}/sys\\cmd.exe", "{dir}/sys/drivers/etc/hosts",
                  [](const fs::path& dir) { WriteBytes(dir / "sys" / "drivers" / "etc" / "hosts", "x"); }},
        ShownCase{"folder_in_backslashes", "\\tmp\\x\\cmd.exe", "/tmp/x/drivers/etc/hosts", nullptr},
        ShownCase{"no_folder", "", "{here}/drivers/etc/hosts", nullptr},
        ShownCase{"windows_folder", "C:\\WINDOWS\\system32\\cmd.exe", "{here}/C:/WINDOWS/system32/drivers/etc/hosts",
                  nullptr}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
