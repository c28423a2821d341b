// The window always runs as the user who started it. Where a write of the
// hosts file needs administrator rights, it starts the helper that has them
// (platform/elevation/helper_service.h) and hands it that write, and every
// later one of the run (platform/elevation/elevated_files.h). Also the
// window's start-up, which takes no command-line argument. The part both
// systems share is platform/elevation/elevate.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/helper_channel.h"
#include "platform/result.h"

namespace platform {

// Why no helper started. The window goes on as it was.
struct ElevationFailure {
  enum class Kind {
    Declined,     // the user said no at the prompt (ERROR_CANCELLED; pkexec's 126)
    Unavailable,  // no way there: not authorised, no prompt, no pkexec, no
                  // helper, or it ended or did not say it was ready in time
  };
  Kind kind = Kind::Unavailable;
  Error error;  // the system's reason, or how the helper ended
};

template <typename T>
using Elevated = Result<T, ElevationFailure>;
using ElevationStatus = Elevated<Done>;

// The longest StartHelper() waits for the helper to say it is ready; the
// time at the password prompt counts too.
inline constexpr std::chrono::seconds kElevationWait{120};

class Elevation {
 public:
  virtual ~Elevation() = default;
  // Whether this process already has administrator rights (root; an
  // elevated token), in which case a helper gains nothing.
  virtual bool IsAdministrator() const = 0;
  // Starts the helper with administrator rights and returns its channel
  // once it has said that it is ready (platform/elevation/helper_protocol.h).
  // Blocks meanwhile, the prompt included, kElevationWait at most; it may run on
  // any thread. `owner` is the window the prompt belongs to (an HWND on
  // Windows; unused on Linux). The helper ends when the channel closes.
  virtual Elevated<std::unique_ptr<ByteChannel>> StartHelper(std::uintptr_t owner) = 0;
};

// Linux: pkexec, taken from /usr/bin (or /usr/sbin, /bin, /sbin) and never
// looked up on PATH, on quelbrin-helper by its absolute path: the installed
// one where this program is the installed one, else the one beside this
// program; the polkit action installed with it names it. Windows: this
// program in its helper mode, through ShellExecuteExW with the verb "runas",
// over a named pipe (platform/win32/helper_pipe.h).
Elevation& SystemElevation();

// The same for another helper: what the tests start. `pkexec`, on Linux, is
// the program started in place of the system's pkexec; empty for the
// system's. Windows ignores it. On Linux what pkexec is handed of the
// environment comes from `environment`.
std::unique_ptr<Elevation> ElevationOf(std::u16string helper, std::chrono::milliseconds wait,
                                       std::u16string pkexec = {},
                                       const Environment& environment = SystemEnvironment());

// Start-up, first thing in main(), while no other thread runs (the
// environment changes here, and setting a variable races reading one in
// another thread). The program takes no argument: anything on the command
// line (a toolkit's option among them) is refused, naming the first, and
// changes nothing (EINVAL, ERROR_INVALID_DATA); on Windows the command line
// is the system's own, read whole (argc and argv unused there). On POSIX a
// process with root's rights then keeps only the variables that are safe
// for root (AdministratorEnvironment() in platform/posix/child_process.h),
// and the start is refused (EINVAL) with nothing changed when another thread
// already runs.
Status StartUp(int argc, const char* const argv[]);

}  // namespace platform
