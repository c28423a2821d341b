// What the POSIX tests of the safe write make for themselves: special files
// in a temporary folder, child processes to kill, and bind mounts in a mount
// namespace of the test's own. Nothing here touches the machine's own files.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace test_support {

// ---- Files that are not regular files ----

enum class NodeKind { Fifo, CharDevice, Socket };

inline const char* NameOf(NodeKind k) {
  switch (k) {
    case NodeKind::Fifo:
      return "fifo";
    case NodeKind::CharDevice:
      return "char_device";
    case NodeKind::Socket:
      return "socket";
  }
  return "?";
}

inline bool IsKind(NodeKind k, mode_t mode) {
  switch (k) {
    case NodeKind::Fifo:
      return S_ISFIFO(mode);
    case NodeKind::CharDevice:
      return S_ISCHR(mode);
    case NodeKind::Socket:
      return S_ISSOCK(mode);
  }
  return false;
}

// What the file layer says stands there, where it refuses a node of kind `k`.
inline platform::NotAFile RefusedAs(NodeKind k) {
  switch (k) {
    case NodeKind::Fifo:
      return platform::NotAFile::Pipe;
    case NodeKind::CharDevice:
      return platform::NotAFile::CharDevice;
    case NodeKind::Socket:
      return platform::NotAFile::Socket;
  }
  return platform::NotAFile::No;
}

