// The programs the POSIX implementation starts: where they are taken from and
// the environment they, and an instance with root's rights, get.
#include "platform/posix/child_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::posix::FindProgram;
using test_support::TempDir;
using test_support::WriteBytes;

TEST(FindProgram, TakesTheFirstFolderThatHoldsAnExecutableFileOfThatName) {
  TempDir dir;
  const std::string first = (dir / "first").string(), second = (dir / "second").string();
  const std::vector<std::string> folders{first, second};
  struct Row {
    const char* name;
    const char* inFirst;   // "program", "plain file", "folder" or nullptr
    const char* inSecond;
    const char* found;     // "first", "second" or nullptr: ENOENT
  };
  const Row rows[] = {
      {"in the first folder only", "program", nullptr, "first"},
      {"in the second folder only", nullptr, "program", "second"},
      {"in both: the first wins", "program", "program", "first"},
      {"not executable in the first", "plain file", "program", "second"},
      {"a folder of that name in the first", "folder", "program", "second"},
      {"nowhere", nullptr, nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(first);
    fs::remove_all(second);
    for (const auto& [folder, what] : {std::pair{first, row.inFirst}, std::pair{second, row.inSecond}}) {
      fs::create_directories(folder);
      if (!what) continue;
      const fs::path p = fs::path(folder) / "helper";
      if (std::string(what) == "folder") {
        fs::create_directory(p);
        ::chmod(p.c_str(), 0755);
        continue;
      }
      WriteBytes(p, "#!/bin/sh\n");
      ::chmod(p.c_str(), std::string(what) == "program" ? 0755 : 0644);
    }
    const platform::Result<std::string> found = FindProgram("helper", folders);
    if (!row.found) {
      ASSERT_FALSE(found.ok());
      EXPECT_EQ(found.error().code, ENOENT);
      EXPECT_EQ(found.error().launch.kind, platform::Launch::Kind::ProgramNotFound);
      EXPECT_EQ(found.error().launch.subject, "helper");
      EXPECT_EQ(found.error().launch.folders, folders);
      continue;
    }
    ASSERT_TRUE(found.ok()) << found.error().reason;
    EXPECT_EQ(found.value(), (std::string(row.found) == "first" ? first : second) + "/helper");
  }
}

TEST(FindProgram, OnlyABareNameIsLookedUp) {
  for (const char* name : {"", ".", "..", "bin/sh", "/bin/sh", "./sh"}) {
    SCOPED_TRACE(name);
    const platform::Result<std::string> found = FindProgram(name);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().code, EINVAL);
    EXPECT_EQ(found.error().launch.kind, platform::Launch::Kind::NotBareName);
    EXPECT_EQ(found.error().launch.subject, name);
  }
  // The system's own folders: sh is in one of them on every system.
  const platform::Result<std::string> sh = FindProgram("sh");
  ASSERT_TRUE(sh.ok()) << sh.error().reason;
  EXPECT_TRUE(sh.value() == "/usr/bin/sh" || sh.value() == "/bin/sh") << sh.value();
}

TEST(Child, AProgramIsStartedByItsAbsolutePathOnly) {
  for (const char* program : {"sh", "bin/sh", ""}) {
    SCOPED_TRACE(program);
    const platform::Result<platform::posix::Child> started =
        platform::posix::Child::Start({program, "-c", "exit 0"}, {}, platform::posix::HelperEnvironment());
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().code, EINVAL);
    EXPECT_EQ(started.error().launch.kind, platform::Launch::Kind::NotAbsolutePath);
    EXPECT_EQ(started.error().launch.subject, program);
  }
}

TEST(AdministratorEnvironment, KeepsTheDisplayTheLanguageAndTheProgramsOwnVariablesOnly) {
  const std::vector<std::string> given{
      "PATH=/home/li/bin::/usr/bin",
      "DISPLAY=:0",
      "XAUTHORITY=/home/li/.Xauthority",
      "LANG=zh_CN.UTF-8",
      "LANGUAGE=zh_CN:en",
      "LC_ALL=/home/li/locale",  // a file, not a locale
      "LC_MESSAGES=zh_CN.UTF-8",
      "HOME=/root",
      "XDG_DATA_HOME=/root/.local/share",
      "ComSpec=/usr/local/lib/quelbrin\\cmd.exe",
      "QT_QPA_PLATFORM=wayland;xcb",
      "QT_PLUGIN_PATH=/home/li/evil",
      "QT_QPA_PLATFORM_PLUGIN_PATH=/home/li/evil",
      "QT_QPA_PLATFORMTHEME=gtk3",
      "QT_STYLE_OVERRIDE=evil",
      "QT_QPA_GENERIC_PLUGINS=evil",
      "QT_IM_MODULE=ibus",
      "GTK_PATH=/home/li/evil",
      "GIO_EXTRA_MODULES=/home/li/evil",
      "GCONV_PATH=/home/li/evil",
      "LD_LIBRARY_PATH=/home/li/evil",
      "XDG_CONFIG_HOME=/home/li/.config",
      "XDG_DATA_DIRS=/home/li/share",
      "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus",
      "WAYLAND_DISPLAY=wayland-0",
      "=odd",
      "no equals sign",
  };
  EXPECT_EQ(platform::posix::AdministratorEnvironment(given), (std::vector<std::string>{
                                                                  "PATH=/usr/bin:/usr/sbin:/bin:/sbin",
                                                                  "DISPLAY=:0",
                                                                  "XAUTHORITY=/home/li/.Xauthority",
                                                                  "LANG=zh_CN.UTF-8",
                                                                  "LANGUAGE=zh_CN:en",
                                                                  "LC_MESSAGES=zh_CN.UTF-8",
                                                                  "HOME=/root",
                                                                  "XDG_DATA_HOME=/root/.local/share",
                                                                  "ComSpec=/usr/local/lib/quelbrin\\cmd.exe",
                                                                  "QT_QPA_PLATFORM=wayland;xcb",
                                                              }));
  // A platform with options may open what they name: the variable goes.
  EXPECT_EQ(platform::posix::AdministratorEnvironment(std::vector<std::string>{"QT_QPA_PLATFORM=linuxfb:fb=/dev/fb1"}),
            std::vector<std::string>{"PATH=/usr/bin:/usr/sbin:/bin:/sbin"});
}

TEST(AdministratorEnvironment, KeepsOnlyARuntimeFolderOfThisUsersAlone) {
  TempDir dir;
  fs::create_directory(dir / "own");
  ::chmod((dir / "own").c_str(), 0700);
  fs::create_directory(dir / "open");
  ::chmod((dir / "open").c_str(), 0755);
  fs::create_directory_symlink(dir / "own", dir / "link");
  struct Row {
    fs::path folder;
    bool kept;
  };
  const Row rows[] = {{dir / "own", true}, {dir / "open", false}, {dir / "link", false}, {dir / "missing", false},
                      {"relative", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder.string());
    const std::vector<std::string> kept =
        platform::posix::AdministratorEnvironment(std::vector<std::string>{"XDG_RUNTIME_DIR=" + row.folder.string()});
    EXPECT_EQ(kept.size(), row.kept ? 2u : 1u);
  }
  // Another user's is not kept, however it is made.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir / "own").c_str(), 65534, 65534), 0);
    EXPECT_EQ(platform::posix::AdministratorEnvironment(
                  std::vector<std::string>{"XDG_RUNTIME_DIR=" + (dir / "own").string()}).size(), 1u);
  }
}

}  // namespace
