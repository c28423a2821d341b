#include "platform/elevate.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/elevation/elevate_detail.h"
#include "platform/elevation/helper_protocol.h"
#include "platform/env.h"
#include "platform/posix/child_process.h"
#include "platform/posix/pipe_channel.h"
#include "platform/posix/posix_util.h"
#include "text/utf8.h"

namespace platform {
namespace {

using posix::Clock;
using posix::Fd;

ElevationFailure Unavailable(Error e) { return ElevationFailure{ElevationFailure::Kind::Unavailable, std::move(e)}; }

Result<std::string> OwnProgram() {
  std::string path(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) return posix::LastError();
  if (static_cast<std::size_t>(n) >= path.size()) return posix::SystemError(ENAMETOOLONG);
  path.resize(static_cast<std::size_t>(n));
  return path;
}

// The helper: beside this program (as it is built), or where the helper is
// installed for it (QUELBRIN_HELPER_FROM_PROGRAM: from the program's folder),
// by its real path, which is what the polkit action names.
Result<std::string> HelperProgram() {
  Result<std::string> own = OwnProgram();
  if (!own) return InLaunch(own.error(), {.kind = Launch::Kind::OwnProgram});
  const std::string folder = own.value().substr(0, own.value().rfind('/') + 1);
  std::vector<std::string> tried;
  for (const std::string& candidate : {folder + "quelbrin-helper", folder + QUELBRIN_HELPER_FROM_PROGRAM}) {
    char real[PATH_MAX];
    struct stat st;
    if (::realpath(candidate.c_str(), real) && ::stat(real, &st) == 0 && S_ISREG(st.st_mode)) return std::string(real);
    tried.push_back(candidate.substr(0, candidate.rfind('/')));
  }
  return InLaunch(posix::SystemError(ENOENT),
                  {.kind = Launch::Kind::ProgramNotFound, .subject = "quelbrin-helper", .folders = tried});
}

// The window's end of the pipes to pkexec and the helper it started. Once
// closed, the helper sees the end of its requests and ends; it is waited for
// a moment, then left to end by itself.
class HelperPipes final : public posix::PipeChannel {
 public:
  HelperPipes(Fd in, Fd out, posix::Child child) : PipeChannel(std::move(in), std::move(out)), child_(std::move(child)) {}
  ~HelperPipes() override { HelperPipes::Close(); }
  void Close() override {
    PipeChannel::Close();
    if (!child_.WaitUntil(Clock::now() + std::chrono::seconds(2))) child_.Release();
  }
  // Its wait status once it has ended, waiting until `deadline` at most.
  std::optional<int> EndedBy(Clock::time_point deadline) { return child_.WaitUntil(deadline); }

 private:
  posix::Child child_;
};

class Pkexec final : public Elevation {
 public:
  Pkexec(std::u16string helper, std::chrono::milliseconds wait, std::u16string pkexec, const Environment& environment)
      : helper_(std::move(helper)), pkexec_(std::move(pkexec)), wait_(wait), environment_(environment) {}

  bool IsAdministrator() const override { return ::geteuid() == 0; }

