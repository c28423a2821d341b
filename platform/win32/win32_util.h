// Helpers shared by the Win32 implementation.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/result.h"
#include "text/utf8.h"

namespace platform::win32 {

inline std::wstring Wide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }
inline std::string Utf8(const std::wstring& s) { return ToUtf8(std::u16string(s.begin(), s.end())); }

// The system's own wording of an error code; empty where it has none.
inline Error SystemError(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string reason;
  if (n > 0 && text) reason.assign(text, text + n);
  if (text) LocalFree(text);
  while (!reason.empty() && (reason.back() == u'\r' || reason.back() == u'\n' || reason.back() == u' '))
    reason.pop_back();
  return Error{static_cast<int>(code), ToUtf8(reason), code == ERROR_ACCESS_DENIED || code == ERROR_PRIVILEGE_NOT_HELD};
}

inline Error LastError() { return SystemError(GetLastError()); }

// Opened so that others may go on reading, writing and deleting it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether two names are the same as the file system compares them: code
// unit by code unit, case ignored.
inline bool SameIgnoringCase(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The full path of `path` as GetFullPathNameW makes it, or `path` itself
// where it makes none.
inline std::wstring FullPathName(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return path;
    const bool fitted = n < full.size();  // then n is the length, else the room it needs
    full.resize(n);
    if (fitted) return full;
  }
}

// Closes a handle on every way out.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  void Reset(HANDLE h = INVALID_HANDLE_VALUE) {
    if (ok()) CloseHandle(h_);
    h_ = h;
  }
  // Hands the handle over: it is no longer closed here.
  HANDLE Release() {
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }
  bool Close() {
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return CloseHandle(h) != 0;
  }

 private:
  HANDLE h_;
};

}  // namespace platform::win32
