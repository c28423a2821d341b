// quelbrin-helper itself, as root, each run in a private mount namespace of
// its own where a stand-in folder takes the place of /etc (with the few
// files the system needs to start a program) and fresh tmpfs mounts take
// that of /root and /run: what an ordinary user may have put at /etc/hosts,
// its command line and its environment, and frames that are not in their
// form. The machine's own files are never reached. Skipped where the tests
// do not run as root or no mount namespace can be made.
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/elevation/helper_protocol.h"
#include "platform/elevation/helper_service.h"
#include "platform/posix/pipe_channel.h"
#include "tests/support/posix_cases.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::helper::Reply;
using platform::helper::Request;
using platform::posix::Fd;
using platform::posix::PipeChannel;
using test_support::ReadBytes;
using test_support::WriteBytes;

// Any id but root's will do: chown takes the bare number, so no passwd entry is needed for it.
constexpr uid_t kNobody = 65534;
constexpr const char* kOld = "127.0.0.1\tlocalhost\r\n";
// kOld with one line added. Both keep CRLF line ends, so comparing whole files byte by byte also
// shows a changed line end.
constexpr const char* kNew = "127.0.0.1\tlocalhost\r\n127.0.0.1\tblocked.example #\r\n";

// A view into the string's own storage, with nothing copied: the string must outlive the span.
std::span<const std::byte> Bytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// A stand-in for /etc, root's own and only root's to change.
class StandInEtc {
 public:
  // Runs in the test's process, where /etc is still the machine's, so the copies must be made
  // here, before Start mounts this folder over it.
  StandInEtc() {
    ::chmod(dir_.path().c_str(), 0755);
    // A file the machine does not have is passed over, not an error.
    for (const char* name : {"passwd", "group", "nsswitch.conf", "ld.so.cache"})
      if (fs::exists(fs::path("/etc") / name)) fs::copy_file(fs::path("/etc") / name, dir_ / name);
  }
  fs::path path() const { return dir_.path(); }
  fs::path operator/(const fs::path& rel) const { return dir_ / rel; }

 private:
  test_support::TempDir dir_;
};

// Owns the child process and the test's ends of its pipes. A default one, pid -1 and no channel,
// is what Start gives when no pipe can be made. The moved-from object gets pid -1 too, so its
// destructor neither kills nor waits for a child that now belongs to another.
struct Running {
  pid_t pid = -1;
  std::unique_ptr<PipeChannel> channel;

  Running() = default;
  Running(Running&& o) noexcept : pid(std::exchange(o.pid, -1)), channel(std::move(o.channel)) {}
  // Its wait status once it has ended; -1 where it runs on for 20 seconds.
  int Ended() {
    // 2000 rounds of 10 ms make the 20 seconds. WNOHANG lets waitpid return 0 while the child
    // runs, so a helper that hangs fails its test instead of stopping the whole run.
    for (int i = 0; i < 2000; ++i) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        // The child is reaped and its number may be used again, so the destructor must not signal
        // it.
        pid = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // As a wait status, -1 is neither 0 nor WIFEXITED, so the callers' checks fail on it.
    return -1;
  }
  // For a test that left early on a failed ASSERT, or a helper that outlived Ended(). Waiting
  // after the kill leaves no zombie behind.
  ~Running() {
    channel.reset();
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      test_support::WaitChild(pid);
    }
  }
};

