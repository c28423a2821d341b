#include "platform/name_cache.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/child_process.h"
#include "platform/posix/name_caches.h"
#include "platform/posix/posix_util.h"

namespace platform::posix {
namespace {

// What killing and reaping the programs may take out of the bound.
constexpr auto kReapAllowance = std::chrono::milliseconds(150);

std::string CommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
  return line;
}

// Every failure, for logs: each named by the program line it comes from.
struct Failures {
  std::optional<Error> first;
  void Add(const std::string& line, Error e) {
    e.reason = line + ": " + e.reason;
    if (!first)
      first = std::move(e);
    else
      first->reason += "; " + e.reason;
  }
};

}  // namespace

std::vector<NameCacheDaemon> SystemNameCacheDaemons() {
  return {
      // systemd-resolved answers on this socket (and on the system bus) while
      // it runs; FlushCaches needs no rights.
      {"/run/systemd/resolve/io.systemd.Resolve", {"resolvectl", "flush-caches"}},
      // nscd (and unscd) take only root's invalidation.
      {"/var/run/nscd/socket", {"nscd", "-i", "hosts"}},
  };
}

bool Listening(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!s.ok()) return false;
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  // A full backlog: the daemon runs but is busy.
  return errno == EAGAIN || errno == EINPROGRESS;
}

Status FlushNameCaches(const std::vector<NameCacheDaemon>& daemons, std::chrono::milliseconds bound,
                       std::span<const std::string> folders, const Environment& environment) {
  const auto start = Clock::now();
  const auto reapBy = start + bound;
  const auto killAt = reapBy - std::min<Clock::duration>(kReapAllowance, bound / 2);
  Failures failures;

  struct Running {
    std::string line;
    Child child;
  };
  std::vector<Running> running;
  for (const NameCacheDaemon& daemon : daemons) {
    if (daemon.flush.empty() || !Listening(daemon.socket)) continue;
    const std::string line = CommandLine(daemon.flush);
    Result<std::string> program = FindProgram(daemon.flush[0], folders);
    if (!program) {
      failures.Add(line, program.error());
      continue;
    }
    std::vector<std::string> argv = daemon.flush;
    argv[0] = program.value();
    Result<Child> child = Child::Start(argv, Stdio{}, HelperEnvironment({}, environment));
    if (!child) {
      failures.Add(line, child.error());
      continue;
    }
    running.push_back({line, std::move(child).value()});
  }

  for (Running& r : running) {
    if (const std::optional<int> status = r.child.WaitUntil(killAt)) {
      if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) failures.Add(r.line, Error{0, DescribeEnd(*status), false});
      continue;
    }
    r.child.Stop();
    failures.Add(r.line, Error{ETIMEDOUT,
                               std::string(std::strerror(ETIMEDOUT)) + " (still running after " +
                                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(killAt - start).count()) +
                                   " ms; killed)",
                               false});
  }
  for (Running& r : running) r.child.Kill(reapBy);

  if (failures.first) return *failures.first;
  return Done{};
}

}  // namespace platform::posix

namespace platform {
namespace {

class PosixNameCache final : public NameCache {
 public:
  Status Flush() override { return posix::FlushNameCaches(posix::SystemNameCacheDaemons(), kNameCacheFlushBound); }
};

}  // namespace

NameCache& SystemNameCache() {
  static PosixNameCache cache;
  return cache;
}

}  // namespace platform
