// The token that a program the user starts runs with: where the tests run
// elevated (under Wine every process does), the limited token linked to
// theirs, so that a window started with it has no administrator rights, as
// on a desktop with UAC; else the tests' own.
#pragma once

#include <windows.h>

namespace test_support {

class UserToken {
 public:
  UserToken() {
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY, &own_)) return;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    elevated_ = GetTokenInformation(own_, TokenElevation, &elevation, sizeof elevation, &size) &&
                elevation.TokenIsElevated != 0;
    TOKEN_LINKED_TOKEN linked{};
    if (!elevated_ || !GetTokenInformation(own_, TokenLinkedToken, &linked, sizeof linked, &size)) return;
    DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &limited_);
    CloseHandle(linked.LinkedToken);
  }
  ~UserToken() {
    if (limited_) CloseHandle(limited_);
    if (own_) CloseHandle(own_);
  }
  UserToken(const UserToken&) = delete;
  UserToken& operator=(const UserToken&) = delete;

  // Whether the tests' own token is elevated.
  bool elevated() const { return elevated_; }
  // The limited token where the tests' is elevated; nullptr where it is not
  // (or has no linked token).
  HANDLE limited() const { return limited_; }

  // CreateProcessW's arguments, the process started with the user's token.
  BOOL Start(const wchar_t* program, wchar_t* line, DWORD flags, void* environment, const wchar_t* folder,
             STARTUPINFOW* startup, PROCESS_INFORMATION* process) const {
    if (limited_)
      return CreateProcessAsUserW(limited_, program, line, nullptr, nullptr, FALSE, flags, environment, folder, startup,
                                  process);
    return CreateProcessW(program, line, nullptr, nullptr, FALSE, flags, environment, folder, startup, process);
  }

 private:
  HANDLE own_ = nullptr, limited_ = nullptr;
  bool elevated_ = false;
};

}  // namespace test_support