  Elevated<std::unique_ptr<ByteChannel>> StartHelper(std::uintptr_t) override {
    const auto deadline = Clock::now() + wait_;
    const Result<std::string> helper = helper_.empty() ? HelperProgram() : Result<std::string>(ToUtf8(helper_));
    if (!helper) return Unavailable(helper.error());
    const Result<std::string> pkexec = pkexec_.empty() ? posix::FindProgram("pkexec") : Result<std::string>(ToUtf8(pkexec_));
    if (!pkexec) return Unavailable(pkexec.error());

    int toHelper[2], fromHelper[2];
    if (::pipe2(toHelper, O_CLOEXEC) != 0)
      return Unavailable(InLaunch(posix::LastError(), {.kind = Launch::Kind::Channel}));
    Fd toReader(toHelper[0]), toWriter(toHelper[1]);
    if (::pipe2(fromHelper, O_CLOEXEC) != 0)
      return Unavailable(InLaunch(posix::LastError(), {.kind = Launch::Kind::Channel}));
    Fd fromReader(fromHelper[0]), fromWriter(fromHelper[1]);
    // No terminal prompt: a password asked where nobody looks would only
    // hold the wait. Without a graphical agent pkexec gives up at once. The
    // helper gets no display and makes its own environment.
    Result<posix::Child> started =
        posix::Child::Start({pkexec.value(), "--disable-internal-agent", helper.value()},
                            posix::Stdio{toReader.get(), fromWriter.get(), 2}, posix::HelperEnvironment({}, environment_));
    if (!started) return Unavailable(started.error());
    posix::Child child = std::move(started).value();
    toReader.Reset();  // the child's copies are the only ones left
    fromWriter.Reset();

    // The first byte of the helper's hello, or its end.
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fromReader.get(), POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 50)));
      if (ready > 0) break;  // data, or the end of the stream
      if (const std::optional<int> status = child.Poll()) return Ended(*status, pkexec.value(), helper.value());
      if (Clock::now() >= deadline) {
        child.Kill();
        return Unavailable(InLaunch(posix::SystemError(ETIMEDOUT),
                                    {.kind = Launch::Kind::NotReady, .subject = helper.value(), .waited = wait_}));
      }
    }
    auto channel = std::make_unique<HelperPipes>(std::move(fromReader), std::move(toWriter), std::move(child));
    if (const Status hello = helper::ReadHello(*channel); !hello) {
      // Ended before it was ready, mostly: pkexec's status says how.
      if (const std::optional<int> status = channel->EndedBy(Clock::now() + std::chrono::seconds(2)))
        return Ended(*status, pkexec.value(), helper.value());
      return Unavailable(InLaunch(hello.error(), {.kind = Launch::Kind::Ended, .subject = helper.value()}));
    }
    return std::unique_ptr<ByteChannel>(std::move(channel));
  }

 private:
  // How pkexec, or the helper it started, ended before the helper was ready.
  static Elevated<std::unique_ptr<ByteChannel>> Ended(int status, const std::string& pkexec, const std::string& helper) {
    const int exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (exit == 126)
      return ElevationFailure{ElevationFailure::Kind::Declined,
                              InLaunch(Error{}, {.kind = Launch::Kind::Dismissed, .subject = pkexec, .status = exit})};
    if (exit == 127)
      return Unavailable(InLaunch(Error{}, {.kind = Launch::Kind::NotAuthorised, .subject = pkexec, .status = exit}));
    Error e;
    if (WIFSIGNALED(status)) {
      e.reason = strsignal(WTERMSIG(status));
      e.launch = {.kind = Launch::Kind::Ended, .subject = helper, .signal = WTERMSIG(status)};
    } else {
      e.launch = {.kind = Launch::Kind::Ended, .subject = helper, .status = exit};
    }
    return Unavailable(std::move(e));
  }

  std::u16string helper_;  // empty: the installed one
  std::u16string pkexec_;  // empty: the system's
  std::chrono::milliseconds wait_;
  const Environment& environment_;
};

}  // namespace

Elevation& SystemElevation() {
  static Pkexec elevation(std::u16string(), kElevationWait, std::u16string(), SystemEnvironment());
  return elevation;
}

std::unique_ptr<Elevation> ElevationOf(std::u16string helper, std::chrono::milliseconds wait, std::u16string pkexec,
                                       const Environment& environment) {
  return std::make_unique<Pkexec>(std::move(helper), wait, std::move(pkexec), environment);
}

namespace detail {

std::vector<std::string> CommandLine(int argc, const char* const argv[]) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc && argv[i]; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

bool OtherThreadsRun() {
  // One entry a thread; where /proc is not there, nothing can be told.
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return false;
  int threads = 0;
  while (const dirent* entry = ::readdir(tasks))
    if (entry->d_name[0] != '.') ++threads;
  ::closedir(tasks);
  return threads > 1;
}

Status ConfineEnvironment() {
  if (::geteuid() != 0) return Done{};
  const std::vector<std::string> kept = posix::AdministratorEnvironment(posix::WholeEnvironment());
  if (::clearenv() != 0) return Refused({.kind = Launch::Kind::EnvironmentNotConfined});
  for (const std::string& entry : kept) {
    const std::string name = entry.substr(0, entry.find('='));
    if (::setenv(name.c_str(), entry.c_str() + name.size() + 1, 1) != 0)
      return InLaunch(posix::LastError(), {.kind = Launch::Kind::EnvironmentNotConfined, .subject = name});
  }
  return Done{};
}

}  // namespace detail

}  // namespace platform
