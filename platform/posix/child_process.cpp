#include "platform/posix/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <thread>

#include "platform/posix/posix_util.h"
#include "platform/posix/walk.h"
#include "text/utf8.h"

extern char** environ;

namespace platform::posix {
namespace {

constexpr auto kReapGrace = std::chrono::milliseconds(100);

// Frees the spawn attributes and file actions on every way out.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

int Standard(posix_spawn_file_actions_t* actions, int from, int to, int nullMode) {
  if (from == Stdio::kNull) return posix_spawn_file_actions_addopen(actions, to, "/dev/null", nullMode, 0);
  return posix_spawn_file_actions_adddup2(actions, from, to);
}

// Waits for the child on a thread of its own, so that it leaves no zombie
// behind while the caller goes on.
void ReapLater(pid_t pid) {
  try {
    std::thread([pid] {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // No thread to be had: the child stays a zombie until this process ends.
  }
}

std::string Joined(std::span<const std::string> folders) {
  std::string joined;
  for (const std::string& f : folders) joined += (joined.empty() ? "" : ":") + f;
  return joined;
}

}  // namespace

Result<std::string> FindProgram(std::string_view name, std::span<const std::string> folders) {
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
    return InLaunch(SystemError(EINVAL), {.kind = Launch::Kind::NotBareName, .subject = std::string(name)});
  for (const std::string& folder : folders) {
    const std::string path = folder + "/" + std::string(name);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) return path;
  }
  return InLaunch(SystemError(ENOENT), {.kind = Launch::Kind::ProgramNotFound,
                                        .subject = std::string(name),
                                        .folders = std::vector<std::string>(folders.begin(), folders.end())});
}

std::vector<std::string> HelperEnvironment(std::span<const char* const> kept, const Environment& environment) {
  std::vector<std::string> entries{"PATH=" + Joined(SystemFolders())};
  const auto keep = [&](const char* name) {
    // The value's own bytes: FromUtf8 keeps any that are not UTF-8 as
    // escapes, which ToUtf8 turns back into them.
    const std::u16string value = environment.Get(FromUtf8(name));
    if (!value.empty()) entries.push_back(std::string(name) + "=" + ToUtf8(value));
  };
  keep("LANG");
  keep("LC_ALL");
  for (const char* name : kept) keep(name);
  return entries;
}

std::vector<std::string> WholeEnvironment() {
  std::vector<std::string> environment;
  for (char** e = environ; e && *e; ++e) environment.emplace_back(*e);
  return environment;
}

namespace {

// The value of `name` in `environment`; nothing where it is unset or empty.
std::optional<std::string_view> ValueOf(std::span<const std::string> environment, std::string_view name) {
  for (const std::string& entry : environment)
    if (entry.size() > name.size() + 1 && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
      return std::string_view(entry).substr(name.size() + 1);
  return std::nullopt;
}

// Whether `value` of SUDO_UID or PKEXEC_UID is a user's number.
bool IsUserNumber(std::string_view value) {
  return !value.empty() && value.size() <= 9 && value.find_first_not_of("0123456789") == std::string_view::npos;
}

// The user who started this instance, as sudo (SUDO_UID) or pkexec
// (PKEXEC_UID) names them; nothing where neither names a user other than
// this one.
std::optional<uid_t> StartingUser(std::span<const std::string> environment) {
  for (const char* name : {"SUDO_UID", "PKEXEC_UID"}) {
    const std::optional<std::string_view> value = ValueOf(environment, name);
    if (!value || !IsUserNumber(*value)) continue;
    const auto uid = static_cast<uid_t>(std::stoul(std::string(*value)));
    if (uid != ::geteuid()) return uid;
  }
  return std::nullopt;
}

// Whether XAUTHORITY's `value` is a cookie file that may be read for the
// display: a regular file, not a link, of `owner`'s.
bool IsCookieOf(std::string_view value, uid_t owner) {
  struct stat st;
  return !value.empty() && value[0] == '/' && ::lstat(std::string(value).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_uid == owner;
}

bool IsLanguage(std::string_view name) {
  return name == "LANG" || name == "LANGUAGE" || (name.substr(0, 3) == "LC_" && name.size() > 3);
}

}  // namespace

bool IsOwnFolder(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  const uid_t self = ::geteuid();
  std::string at = "/";
  for (std::size_t from = 1;;) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    const bool othersMayWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    std::size_t end = path.find('/', from);
    while (end == from) end = path.find('/', ++from);  // doubled slashes
    const bool last = from >= path.size();
    if (last) return st.st_uid == self && !othersMayWrite;
    if ((st.st_uid != self && st.st_uid != 0) || (othersMayWrite && (st.st_mode & S_ISVTX) == 0)) return false;
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(from, end - from);
    if (name == "." || name == "..") return false;
    if (at.size() > 1) at += '/';
    at.append(name);
    from = end + 1;
  }
}

bool IsRootsPlatform(std::string_view value, std::span<const std::string> environment) {
  if (value == "offscreen") return !ValueOf(environment, "DISPLAY") && !ValueOf(environment, "WAYLAND_DISPLAY");
  for (std::size_t from = 0;;) {
    const std::size_t end = std::min(value.find(';', from), value.size());
    const std::string_view name = value.substr(from, end - from);
    if (name != "xcb" && name != "wayland") return false;
    if (end == value.size()) return true;
    from = end + 1;
  }
}

std::vector<std::string> AdministratorEnvironment(std::span<const std::string> environment) {
  // The runtime folder only where it is this user's alone, as XDG asks:
  // one of another user's would hold that user's sockets.
  const auto isOwnRuntimeFolder = [](std::string_view value) {
    struct stat st;
    return IsOwnFolder(value) && ::lstat(std::string(value).c_str(), &st) == 0 && (st.st_mode & 077) == 0;
  };
  const uid_t cookieOwner = StartingUser(environment).value_or(::geteuid());
  std::vector<std::string> kept{"PATH=" + Joined(SystemFolders())};
  bool home = false;
  for (const std::string& entry : environment) {
    const auto equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    const std::string_view name = std::string_view(entry).substr(0, equals);
    const std::string_view value = std::string_view(entry).substr(equals + 1);
    // The starting user stays named, so that what is kept keeps the same
    // cookie when it is confined again.
    const bool keep = name == "DISPLAY" || name == "ComSpec" ||
                      ((name == "SUDO_UID" || name == "PKEXEC_UID") && IsUserNumber(value)) ||
                      (name == "XAUTHORITY" && IsCookieOf(value, cookieOwner)) ||
                      ((name == "HOME" || name == "XDG_DATA_HOME") && IsOwnFolder(value)) ||
                      // A locale with a slash is read from that file.
                      (IsLanguage(name) && value.find('/') == std::string_view::npos) ||
                      (name == "QT_QPA_PLATFORM" && IsRootsPlatform(value, environment)) ||
                      (name == "XDG_RUNTIME_DIR" && isOwnRuntimeFolder(value));
    if (!keep) continue;
    kept.push_back(entry);
    home = home || name == "HOME";
  }
  if (!home)
    if (const Result<UserEntry> self = UserOf(::geteuid()); self && !self.value().home.empty())
      kept.push_back("HOME=" + self.value().home);
  kept.insert(kept.end(), std::begin(kRootsOwn), std::end(kRootsOwn));
  return kept;
}

Status ReplaceEnvironment(std::span<const std::string> entries) {
  if (::clearenv() != 0) return InLaunch(SystemError(ENOMEM), {.kind = Launch::Kind::EnvironmentNotConfined});
  for (const std::string& entry : entries) {
    const std::string name = entry.substr(0, entry.find('='));
    if (::setenv(name.c_str(), entry.c_str() + name.size() + 1, 1) != 0)
      return InLaunch(LastError(), {.kind = Launch::Kind::EnvironmentNotConfined, .subject = name});
  }
  return Done{};
}

Result<Child> Child::Start(const std::vector<std::string>& argv, Stdio stdio,
                           const std::vector<std::string>& environment) {
  const std::string program = argv.empty() ? std::string() : argv[0];
  if (program.empty() || program[0] != '/')
    return InLaunch(SystemError(EINVAL), {.kind = Launch::Kind::NotAbsolutePath, .subject = program});
  const Launch notStarted{.kind = Launch::Kind::NotStarted, .subject = program};
  SpawnSetup setup;
  int failed = Standard(&setup.actions, stdio.in, 0, O_RDONLY);
  if (!failed) failed = Standard(&setup.actions, stdio.out, 1, O_WRONLY);
  if (!failed) failed = Standard(&setup.actions, stdio.err, 2, O_WRONLY);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors opened without O_CLOEXEC elsewhere in the process stay out.
  if (!failed) failed = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
#endif
  // Its own process group, so that killing it kills what it started; no
  // signal blocked or ignored, whatever this process does with them.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (!failed) failed = posix_spawnattr_setpgroup(&setup.attr, 0);
  if (!failed) failed = posix_spawnattr_setsigmask(&setup.attr, &none);
  if (!failed) failed = posix_spawnattr_setsigdefault(&setup.attr, &all);
  if (!failed) failed = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (failed) return InLaunch(SystemError(failed), notStarted);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = -1;
  failed = posix_spawn(&pid, args[0], &setup.actions, &setup.attr, args.data(), env.data());
  if (failed) return InLaunch(SystemError(failed), notStarted);
  return Child(pid);
}

Child::Child(Child&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = -1; }

Child::~Child() {
  if (pid_ > 0 && !status_) Kill();
}

std::optional<int> Child::Poll() {
  if (status_ || pid_ <= 0) return status_;
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (got == pid_) status_ = status;
  if (got < 0) status_ = 255 << 8;  // reaped elsewhere (SIGCHLD ignored): how it ended is lost
  return status_;
}

std::optional<int> Child::WaitUntil(Clock::time_point deadline) {
  auto step = std::chrono::milliseconds(1);
  for (;;) {
    if (Poll()) return status_;
    const auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<Clock::duration>(step, deadline - now));
    step = std::min(step * 2, std::chrono::milliseconds(8));
  }
}

void Child::Stop() {
  if (pid_ <= 0 || status_) return;
  // A program that has become another user's (what pkexec starts) cannot be
  // signalled: it runs on, and is reaped whenever it ends.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);  // in case it left the group
}

void Child::Kill(Clock::time_point reapBy) {
  Stop();
  if (!WaitUntil(reapBy)) Release();
}

void Child::Kill() { Kill(Clock::now() + kReapGrace); }

void Child::Release() {
  if (pid_ <= 0 || status_) return;
  ReapLater(pid_);
  pid_ = -1;
}

std::string DescribeEnd(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  return "ended";
}

}  // namespace platform::posix
