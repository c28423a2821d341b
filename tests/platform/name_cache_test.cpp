// Flushing the system's name cache: the real call on each system, and on
// Linux the daemons and their flush programs played by stand-ins.
#include "platform/name_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/bounded_call.h"
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include "platform/posix/name_caches.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

TEST(NameCache, TheSystemsFlushReturnsWithinItsBoundAndDoesNoHarm) {
  for (int i = 0; i < 2; ++i) {  // the second reuses what the first looked up
    const auto start = Clock::now();
    const platform::Status flushed = platform::SystemNameCache().Flush();
    EXPECT_LT(Clock::now() - start, platform::kNameCacheFlushBound);
#ifdef _WIN32
    EXPECT_TRUE(flushed.ok()) << flushed.error().reason;
#else
    const auto daemons = platform::posix::SystemNameCacheDaemons();
    const bool anyRuns = std::any_of(daemons.begin(), daemons.end(),
                                     [](const auto& d) { return platform::posix::Listening(d.socket); });
    // Where no cache runs there is nothing to flush, and nothing fails.
    if (!anyRuns) {
      EXPECT_TRUE(flushed.ok()) << flushed.error().reason;
    }
#endif
  }
}

#ifdef _WIN32

HANDLE g_release = nullptr;

BOOL WINAPI Succeeds() { return TRUE; }
BOOL WINAPI FailsDenied() {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}
BOOL WINAPI FailsSilently() {
  SetLastError(ERROR_SUCCESS);
  return FALSE;
}
BOOL WINAPI Hangs() {
  WaitForSingleObject(g_release, 10000);
  return TRUE;
}

TEST(NameCache, ACallIsReportedAsItEnded) {
  struct Row {
    const char* name;
    platform::win32::BoolCall call;
    int code;  // 0: success
  };
  const Row rows[] = {
      {"returns TRUE", Succeeds, 0},
      {"returns FALSE with a reason", FailsDenied, ERROR_ACCESS_DENIED},
      {"returns FALSE without one", FailsSilently, ERROR_GEN_FAILURE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const platform::Status status = platform::win32::CallWithBound(row.call, std::chrono::milliseconds(2000));
    EXPECT_EQ(status.ok(), row.code == 0);
    if (!status.ok()) {
      EXPECT_EQ(status.error().code, row.code);
      EXPECT_FALSE(status.error().reason.empty());
    }
  }
}

TEST(NameCache, ACallThatHangsIsLeftBehindWithinTheBound) {
  g_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const auto start = Clock::now();
  const platform::Status hung = platform::win32::CallWithBound(Hangs, std::chrono::milliseconds(200));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error().code, ERROR_TIMEOUT);

  // While it still runs no second thread is started.
  const platform::Status busy = platform::win32::CallWithBound(Succeeds, std::chrono::milliseconds(200));
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().code, ERROR_BUSY);

  // Once it has come back, calls go through again.
  SetEvent(g_release);
  platform::Status after = busy;
  for (int i = 0; i < 200 && !after.ok(); ++i) {
    Sleep(10);
    after = platform::win32::CallWithBound(Succeeds, std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(after.ok()) << after.error().reason;
  CloseHandle(g_release);
}

#else

namespace fs = std::filesystem;
using platform::posix::NameCacheDaemon;
using test_support::TempDir;
using test_support::WriteBytes;

// Stand-ins for the daemons (a listening socket each) and for their flush
// programs (scripts of the same names, in a folder that stands in for the
// system's). A script writes its arguments to NAME.args.
class StandIns : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    daemons_ = platform::posix::SystemNameCacheDaemons();
    for (std::size_t i = 0; i < daemons_.size(); ++i)
      daemons_[i].socket = (dir_ / ("daemon" + std::to_string(i) + ".socket")).string();
  }
  void TearDown() override {
    for (const int s : listeners_) ::close(s);
  }

  platform::Status Flush(const std::vector<NameCacheDaemon>& daemons) {
    const std::vector<std::string> folders{(dir_ / "bin").string()};
    return platform::posix::FlushNameCaches(daemons, platform::kNameCacheFlushBound, folders, environment_);
  }

  // A daemon listening on its socket, or one that has ended and left its
  // socket file behind.
  void Listen(const NameCacheDaemon& daemon, bool stillRuns = true) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, daemon.socket.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(s, 8), 0);
    if (stillRuns)
      listeners_.push_back(s);
    else
      ::close(s);
  }

  // The daemon's flush program, played by a script with `body`.
  fs::path Program(const NameCacheDaemon& daemon, const std::string& body) {
    const fs::path p = dir_ / "bin" / daemon.flush[0];
    WriteBytes(p, "#!/bin/sh\necho \"$@\" > \"$0.args\"\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p;
  }

  static std::string Arguments(const NameCacheDaemon& daemon) {
    std::string line;
    for (std::size_t i = 1; i < daemon.flush.size(); ++i) line += (i > 1 ? " " : "") + daemon.flush[i];
    return line + "\n";
  }

  TempDir dir_;
  test_support::FakeEnvironment environment_;  // what the programs are handed a part of
  std::vector<NameCacheDaemon> daemons_;
  std::vector<int> listeners_;
};

