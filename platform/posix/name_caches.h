// The POSIX name caches, one by one: what SystemNameCache() flushes, laid
// open so that the tests can point it at daemons and programs of their own.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "platform/posix/child_process.h"
#include "platform/result.h"

namespace platform::posix {

// A daemon that caches names: the socket it listens on while it runs, and the
// program line that flushes its cache, the program by its bare name.
struct NameCacheDaemon {
  std::string socket;
  std::vector<std::string> flush;
};

// systemd-resolved's and nscd's.
std::vector<NameCacheDaemon> SystemNameCacheDaemons();

// Whether something accepts connections on the Unix socket `path` now: a
// socket file left behind by a daemon that has ended does not.
bool Listening(const std::string& path);

// Runs the flush program of every daemon that is listening, all at the same
// time, and returns within `bound`: a program still running by then is
// killed with whatever it started. Each program is taken from the first of
// `folders` that holds it and gets a helper's environment made from
// `environment` (FindProgram, HelperEnvironment). Success when each program
// that ran exited with status 0; otherwise the first failure, with every
// failure in its reason. A program that ended badly has code 0.
Status FlushNameCaches(const std::vector<NameCacheDaemon>& daemons, std::chrono::milliseconds bound,
                       std::span<const std::string> folders = SystemFolders(),
                       const Environment& environment = SystemEnvironment());

}  // namespace platform::posix
