// Starting the program again with administrator rights: the hand-over
// argument, the new instance's start-up, and the start itself, with a
// stand-in for the program (elevate_child) and, on Linux, for pkexec.
#include "platform/elevate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/file.h"
#include "platform/utf8.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/child_process.h"

#endif

namespace {

namespace fs = std::filesystem;
using platform::ElevationFailure;
using platform::HandOver;
using Kind = platform::Launch::Kind;
using Part = platform::Launch::Part;
using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteBytes;
using Clock = std::chrono::steady_clock;

#ifdef _WIN32
constexpr int kInvalid = ERROR_INVALID_DATA;
constexpr const char* kSeparator = "\\";
#else
constexpr int kInvalid = EINVAL;
constexpr const char* kSeparator = "/";
#endif

const std::string kSignal = "0123456789abcdef0123456789abcdef";

std::u16string Text(const fs::path& p) { return p.u16string(); }
std::string Utf8(const fs::path& p) { return platform::ToUtf8(p.u16string()); }

TEST(HandOver, WhatIsHandedOverIsReadBackAsItWas) {
  const HandOver rows[] = {
      {u"C:\\WINDOWS\\system32\\cmd.exe", u"C:\\Users\\李雷\\My \"Documents\" & more", kSignal},
      {u"", u"/home/li/hosts demo/", kSignal},
      // A byte that is not UTF-8 (a POSIX name), a character beyond the BMP,
      // quotes and percent signs that a command line would treat apart, dots
      // before the hosts file.
      {u"%SystemRoot%\\\"cmd\".exe", std::u16string(u"/tmp/a.b") + char16_t(0xDCFF) + u"\U0001F600", kSignal},
  };
  for (const HandOver& row : rows) {
    SCOPED_TRACE(platform::ToUtf8(row.folder));
    const std::string argument = platform::HandOverArgument(row);
    // What says where to go is the same text in every code page, with
    // nothing to quote; the hosts file it leads to follows as it is.
    const std::string shown = platform::HandOverHostsFile(row);
    ASSERT_GT(argument.size(), shown.size());
    EXPECT_EQ(argument.substr(argument.size() - shown.size() - 1), "." + shown);
    for (const char c : argument.substr(0, argument.size() - shown.size()))
      EXPECT_TRUE(c > ' ' && c < 0x7f && c != '"' && c != '\\' && c != '%') << c;
    const platform::Result<HandOver> read = platform::ParseHandOver(argument);
    ASSERT_TRUE(read.ok()) << read.error().reason;
    EXPECT_EQ(read.value().comspec, row.comspec);
    EXPECT_EQ(read.value().folder, row.folder);
    EXPECT_EQ(read.value().signal, row.signal);
  }
}

TEST(HandOver, ShowsTheHostsFileItLeadsTo) {
  struct Row {
    std::u16string comspec, folder;
    std::string hosts;
  };
  const Row rows[] = {
#ifdef _WIN32
      {u"C:\\Windows\\System32\\cmd.exe", u"C:\\Users\\li", "C:\\Windows\\System32\\drivers\\etc\\hosts"},
      {u"", u"C:\\Users\\李 雷\\a.b", "C:\\Users\\李 雷\\a.b\\drivers\\etc\\hosts"},
      {u"cmd.exe", u"C:\\", "C:\\drivers\\etc\\hosts"},
#else
      {u"/usr/local/lib/quelbrin\\cmd.exe", u"/home/li", "/usr/local/lib/quelbrin/drivers/etc/hosts"},
      {u"", u"/home/li/李 雷/a.b", "/home/li/李 雷/a.b/drivers/etc/hosts"},
      {u"cmd.exe", u"/", "/drivers/etc/hosts"},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hosts);
    EXPECT_EQ(platform::HandOverHostsFile({row.comspec, row.folder, kSignal}), row.hosts);
  }
}

