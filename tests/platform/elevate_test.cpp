// The window's start-up, which takes no argument, and the start of the
// helper with administrator rights: on Linux through pkexec, played by
// scripts that start the real helper as the tests' own user (a helper that
// is never asked to write anything); on Windows quelbrin.exe itself in its
// helper mode over the named pipe, which under Wine starts without a prompt.
#include "platform/elevate.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"
#include "text/utf8.h"

namespace {

namespace fs = std::filesystem;
using platform::ElevationFailure;
using Kind = platform::Launch::Kind;
using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteBytes;
using Clock = std::chrono::steady_clock;

TEST(StartUp, TakesNoArgument) {
  for (const char* argument : {"-platform", "", "--hand-over=0123456789abcdef0123456789abcdef.00.2f./etc/hosts"}) {
    SCOPED_TRACE(argument);
    const char* argv[] = {"quelbrin", argument, "more", nullptr};
    const platform::Status started = platform::StartUp(3, argv);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().code, EINVAL);
    EXPECT_EQ(started.error().launch.kind, Kind::NotAnArgument);
    EXPECT_EQ(started.error().launch.subject, argument);
  }
}

TEST(StartUp, NothingIsDoneOnceAnotherThreadRuns) {
  // Confining the environment then would race a read of it there.
  const char* argv[] = {"quelbrin", nullptr};
  std::promise<void> release;
  std::thread other([done = release.get_future()]() mutable { done.wait(); });
  const platform::Status started = platform::StartUp(1, argv);
  release.set_value();
  other.join();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().code, EINVAL);
  EXPECT_EQ(started.error().launch.kind, Kind::OtherThreads);
}

// pkexec played by scripts; the helper is quelbrin-helper, built beside the tests.
class PkexecStart : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_ / "bin"); }

  platform::Elevated<std::unique_ptr<platform::ByteChannel>> Start(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    return platform::ElevationOf(helper_.u16string(), wait, StandIn("pkexec").u16string(), environment_)->StartHelper(0);
  }
  // A pkexec whose options are followed by `body`; it writes its arguments
  // to bin/pkexec.args and its environment to bin/pkexec.env.
  void Pkexec(const std::string& body) {
    const fs::path p = StandIn("pkexec");
    WriteBytes(p, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n/usr/bin/env > \"$0.env\"\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
  }
  // One that starts the helper as pkexec does, in an environment of its own.
  void PkexecThatStarts(const std::string& more = "") {
    Pkexec("while [ \"${1#--}\" != \"$1\" ]; do shift; done\necho $$ > \"$0.pid\"\ncd /\n"
           "exec /usr/bin/env -i PATH=/usr/bin:/bin \"$@\"" + more);
  }
  fs::path StandIn(const char* name) const { return dir_ / "bin" / name; }

  TempDir dir_;
  fs::path helper_ = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "quelbrin-helper";
  test_support::FakeEnvironment environment_;
};

