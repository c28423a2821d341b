// The file layer's primitives: the little that each system does its own way.
// The policy of platform/file.h (reading, the swap or the rewrite in place,
// the journals, the copies, the recovery at start) is written once over them,
// in platform/files/; each system implements them in its folder
// (file_system.cpp; own_files.cpp for the program's own files beside the
// file; swap.cpp for the swap's primitives and what a swap leaves behind).
//
// Names and paths are UTF-16 here. A POSIX name's bytes pass through
// text/utf8.h unchanged, whatever they are.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/file.h"
#include "platform/result.h"
#include "platform/system_error.h"

namespace platform::sys {

// A folder: held open on POSIX, so that nothing in it is looked up again
// through its path; known by its path on Windows.
class Folder {
 public:
  struct State;  // the system's own
  struct Drop {
    void operator()(State* state) const;
  };
  using Held = std::unique_ptr<State, Drop>;

  Folder() = default;
  Folder(Held state, std::u16string path) : state_(std::move(state)), path_(std::move(path)) {}

  const std::u16string& Path() const { return path_; }
  // The path of `name` in it.
  std::u16string PathOf(std::u16string_view name) const;
  State& state() const { return *state_; }

 private:
  Held state_;
  std::u16string path_;
};

// An open file. Every call reads or writes at the offset it is given.
class File {
 public:
  struct State;  // the system's own: a descriptor or a handle, and what it showed when opened
  struct Drop {
    void operator()(State* state) const;
  };
  using Held = std::unique_ptr<State, Drop>;

  File() = default;
  explicit File(Held state) : state_(std::move(state)) {}

  bool IsOpen() const { return state_ != nullptr; }
  State& state() const { return *state_; }

  // What the file showed when it was opened: its number on its volume (the
  // inode, or Windows' file index) and how many names it has.
  std::uint64_t Number() const;
  std::uint32_t Names() const;
  // Its length now.
  Result<std::uint64_t> Length() const;
  // What it shows now: platform::FileStamp.
  Result<FileStamp> Stamp() const;
  // Reads at most `most` bytes at `offset`; 0 at the end of the file.
  Result<std::size_t> ReadAt(std::uint64_t offset, char* into, std::size_t most) const;
  // Writes all of `bytes` at `offset`.
  Status WriteAt(std::uint64_t offset, std::string_view bytes) const;
  // Writes all of `bytes` at its end, wherever that is by then, as a program
  // appending to it does.
  Status Append(std::string_view bytes) const;
  // Starts writing to disk what was written at [offset, offset + length),
  // without waiting, so that the flush finds less to do; nothing where the
  // system has no such request.
  void StartFlush(std::uint64_t offset, std::uint64_t length) const;
  // Makes the file `length` bytes long.
  Status Truncate(std::uint64_t length) const;
  // Makes the file at least `length` bytes long, zeros past its end, never
  // shorter: in one step where the system has one (Linux), so that what
  // another program appends meanwhile is never cut; elsewhere by Truncate.
  Status Extend(std::uint64_t length) const;
  // The unit in which CutFront() takes bytes out of the file: its file
  // system's block; 0 where the system has no such step for it.
  std::uint64_t CutUnit() const;
  // Takes the file's first `length` bytes out (a multiple of CutUnit(), less
  // than its length), what follows moving to the front, in one step: what
  // another program appends meanwhile lands before it or after it, never
  // inside, and is never cut away.
  Status CutFront(std::uint64_t length) const;
  // Flushes what was written to disk.
  Status Flush() const;
  // Room on disk for `length` bytes, before a rewrite in place makes the file
  // that long; only a full disk fails, a file system that reserves nothing
  // ahead does not.
  Status Reserve(std::uint64_t length) const;
  // Holds off every other open of the file, where the system can, until
  // ReleaseLease(): an open meanwhile waits. Only while no one else has the
  // file open at all (a Linux write lease): false while someone does; fails
  // where the system has no such hold for it.
  Result<bool> TakeLease() const;
  void ReleaseLease() const;
  // Waits for the file's lock for a rewrite in place: one at a time, across
  // processes and users; no reader is hindered. Held until it is closed.
  // Another process that holds it for longer than LockWait() fails it
  // (EBUSY; ERROR_LOCK_VIOLATION on Windows): no write hangs behind it.
  Status Lock() const;
  // Closes it, and says whether the close succeeded.
  Status Close();
  // Closes it, if open.
  void Reset() { state_.reset(); }

