// The program's own files beside the file on Windows
// (platform/file_system.h): temporary files that no one may delete while
// their writer holds them, named into place by a rename, and what a start
// finds left of them.
#include <cstdint>
#include <cstdio>
#include <cwctype>

#include "platform/file_system.h"
#include "platform/win32/file_state.h"

namespace platform::sys {
namespace {

using win32::LastError;
using win32::Opened;
using win32::PathIn;
using win32::SameIgnoringCase;
using win32::Utf16;
using win32::Wide;

// `digits` hexadecimal digits that differ from call to call and from process
// to process, for names of files of the program's own.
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

}  // namespace

// ---- Files of the program's own ----

NamePattern TempPattern(std::u16string_view name) { return {std::u16string(name) + u".quelbrin-", 8, u".tmp"}; }

// Not shared for deletion while it is open: a start meanwhile, which removes
// leftovers, cannot take it, nor can it be renamed away. Shared for
// writing, so that a flush can run beside the writer (File::StartFlush);
// what is in it is read back once it has the file's name.
Result<OwnFile> MakeOwnFile(const Folder& folder, const NamePattern& pattern) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::u16string name = pattern.prefix + Utf16(RandomHex(pattern.digits)) + pattern.tail;
    const std::wstring path = PathIn(folder, name);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      OwnFile own{Opened(h, nullptr), name};
      own.file.state().path = path;
      return own;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return LastError();
}

Status RenameIntoPlace(const Folder& folder, OwnFile& file, std::u16string_view name) {
  if (Status closed = file.file.Close(); !closed) return closed;
  if (!MoveFileExW(PathIn(folder, file.name).c_str(), PathIn(folder, name).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return LastError();
  return Done{};
}

std::vector<std::u16string> NamesOf(const Folder& folder, const NamePattern& pattern) {
  std::vector<std::u16string> names;
  const std::wstring prefix = Wide(pattern.prefix), tail = Wide(pattern.tail);
  const auto digits = static_cast<std::size_t>(pattern.digits);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(PathIn(folder, pattern.prefix + u"*" + pattern.tail).c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view name = found.cFileName;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (name.size() != prefix.size() + digits + tail.size()) continue;
    if (!SameIgnoringCase(name.substr(0, prefix.size()), prefix)) continue;
    if (!SameIgnoringCase(name.substr(prefix.size() + digits), tail)) continue;
    bool hex = true;
    for (std::size_t i = 0; i < digits; ++i) hex = hex && iswxdigit(name[prefix.size() + i]);
    if (hex) names.push_back(Utf16(name));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// A live writer holds its file open without sharing deletion.
void RemoveUnheld(const Folder& folder, const NamePattern& pattern) {
  // A file held, or one that cannot be removed now, is tried again at the
  // next start.
  for (const std::u16string& name : NamesOf(folder, pattern)) (void)DeleteFileW(PathIn(folder, name).c_str());
}

Status Remove(const Folder& folder, std::u16string_view name) {
  if (!DeleteFileW(PathIn(folder, name).c_str())) return LastError();
  return Done{};
}

}  // namespace platform::sys