TEST_F(PkexecStart, TheHelperIsStartedByItsPathAloneAndEndsWithTheChannel) {
  environment_.values[u"DISPLAY"] = u":7";
  environment_.values[u"XAUTHORITY"] = (dir_ / "cookie").u16string();
  environment_.values[u"QT_QPA_PLATFORM_PLUGIN_PATH"] = (dir_ / "evil").u16string();
  environment_.values[u"LANG"] = u"zh_CN.UTF-8";
  PkexecThatStarts();
  platform::Elevated<std::unique_ptr<platform::ByteChannel>> started = Start();
  ASSERT_TRUE(started.ok()) << started.error().error.reason;
  EXPECT_EQ(ReadBytes(StandIn("pkexec.args")), "--disable-internal-agent\n" + helper_.string() + "\n");
  const std::string pkexecGot = ReadBytes(StandIn("pkexec.env"));
  EXPECT_NE(pkexecGot.find("PATH=/usr/bin:/usr/sbin:/bin:/sbin\n"), std::string::npos) << pkexecGot;
  EXPECT_NE(pkexecGot.find("LANG=zh_CN.UTF-8\n"), std::string::npos) << pkexecGot;
  for (const char* kept : {"DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM_PLUGIN_PATH"})
    EXPECT_EQ(pkexecGot.find(kept), std::string::npos) << pkexecGot;
  // The helper (pkexec's pid, which it took over) ends once the channel closes.
  const pid_t pid = std::stoi(ReadBytes(StandIn("pkexec.pid")));
  EXPECT_EQ(::kill(pid, 0), 0);
  started.value().reset();
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(PkexecStart, DeclinedOrUnavailableChangesNothing) {
  struct Row {
    const char* name;
    const char* pkexec;  // nullptr: no pkexec
    ElevationFailure::Kind kind;
    int code;
    Kind launch;
    int status;
    bool namesHelper;  // else pkexec
  };
  const Row rows[] = {
      {"the prompt dismissed", "exit 126", ElevationFailure::Kind::Declined, 0, Kind::Dismissed, 126, false},
      {"not authorised", "exit 127", ElevationFailure::Kind::Unavailable, 0, Kind::NotAuthorised, 127, false},
      {"no pkexec", nullptr, ElevationFailure::Kind::Unavailable, ENOENT, Kind::NotStarted, 0, false},
      {"a helper that refuses its command line", "", ElevationFailure::Kind::Unavailable, 0, Kind::Ended, 2, true},
      {"a helper that ends before it is ready", "exit 3", ElevationFailure::Kind::Unavailable, 0, Kind::Ended, 3,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    fs::remove(StandIn("pkexec"), ec);
    if (row.pkexec && std::string(row.pkexec) == "exit 3")
      Pkexec("exec /bin/sh -c 'exit 3'");
    else if (row.pkexec && *row.pkexec)
      Pkexec(row.pkexec);
    else if (row.pkexec)
      PkexecThatStarts(" --an-argument");
    const auto started = Start();
    ASSERT_FALSE(started.ok());
    const platform::Error& e = started.error().error;
    EXPECT_EQ(started.error().kind, row.kind);
    EXPECT_EQ(e.code, row.code);
    EXPECT_EQ(e.launch.kind, row.launch);
    EXPECT_EQ(e.launch.status, row.status);
    EXPECT_EQ(e.launch.subject, row.namesHelper ? helper_.string() : StandIn("pkexec").string());
  }
}

TEST_F(PkexecStart, AHelperThatIsNotReadyIsGivenUpAfterTheWait) {
  Pkexec("echo $$ > \"$0.pid\"\nexec /bin/sleep 30");
  const auto started = Start(std::chrono::milliseconds(300));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().kind, ElevationFailure::Kind::Unavailable);
  EXPECT_EQ(started.error().error.code, ETIMEDOUT);
  EXPECT_EQ(started.error().error.launch.kind, Kind::NotReady);
  EXPECT_EQ(started.error().error.launch.waited, std::chrono::milliseconds(300));
  // Killed and reaped: no such process any more.
  const pid_t pid = std::stoi(ReadBytes(StandIn("pkexec.pid")));
  EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace

#else

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/elevation/helper_protocol.h"
#include "platform/elevation/helper_service.h"
#include "platform/file.h"
#include "platform/elevation/helper_protocol.h"
#include "platform/elevation/helper_service.h"
#include "platform/win32/security.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::helper::Reply;
using platform::helper::Request;

// build/windows/quelbrin.exe, from build/windows/tests/.
fs::path Program() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path().parent_path() / "quelbrin.exe";
}

Reply Ask(platform::ByteChannel& channel, const Request& request) {
  EXPECT_TRUE(platform::helper::SendRequest(channel, request).ok());
  platform::Result<Reply> reply = platform::helper::ReadReply(channel);
  EXPECT_TRUE(reply.ok()) << reply.error().reason;
  return reply ? reply.value() : Reply{};
}

// The pipe, the peer checks and the helper mode for real: the helper serves
// the window's requests and writes no file of the user's. The system's hosts
// file it reaches through a secure path only: under Wine, where C:\ belongs
// to the user, that refuses the way there, naming C:\ and its owner; on
// Windows, where C:\ is the administrators', it writes the file with what it
// holds.
TEST(HelperMode, ServesTheWindowOverItsPipe) {
  const auto started = platform::ElevationOf(Program().u16string(), std::chrono::seconds(20))->StartHelper(0);
  ASSERT_TRUE(started.ok()) << started.error().error.reason;
  platform::ByteChannel& channel = *started.value();

  test_support::TempDir dir;
  const fs::path own = dir / "hosts";
  test_support::WriteBytes(own, "127.0.0.1 own\r\n");
  const auto ownStamp = platform::FileStampOf(own.u16string());
  ASSERT_TRUE(ownStamp.ok());
  const Reply refused = Ask(channel, {Request::Kind::Write, platform::helper::IdentityOf(ownStamp.value()),
                                      platform::WrittenOf("127.0.0.1 own\r\n").fingerprint,
                                      platform::WriteMode::Normal, "0.0.0.0 x\r\n"});
  EXPECT_FALSE(refused.status.ok());
  EXPECT_EQ(test_support::ReadBytes(own), "127.0.0.1 own\r\n");

  const platform::Result<std::u16string> hosts = platform::helper::SystemHostsFile();
  ASSERT_TRUE(hosts.ok());
  platform::FileSeen seen;
  std::string bytes;
  ASSERT_TRUE(platform::ReadFilePieces(hosts.value(), [](std::uint64_t) {},
                                       [&](std::string_view piece) { bytes.append(piece); }, &seen)
                  .ok());
  const Reply written = Ask(channel, {Request::Kind::Write, platform::helper::IdentityOf(seen.stamp), seen.fingerprint,
                                      platform::WriteMode::Normal, bytes});
  if (written.status) {
    EXPECT_TRUE(written.holds);
    EXPECT_EQ(written.written.length, bytes.size());
    return;
  }
  const platform::Refusal& r = written.status.error().refusal;
  EXPECT_EQ(r.kind, platform::Refusal::Kind::UnsafePath) << written.status.error().reason;
  EXPECT_EQ(r.where, "C:\\");
  EXPECT_FALSE(r.owner.empty());
  // The other file's refusal was the same: the helper looks at its own first.
  ASSERT_FALSE(refused.status.ok());
  EXPECT_EQ(refused.status.error().refusal.kind, platform::Refusal::Kind::UnsafePath);
}


bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Sets the owner of `path` to the Administrators group, as an elevated
// process may: the system's answer.
DWORD OwnedByAdministrators(const fs::path& path) {
  PSID administrators = nullptr;
  if (!ConvertStringSidToSidW(L"S-1-5-32-544", &administrators)) return GetLastError();
  const DWORD e = SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION, administrators, nullptr, nullptr, nullptr);
  LocalFree(administrators);
  return e;
}