 private:
  Held state_;
};

// Where a file lies: the folder that holds it and its name there. There need
// be no file there yet.
struct FileLocation {
  Folder folder;
  std::u16string name;
  // The path every call goes through: on POSIX the folder's path without
  // links and the name; on Windows the path as given or the target of a link
  // (platform/win32/file_system.cpp).
  std::u16string path;
};

enum class Purpose { Read, Write };

// The file that `path` names. With secure paths required (platform/file.h)
// only through a secure path; else a refusal (Refusal::UnsafePath). For
// writing, a symbolic link's target, so that the link stays.
Result<FileLocation> Find(const std::u16string& path, Purpose purpose);

enum class Access { Read, Write, ReadWrite };

// Opens an existing file only where it is a regular file (on Windows, a file
// on disk), never through a link at its last step on POSIX, and without
// waiting: a device, a pipe or a socket is refused (Error::notAFile) and is
// never opened in a way that could wait for it.
Status OpenRegular(const FileLocation& location, Access access, File& out);
Status OpenRegular(const Folder& folder, std::u16string_view name, Access access, File& out);

// ---- Files of the program's own, beside the file and in the data folder ----

// The names of a kind of file of the program's own: `prefix`, then `digits`
// characters that differ from one file to the next, then `tail`.
struct NamePattern {
  std::u16string prefix;
  int digits = 6;
  std::u16string tail;
};

// The temporary files beside the file `name`: .NAME.quelbrin-XXXXXX on
// POSIX, NAME.quelbrin-XXXXXXXX.tmp on Windows.
NamePattern TempPattern(std::u16string_view name);

struct OwnFile {
  File file;
  std::u16string name;
};

// Makes a new file named by `pattern` in `folder`, of this user alone, open for
// writing. Until it is closed no one else removes it: a start meanwhile,
// which removes what earlier runs left, leaves it alone.
Result<OwnFile> MakeOwnFile(const Folder& folder, const NamePattern& pattern);

// Gives the file, flushed, its final `name` in its folder, in place of any
// file of that name, durably, and closes it.
Status RenameIntoPlace(const Folder& folder, OwnFile& file, std::u16string_view name);

// The names in `folder` that match `pattern`.
std::vector<std::u16string> NamesOf(const Folder& folder, const NamePattern& pattern);

// Removes the files matching `pattern` in `folder` that no live process holds.
void RemoveUnheld(const Folder& folder, const NamePattern& pattern);

// Removes `name` from `folder`, durably.
Status Remove(const Folder& folder, std::u16string_view name);

// ---- What may be trusted (platform/files/trust.h) ----

enum class Rule {
  None,        // only whether it is there
  SecurePath,  // trust::OnSecurePath
  UserData,    // trust::InUserData, as a journal or a copy
};

struct Judged {
  bool exists = false;
  std::optional<Error> refused;  // what the rule says against it, naming its owner where that is why
  std::uint64_t device = 0, number = 0;  // what was judged, where the system tells
};

// What stands at `name` in `folder`, looked at without following it, and
// the rule's word on it.
Result<Judged> Judge(const Folder& folder, std::u16string_view name, Rule rule);

// Opens for reading what Judge() found at `name`, without following a link,
// and only while it is still what was judged.
Status OpenJudged(const Folder& folder, std::u16string_view name, const Judged& judged, File& out);

// The user's data folder (platform/paths.h).
struct DataFolder {
  Folder folder;
  // Set where the folder is not the user's own or others may change it:
  // nothing in it may then be trusted, used or changed.
  std::optional<Error> untrusted;
};

// Opens the user's data folder (found through the variables of
// `environment`); with `make`, makes it first where it is missing, and
// refuses (Refusal::UntrustedData) one that is not the user's own. A link, or
// a file, where a folder must be is refused by its path. Fails as Missing()
// where it is not there and `make` is false.
Result<DataFolder> OpenDataFolder(bool make, const Environment& environment = SystemEnvironment());

// ---- The file's own marks and name ----

// Runs `write` with the file's read-only mark (its read-only attribute on
// Windows, on POSIX no write bit at all) taken off where it has one, and puts
// the mark back afterwards, whatever the outcome.
Status WithoutReadOnlyMark(const FileLocation& location, const std::function<Status()>& write);

// Opens the existing file for writing, as OpenRegular() does, where the file
// itself may be written: one that is marked read-only is refused as such
// (Error::readOnly) where its folder would take the write, and is not
// replaced just because the folder would allow it, nor written because the
// account may write any file (root; on Windows the mark binds everyone).
Status OpenToReplace(const FileLocation& location, File& out);

// The file's name in the journals of rewrites in place (UTF-8): its whole
// path without links; on Windows as the system resolves it, in lower case.
// Fails where there is no file there that could be rewritten in place.
Result<std::string> JournalKey(const FileLocation& location);

// Copies take from the file they copy (`of`): beside it (`besideTheFile`)
// its mode and, where the system lets them, its owner; in the data folder
// its mode, writable by no one else. On Windows a new file takes the
// folder's rights, and nothing is done.
Status CopyOwnerAndMode(const File& copy, const File& of, bool besideTheFile);

// ---- The swap's primitives ----
//
// The swap's order of steps is written once over them (policy::Swap,
// platform/files/file_policy.h). POSIX: the new file stays open until it has
// the name, and takes it from the old one in one exchange of the two names
// where Linux has it (renameat2's RENAME_EXCHANGE), else in one rename; the
// old file is held open and locked through the swap. Windows: the new file
// is closed once filled, and ReplaceFileW gives it the name, after moving
// the old one to a backup name of the program's own; the old file is closed
// before.

// Whether the file, open for reading here, is open for writing anywhere
// else, in this process or another: once an old file that a swap replaced
// is not, and has no name left, nothing more can be written to it. Fails
// where the system cannot tell (on POSIX, a file that is neither this
// user's nor may be leased by it, or a file system without leases).
Result<bool> OpenForWritingElsewhere(const File& file);

// The new file of a swap, beside the file, until it has the name.
struct Replacement {
  OwnFile out;                     // under its temporary name
  std::uint64_t length = 0;        // its length once filled (Linux and Windows)
  std::u16string aside;            // Windows: the backup name the old file goes to
  std::uint64_t asideLength = 0;   // Windows: the old file's length there
};

// Makes the new file beside the file at `location`, has `fill` write its
// content, makes it what `current` (the file there now, open for writing;
// nullptr: none) is in everything but its content, flushes it, and closes
// `current`. POSIX: owner, group, mode, extended attributes (ACLs, security
// labels) and inode flags, `current` closed after them; without a current
// file the mode the umask gives. Windows: `current` closed first; its
// hidden, system, archive and not-indexed attributes. Fails where any of it
// cannot be had (the caller may then rewrite in place), nothing left behind.
Result<Replacement> MakeReplacement(const FileLocation& location, File* current,
                                    const std::function<Status(const File& out)>& fill);

// Gives the new file the name where no file had it. POSIX: in place of one
// that has it by then; Windows: fails where one does. On failure the new
// file is gone.
Status PlaceNew(const FileLocation& location, Replacement& made);

// Removes the new file, which is not to have the name, where it is still
// under its temporary name.
void Discard(const FileLocation& location, Replacement& made);

// The file that has the name, `now`, open for reading and about to be
// checked, held through the swap. POSIX: its lock (File::Lock), so that no
// rewrite in place of it by another process runs meanwhile and, once it is
// under the temporary name, no start takes it for a leftover. Windows:
// nothing.
Status HoldForSwap(const File& now);

// Lets go of `now` once it is checked, before the names change. Windows:
// closes it, since ReplaceFileW moves it. POSIX: nothing (held until the
// swap ends).
void LetGoBeforeSwap(File& now);

// Gives the new file the name. True: the old file was swapped out to a name
// beside it (Linux's exchange, Windows' ReplaceFileW), where it is to be
// looked at once more (OpenSwappedOut) and may be swapped back. False: the
// old file lost its name in the rename (POSIX without the exchange). On
// Windows, where another program took the name between ReplaceFileW's two
// renames, the old file takes it again and what that program wrote goes on
// at its end: Overtaken. `fallBack` is cleared where the old file is not
// there as it was (Windows: overtaken, or left under its backup name).
Result<bool> ExchangeNames(const FileLocation& location, Replacement& made, bool& fallBack);

// Opens for reading the old file that ExchangeNames() swapped out. Windows:
// where it cannot be opened it is not looked at: Done, `old` left closed.
Status OpenSwappedOut(const FileLocation& location, Replacement& made, File& old);

// Swaps back: the old file has the name again and the new one its temporary
// name. Where another program renamed a file of its own over the name
// meanwhile, that one keeps it, and `overtaken` is set (POSIX: ECANCELED;
// Windows: Overtaken). Where it fails otherwise, the new file keeps the name
// and the old one its name beside it, for the next start's tidy-up, and the
// error is the swap's answer: POSIX the system's; Windows `refused`.
Status SwapBack(const FileLocation& location, Replacement& made, const Status& refused, bool& overtaken);

// Once swapped back: appends to the file at the name what another program
// appended to the new file while it had the name, past made.length.
Status CarryBack(const FileLocation& location, Replacement& made);

// Once the swapped-out file passed its look. POSIX: closes the new file and
// removes the temporary name, which the old file has now, so that it has no
// name left by the policy's last look at it (SwapCheck::after); the folder is
// flushed once both names changed, and a kill before leaves it to the next
// start's tidy-up. Windows: nothing yet (RemoveSwappedOut).
Status UnnameSwappedOut(const FileLocation& location, Replacement& made);

// After the policy's last look. Windows: closes `old` and removes it by its
// backup name, a large one away from the caller's thread (the system frees it
// as it goes). POSIX: nothing; the policy closes it (CloseReplaced).
void RemoveSwappedOut(const FileLocation& location, Replacement& made, File& old);

// Closes, away from the caller's thread, an old file that a swap replaced,
// from `kFreedAtLength` bytes on: the system frees a file at its last close
// (a 40 MB one in some 15 ms), which the command need not wait for.
void CloseReplaced(File& old);
inline constexpr std::uint64_t kFreedAtLength = std::uint64_t(8) << 20;

// Clears what swaps cut short left beside the file: the temporary files that
// no live process holds and, on Windows, an old file that a kill inside
// ReplaceFileW left under its backup name, which goes back.
void ClearLeftovers(const FileLocation& location);

// How long File::Lock() waits for a lock that another process holds: far
// longer than any write of this program's holds it. Tests set it shorter,
// while no write runs.
std::chrono::milliseconds LockWait();
void SetLockWait(std::chrono::milliseconds wait);

// ---- Another program's moments, in tests ----

// The moments of a write at which another program's change can be made to
// land, in a test: where a hook is set, it runs at each of them, on the
// writing thread. Set and cleared while no write runs.
enum class Moment {
  SwapChecked,     // the file passed the check before the swap, which has not yet begun
  Swapped,         // the new file has the name, the one it took it from not yet looked at
  InPlaceChecked,  // the file passed the check just before it is overwritten in place
  InPlaceCutting,  // the last look before the file is cut (or grown) taken, the cut not yet made
  InPlaceCut,      // the file is cut (or grown) to the new length, the new bytes not yet in
  InPlaceWritten,  // the new bytes are in, what was appended since the check not yet after them
  AppendOpened,    // the file is open for an append, not yet locked nor checked
};
void SetMomentHook(std::function<void(Moment)> hook);
void AtMoment(Moment moment);

// ---- Errors ----

// Not there: ENOENT; ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND.
bool Missing(const Error& e);

// A folder that takes no new file (EACCES, EPERM, EROFS; ERROR_ACCESS_DENIED),
// where the file layer refused nothing itself.
bool TakesNoNewFile(const Error& e);

// What the file layer refuses on its own account, in the system's terms: never
// as a lack of rights that the same program with more rights could overcome.
inline Error RefusedError() {
  Error e = SystemErrorFor(OwnError::NotPermitted);
  e.denied = false;
  return e;
}

// A path that names no regular file, saying what it names.
inline Error NotAFileError(NotAFile what) {
  Error e = SystemErrorFor(OwnError::NotAFile);
  e.notAFile = what;
  return e;
}

}  // namespace platform::sys
