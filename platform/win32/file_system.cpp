// The file layer's primitives on Windows (platform/file_system.h): files and
// folders are reached by their paths, as the system resolves them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwctype>
#include <optional>
#include <system_error>

#include "platform/file.h"
#include "platform/files/trust.h"
#include "platform/win32/file_state.h"
#include "platform/win32/security.h"

namespace platform {

namespace win32 {

sys::Folder FolderAt(const std::wstring& path) {
  return sys::Folder(sys::Folder::Held(new sys::Folder::State{}), Utf16(path));
}

}  // namespace win32

namespace sys {
namespace {

using win32::Handle;
using win32::HandleOf;
using win32::LastError;
using win32::Opened;
using win32::kShareAll;
using win32::PathIn;
using win32::SameIgnoringCase;
using win32::SystemError;
using win32::Utf16;
using win32::Wide;

constexpr DWORD kAccess[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};  // by Access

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

NotAFile KindOf(DWORD type) {
  return type == FILE_TYPE_CHAR ? NotAFile::CharDevice : type == FILE_TYPE_PIPE ? NotAFile::PipeOrSocket : NotAFile::Device;
}

// Opens an existing file only if it is a file on disk: a device, a pipe or a
// reparse point that ends at one is refused (and closed at once).
Status OpenRegularPath(const std::wstring& p, Access access, File& out) {
  const DWORD attrs = GetFileAttributesW(p.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return SystemError(ERROR_DIRECTORY);
  Handle h(CreateFileW(p.c_str(), kAccess[static_cast<int>(access)], kShareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok()) return LastError();
  const DWORD type = GetFileType(h.get());
  if (type != FILE_TYPE_DISK) return NotAFileError(KindOf(type));
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h.get(), &info)) return LastError();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return SystemError(ERROR_DIRECTORY);
  out = Opened(h.Release(), &info);
  out.state().path = p;
  return Done{};
}

// The lock for a rewrite in place: on a byte far past any end of file, which
// hinders no reader.
OVERLAPPED LockedByte() {
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFF0u;
  at.OffsetHigh = 0x3FFFFFFFu;
  return at;
}

// Whether the times of the open file `h`, the latest of them `latest`, tell
// every later change of it: NTFS and ReFS date a change by the system's
// clock, to 100 ns, and a file last changed more than a step of that clock
// ago bears a later time after any change since. The step is 15.6 ms at
// most on Windows, whose GetSystemTimeAsFileTime() reads that very clock;
// under Wine the files are dated by the host's coarse clock, one tick of
// at most 10 ms behind the precise one that Wine's clock reads. 20 ms is
// past either. Elsewhere (FAT's two seconds, a network share dated by the
// server's clock) only the content can tell.
// The file system's name is asked once for each open file, since under Wine
// every question about a volume costs some 0.6 ms.
bool TimesTell(File::State& file, std::int64_t latest) {
  if (file.datedFinely < 0) {
    wchar_t system[MAX_PATH + 1];
    file.datedFinely =
        GetVolumeInformationByHandleW(file.handle.get(), nullptr, 0, nullptr, nullptr, nullptr, system, MAX_PATH + 1) &&
        (SameIgnoringCase(system, L"NTFS") || SameIgnoringCase(system, L"ReFS"));
  }
  if (!file.datedFinely) return false;
  constexpr std::int64_t kStep = 200000;  // 20 ms, in 100 ns
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::int64_t t = static_cast<std::int64_t>((std::uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  return latest < t - kStep;
}

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

// ---- Folders and open files ----

void Folder::Drop::operator()(State* state) const { delete state; }

std::u16string Folder::PathOf(std::u16string_view name) const {
  return Utf16(Join(Wide(path_), Wide(std::u16string(name))));
}

void File::Drop::operator()(State* state) const { delete state; }

std::uint64_t File::Number() const {
  const BY_HANDLE_FILE_INFORMATION& info = state_->info;
  return (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

std::uint32_t File::Names() const { return state_->info.nNumberOfLinks; }

Result<std::uint64_t> File::Length() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(HandleOf(*this), &size)) return LastError();
  return static_cast<std::uint64_t>(size.QuadPart);
}

// Which file an open handle names, its volume and number, stays as it was
// when it was opened: only its length and times are asked again (the
// volume's serial number costs some 0.6 ms a question under Wine).
Result<FileStamp> File::Stamp() const {
  State& s = *state_;
  if (!s.identified) {
    if (!GetFileInformationByHandle(s.handle.get(), &s.info)) return LastError();
    s.identified = true;
  }
  LARGE_INTEGER length;
  FILE_BASIC_INFO basic;
  if (!GetFileSizeEx(s.handle.get(), &length) ||
      !GetFileInformationByHandleEx(s.handle.get(), FileBasicInfo, &basic, sizeof basic))
    return LastError();
  FileStamp stamp;
  stamp.volume = s.info.dwVolumeSerialNumber;
  stamp.number = (std::uint64_t(s.info.nFileIndexHigh) << 32) | s.info.nFileIndexLow;
  stamp.length = static_cast<std::uint64_t>(length.QuadPart);
  stamp.modified = basic.LastWriteTime.QuadPart;
  stamp.changed = basic.ChangeTime.QuadPart;
  stamp.timesTell = TimesTell(s, std::max(stamp.modified, stamp.changed));
  return stamp;
}

Result<std::size_t> File::ReadAt(std::uint64_t offset, char* into, std::size_t most) const {
  OVERLAPPED at = At(offset);
  DWORD got = 0;
  const DWORD want = most > (1u << 30) ? (1u << 30) : static_cast<DWORD>(most);
  if (!ReadFile(HandleOf(*this), into, want, &got, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return std::size_t(0);
    return LastError();
  }
  return static_cast<std::size_t>(got);
}

Status File::WriteAt(std::uint64_t offset, std::string_view bytes) const {
  while (!bytes.empty()) {
    OVERLAPPED at = At(offset);
    DWORD done = 0;
    const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    if (!WriteFile(HandleOf(*this), bytes.data(), chunk, &done, &at)) return LastError();
    bytes.remove_prefix(done);
    offset += done;
  }
  return Done{};
}

Status File::Append(std::string_view bytes) const {
  while (!bytes.empty()) {
    OVERLAPPED atEnd{};
    atEnd.Offset = atEnd.OffsetHigh = 0xFFFFFFFFu;  // wherever the end is by then
    DWORD done = 0;
    const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    if (!WriteFile(HandleOf(*this), bytes.data(), chunk, &done, &atEnd)) return LastError();
    bytes.remove_prefix(done);
  }
  return Done{};
}

FlushAhead::FlushAhead(HANDLE file)
    : file_(file), wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)), thread_([this] { Run(); }) {}

FlushAhead::~FlushAhead() {
  stop_ = true;
  SetEvent(wake_.get());
  (void)thread_.Join();  // Run throws nothing
}

void FlushAhead::Start() {
  if (busy_.exchange(true)) return;
  SetEvent(wake_.get());
}

void FlushAhead::Run() {
  while (wake_.ok() && WaitForSingleObject(wake_.get(), INFINITE) == WAIT_OBJECT_0 && !stop_) {
    (void)FlushFileBuffers(file_.get());  // only a head start: the writer's own flush tells of every failure
    busy_ = false;
  }
}

// Windows has no call that only starts the writing of a range to disk: the
// whole file is flushed beside the writer, through a handle of its own,
// since a call on a synchronous handle waits for the call on it before (the
// flush, here). Where no such handle or thread is to be had, nothing.
void File::StartFlush(std::uint64_t, std::uint64_t) const {
  State& s = *state_;
  if (!s.ahead) {
    if (s.noAhead || s.path.empty()) return;
    s.noAhead = true;  // one try
    const HANDLE second = CreateFileW(s.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (second == INVALID_HANDLE_VALUE) return;
    s.ahead = std::make_unique<FlushAhead>(second);  // which closes it, whatever happens
    if (!s.ahead->Started()) {
      s.ahead.reset();
      return;
    }
  }
  s.ahead->Start();
}

Result<bool> OpenForWritingElsewhere(const File& file) {
  const std::wstring& path = file.state().path;
  if (path.empty()) return SystemError(ERROR_INVALID_HANDLE);
  // An open that lets no one else write is refused while someone has it
  // open for writing (or keeps it to themselves).
  Handle probe(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (probe.ok()) return false;
  if (GetLastError() == ERROR_SHARING_VIOLATION) return true;
  return LastError();
}

Result<bool> File::TakeLease() const { return SystemError(ERROR_NOT_SUPPORTED); }  // Windows has no such hold

void File::ReleaseLease() const {}

Status File::Truncate(std::uint64_t length) const {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFilePointerEx(HandleOf(*this), at, nullptr, FILE_BEGIN) || !SetEndOfFile(HandleOf(*this))) return LastError();
  return Done{};
}

Status File::Extend(std::uint64_t length) const {
  const Result<std::uint64_t> now = Length();
  if (!now) return now.error();
  return now.value() < length ? Truncate(length) : Status(Done{});
}

std::uint64_t File::CutUnit() const { return 0; }  // Windows has no such step

Status File::CutFront(std::uint64_t) const { return SystemError(ERROR_NOT_SUPPORTED); }

Status File::Flush() const {
  state_->ahead.reset();
  if (!FlushFileBuffers(HandleOf(*this))) return LastError();
  return Done{};
}

Status File::Reserve(std::uint64_t length) const {
  FILE_ALLOCATION_INFO reserve;
  reserve.AllocationSize.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFileInformationByHandle(HandleOf(*this), FileAllocationInfo, &reserve, sizeof reserve)) {
    const DWORD code = GetLastError();
    if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) return SystemError(code);
  }
  return Done{};
}

Status File::Lock() const {
  // Asked for again and again, never waited for: a process that holds it
  // for ever must not hold this one up for ever too.
  const auto until = std::chrono::steady_clock::now() + LockWait();
  for (DWORD pause = 1;; pause = std::min<DWORD>(pause * 2, 50)) {
    OVERLAPPED at = LockedByte();
    if (LockFileEx(HandleOf(*this), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return Done{};
    if (GetLastError() != ERROR_LOCK_VIOLATION) return LastError();
    if (std::chrono::steady_clock::now() >= until) return SystemError(ERROR_LOCK_VIOLATION);
    Sleep(pause);
  }
}

Status File::Close() {
  if (!state_) return Done{};
  state_->ahead.reset();
  const bool closed = state_->handle.Close();
  const Error failure = LastError();
  state_.reset();
  if (!closed) return failure;
  return Done{};
}

// ---- Finding and opening ----

Result<FileLocation> Find(const std::u16string& path, Purpose purpose) {
  Result<std::wstring> target = Target(path, purpose == Purpose::Write);
  if (!target) return target.error();
  const std::wstring& t = target.value();
  FileLocation location;
  location.folder = win32::FolderAt(FolderOf(t));
  location.name = Utf16(NameOf(t));
  location.path = Utf16(t);
  return location;
}

Status OpenRegular(const FileLocation& location, Access access, File& out) { return OpenRegularPath(Wide(location.path), access, out); }

Status OpenRegular(const Folder& folder, std::u16string_view name, Access access, File& out) {
  return OpenRegularPath(PathIn(folder, name), access, out);
}

// ---- What may be trusted ----

// Which file stands at `p`, looked at without following a link: its
// volume's serial number and its file ID there.
Status IdentityOf(const std::wstring& p, Judged& judged) {
  Handle h(CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.ok()) return LastError();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h.get(), &info)) return LastError();
  judged.device = info.dwVolumeSerialNumber;
  judged.number = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return Done{};
}

Result<Judged> Judge(const Folder& folder, std::u16string_view name, Rule rule) {
  const std::wstring p = PathIn(folder, name);
  Judged judged;
  if (Status identified = IdentityOf(p, judged); !identified) {
    if (Missing(identified.error())) return judged;
    return identified.error();
  }
  judged.exists = true;
  if (rule == Rule::None) return judged;
  const Result<std::optional<Error>> refused =
      rule == Rule::SecurePath ? win32::UnsafeFile(p) : win32::UntrustedData(p, false);
  if (!refused) return refused.error();
  judged.refused = refused.value();
  return judged;
}

Status OpenJudged(const Folder& folder, std::u16string_view name, const Judged& judged, File& out) {
  Handle in(CreateFileW(PathIn(folder, name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!in.ok()) return LastError();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(in.get(), &info)) return LastError();
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
    return SystemError(ERROR_BAD_FILE_TYPE);  // swapped in since it was judged
  if (info.dwVolumeSerialNumber != judged.device ||
      ((std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow) != judged.number)
    return SystemErrorFor(OwnError::Changed);  // another stands there since
  out = Opened(in.Release(), &info);
  return Done{};
}

// ---- The file's own marks and name ----

Status WithoutReadOnlyMark(const FileLocation& location, const std::function<Status()>& write) {
  const std::wstring target = Wide(location.path);
  const DWORD attrs = GetFileAttributesW(target.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY) || (attrs & FILE_ATTRIBUTE_DIRECTORY))
    return write();
  if (!SetFileAttributesW(target.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY)) return LastError();
  Status written = write();
  const DWORD now = GetFileAttributesW(target.c_str());
  if (!SetFileAttributesW(target.c_str(), (now == INVALID_FILE_ATTRIBUTES ? attrs : now) | FILE_ATTRIBUTE_READONLY) &&
      (written || written.error().written)) {
    // The mark could not be put back on the file written.
    Error failure = LastError();
    failure.written = true;
    return failure;
  }
  return written;
}

Status OpenToReplace(const FileLocation& location, File& out) {
  const std::wstring target = Wide(location.path);
  const DWORD attrs = GetFileAttributesW(target.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    Error refused = SystemError(ERROR_ACCESS_DENIED);
    refused.readOnly = true;
    return refused;
  }
  return OpenRegularPath(target, Access::Write, out);
}

// Names on Windows are the same in any case.
Result<std::string> JournalKey(const FileLocation& location) {
  const std::wstring target = Wide(location.path);
  Handle probe(CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!probe.ok()) return LastError();
  if (GetFileType(probe.get()) != FILE_TYPE_DISK) return SystemError(ERROR_BAD_FILE_TYPE);
  std::wstring final = FinalPathOf(probe.get()).value_or(target);
  std::wstring lower(final.size(), L'\0');
  const int made = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, final.data(), static_cast<int>(final.size()),
                                 lower.data(), static_cast<int>(lower.size()), nullptr, nullptr, 0);
  if (made > 0) final.assign(lower.data(), static_cast<std::size_t>(made));
  return win32::Utf8(final);
}

Status CopyOwnerAndMode(const File&, const File&, bool) { return Done{}; }

// ---- Errors ----

bool Missing(const Error& e) {
  const auto code = static_cast<DWORD>(e.code);
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

bool TakesNoNewFile(const Error& e) {
  return e.refusal.kind == Refusal::Kind::None && static_cast<DWORD>(e.code) == ERROR_ACCESS_DENIED;
}

}  // namespace sys

Error SystemErrorFor(OwnError kind) {
  return win32::SystemError(kind == OwnError::NotPermitted ? ERROR_ACCESS_DENIED
                            : kind == OwnError::NotAFile   ? ERROR_BAD_FILE_TYPE
                            : kind == OwnError::Changed    ? ERROR_FILE_INVALID
                            : kind == OwnError::TooLarge   ? ERROR_FILE_TOO_LARGE
                                                           : ERROR_INVALID_DATA);
}

}  // namespace platform
