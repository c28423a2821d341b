// The result type of every platform entry: a value, or the reason the
// operating system gave for not producing it.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

// What the file layer refuses on its own account, where the system would
// have gone ahead: a file, link or folder that others could have put in the
// way, a journal of a rewrite cut short that stands in the way of a write, or
// a file that another program changed after it was read.
struct Refusal {
  enum class Kind {
    None,
    // On the way to a file that may only be reached through a secure path
    // (platform/file.h): something an account other than the
    // administrators' owns or may change.
    UnsafePath,
    // In the user's data folder: the folder, a journal or a copy that is not
    // the user's own. It is left as it is.
    UntrustedData,
    // A journal of a rewrite in place that was cut short and cannot be
    // applied (untrusted, damaged, or the file cannot take it): the file is
    // not written while it stands, so that its old content is not lost.
    JournalStands,
    // A journal of a rewrite in place that could not be removed once the
    // rewrite had ended, the system's reason saying why: the file holds the
    // new content (Error::written) or its old content, and keeps it; the
    // next write or start only removes the journal.
    JournalLeft,
    // A file to be written that is no longer the one a read saw (platform::
    // WriteWholeFile): another program changed it meanwhile. Nothing is
    // written.
    Overtaken,
    // A file larger than the program reads (kLargestFile, platform/file.h):
    // nothing of it is read, and nothing is written.
    TooLarge,
    // A file that the helper with administrator rights was asked to write
    // but that is not the system's own hosts file, which it finds by itself
    // (`where`): it writes that file only.
    NotTheSystemFile,
  };
  enum class Why {
    None,      // JournalStands: the system's reason says why
    Owner,     // owned by `owner`, whom the rule does not trust
    Writable,  // others may change it (write bits, or an ACE for another account)
    Link,      // a symbolic link (or reparse point) where none is followed
    Kind,      // not a folder, or not a regular file, where one must be
    Damaged,   // JournalStands: not one whole journal
  };
  Kind kind = Kind::None;
  Why why = Why::None;
  std::string where;   // the path of what was refused, as the system spells it (UTF-8)
  std::string owner;   // Why::Owner: the owner as the system names it (a user, an account or a SID)
  std::string journal;  // JournalStands, JournalLeft: where the journal lies (`where` may be its folder)
};

// What stands where only a regular file will do: the file layer neither
// reads nor writes it, and never opens it in a way that could wait.
enum class NotAFile {
  No,
  CharDevice,
  BlockDevice,
  Pipe,          // a named pipe (FIFO)
  Socket,
  PipeOrSocket,  // Windows tells the two apart no further
  Device,        // any other device
  Other,         // any other kind of special file
};

// What stood in the way of a start: this program's command line and
// start-up (platform/elevate.h), or a program that platform/ starts (pkexec,
// the helper with administrator rights, a name cache's program). Set where
// more can be said than the system's code; `code` and `reason` stay the
// system's: the error of the call that failed, or the one that stands for
// the refusal.
struct Launch {
  enum class Kind {
    None,
    // The command line, which takes no argument.
    NotAnArgument,  // `subject`: the first argument
    // Start-up.
    OtherThreads,            // another thread ran already
    EnvironmentNotConfined,  // the environment of a process with root's rights could not be made
    PlatformRefused,         // `subject`: a QT_QPA_PLATFORM that a window with root's rights does not take
    // Starting the helper with administrator rights.
    OwnProgram,     // this program's own path could not be had
    Channel,        // the channel to the helper could not be made
    Dismissed,      // the prompt was dismissed (`subject`: pkexec, which ended with `status`)
    NotAuthorised,  // pkexec (`subject`) ended with `status` 127: not authorised, or no agent to ask
    Ended,          // `subject` ended before it was ready: with `status`, or by `signal`
    NotReady,       // `subject` did not say it was ready within `waited`
    // Starting a program.
    NotBareName,      // `subject`: a program's name that is more than a bare name
    ProgramNotFound,  // `subject`: a program in none of `folders`
    NotAbsolutePath,  // `subject`: a program not given by an absolute path
    NotStarted,       // `subject`: a program that could not be started
    // Opening an address (platform/shell.h).
    NoDesktopShell,  // `subject`: an address that only the desktop's shell may open here, which could not
  };
  Kind kind = Kind::None;
  // (Each with an initializer, so that a designated initializer may leave it out.)
  std::string subject{};  // the argument or program concerned, UTF-8
  std::vector<std::string> folders{};  // ProgramNotFound: the folders looked in
  int status = 0;  // the exit status (Windows: the exit code)
  int signal = 0;  // POSIX: the signal that ended it; `reason` is then the system's wording of it
  std::chrono::milliseconds waited{0};
};