// Makes a node of kind `k` at `p`; the character device is a null device of
// the test's own (mknod 1:3). Returns why not where the system refuses.
inline std::optional<std::string> MakeNode(NodeKind k, const std::filesystem::path& p) {
  switch (k) {
    case NodeKind::Fifo:
      if (::mkfifo(p.c_str(), 0666) != 0) return std::string("mkfifo: ") + std::strerror(errno);
      return std::nullopt;
    case NodeKind::CharDevice:
      if (::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        return std::string("the system refuses mknod (") + std::strerror(errno) + "): device nodes need CAP_MKNOD";
      return std::nullopt;
    case NodeKind::Socket: {
      const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      if (p.native().size() >= sizeof addr.sun_path) return std::string("socket path too long");
      std::strcpy(addr.sun_path, p.c_str());
      const bool bound = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      const int e = errno;
      if (s >= 0) ::close(s);  // the node stays
      if (!bound) return std::string("bind: ") + std::strerror(e);
      return std::nullopt;
    }
  }
  return std::string("unknown kind");
}

// ---- Child processes ----

// Starts `body` in a child process, which ends with what it returns.
template <typename Body>
pid_t StartChild(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

// Waits for the child and returns its wait status.
inline int WaitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Runs `body` in a child process that the system kills (SIGXFSZ) as soon as
// it writes past `bytes` in any file: a kill after exactly so many bytes.
template <typename Body>
int RunKilledPast(rlim_t bytes, Body body) {
  return WaitChild(StartChild([&] {
    std::signal(SIGXFSZ, SIG_DFL);
    struct rlimit limit;
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return body();
  }));
}

// How a run under RunKilledAtCall or RunFailedAtCall ended.
struct TracedRun {
  std::optional<std::string> refused;  // why the system does not let us trace
  bool killed = false;                 // killed as it entered the call asked for
  bool failed = false;                 // the call asked for was made to fail
  int calls = 0;                       // system calls entered, up to the kill
  long lastCall = -1;                  // the number of the last one entered
  std::vector<long> trace;             // the numbers of all entered
  int status = 0;                      // the wait status at the end
};

// Calls that change no file and that a run makes more or fewer of from one
// time to the next: the allocator's (its state is inherited from the test)
// and the C library's random numbers for temporary names.
inline bool IsUncountedCall(long nr) {
  return nr == SYS_mmap || nr == SYS_munmap || nr == SYS_mremap || nr == SYS_brk || nr == SYS_madvise ||
         nr == SYS_mprotect || nr == SYS_getrandom;
}

// Calls that no fault is put into: the process's own ending, its threads
// and their waits, and its signals, none of which is the file layer's, and
// those that never fail.
inline bool IsUnfailedCall(long nr) {
  return nr == SYS_exit || nr == SYS_exit_group || nr == SYS_futex || nr == SYS_clone ||
#ifdef SYS_clone3
         nr == SYS_clone3 ||
#endif
         nr == SYS_rt_sigprocmask || nr == SYS_rt_sigaction || nr == SYS_set_robust_list ||
#ifdef SYS_rseq
         nr == SYS_rseq ||
#endif
         nr == SYS_gettid || nr == SYS_getpid || nr == SYS_nanosleep || nr == SYS_clock_nanosleep ||
         nr == SYS_sched_yield ||
         // and those that cannot fail
         nr == SYS_getuid || nr == SYS_geteuid || nr == SYS_getgid || nr == SYS_getegid;
}

namespace traced_detail {

// What is done to the `n`th counted system call: the child is killed as it
// enters it, or the call is skipped and answers `error`.
struct AtCall {
  int n = 0;
  int error = 0;       // 0: kill
  bool later = false;  // every later call of the same kind fails too
};

#if defined(__x86_64__)
inline constexpr bool kCanFail = true;
// Skips the call the child has just entered: the kernel runs no call for
// the number -1.
inline bool Skip(pid_t pid) {
  user_regs_struct regs{};
  if (::ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) return false;
  regs.orig_rax = static_cast<unsigned long long>(-1);
  return ::ptrace(PTRACE_SETREGS, pid, nullptr, &regs) == 0;
}
// Makes the call the child is leaving answer -error.
inline bool Answer(pid_t pid, int error) {
  user_regs_struct regs{};
  if (::ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) return false;
  regs.rax = static_cast<unsigned long long>(-static_cast<long long>(error));
  return ::ptrace(PTRACE_SETREGS, pid, nullptr, &regs) == 0;
}
#else
inline constexpr bool kCanFail = false;
inline bool Skip(pid_t) { return false; }
inline bool Answer(pid_t, int) { return false; }
#endif

template <typename Body, typename SetUp>
TracedRun Run(AtCall at, Body body, SetUp setUp) {
  TracedRun run;
  const pid_t pid = StartChild([&] {
    setUp();
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) return 99;
    ::raise(SIGSTOP);
    return body();
  });
  int status = WaitChild(pid);
  if (!WIFSTOPPED(status)) {
    run.refused = "the system refuses to let a test trace its own child (ptrace)";
    return run;
  }
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  int signal = 0;
  bool answering = false;  // the next stop is the exit of the call skipped
  long failing = -1;       // with `later`: the kind of call that fails from now on
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
    signal = 0;
    status = WaitChild(pid);
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(status);  // an ordinary signal: pass it on
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) continue;
    if (answering && info.op == PTRACE_SYSCALL_INFO_EXIT) {
      answering = false;
      run.failed = Answer(pid, at.error);
      continue;
    }
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY || IsUncountedCall(static_cast<long>(info.entry.nr))) continue;
    const long nr = static_cast<long>(info.entry.nr);
    if (at.error != 0 && IsUnfailedCall(nr)) continue;
    ++run.calls;
    run.lastCall = nr;
    run.trace.push_back(run.lastCall);
    if (run.calls == at.n && at.later) failing = nr;
    if (run.calls != at.n && nr != failing) continue;
    if (at.error != 0) {
      // A close frees the descriptor whatever it answers: it runs, and only
      // its answer is changed.
      answering = nr == SYS_close || Skip(pid);
      continue;
    }
    ::kill(pid, SIGKILL);
    ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    status = WaitChild(pid);
    run.killed = true;
    break;
  }
  run.status = status;
  return run;
}

}  // namespace traced_detail

// Runs `body` in a child process that this one traces, and kills it
// (SIGKILL) as it enters its `n`th system call after the start of `body`
// (those of IsUncountedCall not counted), before the call does anything.
// With n = 0 the child runs to its end, and `calls` tells how many calls
// there are to kill it at.
template <typename Body>
TracedRun RunKilledAtCall(int n, Body body) {
  return traced_detail::Run({n, 0}, body, [] {});
}

