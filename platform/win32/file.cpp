#include "platform/file.h"

#include <string>

#include "platform/win32/win32_util.h"

namespace platform {
namespace {

using win32::Handle;
using win32::LastError;
using win32::SystemError;
using win32::Wide;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

std::wstring FolderOf(const std::wstring& p) {
  const auto slash = p.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return L".";
  return p.substr(0, slash == 0 || (slash == 2 && p[1] == L':') ? slash + 1 : slash);
}

// The file a path finally names, so that writing through a symbolic link
// replaces its target and leaves the link in place.
std::wstring FinalPath(const std::wstring& path) {
  Handle h(CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.ok()) return path;
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
  std::wstring final(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h.get(), final.data(), static_cast<DWORD>(final.size()), 0);
  if (n >= final.size()) {
    final.resize(n + 1);
    n = GetFinalPathNameByHandleW(h.get(), final.data(), static_cast<DWORD>(final.size()), 0);
  }
  if (n == 0 || n >= final.size()) return path;
  final.resize(n);
  return final;
}

// Rewrites an existing file through `h` (open for reading and writing) where
// no temporary file can be made beside it. The space is reserved first; if the
// write fails all the same, the old content is put back.
Status RewriteInPlace(HANDLE h, std::string_view bytes) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) return LastError();
  std::string old;
  if (!ReadAll(h, old, static_cast<std::size_t>(size.QuadPart))) return LastError();
  if (bytes.size() > old.size()) {
    FILE_ALLOCATION_INFO reserve;
    reserve.AllocationSize.QuadPart = static_cast<LONGLONG>(bytes.size());
    if (!SetFileInformationByHandle(h, FileAllocationInfo, &reserve, sizeof reserve)) {
      const DWORD code = GetLastError();
      if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) return SystemError(code);
    }
  }
  auto rewrite = [h](std::string_view b) {
    LARGE_INTEGER zero{};
    return SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) && WriteAll(h, b.data(), b.size()) && SetEndOfFile(h) &&
           FlushFileBuffers(h);
  };
  if (rewrite(bytes)) return Done{};
  const Error failure = LastError();
  rewrite(old);
  return failure;
}

}  // namespace

Result<std::string> ReadWholeFile(const std::u16string& path) {
  const std::wstring p = Wide(path);
  const DWORD attrs = GetFileAttributesW(p.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return SystemError(ERROR_DIRECTORY);
  Handle h(CreateFileW(p.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.ok()) return LastError();
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h.get(), &size)) return LastError();
  std::string bytes;
  if (!ReadAll(h.get(), bytes, static_cast<std::size_t>(size.QuadPart))) return LastError();
  if (!h.Close()) return LastError();
  return bytes;
}

Status WriteWholeFile(const std::u16string& path, std::string_view bytes) {
  const std::wstring target = FinalPath(Wide(path));
  const DWORD attrs = GetFileAttributesW(target.c_str());
  const bool exists = attrs != INVALID_FILE_ATTRIBUTES;
  if (!exists && GetLastError() != ERROR_FILE_NOT_FOUND) return LastError();
  if (exists && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return SystemError(ERROR_DIRECTORY);
  // A read-only file is not replaced just because its folder would allow it.
  if (exists && (attrs & FILE_ATTRIBUTE_READONLY)) return SystemError(ERROR_ACCESS_DENIED);
  if (exists) {
    Handle probe(CreateFileW(target.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!probe.ok()) return LastError();
  }

  const std::wstring folder = FolderOf(target);
  wchar_t temp[MAX_PATH + 1];
  if (GetTempFileNameW(folder.c_str(), L"qlb", 0, temp) == 0) {
    const Error noTemp = LastError();
    if (!exists) return noTemp;
    Handle rw(CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!rw.ok()) return noTemp;
    Status written = RewriteInPlace(rw.get(), bytes);
    if (written && !rw.Close()) return LastError();
    return written;
  }

  {
    Handle out(CreateFileW(temp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const bool ok = out.ok() && WriteAll(out.get(), bytes.data(), bytes.size()) && FlushFileBuffers(out.get());
    if (!ok || !out.Close()) {
      const Error failure = LastError();
      DeleteFileW(temp);
      return failure;
    }
  }
  // ReplaceFileW keeps the old file's attributes and security; a new file
  // simply moves into place.
  if (exists && ReplaceFileW(target.c_str(), temp, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
    return Done{};
  if (MoveFileExW(temp, target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return Done{};
  const Error failure = LastError();
  DeleteFileW(temp);
  return failure;
}

}  // namespace platform
