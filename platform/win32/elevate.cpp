#include "platform/elevate.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>
#include <vector>

#include "platform/elevation/elevate_detail.h"
#include "platform/elevation/helper_protocol.h"
#include "platform/env.h"
#include "platform/win32/helper_pipe.h"
#include "platform/win32/win32_util.h"
#include "text/utf8.h"

namespace platform {
namespace {

using win32::Handle;

ElevationFailure Unavailable(Error e) { return ElevationFailure{ElevationFailure::Kind::Unavailable, std::move(e)}; }

Result<std::u16string> OwnProgram() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return win32::LastError();
    if (n < path.size()) return std::u16string(path.begin(), path.begin() + n);
    path.resize(path.size() * 2);  // cut short: try a larger buffer
  }
}

class RunAs final : public Elevation {
 public:
  RunAs(std::u16string program, std::chrono::milliseconds wait) : program_(std::move(program)), wait_(wait) {}

  bool IsAdministrator() const override {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    Handle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
  }

  // This program (or the one given) in its helper mode, over the named pipe.
  Elevated<std::unique_ptr<ByteChannel>> StartHelper(std::uintptr_t owner) override {
    Result<std::u16string> program = program_.empty() ? OwnProgram() : Result<std::u16string>(program_);
    if (!program) return Unavailable(InLaunch(program.error(), {.kind = Launch::Kind::OwnProgram}));
    Result<std::unique_ptr<ByteChannel>> channel = win32::StartElevatedHelper(win32::Wide(program.value()), owner, wait_);
    if (!channel) {
      if (channel.error().launch.kind == Launch::Kind::Dismissed)
        return ElevationFailure{ElevationFailure::Kind::Declined, channel.error()};
      return Unavailable(channel.error());
    }
    if (const Status hello = helper::ReadHello(*channel.value()); !hello)
      return Unavailable(InLaunch(hello.error(), {.kind = Launch::Kind::Ended, .subject = ToUtf8(program.value())}));
    return std::move(channel).value();
  }

 private:
  std::u16string program_;  // empty: this program
  std::chrono::milliseconds wait_;
};

}  // namespace

Elevation& SystemElevation() {
  static RunAs elevation(std::u16string(), kElevationWait);
  return elevation;
}

std::unique_ptr<Elevation> ElevationOf(std::u16string helper, std::chrono::milliseconds wait, std::u16string,
                                       const Environment&) {
  return std::make_unique<RunAs>(std::move(helper), wait);
}

namespace detail {

std::vector<std::string> CommandLine(int, const char* const[]) {
  std::vector<std::string> arguments;
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) arguments.push_back(ToUtf8(std::u16string(wide[i], wide[i] + wcslen(wide[i]))));
    LocalFree(wide);
  }
  return arguments;
}

// The loader of newer systems starts threads of its own before WinMain, and
// the C runtime guards its environment with a lock: nothing to tell apart.
bool OtherThreadsRun() { return false; }

// The window runs with the user's own token; the program loads no code by a
// variable of its environment.
Status ConfineEnvironment() { return Done{}; }

}  // namespace detail

}  // namespace platform