// A process that has gone: reaped, or a zombie waiting for its new parent.
bool Gone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    const std::string stat = test_support::ReadBytes("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && stat.compare(close, 3, ") Z") == 0)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST_F(StandIns, OnlyADaemonThatListensHasItsProgramRun) {
  struct Row {
    const char* name;
    enum { kAbsent, kLeftBehind, kListening } daemon;
    const char* program;  // the script's body; nullptr: no such program
    bool ran;
    int code;  // -1: success; 0: the program ended badly; else errno
  };
  const Row rows[] = {
      {"no daemon, no socket", Row::kAbsent, "exit 0", false, -1},
      {"a socket left behind by a daemon that ended", Row::kLeftBehind, "exit 0", false, -1},
      {"a daemon that listens, a flush that works", Row::kListening, "exit 0", true, -1},
      {"a flush program that fails", Row::kListening, "exit 3", true, 0},
      {"a flush program killed by a signal", Row::kListening, "kill -9 $$", true, 0},
      {"no flush program to be found", Row::kListening, nullptr, false, ENOENT},
  };
  for (const NameCacheDaemon& daemon : daemons_) {
    for (const Row& row : rows) {
      SCOPED_TRACE(daemon.flush[0] + ": " + row.name);
      std::error_code ec;
      fs::remove(daemon.socket, ec);
      fs::remove_all(dir_ / "bin", ec);
      fs::create_directories(dir_ / "bin");
      if (row.daemon != Row::kAbsent) Listen(daemon, row.daemon == Row::kListening);
      if (row.program) Program(daemon, row.program);

      const platform::Status flushed = Flush({daemon});
      const fs::path args = dir_ / "bin" / (daemon.flush[0] + ".args");
      EXPECT_EQ(fs::exists(args), row.ran);
      if (row.ran) {
        EXPECT_EQ(test_support::ReadBytes(args), Arguments(daemon));
      }
      EXPECT_EQ(flushed.ok(), row.code == -1);
      if (!flushed.ok()) {
        EXPECT_EQ(flushed.error().code, row.code);
        EXPECT_NE(flushed.error().reason.find(daemon.flush[0]), std::string::npos) << flushed.error().reason;
      }
      for (const int s : listeners_) ::close(s);
      listeners_.clear();
    }
  }
}

TEST_F(StandIns, HungFlushProgramsAreKilledWithWhatTheyStartedWithinTheBound) {
  // Each stand-in starts a sleeper of its own and waits for it.
  for (const NameCacheDaemon& daemon : daemons_) {
    Listen(daemon);
    Program(daemon, "/bin/sleep 30 &\necho $! > \"$0.sleeper\"\necho $$ > \"$0.pid\"\nwait");
  }
  const auto start = Clock::now();
  const platform::Status flushed = Flush(daemons_);
  const auto took = Clock::now() - start;
  EXPECT_LT(took, platform::kNameCacheFlushBound);
  ASSERT_FALSE(flushed.ok());
  EXPECT_EQ(flushed.error().code, ETIMEDOUT);
  for (const NameCacheDaemon& daemon : daemons_) {
    SCOPED_TRACE(daemon.flush[0]);
    EXPECT_NE(flushed.error().reason.find(daemon.flush[0]), std::string::npos) << flushed.error().reason;
    for (const char* which : {".pid", ".sleeper"}) {
      const std::string pid = test_support::ReadBytes(dir_ / "bin" / (daemon.flush[0] + which));
      ASSERT_FALSE(pid.empty()) << which;
      EXPECT_TRUE(Gone(std::stoi(pid))) << which;
    }
  }
}

TEST_F(StandIns, AFlushProgramGetsNothingButAHelpersEnvironment) {
  environment_.values[u"LD_PRELOAD"] = (dir_ / "evil.so").u16string();
  environment_.values[u"PATH"] = (dir_ / "evil").u16string();
  environment_.values[u"LANG"] = u"zh_CN.UTF-8";
  const NameCacheDaemon& daemon = daemons_.front();
  Listen(daemon);
  Program(daemon, "/usr/bin/env -u PWD > \"$0.env\"");  // the shell adds PWD
  ASSERT_TRUE(Flush({daemon}).ok());
  EXPECT_EQ(test_support::ReadBytes(dir_ / "bin" / (daemon.flush[0] + ".env")),
            "PATH=/usr/bin:/usr/sbin:/bin:/sbin\nLANG=zh_CN.UTF-8\n");
}

#endif

}  // namespace
