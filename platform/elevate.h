// Starting the program again with administrator rights, and the new
// instance's side of it: taking over where the hosts file is found, and
// telling the old instance once its window is up.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/result.h"

namespace platform {

// Why no new instance took over. This instance goes on unchanged.
struct ElevationFailure {
  enum class Kind {
    Declined,     // the user said no at the prompt (ERROR_CANCELLED; pkexec's 126)
    Unavailable,  // no way there: not authorised, no prompt, no pkexec, no
                  // polkit action, or the new instance ended or did not show
                  // its window in time
  };
  Kind kind = Kind::Unavailable;
  Error error;  // the system's reason, or how the new instance ended
};

using ElevationStatus = Result<Done, ElevationFailure>;

// The longest RunAsAdministrator() waits for the new instance's window. On
// Linux the time at the password prompt counts too.
inline constexpr std::chrono::seconds kElevationWait{120};

class Elevation {
 public:
  virtual ~Elevation() = default;
  // Whether this instance already runs with administrator rights (root;
  // an elevated token), in which case starting again gains nothing.
  virtual bool IsAdministrator() const = 0;
  // Starts the program again with administrator rights, handing it this
  // instance's ComSpec and current folder, so that it opens the same hosts
  // file. Returns success once the new instance has called ReportStarted();
  // the caller then ends this instance. Blocks meanwhile (the prompt
  // included), kElevationWait at most; it may run on any thread. `owner` is
  // the window the prompt belongs to (an HWND on Windows; unused on Linux).
  virtual ElevationStatus RunAsAdministrator(std::uintptr_t owner) = 0;
};

// Windows: ShellExecuteExW with the verb "runas" on this program's own path.
// Linux: pkexec on this program's own path (/proc/self/exe), which needs the
// polkit action installed with the program.
Elevation& SystemElevation();

// The same for another program: what the tests start in place of this one,
// with the ComSpec of `environment` to hand over.
std::unique_ptr<Elevation> ElevationOf(std::u16string program, std::chrono::milliseconds wait,
                                       const Environment& environment = SystemEnvironment());

// What the old instance hands to the new one, in one command-line argument.
struct HandOver {
  std::u16string comspec;  // empty: ComSpec is unset
  std::u16string folder;   // the current folder: an absolute path
  std::string signal;      // names the channel of ReportStarted(): 32 hex digits
};

// The argument's form: --hand-over=SIGNAL.COMSPEC.FOLDER, the last two as the
// hexadecimal digits of their UTF-8 bytes, so that the argument is the same
// ASCII text in every code page and needs no quoting.
inline constexpr std::string_view kHandOverOption = "--hand-over=";
std::string HandOverArgument(const HandOver& handOver);
// Reads an argument of that form. Only the form is checked here; that the
// folders exist is checked when the hand-over is applied.
Result<HandOver> ParseHandOver(std::string_view argument);

// Start-up, before the hosts store is created: when the command line holds a
// hand-over, checks it (the folder must be an absolute path of an existing
// folder; a ComSpec must lie in one) and applies it: sets or unsets ComSpec
// and changes to the folder. Without one, nothing changes. A hand-over that
// is not valid changes nothing and is an error (EINVAL, ERROR_INVALID_DATA).
Status TakeHandOver(int argc, const char* const argv[]);

// Start-up, once the window is up and the hosts file has been read: tells the
// instance that started this one, which then ends. Does nothing in an
// instance started without a hand-over, and after the first call.
void ReportStarted();

}  // namespace platform
