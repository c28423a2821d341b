// The Windows benchmarks' copy of the file they start from.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace bench {

// Copies the file and puts the copy on the disk, so that no measured flush
// pays for it.
inline bool CopySettled(const std::wstring& from, const std::wstring& to) {
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) return false;
  HANDLE h = CreateFileW(to.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FlushFileBuffers(h);
  CloseHandle(h);
  return true;
}

}  // namespace bench
