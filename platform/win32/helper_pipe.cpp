#include "platform/win32/helper_pipe.h"

#include <ntsecapi.h>
#include <objbase.h>
#include <sddl.h>
#include <shellapi.h>
#include <winternl.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

namespace platform::win32 {
namespace {

constexpr std::wstring_view kHelperOption = L"--helper";
constexpr std::wstring_view kPipePrefix = L"\\\\.\\pipe\\quelbrin-";
constexpr std::size_t kNameDigits = 32;
// What one ReadFile or WriteFile moves at most: the pipe's own buffer size.
constexpr DWORD kChunk = 64 * 1024;

Error Step(Error error, Launch::Kind kind, std::string subject = {}) {
  return InLaunch(std::move(error), {.kind = kind, .subject = std::move(subject)});
}

bool IsAbsolute(const std::wstring& path) {
  const bool drive = path.size() >= 3 && ((path[0] | 0x20) >= L'a' && (path[0] | 0x20) <= L'z') && path[1] == L':' &&
                     path[2] == L'\\';
  const bool unc = path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\';
  return drive || unc;
}

bool IsLowerHex(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }

bool IsPipeName(const std::wstring& name) {
  return name.size() == kPipePrefix.size() + kNameDigits && name.compare(0, kPipePrefix.size(), kPipePrefix) == 0 &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kPipePrefix.size()), name.end(), IsLowerHex);
}

// A pid as the window writes it: decimal digits, no sign, no leading zero,
// not 0, within a DWORD.
bool ParsePid(const std::wstring& text, DWORD& pid) {
  if (text.empty() || text.size() > 10 || text[0] == L'0') return false;
  unsigned long long value = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<unsigned>(c - L'0');
  }
  if (value > 0xFFFFFFFFull) return false;
  pid = static_cast<DWORD>(value);
  return true;
}

Result<std::wstring> NewPipeName(PipeCalls& calls) {
  unsigned char bytes[kNameDigits / 2];
  if (Status made = calls.Random(bytes); !made) return made.error();
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring name(kPipePrefix);
  for (const unsigned char b : bytes) {
    name += kDigits[b >> 4];
    name += kDigits[b & 0xf];
  }
  return name;
}

// The SID of the user this process runs as, as text.
Result<std::wstring> UserSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return LastError();
  Handle token(raw);
  alignas(TOKEN_USER) unsigned char buffer[512];
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size)) return LastError();
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) return LastError();
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

// A security descriptor made from SDDL, freed with it.
class Descriptor {
 public:
  Descriptor() = default;
  ~Descriptor() {
    if (sd_) LocalFree(sd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Status Make(const std::wstring& sddl) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd_, nullptr))
      return LastError();
    return Done{};
  }
  PSECURITY_DESCRIPTOR get() const { return sd_; }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
};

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

// One end of the pipe, opened overlapped at both ends, so that a read and a
// write may wait at the same time (I/O on a synchronous handle goes one
// call at a time) and the window's connect can wait with a bound. The
// window's end may hold the first byte already, read while it waited for it.
class PipeChannel final : public ByteChannel {
 public:
  explicit PipeChannel(HANDLE pipe, std::optional<std::byte> first = std::nullopt) : pipe_(pipe), first_(first) {}
  ~PipeChannel() override { Close(); }

  Status ReadExactly(std::span<std::byte> into) override {
    if (pipe_.ok() && first_ && !into.empty()) {
      into[0] = *first_;
      first_.reset();
      into = into.subspan(1);
    }
    return Whole(into, ReadFile);
  }
  Status WriteAll(std::span<const std::byte> bytes) override { return Whole(bytes, WriteFile); }
  void Close() override { pipe_.Reset(); }

 private:
  // Calls ReadFile or WriteFile until `bytes` have gone through, waiting for
  // each on an event of the call's own.
  template <typename Byte, typename Call>
  Status Whole(std::span<Byte> bytes, Call call) {
    if (!pipe_.ok()) return SystemError(ERROR_INVALID_HANDLE);
    if (bytes.empty()) return Done{};
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.ok()) return LastError();
    while (!bytes.empty()) {
      const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kChunk));
      DWORD done = 0;
      OVERLAPPED o{};
      o.hEvent = event.get();
      if (!call(pipe_.get(), bytes.data(), size, nullptr, &o) && GetLastError() != ERROR_IO_PENDING)
        return LastError();
      if (!GetOverlappedResult(pipe_.get(), &o, &done, TRUE)) return LastError();
      if (done == 0) return SystemError(ERROR_BROKEN_PIPE);
      bytes = bytes.subspan(done);
    }
    return Done{};
  }

  Handle pipe_;
  std::optional<std::byte> first_;
};