// Starts the helper, its stdin and stdout the test's pipes, with `etc` over
// /etc, the arguments `args` after its name, `environment`, the umask 0 and
// the current folder `folder`.
Running Start(const fs::path& etc, const std::vector<std::string>& args = {},
          const std::vector<std::string>& environment = {"PATH=/usr/bin:/bin"}, const fs::path& folder = "/tmp") {
  // The test writes toHelper[1] and reads fromHelper[0]. O_CLOEXEC matters: without it the helper
  // would inherit the writing end of its own stdin and would never see it close.
  int toHelper[2], fromHelper[2];
  if (::pipe2(toHelper, O_CLOEXEC) != 0 || ::pipe2(fromHelper, O_CLOEXEC) != 0) return {};
  std::vector<std::string> argv{QUELBRIN_HELPER};
  argv.insert(argv.end(), args.begin(), args.end());
  // These point into the strings of argv and env, so neither vector may change once the pointers
  // are taken. All of it is built before the fork, which leaves the child little more than system
  // calls.
  std::vector<char*> argp, envp;
  for (std::string& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  std::vector<std::string> env = environment;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The order counts: first a namespace of its own, then every mount in it made private, and
    // only then the mounts over /etc, /root and /run. Where / is shared, mounts made without the
    // second step would spread to the machine itself. Exit codes 120, 121 and 122 tell which stage
    // failed: the mounts, the folder and pipes, or the exec.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(etc.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0 ||
        ::mount("tmpfs", "/root", "tmpfs", 0, "mode=700") != 0 || ::mount("tmpfs", "/run", "tmpfs", 0, "mode=755") != 0)
      ::_exit(120);
    ::umask(0);
    // dup2 gives copies without the close-on-exec flag, so descriptors 0 and 1 are the only pipe
    // ends that stay open in the helper.
    if (::chdir(folder.c_str()) != 0 || ::dup2(toHelper[0], 0) < 0 || ::dup2(fromHelper[1], 1) < 0) ::_exit(121);
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(122);
  }
  ::close(toHelper[0]);
  ::close(fromHelper[1]);
  // With the child's ends closed in the parent, the helper alone holds the writing end of its
  // stdout, and a read here sees the end once it exits.
  Running run;
  run.pid = pid;
  run.channel = std::make_unique<PipeChannel>(Fd(fromHelper[0]), Fd(toHelper[1]));
  return run;
}

class HelperProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the helper is tried with root's rights: run the tests as root";
    // Tried in a child, because an unshare that succeeds would move the test process itself into
    // the new namespace.
    const pid_t probe = test_support::StartChild([] { return ::unshare(CLONE_NEWNS) == 0 ? 0 : 1; });
    if (test_support::WaitChild(probe) != 0) GTEST_SKIP() << "no mount namespace can be made here";
  }
};