TEST(HandOver, NothingButItsOwnFormIsAccepted) {
  const std::string folder = "2f746d70";  // "/tmp"
  const std::string hosts = platform::HandOverHostsFile({u"", u"/tmp", kSignal});
  const std::string shown = "." + hosts;
  struct Row {
    std::string argument;
    Part part;  // None: the form holds, but not the hosts file shown
  };
  const Row rows[] = {
      {"", Part::Option},
      {"--hand-over=", Part::Fields},
      {"--hand-overs=" + kSignal + ".." + folder + shown, Part::Option},
      {"--hand-over=" + kSignal + ".." + folder, Part::Fields},                           // three fields
      {"--hand-over=" + kSignal + "." + folder + shown, Part::Fields},                    // no ComSpec field
      {"--hand-over=" + kSignal.substr(1) + ".." + folder + shown, Part::Signal},         // a short signal
      {"--hand-over=" + kSignal + "0.." + folder + shown, Part::Signal},                  // a long one
      {"--hand-over=0123456789ABCDEF0123456789ABCDEF.." + folder + shown, Part::Signal},  // upper case
      {"--hand-over=" + kSignal + "..." + shown, Part::Folder},                           // no folder
      {"--hand-over=" + kSignal + ".." + folder + "f" + shown, Part::Folder},             // half a byte
      {"--hand-over=" + kSignal + ".." + folder + "zz" + shown, Part::Folder},            // not hex
      {"--hand-over=" + kSignal + ".." + folder + "002f78" + shown, Part::Folder},        // a NUL in the folder
      {"--hand-over=" + kSignal + ".6300." + folder + shown, Part::ComSpec},              // a NUL in ComSpec
      {"--hand-over=" + kSignal + ". ." + folder + shown, Part::ComSpec},
      // What the prompt showed is not where the hand-over leads.
      {"--hand-over=" + kSignal + ".." + folder + ".", Part::None},
      {"--hand-over=" + kSignal + ".." + folder + "./etc/shadow", Part::None},
      {"--hand-over=" + kSignal + ".." + folder + shown + " ", Part::None},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.argument);
    const platform::Result<HandOver> read = platform::ParseHandOver(row.argument);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code, kInvalid);
    const platform::Launch& refused = read.error().launch;
    if (row.part != Part::None) {
      EXPECT_EQ(refused.kind, Kind::HandOverForm);
      EXPECT_EQ(refused.part, row.part);
      EXPECT_EQ(refused.subject, row.argument);
    } else {
      EXPECT_EQ(refused.kind, Kind::HandOverHostsFile);
      EXPECT_EQ(refused.subject, row.argument.substr(row.argument.rfind(folder + ".") + folder.size() + 1));
      EXPECT_EQ(refused.leadsTo, hosts);
    }
  }
}

// Keeps the test process's current folder, and puts it back.
class KeepsFolder : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = fs::current_path(); }
  void TearDown() override { fs::current_path(folder_); }

  TempDir dir_;
  fs::path folder_;
};

// Keeps ComSpec too: taking over sets it, in a process that runs no other
// thread yet.
class KeepsFolderAndComSpec : public KeepsFolder {
 protected:
  void SetUp() override {
    KeepsFolder::SetUp();
    if (const char* c = std::getenv("ComSpec")) comspec_ = c;
  }
  void TearDown() override {
    platform::RequireSecurePaths(false);  // which a hand-over taken here switched on for the whole process
    KeepsFolder::TearDown();
    if (comspec_)
      test_support::SetEnv("ComSpec", *comspec_);
    else
      test_support::UnsetEnv("ComSpec");
  }

  // As the store reads it (getenv's bytes are in the ANSI code page on
  // Windows); nothing when it is unset.
  static std::optional<std::string> ComSpec() {
    if (!std::getenv("ComSpec")) return std::nullopt;
    return platform::ToUtf8(platform::GetEnv(u"ComSpec"));
  }

  static platform::Status Take(const std::string& argument) {
    const char* argv[] = {"quelbrin", argument.c_str(), nullptr};
    return platform::TakeHandOver(2, argv);
  }

  std::optional<std::string> comspec_;
};

using TakingOver = KeepsFolderAndComSpec;

TEST_F(TakingOver, WithoutAHandOverNothingChanges) {
  test_support::SetEnv("ComSpec", dir_.ComSpec());
  const char* argv[] = {"quelbrin", nullptr};
  ASSERT_TRUE(platform::TakeHandOver(1, argv).ok());
  ASSERT_TRUE(platform::TakeHandOver(0, argv).ok());
  EXPECT_FALSE(platform::SecurePathsRequired());
  EXPECT_EQ(fs::current_path(), folder_);
  EXPECT_EQ(ComSpec(), dir_.ComSpec());
}