// Runs `body` in a child process that this one traces, whose `n`th system
// call after the start of `body` (neither those of IsUncountedCall nor those
// of IsUnfailedCall counted) fails with `error` (EIO, ENOSPC, EACCES...)
// without doing anything, as a call the system refuses does: skipped as it
// is entered, it answers -error. A close, which frees its descriptor even
// where it fails, runs and answers -error. Where this machine's calls cannot be
// changed so, says why in `refused`. `setUp` runs first in the child,
// before its calls are traced.
template <typename Body, typename SetUp>
TracedRun RunFailedAtCall(int n, int error, Body body, SetUp setUp) {
  if (!traced_detail::kCanFail) {
    TracedRun run;
    run.refused = "the test cannot change a system call's answer on this processor";
    return run;
  }
  return traced_detail::Run({n, error, false}, body, setUp);
}

// As RunFailedAtCall, but every later call of the same kind (the same system
// call) fails too, as on a disk that has turned read-only or gone.
template <typename Body, typename SetUp>
TracedRun RunFailedFromCall(int n, int error, Body body, SetUp setUp) {
  if (!traced_detail::kCanFail) return RunFailedAtCall(n, error, body, setUp);
  return traced_detail::Run({n, error, true}, body, setUp);
}

// A name for the system calls that matter to a write, for messages.
inline std::string CallName(long nr) {
  switch (nr) {
    case SYS_openat:
      return "openat";
    case SYS_pwrite64:
      return "pwrite64";
    case SYS_pread64:
      return "pread64";
    case SYS_ftruncate:
      return "ftruncate";
    case SYS_fsync:
      return "fsync";
    case SYS_fallocate:
      return "fallocate";
#ifdef SYS_rename
    case SYS_rename:
      return "rename";
#endif
    case SYS_renameat:
      return "renameat";
    case SYS_renameat2:
      return "renameat2";
#ifdef SYS_unlink
    case SYS_unlink:
      return "unlink";
#endif
    case SYS_unlinkat:
      return "unlinkat";
    case SYS_flock:
      return "flock";
    case SYS_fchown:
      return "fchown";
    case SYS_fchmod:
      return "fchmod";
    case SYS_fsetxattr:
      return "fsetxattr";
    case SYS_close:
      return "close";
#ifdef SYS_mkdir
    case SYS_mkdir:
      return "mkdir";
#endif
    default:
      return "system call " + std::to_string(nr);
  }
}

// ---- Mounts ----

// Moves this process into a mount namespace of its own, once: mounts made
// afterwards are seen by it and its children only, and vanish with them.
// Returns why not where the system refuses (not root, no CAP_SYS_ADMIN).
inline std::optional<std::string> EnterPrivateMounts() {
  static const std::optional<std::string> refused = []() -> std::optional<std::string> {
    if (::unshare(CLONE_NEWNS) != 0)
      return std::string("the system refuses a private mount namespace (unshare: ") + std::strerror(errno) + ")";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("mount --make-rprivate /: ") + std::strerror(errno);
    return std::nullopt;
  }();
  return refused;
}

// A bind mount of `from` on `to`, read-only if asked, undone on destruction.
class BindMount {
 public:
  BindMount(const std::filesystem::path& from, const std::filesystem::path& to, bool readOnly) : to_(to) {
    if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      error_ = std::string("mount --bind: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    if (readOnly && ::mount(nullptr, to.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      error_ = std::string("mount -o remount,bind,ro: ") + std::strerror(errno);
  }
  ~BindMount() {
    if (mounted_) ::umount2(to_.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path to_;
  bool mounted_ = false;
  std::string error_;
};

// A file that may be written but not replaced: `content` bind-mounted over
// `at` (made empty first) in its folder, which is bind-mounted read-only over
// itself; after EnterPrivateMounts. The mounts are undone with `folder` and
// `file`; returns why not, where a mount fails.
inline std::string MountInReadOnlyFolder(const std::filesystem::path& content, const std::filesystem::path& at,
                                         std::optional<BindMount>& folder, std::optional<BindMount>& file) {
  if (std::FILE* empty = std::fopen(at.c_str(), "w")) std::fclose(empty);
  folder.emplace(at.parent_path(), at.parent_path(), true);
  if (!folder->error().empty()) return folder->error();
  file.emplace(content, at, false);
  return file->error();
}

}  // namespace test_support
