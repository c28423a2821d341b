// Programs that the POSIX implementation starts: directly, never through a
// shell, and waited for with a bound.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform::posix {

using Clock = std::chrono::steady_clock;

// What a started program gets as its standard input, output and error: one
// of the caller's descriptors, or kNull for /dev/null.
struct Stdio {
  static constexpr int kNull = -1;
  int in = kNull;
  int out = kNull;
  int err = kNull;
};

class Child {
 public:
  // Starts the program argv[0], looked up on PATH, with the arguments argv,
  // in a process group of its own, with default signal handling and no other
  // descriptor than its three standard ones.
  static Result<Child> Start(const std::vector<std::string>& argv, Stdio stdio);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  // A child still running is killed.
  ~Child();

  pid_t pid() const { return pid_; }
  // Its wait status once it has ended and been reaped; nothing while it runs.
  std::optional<int> Poll();
  // Waits until `deadline` at most: its wait status, or nothing when it still
  // runs then.
  std::optional<int> WaitUntil(Clock::time_point deadline);
  // Sends SIGKILL to its whole process group: the program and whatever it
  // started.
  void Stop();
  // Stops it and reaps it. One that has not gone by `reapBy` (held in the
  // kernel, or another user's by now) is reaped by a thread of its own, so
  // that the caller never waits for it.
  void Kill(Clock::time_point reapBy);
  void Kill();  // reaped within 100 ms
  // Lets it run on: it is no longer waited for nor killed.
  void Release();

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// How a program ended, in words: "NAME exited with status N", "NAME was ended
// by signal N".
std::string DescribeEnd(const std::string& name, int status);

}  // namespace platform::posix
