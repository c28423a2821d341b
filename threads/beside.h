// A second task beside the first: one on a thread of its own while the
// caller's thread goes on. The program's other work on several threads
// (threads/in_parts.h, threads/pass_pieces.h, threads/background.h, the
// Win32 flush ahead, the store's look ahead) starts its threads this way.
#pragma once

#include <exception>
#include <functional>
#include <thread>

namespace platform {

// Runs `work` on a thread of its own from the moment it is made. Where no
// thread is to be had, `work` has not run and Started() says so; the caller
// then does without it or runs it itself. What `work` throws is kept for
// Join. Ends by waiting for the work, where it was started and not yet
// joined; what it threw is dropped then.
class Aside {
 public:
  explicit Aside(std::function<void()> work);
  ~Aside();
  Aside(const Aside&) = delete;
  Aside& operator=(const Aside&) = delete;

  bool Started() const { return started_; }
  // Waits for the work to end; returns what it threw, or nothing (also
  // where it never started, or was joined before).
  std::exception_ptr Join();

 private:
  std::function<void()> work_;
  std::exception_ptr failed_;
  bool started_ = false;
  std::thread thread_;  // last: started once the rest is there
};

// Runs `aside` on a thread of its own while `here` runs on the caller's, or
// `aside` and then `here` where no thread is to be had. Returns once both
// have ended; what either threw is thrown again then, `aside`'s first.
// `aside` must touch nothing that `here` does.
void RunBeside(const std::function<void()>& aside, const std::function<void()>& here);

}  // namespace platform