// The elevated write end to end needs the system's hosts file and every
// folder above it owned by Administrators, SYSTEM or TrustedInstaller, as
// Windows has them. Wine 8 cannot have it so: it takes an owner that a
// program sets and keeps nothing of it (it shows every file as the Unix
// user's, the user's SID, or as Anonymous Logon's where another Unix user
// owns it; no descriptor is stored with the file), so the helper, started
// for real over the real pipe, refuses at C:\ and writes nothing. On Windows
// HelperMode.ServesTheWindowOverItsPipe writes the file.
TEST(HelperMode, UnderWineNoWayToTheSystemsHostsFileCanBeTheAdministrators) {
  if (!UnderWine()) GTEST_SKIP() << "not under Wine";
  test_support::TempDir dir;
  test_support::WriteBytes(dir / "etc" / "hosts", "127.0.0.1 localhost\r\n");
  for (const fs::path& p : {dir.path(), dir / "etc", dir / "etc" / "hosts"}) {
    EXPECT_EQ(OwnedByAdministrators(p), static_cast<DWORD>(ERROR_SUCCESS)) << p;
    const auto read = platform::win32::ReadSecurity(p.wstring());
    ASSERT_TRUE(read.ok()) << read.error().reason;
    EXPECT_NE(read.value().owner, L"S-1-5-32-544") << "Wine keeps owners now: make the chain the administrators'";
  }

  const auto started = platform::ElevationOf(Program().u16string(), std::chrono::seconds(20))->StartHelper(0);
  ASSERT_TRUE(started.ok()) << started.error().error.reason;
  const platform::Result<std::u16string> hosts = platform::helper::SystemHostsFile();
  ASSERT_TRUE(hosts.ok());
  const fs::path file(hosts.value());
  const std::string before = test_support::ReadBytes(file);
  const auto stamp = platform::FileStampOf(hosts.value());
  ASSERT_TRUE(stamp.ok());
  const Reply written = Ask(*started.value(), {Request::Kind::Write, platform::helper::IdentityOf(stamp.value()),
                                               platform::WrittenOf(before).fingerprint, platform::WriteMode::Normal,
                                               before + "0.0.0.0\tblocked.example #\r\n"});
  ASSERT_FALSE(written.status.ok());
  const platform::Refusal& r = written.status.error().refusal;
  EXPECT_EQ(r.kind, platform::Refusal::Kind::UnsafePath);
  EXPECT_EQ(r.why, platform::Refusal::Why::Owner);
  EXPECT_EQ(r.where, "C:\\");
  EXPECT_FALSE(r.owner.empty());
  EXPECT_EQ(test_support::ReadBytes(file), before);
}

}  // namespace
#endif
