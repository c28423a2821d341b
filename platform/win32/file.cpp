#include "platform/file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/rewrite_journal.h"
#include "platform/trust.h"
#include "platform/win32/data_folder.h"
#include "platform/win32/security.h"
#include "platform/win32/win32_util.h"

namespace platform {
namespace {

using win32::Handle;
using win32::LastError;
using win32::SystemError;
using win32::Utf8;
using win32::Wide;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Anything but a file on disk, refused in the reader's language.
Error NotRegular(DWORD type) {
  const char* kind = type == FILE_TYPE_CHAR ? "字符设备" : type == FILE_TYPE_PIPE ? "命名管道或套接字" : "设备";
  return Error{ERROR_BAD_FILE_TYPE, std::string("这不是普通文件，而是") + kind + "，不能作为文件读写", false};
}

bool WriteAll(HANDLE h, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD done = 0;
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    if (!WriteFile(h, data, chunk, &done, nullptr)) return false;
    data += done;
    size -= done;
  }
  return true;
}

bool ReadAll(HANDLE h, std::string& out, std::size_t size) {
  out.resize(size);
  std::size_t got = 0;
  while (got < size) {
    DWORD done = 0;
    const DWORD chunk = size - got > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size - got);
    if (!ReadFile(h, out.data() + got, chunk, &done, nullptr)) return false;
    if (done == 0) break;  // the file shrank meanwhile
    got += done;
  }
  out.resize(got);
  return true;
}

// Makes the file hold exactly `bytes`, flushed to disk.
bool Overwrite(HANDLE h, std::string_view bytes) {
  LARGE_INTEGER zero{};
  return SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) && WriteAll(h, bytes.data(), bytes.size()) &&
         SetEndOfFile(h) && FlushFileBuffers(h);
}

std::wstring FolderOf(const std::wstring& p) {
  const auto slash = p.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return L".";
  return p.substr(0, slash == 0 || (slash == 2 && p[1] == L':') ? slash + 1 : slash);
}

std::wstring NameOf(const std::wstring& p) {
  const auto slash = p.find_last_of(L"\\/");
  return slash == std::wstring::npos ? p : p.substr(slash + 1);
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) return folder + name;
  return folder + L"\\" + name;
}

std::wstring WideOf(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

bool SameNameIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// `digits` hexadecimal digits that differ from call to call and from process
// to process, for names of files of our own.
std::wstring RandomHex(int digits) {
  static LONG counter = 0;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  std::uint64_t x = static_cast<std::uint64_t>(now.QuadPart) ^ (std::uint64_t(GetCurrentProcessId()) << 32) ^
                    (std::uint64_t(InterlockedIncrement(&counter)) * 0x9E3779B97F4A7C15ull);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  wchar_t buf[17];
  std::swprintf(buf, 17, L"%016llx", static_cast<unsigned long long>(x));
  return std::wstring(buf + 16 - digits, buf + 16);
}

// The path of an open file as the system resolves it, or nothing.
std::optional<std::wstring> FinalPathOf(HANDLE h) {
  std::wstring final(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), 0);
  if (n >= final.size()) {
    final.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), 0);
  }
  if (n == 0 || n >= final.size()) return std::nullopt;
  final.resize(n);
  return final;
}

// The file a path finally names, so that writing through a symbolic link
// replaces its target and leaves the link in place.
std::wstring FinalPath(const std::wstring& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
  Handle h(CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.ok()) return path;
  return FinalPathOf(h.get()).value_or(path);
}

