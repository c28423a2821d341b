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
// Linux: pkexec, taken from /usr/bin (or /usr/sbin, /bin, /sbin) and never
// looked up on PATH, on this program's own path (/proc/self/exe), which needs
// the polkit action installed with the program. The prompt names the program
// and shows the hand-over, whose last part is the hosts file in readable form.
Elevation& SystemElevation();

// The same for another program: what the tests start in place of this one.
// `pkexec`, on Linux, is the program started in place of the system's pkexec;
// empty for the system's. Windows ignores it. The ComSpec to hand over, and
// on Linux the display that pkexec is handed, are read from `environment`.
std::unique_ptr<Elevation> ElevationOf(std::u16string program, std::chrono::milliseconds wait,
                                       std::u16string pkexec = {},
                                       const Environment& environment = SystemEnvironment());

// What the old instance hands to the new one, in one command-line argument.
struct HandOver {
  std::u16string comspec;  // empty: ComSpec is unset
  std::u16string folder;   // the current folder: an absolute path
  std::string signal;      // names the channel of ReportStarted(): 32 hex digits
};

// The argument's form: --hand-over=SIGNAL.COMSPEC.FOLDER.HOSTS. COMSPEC and
// FOLDER are the hexadecimal digits of their UTF-8 bytes, so that they come
// through the same in every code page and need no quoting; they alone say
// what the new instance does. HOSTS is the hosts file that they lead to, an
// absolute path as it stands (it may hold dots and blanks), so that the
// administrator reads at the prompt which file is to be changed; it must
// agree with them.
inline constexpr std::string_view kHandOverOption = "--hand-over=";
std::string HandOverArgument(const HandOver& handOver);
// The hosts file that a hand-over leads to, as the argument shows it: UTF-8
// (on POSIX, the path's own bytes), in the system's separators.
std::string HandOverHostsFile(const HandOver& handOver);
// Reads an argument of that form. Only the form is checked here, and that
// HOSTS agrees with the rest; that the folders exist is checked when the
// hand-over is applied.
Result<HandOver> ParseHandOver(std::string_view argument);

// The whole command line, before the hosts store is created. The program
// takes no argument but one hand-over: anything else (a toolkit's option
// among them), and a hand-over given twice, is refused, naming the argument,
// and changes nothing. With a hand-over, checks it (the folder must be an
// absolute path of an existing folder; a ComSpec must lie in one) and applies
// it: sets or unsets ComSpec and changes to the folder. Without one, nothing
// changes. A refusal is an error (EINVAL, ERROR_INVALID_DATA).
Status TakeHandOver(int argc, const char* const argv[]);

// Start-up, first thing in main(), while no other thread runs (the
// environment changes here, and setting a variable races reading one in
// another thread). On POSIX an instance with root's rights first keeps only
// the variables that are safe for root (AdministratorEnvironment() in
// platform/posix/child_process.h): nothing that makes the toolkit or the
// libraries below it load code from a folder of the caller's choosing, and
// PATH of the system folders. Then TakeHandOver() of the command line: on
// Windows the system's own, read whole (argc and argv unused there), since
// the C runtime's ANSI argv loses what the code page cannot hold. On POSIX,
// refused (EINVAL) with nothing changed when another thread already runs.
Status StartUp(int argc, const char* const argv[]);

// Start-up, once the window is up and the hosts file has been read: tells the
// instance that started this one, which then ends. Does nothing in an
// instance started without a hand-over, and after the first call.
void ReportStarted();

}  // namespace platform
