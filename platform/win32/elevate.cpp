#include "platform/elevate.h"

#include <objbase.h>
#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/elevate_detail.h"
#include "platform/hosts_path.h"
#include "platform/env.h"
#include "platform/win32/win32_util.h"

namespace platform {
namespace {

using win32::Handle;

// The signal that the hand-over brought, until ReportStarted() sends it.
std::string g_signal;

ElevationFailure Unavailable(Error e) { return ElevationFailure{ElevationFailure::Kind::Unavailable, std::move(e)}; }

// The event the new instance sets once its window is up, in this session's
// namespace: an elevated process inherits no handle, but it can open a named
// object of its own user.
std::wstring EventName(const std::string& signal) {
  return L"Local\\quelbrin-started-" + std::wstring(signal.begin(), signal.end());
}

std::wstring Wide(const std::u16string& s) { return win32::Wide(s); }

bool IsAbsolute(const std::u16string& path) {
  const bool drive = path.size() >= 3 && ((path[0] | 0x20) >= u'a' && (path[0] | 0x20) <= u'z') && path[1] == u':' &&
                     path[2] == u'\\';
  const bool unc = path.size() >= 3 && path[0] == u'\\' && path[1] == u'\\';
  return drive || unc;
}

bool IsFolder(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Result<std::u16string> OwnProgram() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return win32::LastError();
    if (n < path.size()) return std::u16string(path.begin(), path.begin() + n);
    path.resize(path.size() * 2);  // cut short: try a larger buffer
  }
}

Result<std::u16string> CurrentFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data());
    if (n == 0) return win32::LastError();
    if (n < path.size()) return std::u16string(path.begin(), path.begin() + n);
    path.resize(n);
  }
}

