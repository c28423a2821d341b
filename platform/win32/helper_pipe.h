// The Windows channel between the window and its elevated helper
// (platform/helper_channel.h): a named pipe that the window makes and the
// helper, started through the shell's "runas", connects to. Each end checks
// the other's process once they meet, since a name alone proves nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/helper_channel.h"
#include "platform/result.h"
#include "platform/win32/win32_util.h"

namespace platform::win32 {

// Window side. Makes a named pipe \\.\pipe\quelbrin-<32 random hex digits>:
// one instance, FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_REJECT_REMOTE_CLIENTS,
// byte mode, a DACL that lets in only the current user's SID, the
// Administrators group and SYSTEM. Starts `program` (an absolute path: this
// executable) through ShellExecuteExW with the verb "runas" and
// SEE_MASK_NOCLOSEPROCESS and the parameters `--helper <pipe name> <this pid>`,
// `owner` (an HWND, may be 0) owning the prompt; waits up to `wait` for the
// client; checks with GetNamedPipeClientProcessId that the client is the
// process ShellExecuteExW returned. The user declining the prompt
// (ERROR_CANCELLED) is an Error whose launch.kind is Launch::Kind::Dismissed;
// every other failure says which step failed (code, reason, launch):
//   - `program` not absolute: ERROR_INVALID_PARAMETER, NotAbsolutePath;
//   - the name, the DACL or the pipe not made (a name that is taken already
//     gives ERROR_ACCESS_DENIED or ERROR_PIPE_BUSY): the system's error,
//     Channel, `subject` the pipe's name;
//   - the shell's refusal: its error, NotStarted, `subject` the program;
//   - the helper ended before it connected: ERROR_PIPE_NOT_CONNECTED, Ended,
//     `status` its exit code;
//   - no client within `wait`: ERROR_TIMEOUT, Channel, `waited` set;
//   - a client other than the helper: ERROR_ACCESS_DENIED, Channel; it is
//     disconnected.
Result<std::unique_ptr<ByteChannel>> StartElevatedHelper(const std::wstring& program,
                                                         std::uintptr_t owner,
                                                         std::chrono::milliseconds wait);
// Helper side. `arguments` are the command line's arguments after the
// program's own name, as the system split them (CommandLineToArgvW). Accepts
// exactly {"--helper", "\\.\pipe\quelbrin-<32 hex>", "<decimal pid>"} and
// nothing else; connects; checks with GetNamedPipeServerProcessId that the
// server is that pid and that that pid is this process's parent. Any
// refusal is an Error:
//   - other arguments: ERROR_INVALID_PARAMETER, NotAnArgument, `subject` the
//     first argument in the wrong (empty where one is missing);
//   - a pid that is not the parent's, a server that is not that pid:
//     ERROR_ACCESS_DENIED, Channel;
//   - the pipe not opened: the system's error, Channel, `subject` its name.
Result<std::unique_ptr<ByteChannel>> ConnectToWindow(const std::vector<std::wstring>& arguments);
// Whether `arguments` (as above) ask for the helper at all: their first is "--helper".
bool AsksForHelper(const std::vector<std::wstring>& arguments);

// The system calls that the two ends make, one virtual function each, so
// that a test can put a refusal where Wine would not make one. Each returns
// what the system did; a handle it returns is the caller's to close.
class PipeCalls {
 public:
  virtual ~PipeCalls() = default;
  // Fills `into` from the system's cryptographic random source.
  virtual Status Random(std::span<unsigned char> into);
  // CreateNamedPipeW: the window's one instance of `name`, overlapped.
  virtual Result<HANDLE> CreatePipe(const std::wstring& name, SECURITY_ATTRIBUTES& security);
  // ShellExecuteExW "runas", hidden: the process that it started.
  virtual Result<HANDLE> RunAs(const std::wstring& program, const std::wstring& parameters, std::uintptr_t owner);
  // GetProcessId.
  virtual DWORD ProcessId(HANDLE process);
  // GetNamedPipeClientProcessId, once connected.
  virtual Result<DWORD> ClientProcessId(HANDLE pipe);
  // CreateFileW on `name` for reading and writing, overlapped, allowing the
  // server to identify this process but not to act as it.
  virtual Result<HANDLE> OpenPipe(const std::wstring& name);
  // GetNamedPipeServerProcessId.
  virtual Result<DWORD> ServerProcessId(HANDLE pipe);
  // The pid of the process that started this one.
  virtual Result<DWORD> ParentProcessId();
};

// The two ends over `calls` in place of the system's own.
Result<std::unique_ptr<ByteChannel>> StartElevatedHelper(PipeCalls& calls, const std::wstring& program,
                                                         std::uintptr_t owner, std::chrono::milliseconds wait);
Result<std::unique_ptr<ByteChannel>> ConnectToWindow(PipeCalls& calls, const std::vector<std::wstring>& arguments);

}  // namespace platform::win32