DWORD Milliseconds(std::chrono::milliseconds wait) {
  return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, INFINITE - 1));
}

// Waits for the client on `pipe` (`name`), at most `wait`, and no longer
// than `process` (`program`) runs; at the end of the wait it ends `process`
// through `calls`.
Status AwaitClient(PipeCalls& calls, HANDLE pipe, HANDLE process, std::chrono::milliseconds wait,
                   const std::string& name, const std::string& program) {
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.ok()) return Step(LastError(), Launch::Kind::Channel, name);
  OVERLAPPED o{};
  o.hEvent = event.get();
  if (ConnectNamedPipe(pipe, &o)) return Done{};
  const DWORD started = GetLastError();
  if (started == ERROR_PIPE_CONNECTED) return Done{};  // came before the wait
  if (started != ERROR_IO_PENDING) return Step(SystemError(started), Launch::Kind::Channel, name);

  const HANDLE waits[2] = {event.get(), process};
  const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, Milliseconds(wait));
  const DWORD waitError = GetLastError();
  if (woke != WAIT_OBJECT_0) CancelIo(pipe);
  // The connect ends, cancelled or not, before its OVERLAPPED goes.
  DWORD ignored = 0;
  if (GetOverlappedResult(pipe, &o, &ignored, TRUE)) return Done{};
  const DWORD failed = GetLastError();
  switch (woke) {
    case WAIT_OBJECT_0:
      return Step(SystemError(failed), Launch::Kind::Channel, name);
    case WAIT_OBJECT_0 + 1: {
      DWORD code = 0;
      GetExitCodeProcess(process, &code);
      return InLaunch(SystemError(ERROR_PIPE_NOT_CONNECTED),
                      {.kind = Launch::Kind::Ended, .subject = program, .status = static_cast<int>(code)});
    }
    case WAIT_TIMEOUT:
      calls.EndProcess(process);
      return InLaunch(SystemError(ERROR_TIMEOUT), {.kind = Launch::Kind::Channel, .subject = name, .waited = wait});
    default:
      return Step(SystemError(waitError), Launch::Kind::Channel, name);
  }
}

// Waits for the first byte that the helper sends once connected (its
// hello), at most `wait`, and no longer than `process` (`program`) runs. At
// the end of the wait it ends `process` through `calls`: the pipe closes with
// nothing sent to it.
Result<std::byte> AwaitFirstByte(PipeCalls& calls, HANDLE pipe, HANDLE process, std::chrono::milliseconds wait,
                                 std::chrono::milliseconds waited, const std::string& program) {
  const auto ended = [&](DWORD code) {
    // Its end of the pipe closes as it ends: its exit code, where it has.
    DWORD status = 0;
    if (WaitForSingleObject(process, 2000) == WAIT_OBJECT_0) GetExitCodeProcess(process, &status);
    return InLaunch(SystemError(code),
                    {.kind = Launch::Kind::Ended, .subject = program, .status = static_cast<int>(status)});
  };
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.ok()) return Step(LastError(), Launch::Kind::Channel, program);
  std::byte first{};
  OVERLAPPED o{};
  o.hEvent = event.get();
  if (!ReadFile(pipe, &first, 1, nullptr, &o) && GetLastError() != ERROR_IO_PENDING) return ended(GetLastError());
  const HANDLE waits[2] = {event.get(), process};
  const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, Milliseconds(wait));
  if (woke != WAIT_OBJECT_0) CancelIo(pipe);
  // The read ends, cancelled or not, before its OVERLAPPED goes; it may
  // have got its byte meanwhile.
  DWORD done = 0;
  if (GetOverlappedResult(pipe, &o, &done, TRUE) && done == 1) return first;
  const DWORD failed = GetLastError();
  if (woke == WAIT_TIMEOUT) {
    calls.EndProcess(process);
    return InLaunch(SystemError(ERROR_TIMEOUT), {.kind = Launch::Kind::NotReady, .subject = program, .waited = waited});
  }
  if (woke == WAIT_FAILED) {
    calls.EndProcess(process);
    return Step(SystemError(failed), Launch::Kind::Channel, program);
  }
  // Its end closed, or the read was cancelled as it ended.
  return ended(failed == ERROR_SUCCESS || failed == ERROR_OPERATION_ABORTED ? ERROR_BROKEN_PIPE : failed);
}

}  // namespace