// What a system's code says, in terms that a message words the same on
// every system. POSIX sets it from errno: each value the program meets has
// one of its own, any other is Other. Windows leaves it None: the system's
// own wording of its codes is in the user's language already.
enum class Cause {
  None,
  Other,               // an errno value with no kind of its own here
  Denied,              // EACCES
  NotPermitted,        // EPERM
  ReadOnlyFileSystem,  // EROFS
  NoSpace,             // ENOSPC
  OverQuota,           // EDQUOT
  InputOutput,         // EIO
  NotFound,            // ENOENT
  NotAFolder,          // ENOTDIR
  AFolder,             // EISDIR
  LinkLoop,            // ELOOP
  NameTooLong,         // ENAMETOOLONG
  Busy,                // EBUSY
  TextBusy,            // ETXTBSY
  Exists,              // EEXIST
  CrossDevice,         // EXDEV
  ProcessFiles,        // EMFILE
  SystemFiles,         // ENFILE
  NoMemory,            // ENOMEM
  FileTooLarge,        // EFBIG
  Invalid,             // EINVAL
  TryAgain,            // EAGAIN
  Interrupted,         // EINTR
  Stale,               // ESTALE
  TimedOut,            // ETIMEDOUT
  NoDevice,            // ENXIO, ENODEV
  NotSupported,        // EOPNOTSUPP, ENOTSUP
  NotImplemented,      // ENOSYS
  FolderNotEmpty,      // ENOTEMPTY
  TooManyLinks,        // EMLINK
  BadDescriptor,       // EBADF
  BadCharacters,       // EILSEQ
  BrokenPipe,          // EPIPE
  Overflow,            // EOVERFLOW
  NoProcess,           // ESRCH, ECHILD
  NotExecutable,       // ENOEXEC
  ArgumentsTooLong,    // E2BIG
};

// Why a system call failed, kept as the system reported it.
struct Error {
  int code = 0;         // errno on POSIX, GetLastError() on Windows
  std::string reason;   // the system's own wording, UTF-8
  bool denied = false;  // refused for lack of rights (EACCES/EPERM, ERROR_ACCESS_DENIED)
  // A write refused because the file is marked read-only (its read-only
  // attribute on Windows, no write bits on POSIX) while its folder would take
  // the write: WriteMode::EvenIfReadOnly can carry it out.
  bool readOnly = false;
  // A write that failed only once the file held the new content, on disk:
  // what failed came after (the journal's removal, the carrying over of what
  // another program appended to the old file), and the file keeps it.
  bool written = false;
  // Set where the file layer refused on its own account; `code` and `reason`
  // then say so in the system's terms.
  Refusal refusal{};
  // Set where a path names something other than a regular file; `code` and
  // `reason` are then the system's for a file of the wrong kind.
  NotAFile notAFile = NotAFile::No;
  // Set where a start failed or was refused; `code` and `reason` are then
  // the system's, where it gave one.
  Launch launch{};
  // What `code` says, where the system's wording is not the user's (POSIX).
  Cause cause = Cause::None;
};

// `error`, with what stood in the way of the start.
inline Error InLaunch(Error error, Launch launch) {
  error.launch = std::move(launch);
  return error;
}

// The value of an operation that returns nothing but success.
struct Done {};

template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

using Status = Result<Done>;

}  // namespace platform
