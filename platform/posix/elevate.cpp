#include "platform/elevate.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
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

#include "platform/elevate_detail.h"
#include "platform/hosts_path.h"
#include "platform/env.h"
#include "platform/posix/child_process.h"
#include "platform/posix/posix_util.h"
#include "platform/utf8.h"

namespace platform {
namespace {

using posix::Clock;
using posix::Fd;

// The signal that the hand-over brought, until ReportStarted() sends it.
std::string g_signal;

ElevationFailure Unavailable(Error e) { return ElevationFailure{ElevationFailure::Kind::Unavailable, std::move(e)}; }

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::string> OwnProgram() {
  std::string path(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) return posix::LastError();
  if (static_cast<std::size_t>(n) >= path.size()) return posix::SystemError(ENAMETOOLONG);
  path.resize(static_cast<std::size_t>(n));
  return path;
}

Result<std::u16string> CurrentFolder() {
  std::string path(PATH_MAX, '\0');
  while (!::getcwd(path.data(), path.size())) {
    if (errno != ERANGE) return posix::LastError();
    path.resize(path.size() * 2);
  }
  path.resize(std::char_traits<char>::length(path.c_str()));
  return FromUtf8(path);
}

// Writes all of `bytes` to `fd`. A reader that has gone is an error
// (EPIPE), never the end of this process.
bool WriteAllNoSigpipe(int fd, std::string_view bytes) {
  sigset_t pipe, old, pending;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  sigpending(&pending);
  const bool pendingBefore = sigismember(&pending, SIGPIPE);
  bool ok = true;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!ok && errno == EPIPE && !pendingBefore) {
    const timespec zero{};
    while (sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

class Pkexec final : public Elevation {
 public:
  Pkexec(std::u16string program, std::chrono::milliseconds wait, std::u16string pkexec, const Environment& environment)
      : program_(std::move(program)), pkexec_(std::move(pkexec)), wait_(wait), environment_(environment) {}

  bool IsAdministrator() const override { return ::geteuid() == 0; }

  ElevationStatus RunAsAdministrator(std::uintptr_t) override {
    const auto deadline = Clock::now() + wait_;
    Result<std::string> program = program_.empty() ? OwnProgram() : Result<std::string>(ToUtf8(program_));
    if (!program) return Unavailable(InLaunch(program.error(), {.kind = Launch::Kind::OwnProgram}));
    Result<std::u16string> folder = CurrentFolder();
    if (!folder) return Unavailable(InLaunch(folder.error(), {.kind = Launch::Kind::CurrentFolder}));
    const HandOver handOver{environment_.Get(u"ComSpec"), folder.value(), detail::NewSignal()};
    if (Status checked = detail::CheckHandOver(handOver); !checked) return Unavailable(checked.error());

    const Result<std::string> pkexec = pkexec_.empty() ? posix::FindProgram("pkexec") : Result<std::string>(ToUtf8(pkexec_));
    if (!pkexec) return Unavailable(pkexec.error());

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return Unavailable(InLaunch(posix::LastError(), {.kind = Launch::Kind::Channel}));
    Fd reader(ends[0]), writer(ends[1]);
    // No terminal prompt: a password asked where nobody looks would only
    // hold the wait. Without a graphical agent pkexec gives up at once. It
    // keeps the display for the new instance (the polkit action allows it)
    // and makes the rest of its environment itself.
    constexpr const char* kDisplay[] = {"DISPLAY", "XAUTHORITY"};
    Result<posix::Child> started = posix::Child::Start(
        {pkexec.value(), "--disable-internal-agent", program.value(), HandOverArgument(handOver)},
        posix::Stdio{posix::Stdio::kNull, writer.get(), 2}, posix::HelperEnvironment(kDisplay, environment_));
    if (!started) return Unavailable(started.error());
    posix::Child child = std::move(started).value();
    writer.Reset();  // the child's copy is the only one left: its end shows as end of file

    const std::string line = handOver.signal + "\n";
    std::string seen;
    Read read = Read::Nothing;
    for (;;) {
      if (read != Read::End) read = ReadSome(reader.get(), seen, deadline);
      if (seen.find(line) != std::string::npos) {
        child.Release();  // the new instance runs on
        return Done{};
      }
      if (const std::optional<int> status = child.Poll()) {
        // What it wrote just before it ended.
        while (read != Read::End && (read = ReadSome(reader.get(), seen, Clock::now())) == Read::Data) {
        }
        if (seen.find(line) != std::string::npos) return Done{};
        return Ended(*status, pkexec.value(), program.value());
      }
      if (Clock::now() >= deadline) break;
      if (read == Read::End) child.WaitUntil(std::min(deadline, Clock::now() + std::chrono::milliseconds(50)));
    }
    child.Kill();
    return Unavailable(
        InLaunch(posix::SystemError(ETIMEDOUT), {.kind = Launch::Kind::NoWindow, .subject = program.value(), .waited = wait_}));
  }

 private:
  enum class Read { Data, Nothing, End };

  // Reads what is there, waiting until `deadline` at most, and 50 ms at a
  // time, so that the child's end is seen too.
  static Read ReadSome(int fd, std::string& seen, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 50))) <= 0) return Read::Nothing;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) return errno == EINTR || errno == EAGAIN ? Read::Nothing : Read::End;
    if (n == 0) return Read::End;
    seen.append(buffer, static_cast<std::size_t>(n));
    // Whatever else the new instance prints before its window is up: only
    // the tail can still hold the start of the line.
    if (seen.size() > 65536) seen.erase(0, seen.size() - 64);
    return Read::Data;
  }

  // How pkexec, or the program it started, ended before the window was up.
  static ElevationStatus Ended(int status, const std::string& pkexec, const std::string& program) {
    const int exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (exit == 126)
      return ElevationFailure{ElevationFailure::Kind::Declined,
                              InLaunch(Error{}, {.kind = Launch::Kind::Dismissed, .subject = pkexec, .status = exit})};
    if (exit == 127)
      return Unavailable(InLaunch(Error{}, {.kind = Launch::Kind::NotAuthorised, .subject = pkexec, .status = exit}));
    Error e;
    if (WIFSIGNALED(status)) {
      e.reason = strsignal(WTERMSIG(status));
      e.launch = {.kind = Launch::Kind::Ended, .subject = program, .signal = WTERMSIG(status)};
    } else {
      e.launch = {.kind = Launch::Kind::Ended, .subject = program, .status = exit};
    }
    return Unavailable(std::move(e));
  }

  std::u16string program_;  // empty: this program
  std::u16string pkexec_;   // empty: the system's
  std::chrono::milliseconds wait_;
  const Environment& environment_;
};

}  // namespace

