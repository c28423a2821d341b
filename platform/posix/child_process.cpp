#include "platform/posix/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/posix/posix_util.h"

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

}  // namespace

Result<Child> Child::Start(const std::vector<std::string>& argv, Stdio stdio) {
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
  if (failed) return SystemError(failed);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  failed = posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
  if (failed) {
    Error e = SystemError(failed);
    e.reason = argv[0] + ": " + e.reason;
    return e;
  }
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

std::string DescribeEnd(const std::string& name, int status) {
  if (WIFEXITED(status)) return name + " exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return name + " was ended by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  return name + " ended";
}

}  // namespace platform::posix