// COM on the calling thread for as long as ShellExecuteExW needs it, unless
// the thread has it already.
class ComScope {
 public:
  ComScope() : owned_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComScope() {
    if (owned_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool owned_;
};

class RunAs final : public Elevation {
 public:
  RunAs(std::u16string program, std::chrono::milliseconds wait, const Environment& environment)
      : program_(std::move(program)), wait_(wait), environment_(environment) {}

  bool IsAdministrator() const override {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    Handle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
  }

  ElevationStatus RunAsAdministrator(std::uintptr_t owner) override {
    Result<std::u16string> program = program_.empty() ? OwnProgram() : Result<std::u16string>(program_);
    if (!program) return Unavailable(InLaunch(program.error(), {.kind = Launch::Kind::OwnProgram}));
    Result<std::u16string> folder = CurrentFolder();
    if (!folder) return Unavailable(InLaunch(folder.error(), {.kind = Launch::Kind::CurrentFolder}));
    const HandOver handOver{environment_.Get(u"ComSpec"), folder.value(), detail::NewSignal()};
    if (Status checked = detail::CheckHandOver(handOver); !checked) return Unavailable(checked.error());

    Handle started(CreateEventW(nullptr, TRUE, FALSE, EventName(handOver.signal).c_str()));
    if (!started.ok()) return Unavailable(InLaunch(win32::LastError(), {.kind = Launch::Kind::Channel}));
    if (GetLastError() == ERROR_ALREADY_EXISTS)
      return Unavailable(InLaunch(win32::SystemError(ERROR_ALREADY_EXISTS), {.kind = Launch::Kind::Channel}));

    // One argument, quoted: the hosts file at its end may hold blanks, never
    // a quote, and it ends in "hosts", so no backslash stands before the
    // closing quote.
    const std::wstring parameters = L"\"" + Wide(FromUtf8(HandOverArgument(handOver))) + L"\"";
    const std::wstring file = Wide(program.value()), directory = Wide(folder.value());
    const std::string name = ToUtf8(program.value());
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = reinterpret_cast<HWND>(owner);
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = directory.c_str();  // an elevated start ignores it: the hand-over carries it
    info.nShow = SW_SHOWNORMAL;
    {
      ComScope com;
      if (!ShellExecuteExW(&info)) {
        const DWORD code = GetLastError();
        if (code == ERROR_CANCELLED)
          return ElevationFailure{ElevationFailure::Kind::Declined,
                                  InLaunch(win32::SystemError(code), {.kind = Launch::Kind::Dismissed, .subject = name})};
        return Unavailable(InLaunch(win32::SystemError(code), {.kind = Launch::Kind::NotStarted, .subject = name}));
      }
    }
    Handle process(info.hProcess);

    // The event first: a new instance that set it and ended at once has
    // still started.
    HANDLE waits[2] = {started.get(), process.get()};
    const DWORD count = process.ok() ? 2 : 1;
    switch (WaitForMultipleObjects(count, waits, FALSE, static_cast<DWORD>(wait_.count()))) {
      case WAIT_OBJECT_0:
        return Done{};
      case WAIT_OBJECT_0 + 1: {
        DWORD code = 0;
        GetExitCodeProcess(process.get(), &code);
        return Unavailable(
            InLaunch(Error{}, {.kind = Launch::Kind::Ended, .subject = name, .status = static_cast<int>(code)}));
      }
      case WAIT_TIMEOUT:
        return Unavailable(
            InLaunch(win32::SystemError(ERROR_TIMEOUT), {.kind = Launch::Kind::NoWindow, .subject = name, .waited = wait_}));
      default:
        return Unavailable(win32::LastError());
    }
  }

 private:
  std::u16string program_;  // empty: this program
  std::chrono::milliseconds wait_;
  const Environment& environment_;
};

}  // namespace

Elevation& SystemElevation() {
  static RunAs elevation(std::u16string(), kElevationWait, SystemEnvironment());
  return elevation;
}

std::unique_ptr<Elevation> ElevationOf(std::u16string program, std::chrono::milliseconds wait, std::u16string,
                                       const Environment& environment) {
  return std::make_unique<RunAs>(std::move(program), wait, environment);
}

std::string HandOverHostsFile(const HandOver& handOver) {
  std::u16string folder = SystemFolderOf(handOver.comspec);
  if (folder.empty()) {
    folder = handOver.folder;
    if (folder.empty() || folder.back() != u'\\') folder += u'\\';
  }
  return ToUtf8(HostsFileIn(folder));
}

namespace detail {

Status CheckHandOver(const HandOver& handOver) {
  const std::string folder = ToUtf8(handOver.folder);
  if (!IsAbsolute(handOver.folder)) return Refused({.kind = Launch::Kind::FolderNotAbsolute, .subject = folder});
  if (!IsFolder(handOver.folder)) return Refused({.kind = Launch::Kind::NoSuchFolder, .subject = folder});
  const std::u16string comspecFolder = SystemFolderOf(handOver.comspec);
  if (!comspecFolder.empty() && (!IsAbsolute(comspecFolder) || !IsFolder(comspecFolder)))
    return Refused({.kind = Launch::Kind::NoComSpecFolder, .subject = ToUtf8(comspecFolder)});
  return Done{};
}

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

// The elevated instance gets the environment that the system makes for the
// administrator's token; the program loads no code by a variable of it.
Status ConfineEnvironment() { return Done{}; }

Status ApplyHandOver(const HandOver& handOver) {
  if (!SetCurrentDirectoryW(Wide(handOver.folder).c_str()))
    return InLaunch(win32::LastError(), {.kind = Launch::Kind::FolderNotEntered, .subject = ToUtf8(handOver.folder)});
  // Through the C runtime, which sets the process's variable too, so that
  // getenv and GetEnvironmentVariableW agree. Empty text removes it: the
  // runtime's error, in its own words.
  if (const errno_t failed = _wputenv_s(L"ComSpec", Wide(handOver.comspec).c_str()))
    return Error{.code = failed, .reason = std::strerror(failed), .launch = {.kind = Launch::Kind::ComSpecNotSet}};
  g_signal = handOver.signal;
  return Done{};
}

}  // namespace detail

void ReportStarted() {
  if (g_signal.empty()) return;
  Handle started(OpenEventW(EVENT_MODIFY_STATE, FALSE, EventName(g_signal).c_str()));
  g_signal.clear();
  if (started.ok()) SetEvent(started.get());
}

}  // namespace platform