// stat follows links, so for a link this is the identity of the file it leads to. When stat fails,
// the zeroed struct gives {0, 0}.
platform::helper::FileIdentity IdentityOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Each row gets its own folder and helper, and sends KeepCopies and then Write over one channel,
// so the second answer also shows that a refusal does not end the helper.
TEST_F(HelperProcess, WritesOnlyRootsOwnRegularFileAtEtcHosts) {
  enum class Node { RootsFile, NobodysFile, OpenFile, NobodysLink, Fifo, Device };
  struct Row {
    const char* name;
    Node node;
    platform::Refusal::Kind refused;
    platform::Refusal::Why why;
  };
  using Kind = platform::Refusal::Kind;
  using Why = platform::Refusal::Why;
  const Row rows[] = {
      {"root's own file", Node::RootsFile, Kind::None, Why::None},
      {"another user's file", Node::NobodysFile, Kind::UnsafePath, Why::Owner},
      {"a file that others may write", Node::OpenFile, Kind::UnsafePath, Why::Writable},
      {"another user's link to root's file", Node::NobodysLink, Kind::UnsafePath, Why::Owner},
      // Refused on the way, before anything opens them.
      {"a FIFO", Node::Fifo, Kind::UnsafePath, Why::Kind},
      {"a device", Node::Device, Kind::UnsafePath, Why::Kind},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StandInEtc etc;
    const fs::path hosts = etc / "hosts";
    // Where the link of one row leads. It is there in every row, as a witness that nothing else in
    // the folder was written.
    const fs::path target = etc / "root-only";
    WriteBytes(target, kOld);
    ::chmod(target.c_str(), 0600);
    switch (row.node) {
      case Node::RootsFile:
      case Node::NobodysFile:
      case Node::OpenFile:
        WriteBytes(hosts, kOld);
        ::chmod(hosts.c_str(), row.node == Node::OpenFile ? 0666 : 0644);
        if (row.node == Node::NobodysFile) {
          ASSERT_EQ(::chown(hosts.c_str(), kNobody, kNobody), 0);
        }
        break;
      case Node::NobodysLink:
        fs::create_symlink(target, hosts);
        // lchown changes the link itself. chown would follow it and give away root's file, leaving
        // the link root's own.
        ASSERT_EQ(::lchown(hosts.c_str(), kNobody, kNobody), 0);
        break;
      case Node::Fifo:
      case Node::Device:
        if (const auto why = test_support::MakeNode(
                row.node == Node::Fifo ? test_support::NodeKind::Fifo : test_support::NodeKind::CharDevice, hosts))
          GTEST_SKIP() << *why;
        break;
    }
    Running run = Start(etc.path());
    // The helper speaks first: its hello must be taken off the channel before any reply can be
    // read.
    ASSERT_TRUE(platform::helper::ReadHello(*run.channel).ok());
    const auto identity = IdentityOf(hosts);
    // Right for the link's row too, since root-only holds kOld and the identity is that of
    // root-only: the request fits the file, and the link's owner is what is refused.
    const std::uint64_t fingerprint = platform::WrittenOf(kOld).fingerprint;
    for (const Request& request : {Request{Request::Kind::KeepCopies, identity, 0, platform::WriteMode::Normal, {}},
                                   Request{Request::Kind::Write, identity, fingerprint, platform::WriteMode::Normal, kNew}}) {
      ASSERT_TRUE(platform::helper::SendRequest(*run.channel, request).ok());
      const platform::Result<Reply> reply = platform::helper::ReadReply(*run.channel);
      ASSERT_TRUE(reply.ok()) << reply.error().reason;
      const platform::Status& status = reply.value().status;
      if (row.refused == Kind::None) {
        ASSERT_TRUE(status.ok()) << status.error().reason;
        continue;
      }
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().refusal.kind, row.refused);
      EXPECT_EQ(status.error().refusal.why, row.why);
    }
    run.channel->Close();
    // The raw wait status: 0 means exit code 0 and no signal. Closing the channel between two
    // requests is an ordinary end.
    EXPECT_EQ(run.Ended(), 0);
    if (row.node == Node::RootsFile) {
      EXPECT_EQ(ReadBytes(hosts), kNew);
      // kOld, not kNew, because KeepCopies was asked for before the write.
      EXPECT_EQ(ReadBytes(etc / "hosts.quelbrin-original"), kOld);
    } else {
      EXPECT_EQ(ReadBytes(target), kOld);
      // Opening a FIFO that has no writer would block the test, and a device has no contents of
      // its own to compare.
      if (row.node != Node::Fifo && row.node != Node::Device) {
        EXPECT_EQ(ReadBytes(hosts), kOld);
      }
      EXPECT_FALSE(fs::exists(etc / "hosts.quelbrin-original"));
      // A copy might also have been made beside the link's target, so both names are looked for.
      EXPECT_FALSE(fs::exists(etc / "root-only.quelbrin-original"));
    }
  }
}

TEST_F(HelperProcess, WorksFromTheRootWithItsOwnUmaskAndTakesNoArgument) {
  StandInEtc etc;
  WriteBytes(etc / "hosts", kOld);
  test_support::TempDir folder;
  {
    // Each variable that names a folder points at the test's own, which is also the current
    // folder, and the umask is 0: whatever the checks find to be different, the helper set itself.
    Running run = Start(etc.path(), {}, {"PATH=" + folder.path().string(), "HOME=" + folder.path().string(),
                                     "XDG_DATA_HOME=" + folder.path().string(), "QT_QPA_PLATFORM=vnc",
                                     "DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/bus", "LANG=zh_CN.UTF-8"},
                    folder.path());
    // Until the hello arrives, /proc might still show the child before its exec, with the folder
    // and umask that Start gave it.
    ASSERT_TRUE(platform::helper::ReadHello(*run.channel).ok());
    const std::string proc = "/proc/" + std::to_string(run.pid);
    EXPECT_EQ(fs::read_symlink(proc + "/cwd"), "/");
    const std::string status = ReadBytes(proc + "/status");
    EXPECT_NE(status.find("Umask:\t0022\n"), std::string::npos) << status;
    run.channel->Close();
    EXPECT_EQ(run.Ended(), 0);
  }
  // The row with one empty string counts as an argument too.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--helper"}, {""}, {"/etc/shadow"}}) {
    Running run = Start(etc.path(), args);
    EXPECT_FALSE(platform::helper::ReadHello(*run.channel).ok()) << args[0];
    const int status = run.Ended();
    // 2 is none of the codes 120 to 122 that Start's child uses, so a failed mount or exec is not
    // taken for the refusal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args[0] << ": " << status;
  }
  EXPECT_EQ(ReadBytes(etc / "hosts"), kOld);
}

