// The programs the POSIX implementation starts: where they are taken from and
// the environment they, and an instance with root's rights, get.
#include "platform/posix/child_process.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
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

// What an instance with root's rights gets in place of the user's, after
// what it kept.
std::vector<std::string> WithRootsOwn(std::vector<std::string> kept) {
  kept.insert(kept.end(), std::begin(platform::posix::kRootsOwn), std::end(platform::posix::kRootsOwn));
  return kept;
}

std::string HomeInTheUserDatabase() {
  const struct passwd* pw = ::getpwuid(::geteuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

// The value that `name` has in `environment`, or "(unset)".
std::string ValueIn(const std::vector<std::string>& environment, const std::string& name) {
  for (const std::string& entry : environment)
    if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
  return "(unset)";
}

TEST(AdministratorEnvironment, KeepsTheDisplayTheLanguageAndTheProgramsOwnVariablesOnly) {
  TempDir dir;
  const std::string home = (dir / "home").string();
  fs::create_directories(home + "/data");
  const std::vector<std::string> given{
      "PATH=/home/li/bin::/usr/bin",
      "DISPLAY=:0",
      "LANG=zh_CN.UTF-8",
      "LANGUAGE=zh_CN:en",
      "LC_ALL=/home/li/locale",  // a file, not a locale
      "LC_MESSAGES=zh_CN.UTF-8",
      "HOME=" + home,
      "XDG_DATA_HOME=" + home + "/data",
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
      "AT_SPI_BUS_ADDRESS=unix:path=/home/li/a11y",
      "XCURSOR_PATH=/home/li/.icons",
      "XCURSOR_THEME=../../home/li/cursors",
      "FONTCONFIG_FILE=/home/li/fonts.conf",
      "FONTCONFIG_PATH=/home/li/fontconfig",
      "WAYLAND_DISPLAY=wayland-0",
      "=odd",
      "no equals sign",
  };
  EXPECT_EQ(platform::posix::AdministratorEnvironment(given), WithRootsOwn({
                                                                  "PATH=/usr/bin:/usr/sbin:/bin:/sbin",
                                                                  "DISPLAY=:0",
                                                                  "LANG=zh_CN.UTF-8",
                                                                  "LANGUAGE=zh_CN:en",
                                                                  "LC_MESSAGES=zh_CN.UTF-8",
                                                                  "HOME=" + home,
                                                                  "XDG_DATA_HOME=" + home + "/data",
                                                                  "ComSpec=/usr/local/lib/quelbrin\\cmd.exe",
                                                                  "QT_QPA_PLATFORM=wayland;xcb",
                                                              }));
  // The session bus stays off: "disabled:" is no address, so libdbus starts
  // none for the display either.
  EXPECT_EQ(ValueIn(platform::posix::AdministratorEnvironment(given), "DBUS_SESSION_BUS_ADDRESS"), "disabled:");
}

// The start-up may confine the environment twice (the window's own start-up,
// then the command line's): the second time changes nothing, the display's
// cookie of the user who started it included.
TEST(AdministratorEnvironment, WhatItKeepsItKeepsAgain) {
  TempDir dir;
  WriteBytes(dir / "cookie", "cookie");
  std::vector<std::string> given{"XAUTHORITY=" + (dir / "cookie").string(), "DISPLAY=:0", "LANG=C.UTF-8",
                                 "HOME=/home/li", "QT_QPA_PLATFORM=xcb", "XCURSOR_THEME=planted"};
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir / "cookie").c_str(), 65534, 65534), 0);
    given.emplace_back("SUDO_UID=65534");
  }
  const std::vector<std::string> once = platform::posix::AdministratorEnvironment(given);
  EXPECT_EQ(ValueIn(once, "XAUTHORITY"), (dir / "cookie").string());
  EXPECT_EQ(platform::posix::AdministratorEnvironment(once), once);
}

TEST(AdministratorEnvironment, TakesTheHomeFromTheUserDatabaseWhereTheOneGivenIsNotThisUsersOwn) {
  TempDir dir;
  const auto folder = [&](const std::string& name, mode_t mode) {
    fs::create_directories(dir / name);
    ::chmod((dir / name).c_str(), mode);
    return (dir / name).string();
  };
  const std::string own = folder("own", 0755);
  folder("sticky", 01777);
  const std::string inSticky = folder("sticky/own", 0700);
  folder("open", 0777);
  const std::string inOpen = folder("open/own", 0700);
  const std::string openToOthers = folder("everyones", 0777);
  fs::create_directory_symlink(own, dir / "link");
  struct Row {
    std::string home;
    bool kept;
  };
  std::vector<Row> rows{
      {own, true},
      {own + "/", true},
      {inSticky, true},  // others cannot take it away from the sticky folder
      {inOpen, false},   // others can rename it and put their own in its place
      {openToOthers, false},
      {(dir / "link").string(), false},
      {(dir / "own/../own").string(), false},
      {(dir / "missing").string(), false},
      {"relative", false},
  };
  if (::geteuid() == 0) {
    const std::string users = folder("users", 0755);
    ASSERT_EQ(::chown(users.c_str(), 65534, 65534), 0);
    rows.push_back({users, false});  // sudo -E: the user's home, which the user owns
    rows.push_back({users + "/..", false});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.home);
    const std::vector<std::string> got =
        platform::posix::AdministratorEnvironment(std::vector<std::string>{"HOME=" + row.home, "XDG_DATA_HOME=" + row.home});
    EXPECT_EQ(ValueIn(got, "HOME"), row.kept ? row.home : HomeInTheUserDatabase());
    EXPECT_EQ(ValueIn(got, "XDG_DATA_HOME"), row.kept ? row.home : "(unset)");
  }
  // Unset, it comes from the user database too.
  EXPECT_EQ(ValueIn(platform::posix::AdministratorEnvironment(std::vector<std::string>{}), "HOME"),
            HomeInTheUserDatabase());
}