Status PipeCalls::Random(std::span<unsigned char> into) {
  if (RtlGenRandom(into.data(), static_cast<ULONG>(into.size()))) return Done{};
  const DWORD code = GetLastError();
  return SystemError(code ? code : ERROR_GEN_FAILURE);
}

Result<HANDLE> PipeCalls::CreatePipe(const std::wstring& name, SECURITY_ATTRIBUTES& security) {
  const HANDLE pipe =
      CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kChunk, kChunk,
                       0, &security);
  if (pipe == INVALID_HANDLE_VALUE) return LastError();
  return pipe;
}

Result<HANDLE> PipeCalls::RunAs(const std::wstring& program, const std::wstring& parameters, std::uintptr_t owner) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.hwnd = reinterpret_cast<HWND>(owner);
  info.lpVerb = L"runas";
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  ComScope com;
  if (!ShellExecuteExW(&info)) return LastError();
  // Started through DDE or an existing process: nothing to check the pipe's
  // client against.
  if (!info.hProcess) return SystemError(ERROR_INVALID_HANDLE);
  return info.hProcess;
}

DWORD PipeCalls::ProcessId(HANDLE process) { return GetProcessId(process); }

void PipeCalls::EndProcess(HANDLE process) { TerminateProcess(process, ERROR_TIMEOUT); }

Result<DWORD> PipeCalls::ClientProcessId(HANDLE pipe) {
  ULONG pid = 0;
  if (!GetNamedPipeClientProcessId(pipe, &pid)) return LastError();
  return static_cast<DWORD>(pid);
}

Result<HANDLE> PipeCalls::OpenPipe(const std::wstring& name) {
  const HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return LastError();
  return pipe;
}

Result<DWORD> PipeCalls::ServerProcessId(HANDLE pipe) {
  ULONG pid = 0;
  if (!GetNamedPipeServerProcessId(pipe, &pid)) return LastError();
  return static_cast<DWORD>(pid);
}

Result<DWORD> PipeCalls::ParentProcessId() {
  using Query = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return LastError();
  const auto query =
      reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationProcess")));
  if (!query) return LastError();
  PROCESS_BASIC_INFORMATION basic{};
  if (query(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr) < 0)
    return SystemError(ERROR_INVALID_FUNCTION);
  return static_cast<DWORD>(basic.InheritedFromUniqueProcessId);
}