TEST_F(HelperProcess, EndsAtAFrameNotInItsFormOrCutShortWithNothingWritten) {
  struct Row {
    const char* name;
    std::string bytes;
    bool closed;
    int exit;
  };
  std::string header = "QBH1\2";
  // The length as eight bytes, lowest first: 25 + 64 = 89, so 0x59 and then seven zeros. 25 bytes
  // are the fields before the file's contents: three numbers of 8 and the mode.
  for (int i = 0; i < 8; ++i) header += static_cast<char>((std::uint64_t(25 + 64)) >> (8 * i) & 0xFF);
  // The garbage is 13 bytes, just a header's length (4 + 1 + 8), so there is a whole header to
  // judge. Its literal is split because E is a hex digit and would be drawn into \x7f. The second
  // row sends 30 of the 89 bytes its header announces.
  const Row rows[] = {
      {"garbage", "\x7f" "ELF and more", false, 1},
      {"the channel closed in the middle of a write", header + std::string(30, '\0'), true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StandInEtc etc;
    WriteBytes(etc / "hosts", kOld);
    Running run = Start(etc.path());
    ASSERT_TRUE(platform::helper::ReadHello(*run.channel).ok());
    ASSERT_TRUE(run.channel->WriteAll(Bytes(row.bytes)).ok());
    // In the garbage row the channel stays open, so the helper has to end by itself and not
    // because its stdin did.
    if (row.closed) run.channel->Close();
    const int status = run.Ended();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == row.exit) << status;
    EXPECT_EQ(ReadBytes(etc / "hosts"), kOld);
  }
}

// What the helper's start-up leaves of a caller's environment, umask and
// folder: in a child process of the test's own, which runs no other thread.
TEST(HelperStartUp, KeepsNothingOfItsCaller) {
  test_support::TempDir folder;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t pid = test_support::StartChild([&] {
    ::close(ends[0]);
    ::setenv("HOME", folder.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    ::setenv("LD_LIBRARY_PATH", folder.path().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/bus", 1);
    ::umask(0);
    // ConfineHelper changes the whole process, which is why it runs in a child. A return of 1
    // shows up at the WaitChild below.
    if (::chdir(folder.path().c_str()) != 0 || !platform::helper::ConfineHelper()) return 1;
    std::string seen;
    for (char** e = environ; *e; ++e) seen += std::string(*e) + "\n";
    char mask[8];
    // umask can only be read by setting it, and returns the old value. The 0 left behind does no
    // harm, as the child is about to end.
    std::snprintf(mask, sizeof mask, "%04o", static_cast<unsigned>(::umask(0)));
    seen += "umask " + std::string(mask) + "\ncwd " + fs::current_path().string() + "\n";
    seen += platform::SecurePathsRequired() ? "secure paths\n" : "any path\n";
    return ::write(ends[1], seen.data(), seen.size()) == static_cast<ssize_t>(seen.size()) ? 0 : 1;
  });
  ::close(ends[1]);
  std::string seen;
  char buffer[4096];
  // Reads until the child's end closes, which works only because the parent has closed its own
  // writing end: otherwise read would never return 0.
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
  ::close(ends[0]);
  ASSERT_EQ(test_support::WaitChild(pid), 0);
  // HOME has to come from the passwd entry of the effective user, not from the caller's variable,
  // so this holds for whichever user runs the test.
  const struct passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  // The whole text is compared, order included, so one variable left over, such as
  // LD_LIBRARY_PATH, fails it.
  EXPECT_EQ(seen, "PATH=/usr/bin:/usr/sbin:/bin:/sbin\nHOME=" + std::string(me->pw_dir) +
                      "\nLANG=C.UTF-8\numask 0022\ncwd /\nsecure paths\n");
}

}  // namespace