Elevation& SystemElevation() {
  static Pkexec elevation(std::u16string(), kElevationWait, std::u16string(), SystemEnvironment());
  return elevation;
}

std::unique_ptr<Elevation> ElevationOf(std::u16string program, std::chrono::milliseconds wait, std::u16string pkexec,
                                       const Environment& environment) {
  return std::make_unique<Pkexec>(std::move(program), wait, std::move(pkexec), environment);
}

std::string HandOverHostsFile(const HandOver& handOver) {
  const std::string hosts = posix::PosixPath(HostsFileOf(handOver.comspec));
  if (!SystemFolderOf(handOver.comspec).empty()) return hosts;
  std::string folder = ToUtf8(handOver.folder);
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + hosts;
}

namespace detail {

Status CheckHandOver(const HandOver& handOver) {
  const std::string folder = ToUtf8(handOver.folder);
  if (folder.empty() || folder[0] != '/') return Refused({.kind = Launch::Kind::FolderNotAbsolute, .subject = folder});
  if (!IsFolder(folder)) return Refused({.kind = Launch::Kind::NoSuchFolder, .subject = folder});
  const std::u16string comspecFolder = SystemFolderOf(handOver.comspec);
  if (!comspecFolder.empty()) {
    const std::string where = posix::PosixPath(comspecFolder);
    if (where[0] != '/' || !IsFolder(where)) return Refused({.kind = Launch::Kind::NoComSpecFolder, .subject = where});
  }
  return Done{};
}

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

Status ApplyHandOver(const HandOver& handOver) {
  const std::string folder = ToUtf8(handOver.folder);
  if (::chdir(folder.c_str()) != 0)
    return InLaunch(posix::LastError(), {.kind = Launch::Kind::FolderNotEntered, .subject = folder});
  const int set = handOver.comspec.empty() ? ::unsetenv("ComSpec") : ::setenv("ComSpec", ToUtf8(handOver.comspec).c_str(), 1);
  if (set != 0) return InLaunch(posix::LastError(), {.kind = Launch::Kind::ComSpecNotSet});
  g_signal = handOver.signal;
  return Done{};
}

}  // namespace detail

void ReportStarted() {
  if (g_signal.empty()) return;
  const std::string line = g_signal + "\n";
  g_signal.clear();
  WriteAllNoSigpipe(STDOUT_FILENO, line);
  // The old instance reads nothing more: later output goes where errors go.
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

}  // namespace platform