// The file the system resolves `full` to, every link on the way followed;
// where the file is missing from a folder that is there, the resolved
// folder and the file's name.
std::wstring Resolved(const std::wstring& full) {
  Handle h(CreateFileW(full.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (h.ok()) return FinalPathOf(h.get()).value_or(full);
  if (GetLastError() != ERROR_FILE_NOT_FOUND) return full;
  Handle folder(
      CreateFileW(FolderOf(full).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.ok()) return full;
  const std::optional<std::wstring> resolved = FinalPathOf(folder.get());
  return resolved ? Join(*resolved, NameOf(full)) : full;
}

// The path every call works on. With secure paths required, the one the
// system resolves `path` to, once that and the path as given have been
// checked (platform/file.h); else, for writing, the target of a link (the
// link stays), and for reading the path as given.
Result<std::wstring> Target(const std::u16string& path, bool forWriting) {
  if (!SecurePathsRequired()) return forWriting ? FinalPath(Wide(path)) : Wide(path);
  const std::wstring given = win32::PlainPath(Wide(path));
  const std::wstring final = win32::PlainPath(Resolved(given));
  if (Status checked = win32::CheckSecurePath(given, final); !checked) return checked.error();
  return final;
}

// The name under which the records of rewrites know the open file: its full
// path as the system resolves it, in lower case (names on Windows are the
// same in any case), as UTF-8.
std::string RecordKey(HANDLE h, const std::wstring& fallback) {
  std::wstring final = FinalPathOf(h).value_or(fallback);
  std::wstring lower(final.size(), L'\0');
  const int made = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, final.data(), static_cast<int>(final.size()),
                                 lower.data(), static_cast<int>(lower.size()), nullptr, nullptr, 0);
  if (made > 0) final.assign(lower.data(), static_cast<std::size_t>(made));
  return Utf8(final);
}

std::uint64_t FileNumber(const BY_HANDLE_FILE_INFORMATION& info) {
  return (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// Opens an existing file only if it is a file on disk: a device, a pipe or a
// reparse point that ends at one is refused (and closed at once).
Status OpenRegular(const std::wstring& p, DWORD access, Handle& h, BY_HANDLE_FILE_INFORMATION& info) {
  const DWORD attrs = GetFileAttributesW(p.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return SystemError(ERROR_DIRECTORY);
  h.Reset(CreateFileW(p.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok()) return LastError();
  const DWORD type = GetFileType(h.get());
  if (type != FILE_TYPE_DISK) {
    h.Reset();
    return NotRegular(type);
  }
  if (!GetFileInformationByHandle(h.get(), &info)) return LastError();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    h.Reset();
    return SystemError(ERROR_DIRECTORY);
  }
  return Done{};
}

// One in-place rewrite of a file at a time, across processes and users: a
// lock on a byte far past any end of file, which hinders no reader.
bool LockForRewrite(HANDLE h) {
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFF0u;
  at.OffsetHigh = 0x3FFFFFFFu;
  return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
}

// ---- Files of our own beside the file and in the data folder ----

constexpr std::wstring_view kTempMark = L".quelbrin-";
constexpr std::wstring_view kTempTail = L".tmp";    // a new file being written
constexpr std::wstring_view kBackupTail = L".bak";  // the old file, during ReplaceFileW
constexpr int kTempRandom = 8;
constexpr int kPartRandom = static_cast<int>(journal::kPartTail.size()) - 1;  // after the '-'

// The files in `folder` named `prefix`, then `digits` hexadecimal digits,
// then `tail`.
std::vector<std::wstring> NamesLike(const std::wstring& folder, const std::wstring& prefix, int digits,
                                    std::wstring_view tail) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  const std::wstring pattern = Join(folder, prefix + L"*" + std::wstring(tail));
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (name.size() != prefix.size() + digits + tail.size()) continue;
    if (!SameNameIgnoringCase(name.substr(0, prefix.size()), prefix)) continue;
    if (!SameNameIgnoringCase(name.substr(prefix.size() + digits), std::wstring(tail))) continue;
    bool hex = true;
    for (int i = 0; i < digits; ++i) hex = hex && iswxdigit(name[prefix.size() + i]);
    if (hex) names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// Removes them, except those a live writer holds open: it opens them
// without sharing deletion.
void RemoveAll(const std::wstring& folder, const std::vector<std::wstring>& names) {
  for (const std::wstring& name : names) DeleteFileW(Join(folder, name).c_str());
}

std::wstring TempPrefix(const std::wstring& name) { return name + std::wstring(kTempMark); }

// ---- The swap ----

// The attributes a new file takes from the one it replaces (a read-only file
// is never replaced).
constexpr DWORD kCarriedAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Makes a file of our own beside `target`, named TempPrefix + 8 digits +
// `tail`, open for writing and not shared for deletion while it is written:
// a start meanwhile, which removes leftovers, cannot take it.
std::wstring MakeOwnFile(const std::wstring& target, std::wstring_view tail, Handle& out) {
  std::wstring p;
  for (int attempt = 0; attempt < 100 && !out.ok(); ++attempt) {
    p = Join(FolderOf(target), TempPrefix(NameOf(target)) + RandomHex(kTempRandom) + std::wstring(tail));
    out.Reset(
        CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.ok() && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return p;
}

// Writes `bytes` to a new file beside `target` and swaps it in: ReplaceFileW
// over an existing file (`attrs` its attributes), which keeps its ACL and
// streams, or a rename where there is none. ReplaceFileW renames the old file
// to a backup name of our own before it renames the new one, so that a kill
// between the two leaves the old file under that name, and RecoverFile puts
// it back. `fallBack` tells, on failure, whether the old file is still there
// as it was, so that the caller may rewrite it in place.
Status Swap(const std::wstring& target, bool exists, DWORD attrs, std::string_view bytes, bool& fallBack) {
  fallBack = true;
  Handle out;
  const std::wstring temp = MakeOwnFile(target, kTempTail, out);
  if (!out.ok()) return LastError();
  const bool written = WriteAll(out.get(), bytes.data(), bytes.size()) && FlushFileBuffers(out.get());
  const DWORD carried = attrs & kCarriedAttributes;
  if (!out.Close() || !written ||
      (exists && !SetFileAttributesW(temp.c_str(), carried ? carried : FILE_ATTRIBUTE_NORMAL))) {
    const Error failure = LastError();
    DeleteFileW(temp.c_str());
    return failure;
  }
  if (!exists) {
    fallBack = false;
    if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return Done{};
    const Error failure = LastError();
    DeleteFileW(temp.c_str());
    return failure;
  }
  Handle none;
  std::wstring backup = MakeOwnFile(target, kBackupTail, none);
  if (!none.ok()) {
    const Error failure = LastError();
    DeleteFileW(temp.c_str());
    return failure;
  }
  none.Reset();
  DeleteFileW(backup.c_str());  // only the name was wanted
  if (ReplaceFileW(target.c_str(), temp.c_str(), backup.c_str(), 0, nullptr, nullptr)) {
    DeleteFileW(backup.c_str());
    return Done{};
  }
  const Error failure = LastError();
  if (static_cast<DWORD>(failure.code) == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 &&
      GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
    // The old file went to the backup name and the new one stayed where it
    // was: the old one goes back.
    if (!MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      fallBack = false;  // RecoverFile puts it back at the next start
      return failure;
    }
  }
  DeleteFileW(temp.c_str());
  DeleteFileW(backup.c_str());
  return failure;
}

// ---- The in-place rewrite and its record ----

struct RecordPlace {
  std::wstring folder;  // the user's data folder
  std::optional<Error> untrusted;  // why nothing in it may be used
  std::string key;      // the file's name in the records
  std::wstring name;    // the record's file name
  std::wstring record;  // its path
};

RecordPlace PlaceIn(const win32::DataFolder& data, HANDLE h, const std::wstring& target) {
  RecordPlace place;
  place.folder = data.path;
  place.untrusted = data.untrusted;
  place.key = RecordKey(h, target);
  place.name = WideOf(journal::NameFor(place.key));
  place.record = Join(place.folder, place.name);
  return place;
}

std::vector<std::wstring> Parts(const RecordPlace& place) {
  return NamesLike(place.folder, place.name + L"-", kPartRandom, L"");
}

// Why the record that lies at `place` may not be used: nothing in a folder
// that is not the user's own is, nor a record that is not.
std::optional<Error> Distrusted(const RecordPlace& place) {
  const std::string record = Utf8(place.record);
  if (place.untrusted) return trust::RecordStands(record, *place.untrusted);
  const Result<std::optional<Error>> refused = win32::UntrustedData(place.record, false);
  if (!refused) return trust::RecordStands(record, refused.error());
  if (refused.value()) return trust::RecordStands(record, *refused.value());
  return std::nullopt;
}

bool Missing(const std::wstring& p) {
  return GetFileAttributesW(p.c_str()) == INVALID_FILE_ATTRIBUTES &&
         (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND);
}

// Rolls back a rewrite of the open, locked file `h` that was cut short, if
// its record is there, and removes part-written records. The record goes
// only once the old content is back on disk. A record of another file that
// once had this name is removed. A record that cannot be applied stays, and
// is the error.
Status RollBack(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info, const RecordPlace& place) {
  if (!place.untrusted) RemoveAll(place.folder, Parts(place));
  if (Missing(place.record)) return Done{};
  if (std::optional<Error> refused = Distrusted(place)) return *refused;
  const std::string record = Utf8(place.record);
  std::string bytes;
  {
    Handle in(CreateFileW(place.record.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!in.ok()) return GetLastError() == ERROR_FILE_NOT_FOUND ? Status(Done{}) : trust::RecordStands(record, LastError());
    BY_HANDLE_FILE_INFORMATION held;
    LARGE_INTEGER size;
    if (!GetFileInformationByHandle(in.get(), &held) || !GetFileSizeEx(in.get(), &size) ||
        !ReadAll(in.get(), bytes, static_cast<std::size_t>(size.QuadPart)))
      return trust::RecordStands(record, LastError());
    if (held.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
      return trust::RecordStands(record, SystemError(ERROR_BAD_FILE_TYPE));  // swapped in since the check
  }
  const std::optional<journal::Record> r = journal::Parse(bytes);
  if (!r) return trust::DamagedRecord(record);
  if (r->path == place.key && r->fileNumber == FileNumber(info) && !Overwrite(h, r->old))
    return trust::RecordStands(record, LastError());
  if (!DeleteFileW(place.record.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
    return trust::RecordStands(record, LastError());
  return Done{};
}

// Before any write of `target`: a rewrite of it cut short is rolled back,
// and where its record cannot be applied, nothing is written (the error
// says why). With `parts`, part-written records are removed too, under the
// file's lock, where no record stands.
Status Settle(const std::wstring& target, bool parts) {
  Result<win32::DataFolder> data = win32::OpenDataFolder(false);
  if (!data) return data.error().refusal.kind != Refusal::Kind::None ? Status(data.error()) : Status(Done{});
  Handle probe(CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!probe.ok() || GetFileType(probe.get()) != FILE_TYPE_DISK) return Done{};  // nothing to put anything back into
  const RecordPlace place = PlaceIn(data.value(), probe.get(), target);
  probe.Reset();
  if (Missing(place.record)) {
    // No rewrite to roll back. A record killed as it was written may be
    // left; only the holder of the file's lock may take it for dead.
    Handle h;
    BY_HANDLE_FILE_INFORMATION info;
    if (parts && !place.untrusted && !Parts(place).empty() && OpenRegular(target, GENERIC_READ, h, info) &&
        LockForRewrite(h.get()))
      RemoveAll(place.folder, Parts(place));
    return Done{};
  }
  if (std::optional<Error> refused = Distrusted(place)) return *refused;
  Handle h;
  BY_HANDLE_FILE_INFORMATION info;
  Status opened = OpenRegular(target, GENERIC_READ | GENERIC_WRITE, h, info);
  if (!opened) return trust::RecordStands(Utf8(place.record), opened.error());
  if (!LockForRewrite(h.get())) return trust::RecordStands(Utf8(place.record), LastError());
  return RollBack(h.get(), info, place);
}

// Keeps the old content in a record: written whole under a name of its own,
// flushed, then moved to the record's name.
Status WriteRecord(const RecordPlace& place, const BY_HANDLE_FILE_INFORMATION& info, std::string_view old) {
  std::wstring part;
  Handle out;
  for (int attempt = 0; attempt < 100 && !out.ok(); ++attempt) {
    part = place.record + L"-" + RandomHex(kPartRandom);
    out.Reset(CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.ok() && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  if (!out.ok()) return LastError();
  const std::string header = journal::Header(place.key, FileNumber(info), old.size());
  const bool written = WriteAll(out.get(), header.data(), header.size()) &&
                       WriteAll(out.get(), old.data(), old.size()) && FlushFileBuffers(out.get());
  if (!out.Close() || !written ||
      !MoveFileExW(part.c_str(), place.record.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const Error failure = LastError();
    DeleteFileW(part.c_str());
    return failure;
  }
  return Done{};
}

// Rewrites an existing file in place, for where the swap cannot be used. The
// old content is kept in a record first; the space is reserved; if the write
// fails all the same, the old content is put back at once, and if the process
// dies meanwhile, RecoverFile puts it back at the next start. Everything the
// file is besides its content (attributes, ACL, streams, other names) stays.
Status RewriteInPlace(const std::wstring& target, std::string_view bytes) {
  Handle h;
  BY_HANDLE_FILE_INFORMATION info;
  Status opened = OpenRegular(target, GENERIC_READ | GENERIC_WRITE, h, info);
  if (!opened) return opened;
  if (!LockForRewrite(h.get())) return LastError();
  Result<win32::DataFolder> data = win32::OpenDataFolder(true);
  if (!data) return data.error();
  const RecordPlace place = PlaceIn(data.value(), h.get(), target);
  Status earlier = RollBack(h.get(), info, place);
  if (!earlier) return earlier;

  LARGE_INTEGER size;
  if (!GetFileSizeEx(h.get(), &size)) return LastError();
  std::string old;
  if (!ReadAll(h.get(), old, static_cast<std::size_t>(size.QuadPart))) return LastError();
  Status kept = WriteRecord(place, info, old);
  if (!kept) return kept;
  if (bytes.size() > old.size()) {
    FILE_ALLOCATION_INFO reserve;
    reserve.AllocationSize.QuadPart = static_cast<LONGLONG>(bytes.size());
    if (!SetFileInformationByHandle(h.get(), FileAllocationInfo, &reserve, sizeof reserve)) {
      const DWORD code = GetLastError();
      if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) {
        DeleteFileW(place.record.c_str());
        return SystemError(code);
      }
    }
  }
  if (Overwrite(h.get(), bytes)) {
    DeleteFileW(place.record.c_str());
    if (!h.Close()) return LastError();
    return Done{};
  }
  const Error failure = LastError();
  if (Overwrite(h.get(), old)) DeleteFileW(place.record.c_str());  // else the record stays for the next start
  return failure;
}

}  // namespace

Result<std::string> ReadWholeFile(const std::u16string& path) {
  Result<std::wstring> target = Target(path, false);
  if (!target) return target.error();
  Handle h;
  BY_HANDLE_FILE_INFORMATION info;
  Status opened = OpenRegular(target.value(), GENERIC_READ, h, info);
  if (!opened) return opened.error();
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h.get(), &size)) return LastError();
  std::string bytes;
  if (!ReadAll(h.get(), bytes, static_cast<std::size_t>(size.QuadPart))) return LastError();
  if (!h.Close()) return LastError();
  return bytes;
}

// The pieces files are read in.
constexpr DWORD kPiece = 1u << 20;

namespace {

// Opens the file for reading and finds its length.
Status OpenToRead(const std::u16string& path, Handle& h, std::uint64_t& size) {
  Result<std::wstring> target = Target(path, false);
  if (!target) return target.error();
  BY_HANDLE_FILE_INFORMATION info;
  Status opened = OpenRegular(target.value(), GENERIC_READ, h, info);
  if (!opened) return opened;
  LARGE_INTEGER length;
  if (!GetFileSizeEx(h.get(), &length)) return LastError();
  size = static_cast<std::uint64_t>(length.QuadPart);
  return Done{};
}

// Reads the first `size` bytes of `h` a piece at a time, handing each to
// `piece` until it returns false; returns how many bytes it handed over
// (fewer where the file shrank meanwhile).
Result<std::uint64_t> EachPiece(HANDLE h, std::uint64_t size, const std::function<bool(std::string_view)>& piece) {
  std::string buffer(kPiece, '\0');
  std::uint64_t done = 0;
  while (done < size) {
    DWORD got = 0;
    const DWORD want = size - done < kPiece ? static_cast<DWORD>(size - done) : kPiece;
    if (!ReadFile(h, buffer.data(), want, &got, nullptr)) return LastError();
    if (got == 0) break;
    done += got;
    if (!piece(std::string_view(buffer.data(), got))) break;
  }
  return done;
}

}  // namespace

Status ReadFilePieces(const std::u16string& path, const Length& length, const Piece& piece) {
  Handle h;
  std::uint64_t size = 0;
  Status opened = OpenToRead(path, h, size);
  if (!opened) return opened;
  length(size);
  const Result<std::uint64_t> read = EachPiece(h.get(), size, [&](std::string_view p) {
    piece(p);
    return true;
  });
  if (!read) return read.error();
  if (!h.Close()) return LastError();
  return Done{};
}

Result<bool> FileHolds(const std::u16string& path, std::string_view bytes) {
  Handle h;
  std::uint64_t size = 0;
  Status opened = OpenToRead(path, h, size);
  if (!opened) return opened.error();
  if (size != bytes.size()) return false;
  bool same = true;
  std::size_t at = 0;
  const Result<std::uint64_t> read = EachPiece(h.get(), size, [&](std::string_view p) {
    same = std::memcmp(p.data(), bytes.data() + at, p.size()) == 0;
    at += p.size();
    return same;
  });
  if (!read) return read.error();
  return same && read.value() == bytes.size();
}

Status WriteWholeFile(const std::u16string& path, std::string_view bytes, WriteMode mode) {
  Result<std::wstring> found = Target(path, true);
  if (!found) return found.error();
  const std::wstring& target = found.value();
  // No write goes over a rewrite cut short whose record cannot be applied.
  if (Status settled = Settle(target, false); !settled) return settled;
  const DWORD attrs = GetFileAttributesW(target.c_str());
  // A read-only file is not replaced just because its folder would allow it,
  // unless asked to, and then it is read-only again afterwards.
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    if (mode == WriteMode::Normal) {
      Error refused = SystemError(ERROR_ACCESS_DENIED);
      refused.readOnly = true;
      return refused;
    }
    if (!SetFileAttributesW(target.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY)) return LastError();
    Status written = WriteWholeFile(path, bytes, WriteMode::Normal);
    const DWORD now = GetFileAttributesW(target.c_str());
    if (!SetFileAttributesW(target.c_str(), (now == INVALID_FILE_ATTRIBUTES ? attrs : now) | FILE_ATTRIBUTE_READONLY) &&
        written)
      return LastError();
    return written;
  }
  Handle current;
  BY_HANDLE_FILE_INFORMATION info;
  Status opened = OpenRegular(target, GENERIC_WRITE, current, info);
  bool fallBack = false;
  if (!opened) {
    if (opened.error().code != ERROR_FILE_NOT_FOUND) return opened;
    return Swap(target, false, 0, bytes, fallBack);  // a new file: nothing to keep
  }
  current.Reset();
  // A file of several names keeps them all only if it is rewritten in place.
  if (info.nNumberOfLinks == 1) {
    Status swapped = Swap(target, true, info.dwFileAttributes, bytes, fallBack);
    if (swapped || !fallBack) return swapped;
  }
  return RewriteInPlace(target, bytes);
}

namespace {

// Writes a copy of the file `in` as `folder`\`name`, through a file of our
// own there, flushed before it takes the name.
Status WriteCopy(const std::wstring& folder, const std::wstring& name, HANDLE in) {
  const std::wstring copy = Join(folder, name);
  RemoveAll(folder, NamesLike(folder, TempPrefix(name), kTempRandom, kTempTail));  // left by a copy cut short
  Handle out;
  const std::wstring temp = MakeOwnFile(copy, kTempTail, out);
  if (!out.ok()) return LastError();
  LARGE_INTEGER zero{};
  bool ok = SetFilePointerEx(in, zero, nullptr, FILE_BEGIN) != 0;
  std::string buffer(kPiece, '\0');
  while (ok) {
    DWORD got = 0;
    if (!ReadFile(in, buffer.data(), kPiece, &got, nullptr)) ok = false;
    if (!ok || got == 0) break;
    ok = WriteAll(out.get(), buffer.data(), got);
  }
  ok = ok && FlushFileBuffers(out.get());
  if (!out.Close() || !ok || !MoveFileExW(temp.c_str(), copy.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const Error failure = LastError();
    DeleteFileW(temp.c_str());
    return failure;
  }
  return Done{};
}

bool Exists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Whether a copy `name` lies in `folder`, and may be used: beside the file on
// a secure path it must be the administrators' alone, in the user's data
// folder (`data`) the user's own. What may not is refused by its path, and
// left as it is.
Result<bool> CopyThere(const std::wstring& folder, const std::wstring& name, const win32::DataFolder* data) {
  const std::wstring p = Join(folder, name);
  if (!Exists(p)) return false;
  if (!data && !SecurePathsRequired()) return true;
  if (data && data->untrusted) return *data->untrusted;
  const Result<std::optional<Error>> refused = data ? win32::UntrustedData(p, false) : win32::UnsafeFile(p);
  if (!refused) return refused.error();
  if (refused.value()) return *refused.value();
  return true;
}

// Where a write of a copy failed only because the folder takes no new file.
bool TakesNoNewFile(const Error& e) {
  return e.refusal.kind == Refusal::Kind::None && static_cast<DWORD>(e.code) == ERROR_ACCESS_DENIED;
}

// Whether the file `copy` holds what `in` holds.
bool SameContent(const std::wstring& copy, HANDLE in) {
  Handle other;
  BY_HANDLE_FILE_INFORMATION info;
  LARGE_INTEGER a, b, zero{};
  if (!OpenRegular(copy, GENERIC_READ, other, info) || !GetFileSizeEx(in, &a) || !GetFileSizeEx(other.get(), &b) ||
      a.QuadPart != b.QuadPart || !SetFilePointerEx(in, zero, nullptr, FILE_BEGIN))
    return false;
  std::string x(kPiece, '\0'), y(kPiece, '\0');
  for (;;) {
    DWORD gotX = 0, gotY = 0;
    if (!ReadFile(in, x.data(), kPiece, &gotX, nullptr) || !ReadFile(other.get(), y.data(), kPiece, &gotY, nullptr) ||
        gotX != gotY || std::memcmp(x.data(), y.data(), gotX) != 0)
      return false;
    if (gotX == 0) return true;
  }
}

}  // namespace

Status KeepCopies(const std::u16string& path) {
  Result<std::wstring> found = Target(path, true);
  if (!found) return found.error();
  const std::wstring& target = found.value();
  // Copies of a file torn by a rewrite cut short would keep it torn.
  if (Status settled = Settle(target, false); !settled) return settled;
  Handle in;
  BY_HANDLE_FILE_INFORMATION info;
  Status opened = OpenRegular(target, GENERIC_READ, in, info);
  if (!opened) {
    const auto code = static_cast<DWORD>(opened.error().code);
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? Status(Done{}) : opened;
  }
  const std::wstring beside = FolderOf(target);
  Result<win32::DataFolder> opening = win32::OpenDataFolder(false);
  if (!opening && opening.error().refusal.kind != Refusal::Kind::None) return opening.error();
  std::optional<win32::DataFolder> data;
  if (opening) data = opening.value();
  for (const auto& [suffix, once] : {std::pair{kPreviousCopy, false}, std::pair{kOriginalCopy, true}}) {
    const std::wstring name = NameOf(target) + std::wstring(suffix.begin(), suffix.end());
    const Result<bool> besideThere = CopyThere(beside, name, nullptr);
    if (!besideThere) return besideThere.error();
    const Result<bool> dataThere = data ? CopyThere(data->path, name, &*data) : Result<bool>(false);
    if (!dataThere) return dataThere.error();
    if (once && (besideThere.value() || dataThere.value())) continue;
    // A copy that holds the file already needs no writing again.
    if (!once && ((besideThere.value() && SameContent(Join(beside, name), in.get())) ||
                  (dataThere.value() && SameContent(Join(data->path, name), in.get()))))
      continue;
    Status made = WriteCopy(beside, name, in.get());
    if (!made && TakesNoNewFile(made.error())) {
      // The folder takes no new file: the user's data folder does.
      Result<win32::DataFolder> own = win32::OpenDataFolder(true);
      if (!own) return own.error().refusal.kind == Refusal::Kind::None ? made : Status(own.error());
      made = WriteCopy(own.value().path, name, in.get());
    }
    if (!made) return made;
  }
  return Done{};
}

Status RecoverFile(const std::u16string& path) {
  Result<std::wstring> found = Target(path, true);
  if (!found) return found.error();
  const std::wstring& target = found.value();
  const std::wstring folder = FolderOf(target);
  const std::wstring prefix = TempPrefix(NameOf(target));
  if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND) {
    // Killed inside ReplaceFileW, between its two renames: the old file is
    // under its backup name.
    for (const std::wstring& backup : NamesLike(folder, prefix, kTempRandom, kBackupTail)) {
      if (MoveFileExW(Join(folder, backup).c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) break;
    }
  }
  {
    Handle probe(CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!probe.ok() || GetFileType(probe.get()) != FILE_TYPE_DISK) return Done{};
  }
  RemoveAll(folder, NamesLike(folder, prefix, kTempRandom, kTempTail));
  RemoveAll(folder, NamesLike(folder, prefix, kTempRandom, kBackupTail));
  return Settle(target, true);
}

}  // namespace platform