TEST_F(TakingOver, AnyOtherArgumentIsRefusedByNameAndChangesNothing) {
  const std::string good = platform::HandOverArgument({u"", Text(dir_.path()), kSignal});
  struct Row {
    std::vector<std::string> arguments;
    const char* named;  // what the reason names
  };
  const Row rows[] = {
      {{"-platformpluginpath", "/home/li/evil", "-platform", "evil"}, "-platformpluginpath"},
      {{"-platform", "offscreen"}, "-platform"},
      {{"-plugin", "evil"}, "-plugin"},
      {{"-style", "fusion"}, "-style"},
      {{"-stylesheet=/home/li/evil.qss"}, "-stylesheet=/home/li/evil.qss"},
      {{"-session", "x"}, "-session"},
      {{"--hand-over"}, "--hand-over"},
      {{""}, ""},
      {{"drivers\\etc\\hosts"}, "drivers\\etc\\hosts"},
      // Beside a good hand-over, before it or after it.
      {{good, "-style", "fusion"}, "-style"},
      {{"-reverse", good}, "-reverse"},
  };
  test_support::SetEnv("ComSpec", "C:\\kept\\cmd.exe");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.named);
    std::vector<const char*> argv{"quelbrin"};
    for (const std::string& a : row.arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const platform::Status taken = platform::TakeHandOver(static_cast<int>(argv.size() - 1), argv.data());
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().code, kInvalid);
    EXPECT_EQ(taken.error().launch.kind, Kind::NotAnArgument);
    EXPECT_EQ(taken.error().launch.subject, row.named);
    EXPECT_EQ(fs::current_path(), folder_);
    EXPECT_EQ(ComSpec(), "C:\\kept\\cmd.exe");
  }
}

TEST_F(TakingOver, AHandOverSetsTheFolderAndComSpec) {
  fs::create_directories(dir_ / u"系统 目录");
  const std::string comspecs[] = {"", dir_.ComSpec(), Utf8(dir_ / u"系统 目录") + "\\cmd.exe"};
  for (const std::string& comspec : comspecs) {
    SCOPED_TRACE(comspec);
    fs::current_path(folder_);
    test_support::SetEnv("ComSpec", "C:\\stale\\cmd.exe");
    const platform::Status taken =
        Take(platform::HandOverArgument({platform::FromUtf8(comspec), Text(dir_ / u"系统 目录"), kSignal}));
    ASSERT_TRUE(taken.ok()) << taken.error().reason;
    EXPECT_TRUE(platform::SecurePathsRequired());  // started by another instance: the file only through a secure path
    EXPECT_TRUE(fs::equivalent(fs::current_path(), dir_ / u"系统 目录"));
    // Empty text: ComSpec was unset where the old instance ran.
    EXPECT_EQ(ComSpec(), comspec.empty() ? std::nullopt : std::optional<std::string>(comspec));
  }
}

TEST_F(TakingOver, AHandOverThatLeadsNowhereChangesNothing) {
  WriteBytes(dir_ / "a file", "");
  struct Row {
    const char* name;
    std::u16string comspec, folder;
    Kind kind;
    std::string named;  // the folder the refusal names
  };
  const Row rows[] = {
      {"a folder that does not exist", u"", Text(dir_ / "missing"), Kind::NoSuchFolder, Utf8(dir_ / "missing")},
      {"a file, not a folder", u"", Text(dir_ / "a file"), Kind::NoSuchFolder, Utf8(dir_ / "a file")},
      {"a relative folder", u"", u"drivers", Kind::FolderNotAbsolute, "drivers"},
      {"ComSpec in a folder that does not exist", Text(dir_ / "missing") + u"\\cmd.exe", Text(dir_.path()),
       Kind::NoComSpecFolder, Utf8(dir_ / "missing") + kSeparator},
      {"ComSpec in a relative folder", u"system32\\cmd.exe", Text(dir_.path()), Kind::NoComSpecFolder,
       std::string("system32") + kSeparator},
  };
  test_support::SetEnv("ComSpec", "C:\\kept\\cmd.exe");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const platform::Status taken = Take(platform::HandOverArgument({row.comspec, row.folder, kSignal}));
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().code, kInvalid);
    EXPECT_EQ(taken.error().launch.kind, row.kind);
    EXPECT_EQ(taken.error().launch.subject, row.named);
    EXPECT_FALSE(platform::SecurePathsRequired());
    EXPECT_EQ(fs::current_path(), folder_);
    EXPECT_EQ(ComSpec(), "C:\\kept\\cmd.exe");
  }
  // Given twice: even two good ones are not taken.
  const std::string good = platform::HandOverArgument({u"", Text(dir_.path()), kSignal});
  const char* argv[] = {"quelbrin", good.c_str(), good.c_str(), nullptr};
  const platform::Status twice = platform::TakeHandOver(3, argv);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().launch.kind, Kind::HandOverTwice);
  EXPECT_EQ(fs::current_path(), folder_);
}

