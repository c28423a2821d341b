// The swap's primitives on Windows (platform/file_system.h): the new content
// goes to a file of its own beside the old one, is flushed, takes the old
// file's attributes and replaces it with ReplaceFileW, which keeps its ACL
// and streams. ReplaceFileW renames the old file to a backup name of the
// program's own before it renames the new one, so that a kill between the
// two leaves the old file under that name, and the next start puts it back.
#include <string>

#include "threads/background.h"
#include "platform/file.h"
#include "platform/win32/file_state.h"

namespace platform::sys {
namespace {

using win32::LastError;
using win32::PathIn;
using win32::SystemError;
using win32::Wide;

// The attributes a new file takes from the one it replaces (a read-only file
// is never replaced).
constexpr DWORD kCarriedAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The old file, while ReplaceFileW runs: NAME.quelbrin-XXXXXXXX.bak.
NamePattern BackupPattern(std::u16string_view name) {
  NamePattern backup = TempPattern(name);
  backup.tail = u".bak";
  return backup;
}

// Deletes the file at `path` as DeleteFileW does (a link itself, never what
// it leads to), with a byte read through the handle first. Under Wine over
// a POSIX system the file's room is freed at the last close of its
// descriptor: after a read that close is this thread's own, where after a
// plain DeleteFileW it is Wine's server's, and every file call of the
// process waits for it meanwhile (some 20 ms for 40 MB).
void DeleteHeld(const std::wstring& path) {
  win32::Handle file(CreateFileW(path.c_str(), GENERIC_READ | DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.ok()) {
    DeleteFileW(path.c_str());
    return;
  }
  char byte;
  DWORD got = 0;
  OVERLAPPED at{};
  ReadFile(file.get(), &byte, 1, &got, &at);
}

// Removes the old file, kept under its backup name until the new one had
// the name: a large one away from the caller's thread, since the system
// frees it as it goes.
void RemoveBackup(const std::wstring& backup, std::uint64_t length) {
  if (length < kFreedAtLength) {
    DeleteFileW(backup.c_str());
    return;
  }
  InBackground([backup] { DeleteHeld(backup); });
}

// Reads what the open file holds from `from` + `bytes.size()` to its end
// onto `bytes`.
Status ReadRest(const File& file, std::string& bytes, std::uint64_t from = 0) {
  char buffer[1 << 16];
  for (;;) {
    const Result<std::size_t> n = file.ReadAt(from + bytes.size(), buffer, sizeof buffer);
    if (!n) return n.error();
    if (n.value() == 0) return Done{};
    bytes.append(buffer, n.value());
  }
}

// Appends `theirs` to the file at `location`, flushed.
Status AppendTo(const FileLocation& location, std::string_view theirs) {
  if (theirs.empty()) return Done{};
  File back;
  if (Status opened = OpenRegular(location, Access::Write, back); !opened) return opened;
  if (Status appended = back.Append(theirs); !appended) return appended;
  return back.Flush();
}

// ReplaceFileW moves the file it replaces to the backup name, then the new
// one to the name: two renames, with a moment between them in which no file
// has the name. A program that appends to the file and makes it where it is
// missing (as cmd's >> does, or a POSIX program's O_CREAT under Wine) makes a
// new one then, and the second rename fails (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2).
// The file moved aside, at `backup`, takes the name again, and what that
// program wrote to the new one goes on at its end, as it meant: else all
// the file held would be gone but its lines.
Status PutBack(const FileLocation& location, const std::wstring& backup) {
  const std::wstring target = Wide(location.path);
  if (MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return Done{};
  const DWORD code = GetLastError();
  if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) return SystemError(code);
  std::string theirs;
  {
    // Held across the rename where the system renames over an open file, so
    // that what it appends until then is read afterwards.
    File made;
    if (Status opened = OpenRegular(location, Access::Read, made); !opened) return opened;
    if (Status read = ReadRest(made, theirs); !read) return read;
    if (MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      if (Status read = ReadRest(made, theirs); !read) return read;
      made.Reset();
    }
  }
  if (GetFileAttributesW(backup.c_str()) != INVALID_FILE_ATTRIBUTES) {
    // Not over a file open here (Windows before renames of that kind, and
    // Wine): read to its end once more, closed, and then renamed over.
    File made;
    if (Status opened = OpenRegular(location, Access::Read, made); !opened) return opened;
    if (Status read = ReadRest(made, theirs); !read) return read;
    made.Reset();
    if (!MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return LastError();
  }
  return AppendTo(location, theirs);
}

// Appends to the file at `location` what the file `name` beside it holds past
// `at`: what another program appended to the new file while it had the
// name, before the swap went back, goes on at the end of the file that has
// it again.
Status CarryBack(const FileLocation& location, std::u16string_view name, std::uint64_t at) {
  std::string theirs;
  {
    File from;
    if (Status opened = OpenRegular(location.folder, name, Access::Read, from); !opened) return opened;
    if (Status read = ReadRest(from, theirs, at); !read) return read;
  }
  return AppendTo(location, theirs);
}

// ReplaceFileW of the file at the name with `replacement`, the one it
// replaces kept at `aside`. Where the name was taken between its two
// renames, `restored` (the file moved aside, or the replacement where that
// is to have the name) takes it again (PutBack), and the write is overtaken.
Status Replace(const FileLocation& location, const std::wstring& replacement, const std::wstring& aside,
               const std::wstring& restored) {
  const std::wstring target = Wide(location.path);
  if (ReplaceFileW(target.c_str(), replacement.c_str(), aside.c_str(), 0, nullptr, nullptr)) return Done{};
  const Error failure = LastError();
  if (static_cast<DWORD>(failure.code) != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) return failure;
  if (Status back = PutBack(location, restored); !back) return back;
  return OvertakenError(location.path);
}

}  // namespace

Result<Replacement> MakeReplacement(const FileLocation& location, File* current,
                                    const std::function<Status(const File& out)>& fill) {
  const DWORD attrs = current ? current->state().info.dwFileAttributes : 0;
  if (current) current->Reset();
  Result<OwnFile> made = MakeOwnFile(location.folder, TempPattern(location.name));
  if (!made) return made.error();
  Replacement r;
  r.out = std::move(made).value();
  Status written = fill(r.out.file);
  if (written) written = r.out.file.Flush();
  const Result<std::uint64_t> ours = written ? r.out.file.Length() : Result<std::uint64_t>(0);
  if (written && !ours) written = ours.error();
  if (ours) r.length = ours.value();
  const Status closed = r.out.file.Close();
  if (written && !closed) written = closed;
  const DWORD carried = attrs & kCarriedAttributes;
  if (written && current &&
      !SetFileAttributesW(PathIn(location.folder, r.out.name).c_str(), carried ? carried : FILE_ATTRIBUTE_NORMAL))
    written = LastError();
  if (!written) {
    Discard(location, r);
    return written.error();
  }
  return r;
}

Status PlaceNew(const FileLocation& location, Replacement& made) {
  if (MoveFileExW(PathIn(location.folder, made.out.name).c_str(), Wide(location.path).c_str(), MOVEFILE_WRITE_THROUGH))
    return Done{};
  const Error failure = LastError();
  Discard(location, made);
  return failure;
}

void Discard(const FileLocation& location, Replacement& made) {
  DeleteFileW(PathIn(location.folder, made.out.name).c_str());  // a leftover for the next start where it fails
}

Status HoldForSwap(const File&) { return Done{}; }

void LetGoBeforeSwap(File& now) { now.Reset(); }

Result<bool> ExchangeNames(const FileLocation& location, Replacement& made, bool& fallBack) {
  Result<OwnFile> name = MakeOwnFile(location.folder, BackupPattern(location.name));
  if (!name) return name.error();
  name.value().file.Reset();
  made.aside = name.value().name;
  const std::wstring backup = PathIn(location.folder, made.aside);
  DeleteFileW(backup.c_str());  // only the name was wanted
  const Status replaced = Replace(location, PathIn(location.folder, made.out.name), backup, backup);
  if (replaced) return true;
  // Overtaken: the old file is back, with what another program wrote
  // meanwhile. Left under its backup name where it could not go back:
  // ClearLeftovers() puts it back at the next start, where the name is free.
  if (replaced.error().refusal.kind == Refusal::Kind::Overtaken ||
      GetFileAttributesW(backup.c_str()) != INVALID_FILE_ATTRIBUTES)
    fallBack = false;
  return replaced.error();
}

Status OpenSwappedOut(const FileLocation& location, Replacement& made, File& old) {
  // What ReplaceFileW moved aside must be the file checked (its volume and
  // file ID): one that another program renamed over the name after the
  // check goes back, and so does one that a program opened for writing
  // meanwhile.
  if (!OpenRegular(location.folder, made.aside, Access::Read, old)) return Done{};
  if (const Result<std::uint64_t> n = old.Length()) made.asideLength = n.value();
  return Done{};
}

Status SwapBack(const FileLocation& location, Replacement& made, const Status& refused, bool& overtaken) {
  const std::wstring backup = PathIn(location.folder, made.aside);
  const Status undone = Replace(location, backup, PathIn(location.folder, made.out.name), backup);
  if (undone) return undone;
  overtaken = undone.error().refusal.kind == Refusal::Kind::Overtaken;
  // Else the new file keeps the name; the other stays under its backup name
  // until the next start's tidy-up.
  return overtaken ? undone : refused;
}

Status CarryBack(const FileLocation& location, Replacement& made) {
  return CarryBack(location, made.out.name, made.length);
}

Status UnnameSwappedOut(const FileLocation&, Replacement&) { return Done{}; }

void RemoveSwappedOut(const FileLocation& location, Replacement& made, File& old) {
  old.Reset();
  RemoveBackup(PathIn(location.folder, made.aside), made.asideLength);
}

void CloseReplaced(File& old) { old.Reset(); }  // the swap has removed it already

void ClearLeftovers(const FileLocation& location) {
  const std::wstring target = Wide(location.path);
  if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND) {
    // Killed inside ReplaceFileW, between its two renames: the old file is
    // under its backup name.
    for (const std::u16string& backup : NamesOf(location.folder, BackupPattern(location.name))) {
      if (MoveFileExW(PathIn(location.folder, backup).c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) break;
    }
  }
  {
    win32::Handle probe(CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!probe.ok() || GetFileType(probe.get()) != FILE_TYPE_DISK) return;
  }
  RemoveUnheld(location.folder, TempPattern(location.name));
  RemoveUnheld(location.folder, BackupPattern(location.name));
}

}  // namespace platform::sys