TEST(AdministratorEnvironment, KeepsOnlyTheDisplayCookieOfTheUserWhoStartedIt) {
  TempDir dir;
  const auto file = [&](const std::string& name, uid_t owner) {
    WriteBytes(dir / name, "cookie");
    if (owner != ::geteuid() && ::chown((dir / name).c_str(), owner, owner) != 0) ADD_FAILURE() << "chown " << name;
    return (dir / name).string();
  };
  const std::string mine = file("mine", ::geteuid());
  fs::create_symlink(mine, dir / "link");
  fs::create_directory(dir / "folder");
  struct Row {
    std::string cookie;
    const char* startedBy;  // SUDO_UID=... or PKEXEC_UID=..., or nullptr
    bool kept;
  };
  std::vector<Row> rows{
      {mine, nullptr, true},  // this user's own session, as in a root shell
      {(dir / "link").string(), nullptr, false},
      {(dir / "folder").string(), nullptr, false},
      {"relative", nullptr, false},
      {(dir / "missing").string(), nullptr, false},
  };
  if (::geteuid() == 0) {
    const std::string users = file("users", 65534), others = file("others", 65533);
    rows.push_back({users, "SUDO_UID=65534", true});
    rows.push_back({users, "PKEXEC_UID=65534", true});
    rows.push_back({mine, "SUDO_UID=65534", false});  // a root-only file, sent to the user's display
    rows.push_back({others, "SUDO_UID=65534", false});
    rows.push_back({users, nullptr, false});
    rows.push_back({users, "SUDO_UID=65534x", false});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cookie + " " + (row.startedBy ? row.startedBy : ""));
    std::vector<std::string> given{"XAUTHORITY=" + row.cookie};
    if (row.startedBy) given.emplace_back(row.startedBy);
    EXPECT_EQ(ValueIn(platform::posix::AdministratorEnvironment(given), "XAUTHORITY"),
              row.kept ? row.cookie : "(unset)");
  }
}

TEST(AdministratorEnvironment, TakesOnlyPlatformsThatDrawOnTheDisplay) {
  struct Row {
    const char* platform;
    std::vector<std::string> display;
    bool taken;
  };
  const Row rows[] = {
      {"xcb", {"DISPLAY=:0"}, true},
      {"wayland", {"WAYLAND_DISPLAY=wayland-0"}, true},
      {"wayland;xcb", {"DISPLAY=:0"}, true},
      {"vnc", {}, false},  // listens on port 5900, unauthenticated
      {"xcb;vnc", {"DISPLAY=:0"}, false},
      {"linuxfb:fb=/dev/fb1", {}, false},  // options that name a file
      {"xcb:", {"DISPLAY=:0"}, false},
      {"evil;offscreen", {}, false},
      {"offscreen", {}, true},  // draws into memory, with no display to reach
      {"offscreen", {"DISPLAY=:0"}, false},
      {"offscreen", {"WAYLAND_DISPLAY=wayland-0"}, false},
      {"offscreen", {"DISPLAY="}, true},  // set, but empty
      {"offscreen;xcb", {}, false},
      {"", {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.platform) + (row.display.empty() ? "" : " with " + row.display[0]));
    EXPECT_EQ(platform::posix::IsRootsPlatform(row.platform, row.display), row.taken);
    std::vector<std::string> given = row.display;
    given.push_back(std::string("QT_QPA_PLATFORM=") + row.platform);
    EXPECT_EQ(ValueIn(platform::posix::AdministratorEnvironment(given), "QT_QPA_PLATFORM"),
              row.taken ? row.platform : "(unset)");
  }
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
    EXPECT_EQ(ValueIn(kept, "XDG_RUNTIME_DIR"), row.kept ? row.folder.string() : "(unset)");
  }
  // Another user's is not kept, however it is made.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir / "own").c_str(), 65534, 65534), 0);
    EXPECT_EQ(ValueIn(platform::posix::AdministratorEnvironment(
                          std::vector<std::string>{"XDG_RUNTIME_DIR=" + (dir / "own").string()}),
                      "XDG_RUNTIME_DIR"),
              "(unset)");
  }
}

}  // namespace