#ifndef _WIN32
TEST_F(TakingOver, AtStartUpNothingIsTakenOnceAnotherThreadRuns) {
  // Setting ComSpec then would race a read of the environment there.
  const std::string good = platform::HandOverArgument({u"", Text(dir_.path()), kSignal});
  const char* argv[] = {"quelbrin", good.c_str(), nullptr};
  std::promise<void> release;
  std::thread other([done = release.get_future()]() mutable { done.wait(); });
  const platform::Status started = platform::StartUp(2, argv);
  release.set_value();
  other.join();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().code, EINVAL);
  EXPECT_EQ(started.error().launch.kind, Kind::OtherThreads);
  EXPECT_EQ(fs::current_path(), folder_);
}
#endif

// The stand-in for the program, built beside this test.
fs::path Child() {
#ifdef _WIN32
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / "elevate_child.exe";
#else
  return fs::read_symlink("/proc/self/exe").parent_path() / "elevate_child";
#endif
}

// The old instance works in `work`, with a ComSpec in its environment or
// none; the new one is elevate_child, which writes what it found to
// work/seen.
class Restart : public KeepsFolder {
 protected:
  void SetUp() override {
    KeepsFolder::SetUp();
    work_ = dir_ / u"工作 目录";
    fs::create_directories(work_);
    fs::current_path(work_);
  }
  void TearDown() override {
    KeepsFolder::TearDown();
    // A new instance that has just reported may still be ending in `work`,
    // which Windows does not let go while it is a process's current folder.
    std::error_code ec;
    for (int i = 0; i < 300 && fs::exists(work_, ec); ++i) {
      fs::remove_all(work_, ec);
      if (ec) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  platform::ElevationStatus Run(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    return platform::ElevationOf(Text(Child()), wait, pkexec_, environment_)->RunAsAdministrator(0);
  }

  // What the new instance found: its folder and ComSpec.
  std::string Seen() const { return ReadBytes(work_ / "seen"); }
  std::string Expected(const std::optional<std::string>& comspec) const {
    return "folder=" + Utf8(fs::current_path()) + "\n" + (comspec ? "comspec=" + *comspec + "\n" : "comspec unset\n");
  }

  // Started with each ComSpec in turn (nullopt: unset), the new instance
  // finds this one's folder and ComSpec.
  void ExpectTheSameHostsFileWith(std::initializer_list<std::optional<std::string>> comspecs) {
    for (const std::optional<std::string>& comspec : comspecs) {
      SCOPED_TRACE(comspec.value_or("(unset)"));
      fs::remove(work_ / "seen");
      environment_.values.clear();
      if (comspec) environment_.values[u"ComSpec"] = platform::FromUtf8(*comspec);
      const platform::ElevationStatus started = Run();
      ASSERT_TRUE(started.ok()) << started.error().error.reason;
      EXPECT_EQ(Seen(), Expected(comspec));
    }
  }

  fs::path work_;
  test_support::FakeEnvironment environment_;
  std::u16string pkexec_;  // empty: the system's
};

#ifndef _WIN32

// pkexec played by scripts.
class PkexecRestart : public Restart {
 protected:
  void SetUp() override {
    Restart::SetUp();
    fs::create_directories(dir_ / "bin");
    pkexec_ = Text(dir_ / "bin" / "pkexec");
  }

  // A pkexec whose options are followed by `body`; it writes its arguments
  // to bin/pkexec.args and its environment to bin/pkexec.env.
  void Pkexec(const std::string& body) {
    const fs::path p = dir_ / "bin" / "pkexec";
    WriteBytes(p, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n/usr/bin/env > \"$0.env\"\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
  }
  // One that starts the program as pkexec does: elsewhere, in an environment
  // of its own, which holds a ComSpec of its own; unlike pkexec, it lets
  // through what would make the toolkit load code.
  void PkexecThatStarts() {
    Pkexec("while [ \"${1#--}\" != \"$1\" ]; do shift; done\ncd /\n"
           "exec /usr/bin/env -i 'ComSpec=C:\\stale\\cmd.exe' QT_PLUGIN_PATH=/home/li/evil PATH=/home/li/bin: \"$@\"");
  }
  fs::path StandIn(const char* name) const { return dir_ / "bin" / name; }
  bool PkexecRan() const { return fs::exists(StandIn("pkexec.args")); }
};

TEST_F(PkexecRestart, TheNewInstanceOpensTheSameHostsFile) {
  fs::create_directories(work_ / u"系统 目录");
  PkexecThatStarts();
  ExpectTheSameHostsFileWith({std::nullopt, dir_.ComSpec(), Utf8(work_ / u"系统 目录") + "\\cmd.exe"});
}

TEST_F(PkexecRestart, PkexecGetsTheDisplayAndTheNewInstanceWithRootsRightsNothingUnsafe) {
  environment_.values[u"DISPLAY"] = u":7";
  environment_.values[u"QT_QPA_PLATFORM_PLUGIN_PATH"] = (dir_ / "evil").u16string();
  PkexecThatStarts();
  ASSERT_TRUE(Run().ok());
  const std::string pkexecGot = ReadBytes(StandIn("pkexec.env"));
  EXPECT_NE(pkexecGot.find("PATH=/usr/bin:/usr/sbin:/bin:/sbin\n"), std::string::npos) << pkexecGot;
  EXPECT_NE(pkexecGot.find("DISPLAY=:7\n"), std::string::npos) << pkexecGot;
  EXPECT_EQ(pkexecGot.find("QT_QPA_PLATFORM_PLUGIN_PATH"), std::string::npos) << pkexecGot;
  // What pkexec let through goes where the new instance runs as root (as it
  // does here, where the tests run as root), which has root's own home and
  // what is set for root in place of the user's; ComSpec is the hand-over's.
  const std::string instanceGot = ReadBytes(work_ / "environment");
  std::string rootsOwn = "PATH=/usr/bin:/usr/sbin:/bin:/sbin\nHOME=" + std::string(::getpwuid(0)->pw_dir) + "\n";
  for (const char* entry : platform::posix::kRootsOwn) rootsOwn += std::string(entry) + "\n";
  if (::geteuid() == 0)
    EXPECT_EQ(instanceGot, rootsOwn) << instanceGot;
  else
    EXPECT_NE(instanceGot.find("QT_PLUGIN_PATH=/home/li/evil\n"), std::string::npos) << instanceGot;
}

TEST_F(PkexecRestart, DeclinedOrUnavailableLeavesThisInstanceAsItWas) {
  struct Row {
    const char* name;
    const char* pkexec;  // nullptr: no pkexec; "": one that starts the program
    bool endsBeforeWindow;
    ElevationFailure::Kind kind;
    int code;
    Kind launch;
    int status;
    fs::path subject;  // the program it names
  };
  const fs::path pkexec = StandIn("pkexec");
  const Row rows[] = {
      {"the prompt dismissed", "exit 126", false, ElevationFailure::Kind::Declined, 0, Kind::Dismissed, 126, pkexec},
      {"not authorised", "exit 127", false, ElevationFailure::Kind::Unavailable, 0, Kind::NotAuthorised, 127, pkexec},
      {"no pkexec", nullptr, false, ElevationFailure::Kind::Unavailable, ENOENT, Kind::NotStarted, 0, pkexec},
      {"a new instance that ends before its window", "", true, ElevationFailure::Kind::Unavailable, 0, Kind::Ended, 3,
       Child()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    fs::remove(StandIn("pkexec"), ec);
    fs::remove(work_ / "end-before-window", ec);
    if (row.pkexec && *row.pkexec)
      Pkexec(row.pkexec);
    else if (row.pkexec)
      PkexecThatStarts();
    if (row.endsBeforeWindow) WriteBytes(work_ / "end-before-window", "");

    const platform::ElevationStatus started = Run();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().kind, row.kind);
    EXPECT_EQ(started.error().error.code, row.code);
    EXPECT_EQ(started.error().error.launch.kind, row.launch);
    EXPECT_EQ(started.error().error.launch.status, row.status);
    EXPECT_EQ(started.error().error.launch.subject, Utf8(row.subject));
    EXPECT_TRUE(fs::equivalent(fs::current_path(), work_));
  }
}

TEST_F(PkexecRestart, AStartWithoutWindowIsGivenUpAfterTheWait) {
  Pkexec("echo $$ > \"$0.pid\"\nexec /bin/sleep 30");
  const auto start = Clock::now();
  const platform::ElevationStatus started = Run(std::chrono::milliseconds(300));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().kind, ElevationFailure::Kind::Unavailable);
  EXPECT_EQ(started.error().error.code, ETIMEDOUT);
  EXPECT_EQ(started.error().error.launch.kind, Kind::NoWindow);
  EXPECT_EQ(started.error().error.launch.waited, std::chrono::milliseconds(300));
  // Killed and reaped: no such process any more.
  const pid_t pid = std::stoi(ReadBytes(StandIn("pkexec.pid")));
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(PkexecRestart, AComSpecThatLeadsNowhereIsRefusedBeforeAnyPrompt) {
  PkexecThatStarts();
  environment_.values[u"ComSpec"] = Text(dir_ / "missing") + u"\\cmd.exe";
  const platform::ElevationStatus started = Run();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().error.code, EINVAL);
  EXPECT_EQ(started.error().error.launch.kind, Kind::NoComSpecFolder);
  EXPECT_FALSE(PkexecRan());
}

#else

// Under Wine, "runas" starts the program without a prompt, so everything
// but the declined prompt (ERROR_CANCELLED) runs as on Windows.
TEST_F(Restart, TheNewInstanceOpensTheSameHostsFile) {
  ExpectTheSameHostsFileWith({std::nullopt, dir_.ComSpec()});
}

TEST_F(Restart, NoNewInstanceLeavesThisOneAsItWas) {
  WriteBytes(work_ / "end-before-window", "");
  const platform::ElevationStatus ended = Run();
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().kind, ElevationFailure::Kind::Unavailable);
  EXPECT_EQ(ended.error().error.code, 0);  // an exit code, not an error of the system
  EXPECT_EQ(ended.error().error.launch.kind, Kind::Ended);
  EXPECT_EQ(ended.error().error.launch.status, 3);
  EXPECT_EQ(ended.error().error.launch.subject, Utf8(Child()));

  const platform::ElevationStatus missing =
      platform::ElevationOf(Text(dir_ / "missing.exe"), std::chrono::seconds(20), {}, environment_)->RunAsAdministrator(0);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, ElevationFailure::Kind::Unavailable);
  EXPECT_EQ(missing.error().error.code, ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(missing.error().error.reason.empty());  // the system's wording
  EXPECT_EQ(missing.error().error.launch.kind, Kind::NotStarted);
  EXPECT_EQ(missing.error().error.launch.subject, Utf8(dir_ / "missing.exe"));
  EXPECT_TRUE(fs::equivalent(fs::current_path(), work_));
}

TEST_F(Restart, AStartWithoutWindowIsGivenUpAfterTheWait) {
  WriteBytes(work_ / "hang-before-window", "");
  const auto start = Clock::now();
  const platform::ElevationStatus started = Run(std::chrono::milliseconds(300));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900));
  WriteBytes(work_ / "release", "");  // an elevated process cannot be ended from here
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().kind, ElevationFailure::Kind::Unavailable);
  EXPECT_EQ(started.error().error.code, ERROR_TIMEOUT);
  EXPECT_EQ(started.error().error.launch.kind, Kind::NoWindow);
  EXPECT_EQ(started.error().error.launch.waited, std::chrono::milliseconds(300));
  for (int i = 0; i < 500 && !fs::exists(work_ / "released"); ++i) Sleep(10);
}

#endif

}  // namespace