Result<std::unique_ptr<ByteChannel>> StartElevatedHelper(PipeCalls& calls, const std::wstring& program,
                                                         std::uintptr_t owner, std::chrono::milliseconds wait) {
  const std::string programName = Utf8(program);
  if (!IsAbsolute(program))
    return Step(SystemError(ERROR_INVALID_PARAMETER), Launch::Kind::NotAbsolutePath, programName);
  const Result<std::wstring> name = NewPipeName(calls);
  if (!name) return Step(name.error(), Launch::Kind::Channel);
  const std::string pipeName = Utf8(name.value());
  const Result<std::wstring> user = UserSid();
  if (!user) return Step(user.error(), Launch::Kind::Channel, pipeName);
  Descriptor descriptor;
  if (Status made = descriptor.Make(L"D:P(A;;GA;;;" + user.value() + L")(A;;GA;;;BA)(A;;GA;;;SY)"); !made)
    return Step(made.error(), Launch::Kind::Channel, pipeName);
  SECURITY_ATTRIBUTES security{sizeof security, descriptor.get(), FALSE};
  const Result<HANDLE> made = calls.CreatePipe(name.value(), security);
  if (!made) return Step(made.error(), Launch::Kind::Channel, pipeName);
  Handle pipe(made.value());

  const std::wstring parameters =
      std::wstring(kHelperOption) + L" " + name.value() + L" " + std::to_wstring(GetCurrentProcessId());
  const Result<HANDLE> started = calls.RunAs(program, parameters, owner);
  if (!started) {
    const bool dismissed = started.error().code == ERROR_CANCELLED;
    return Step(started.error(), dismissed ? Launch::Kind::Dismissed : Launch::Kind::NotStarted, programName);
  }
  Handle process(started.value());
  // One wait from here, for the client and then for its first byte; the
  // prompt, which ShellExecuteExW shows, is over by now.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  if (Status connected = AwaitClient(calls, pipe.get(), process.get(), wait, pipeName, programName); !connected)
    return connected.error();

  const Result<DWORD> client = calls.ClientProcessId(pipe.get());
  const DWORD helper = calls.ProcessId(process.get());
  if (!client || helper == 0 || client.value() != helper) {
    DisconnectNamedPipe(pipe.get());
    return Step(client ? SystemError(ERROR_ACCESS_DENIED) : client.error(), Launch::Kind::Channel, pipeName);
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const Result<std::byte> first = AwaitFirstByte(calls, pipe.get(), process.get(), left, wait, programName);
  if (!first) return first.error();
  return std::unique_ptr<ByteChannel>(std::make_unique<PipeChannel>(pipe.Release(), first.value()));
}

Result<std::unique_ptr<ByteChannel>> StartElevatedHelper(const std::wstring& program, std::uintptr_t owner,
                                                         std::chrono::milliseconds wait) {
  PipeCalls system;
  return StartElevatedHelper(system, program, owner, wait);
}

Result<std::unique_ptr<ByteChannel>> ConnectToWindow(PipeCalls& calls, const std::vector<std::wstring>& arguments) {
  // The argument at `at` is not the one it must be, or is missing.
  const auto refuse = [&](std::size_t at) {
    return Step(SystemError(ERROR_INVALID_PARAMETER), Launch::Kind::NotAnArgument,
                at < arguments.size() ? Utf8(arguments[at]) : std::string());
  };
  DWORD window = 0;
  if (arguments.empty() || arguments[0] != kHelperOption) return refuse(0);
  if (arguments.size() < 2 || !IsPipeName(arguments[1])) return refuse(1);
  if (arguments.size() < 3 || !ParsePid(arguments[2], window)) return refuse(2);
  if (arguments.size() > 3) return refuse(3);
  const std::wstring& name = arguments[1];
  const std::string pid = Utf8(arguments[2]), pipeName = Utf8(name);

  // Only the window that started this process: checked before connecting,
  // so that nothing is sent to a server that is not it.
  const Result<DWORD> parent = calls.ParentProcessId();
  if (!parent) return Step(parent.error(), Launch::Kind::Channel, pid);
  if (parent.value() != window) return Step(SystemError(ERROR_ACCESS_DENIED), Launch::Kind::Channel, pid);

  const Result<HANDLE> opened = calls.OpenPipe(name);
  if (!opened) return Step(opened.error(), Launch::Kind::Channel, pipeName);
  Handle pipe(opened.value());
  const Result<DWORD> server = calls.ServerProcessId(pipe.get());
  if (!server) return Step(server.error(), Launch::Kind::Channel, pipeName);
  if (server.value() != window) return Step(SystemError(ERROR_ACCESS_DENIED), Launch::Kind::Channel, pipeName);
  return std::unique_ptr<ByteChannel>(std::make_unique<PipeChannel>(pipe.Release()));
}

Result<std::unique_ptr<ByteChannel>> ConnectToWindow(const std::vector<std::wstring>& arguments) {
  PipeCalls system;
  return ConnectToWindow(system, arguments);
}

bool AsksForHelper(const std::vector<std::wstring>& arguments) {
  return !arguments.empty() && arguments[0] == kHelperOption;
}

}  // namespace platform::win32

namespace platform {
namespace {

// The command line's arguments after the program's name, as the system
// splits them.
std::vector<std::wstring> Arguments() {
  std::vector<std::wstring> arguments;
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) arguments.emplace_back(wide[i]);
    LocalFree(wide);
  }
  return arguments;
}

}  // namespace

bool AsksForHelper() { return win32::AsksForHelper(Arguments()); }

Result<std::unique_ptr<ByteChannel>> ConnectToWindow() { return win32::ConnectToWindow(Arguments()); }

}  // namespace platform
