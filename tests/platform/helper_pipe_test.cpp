// The named pipe between the window and its elevated helper, for real under
// Wine where Wine does what Windows does: the pipe, its DACL as made, its one
// instance, the bytes both ways, the peer checks, a helper process started
// through the shell. What Wine does not enforce (the prompt, the DACL against
// another account, the first instance of a name, a peer of another process)
// comes from a stand-in for the system call that Windows would refuse.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "text/utf8.h"
#include "platform/win32/helper_pipe.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::ByteChannel;
using platform::Error;
using platform::Launch;
using platform::Result;
using platform::Status;
using platform::win32::Handle;
using platform::win32::PipeCalls;
using Channel = Result<std::unique_ptr<ByteChannel>>;

constexpr std::chrono::milliseconds kLongWait{60000};
const std::wstring kName = L"\\\\.\\pipe\\quelbrin-0123456789abcdef0123456789abcdef";

fs::path Beside(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path() / name;
}

std::wstring Pid(DWORD pid = GetCurrentProcessId()) { return std::to_wstring(pid); }

// The parameters split as the system splits a command line.
std::vector<std::wstring> Split(const std::wstring& parameters) {
  std::vector<std::wstring> arguments;
  int count = 0;
  wchar_t** split = CommandLineToArgvW((L"helper.exe " + parameters).c_str(), &count);
  for (int i = 1; i < count; ++i) arguments.emplace_back(split[i]);
  LocalFree(split);
  return arguments;
}

std::span<const std::byte> Bytes(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

std::string Read(ByteChannel& channel, std::size_t size) {
  std::string bytes(size, '\0');
  const Status read = channel.ReadExactly(std::as_writable_bytes(std::span(bytes.data(), bytes.size())));
  EXPECT_TRUE(read) << (read ? "" : read.error().reason);
  return bytes;
}

int ReadError(ByteChannel& channel, std::size_t size) {
  std::string bytes(size, '\0');
  const Status read = channel.ReadExactly(std::as_writable_bytes(std::span(bytes.data(), bytes.size())));
  return read ? 0 : read.error().code;
}

std::wstring DaclOf(HANDLE object) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr, &sd) !=
      ERROR_SUCCESS)
    return L"(unreadable)";
  LPWSTR text = nullptr;
  std::wstring sddl = L"(unconverted)";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                           nullptr)) {
    sddl = text;
    LocalFree(text);
  }
  LocalFree(sd);
  return sddl;
}

std::wstring UserSid() {
  HANDLE raw = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw);
  Handle token(raw);
  alignas(TOKEN_USER) unsigned char buffer[512];
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size);
  LPWSTR text = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

HANDLE ThisProcess() {
  HANDLE self = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  return self;
}

// The system's calls, each of which a test may replace with the outcome
// Windows would give, and what they were asked.
class Calls : public PipeCalls {
 public:
  std::optional<std::vector<unsigned char>> random;
  std::optional<Error> createError, runAsError, openError;
  std::optional<DWORD> clientPid, serverPid, parentPid;
  // In place of ShellExecuteExW: the process that it would have started.
  std::function<HANDLE(const std::wstring& parameters)> start;
  // Called as the window asks who the client is, once it has connected.
  std::function<void()> clientChecked;

  // Whether EndProcess leaves the process running (it is this one).
  bool spare = false;

  std::wstring created, parameters, opened;
  bool ranAs = false;
  DWORD endedPid = 0;  // the process EndProcess was asked to end
  std::wstring dacl;              // of the pipe made, read back
  DWORD flags = 0, instances = 0;  // of the pipe made
  Handle helper;                   // the process the shell started

  Status Random(std::span<unsigned char> into) override {
    if (!random) return PipeCalls::Random(into);
    std::copy(random->begin(), random->end(), into.begin());
    return platform::Done{};
  }
  Result<HANDLE> CreatePipe(const std::wstring& name, SECURITY_ATTRIBUTES& security) override {
    created = name;
    if (createError) return *createError;
    Result<HANDLE> made = PipeCalls::CreatePipe(name, security);
    if (made) {
      dacl = DaclOf(made.value());
      GetNamedPipeInfo(made.value(), &flags, nullptr, nullptr, &instances);
    }
    return made;
  }
  Result<HANDLE> RunAs(const std::wstring& file, const std::wstring& arguments, std::uintptr_t owner) override {
    ranAs = true;
    parameters = arguments;
    if (runAsError) return *runAsError;
    if (start) return start(arguments);
    Result<HANDLE> started = PipeCalls::RunAs(file, arguments, owner);
    if (started) {
      HANDLE copy = nullptr;
      DuplicateHandle(GetCurrentProcess(), started.value(), GetCurrentProcess(), &copy, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
      helper.Reset(copy);
    }
    return started;
  }
  void EndProcess(HANDLE process) override {
    endedPid = GetProcessId(process);
    if (!spare) PipeCalls::EndProcess(process);
  }
  Result<DWORD> ClientProcessId(HANDLE pipe) override {
    if (clientChecked) clientChecked();
    return clientPid ? Result<DWORD>(*clientPid) : PipeCalls::ClientProcessId(pipe);
  }
  Result<HANDLE> OpenPipe(const std::wstring& name) override {
    opened = name;
    return openError ? Result<HANDLE>(*openError) : PipeCalls::OpenPipe(name);
  }
  Result<DWORD> ServerProcessId(HANDLE pipe) override {
    return serverPid ? Result<DWORD>(*serverPid) : PipeCalls::ServerProcessId(pipe);
  }
  Result<DWORD> ParentProcessId() override {
    return parentPid ? Result<DWORD>(*parentPid) : PipeCalls::ParentProcessId();
  }

  // The exit code of the helper the shell started, once it ends.
  DWORD HelperExit() {
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(helper.get(), 60000) == WAIT_OBJECT_0) GetExitCodeProcess(helper.get(), &code);
    return code;
  }
};

Error SystemError(DWORD code) { return platform::win32::SystemError(code); }

// What a helper sends first, once connected, in these tests: the window
// waits for a first byte before it hands on the channel.
constexpr char kGreeting[] = "r";

// A helper on a thread of this process: the process that the shell would
// have started is this one, and so is the parent that the helper checks.
// Once connected it sends its greeting.
class ThreadHelper {
 public:
  explicit ThreadHelper(Calls& window) {
    calls.parentPid = GetCurrentProcessId();
    window.spare = true;
    window.start = [this](const std::wstring& parameters) {
      thread_ = std::thread([this, arguments = Split(parameters)] {
        result.emplace(ConnectToWindow(calls, arguments));
        if (*result) (void)result->value()->WriteAll(Bytes(kGreeting));
      });
      return ThisProcess();
    };
  }
  ~ThreadHelper() { Join(); }
  // The helper's end, once it has connected or failed to.
  Channel& End() {
    Join();
    return *result;
  }

  Calls calls;

 private:
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  std::thread thread_;
  std::optional<Channel> result;
};

// Both ends of a real pipe in this process, every check the system's but
// the parent's.
class PipePair : public ::testing::Test {
 protected:
  void SetUp() override {
    ThreadHelper helper(calls);
    Channel started = StartElevatedHelper(calls, L"C:\\helper.exe", 0, kLongWait);
    ASSERT_TRUE(started) << started.error().reason;
    window = std::move(started.value());
    ASSERT_TRUE(helper.End()) << helper.End().error().reason;
    helperEnd = std::move(helper.End().value());
    ASSERT_EQ(Read(*window, 1), kGreeting);
  }
  Calls calls;
  std::unique_ptr<ByteChannel> window, helperEnd;
};

TEST_F(PipePair, CarriesBytesBothWaysWhateverParts) {
  ASSERT_TRUE(helperEnd->WriteAll(Bytes("hello, window")));
  EXPECT_EQ(Read(*window, 1), "h");
  EXPECT_EQ(Read(*window, 6), "ello, ");
  EXPECT_EQ(Read(*window, 6), "window");

  // More than the pipe holds at once, written while the other end reads in
  // parts of other sizes.
  std::string big(300 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  std::thread writer([&] { EXPECT_TRUE(window->WriteAll(Bytes(big))); });
  std::string got = Read(*helperEnd, 5);
  got += Read(*helperEnd, 200 * 1024);
  got += Read(*helperEnd, big.size() - got.size());
  writer.join();
  EXPECT_TRUE(got == big);
}

TEST_F(PipePair, ReadsWaitingAtBothEndsHoldUpNoWrite) {
  // The helper waits for a request at the same time as it writes, and so
  // does the window for a reply.
  std::string toWindow, toHelper;
  std::thread windowReads([&] { toWindow = Read(*window, 5); });
  std::thread helperReads([&] { toHelper = Read(*helperEnd, 7); });
  ASSERT_TRUE(helperEnd->WriteAll(Bytes("reply")));
  ASSERT_TRUE(window->WriteAll(Bytes("request")));
  windowReads.join();
  helperReads.join();
  EXPECT_EQ(toWindow, "reply");
  EXPECT_EQ(toHelper, "request");
}

TEST_F(PipePair, ASecondClientFindsThePipeBusy) {
  PipeCalls other;
  const Result<HANDLE> opened = other.OpenPipe(calls.created);
  if (opened) CloseHandle(opened.value());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, ERROR_PIPE_BUSY);
}

TEST_F(PipePair, AnEndClosedMidReadIsABrokenPipe) {
  // The helper's end closing while the window waits for more.
  ASSERT_TRUE(helperEnd->WriteAll(Bytes("abc")));
  helperEnd->Close();
  EXPECT_EQ(ReadError(*window, 8), ERROR_BROKEN_PIPE);
  EXPECT_FALSE(window->WriteAll(Bytes("x")));
}

TEST_F(PipePair, TheWindowClosingEndsTheHelpersRead) {
  ASSERT_TRUE(window->WriteAll(Bytes("abc")));
  window->Close();
  EXPECT_EQ(ReadError(*helperEnd, 8), ERROR_BROKEN_PIPE);
  EXPECT_FALSE(helperEnd->WriteAll(Bytes("x")));
}

TEST_F(PipePair, ClosedEndRefusesFurtherCalls) {
  window->Close();
  window->Close();
  EXPECT_EQ(ReadError(*window, 1), ERROR_INVALID_HANDLE);
  EXPECT_EQ(window->WriteAll(Bytes("x")).error().code, ERROR_INVALID_HANDLE);
}

// The pipe as made: its name, its one instance in byte mode, its DACL, and a
// name that is taken already.
TEST(HelperPipe, IsOneInstanceOfARandomNameOpenToTheUserAdministratorsAndSystem) {
  Calls first, second;
  first.runAsError = second.runAsError = SystemError(ERROR_CANCELLED);
  EXPECT_FALSE(StartElevatedHelper(first, L"C:\\helper.exe", 0, kLongWait));
  EXPECT_FALSE(StartElevatedHelper(second, L"C:\\helper.exe", 0, kLongWait));

  const std::wstring prefix = L"\\\\.\\pipe\\quelbrin-";
  ASSERT_EQ(first.created.size(), prefix.size() + 32);
  EXPECT_EQ(first.created.substr(0, prefix.size()), prefix);
  EXPECT_EQ(first.created.find_first_not_of(L"0123456789abcdef", prefix.size()), std::wstring::npos);
  EXPECT_NE(first.created, second.created);
  EXPECT_EQ(first.parameters, L"--helper " + first.created + L" " + Pid());

  EXPECT_EQ(first.flags, static_cast<DWORD>(PIPE_SERVER_END | PIPE_TYPE_BYTE));
  EXPECT_EQ(first.instances, 1u);
  // Wine keeps the generic right as given; Windows may keep it as the
  // pipe's own full right.
  const std::wstring sid = UserSid();
  const std::wstring generic = L"D:P(A;;GA;;;" + sid + L")(A;;GA;;;BA)(A;;GA;;;SY)";
  const std::wstring specific = L"D:P(A;;FA;;;" + sid + L")(A;;FA;;;BA)(A;;FA;;;SY)";
  EXPECT_TRUE(first.dacl == generic || first.dacl == specific) << platform::win32::Utf8(first.dacl);
}

TEST(HelperPipe, ANameTakenAlreadyIsRefusedBeforeAnythingStarts) {
  // Another program's pipe of the name this start draws: Wine refuses a
  // second instance of it, Windows the first instance's flag.
  Calls window;
  window.random = std::vector<unsigned char>{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                             0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  SECURITY_ATTRIBUTES open{sizeof open, nullptr, FALSE};
  PipeCalls squatter;
  const Result<HANDLE> taken = squatter.CreatePipe(kName, open);
  ASSERT_TRUE(taken);
  Handle held(taken.value());

  const Channel started = StartElevatedHelper(window, L"C:\\helper.exe", 0, kLongWait);
  ASSERT_FALSE(started);
  EXPECT_EQ(window.created, kName);
  EXPECT_TRUE(started.error().code == ERROR_PIPE_BUSY || started.error().code == ERROR_ACCESS_DENIED)
      << started.error().code;
  EXPECT_EQ(started.error().launch.kind, Launch::Kind::Channel);
  EXPECT_EQ(started.error().launch.subject, platform::win32::Utf8(kName));
  EXPECT_FALSE(window.ranAs);
}

// The window's start refused at each step before a helper runs.
struct RefusedStart {
  const char* what;
  std::wstring program;
  std::optional<DWORD> createError, runAsError;
  DWORD code;
  Launch::Kind kind;
  bool ranAs;
};

class RefusedStarts : public ::testing::TestWithParam<RefusedStart> {};

TEST_P(RefusedStarts, SayWhichStepFailed) {
  const RefusedStart& c = GetParam();
  Calls calls;
  if (c.createError) calls.createError = SystemError(*c.createError);
  if (c.runAsError) calls.runAsError = SystemError(*c.runAsError);
  const Channel started = StartElevatedHelper(calls, c.program, 0, kLongWait);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, static_cast<int>(c.code));
  EXPECT_EQ(started.error().launch.kind, c.kind);
  EXPECT_EQ(started.error().launch.subject,
            platform::win32::Utf8(c.kind == Launch::Kind::Channel ? calls.created : c.program));
  EXPECT_EQ(calls.ranAs, c.ranAs);
}

INSTANTIATE_TEST_SUITE_P(
    HelperPipe, RefusedStarts,
    ::testing::Values(
        RefusedStart{"UserDeclinedThePrompt", L"C:\\helper.exe", {}, ERROR_CANCELLED, ERROR_CANCELLED,
                     Launch::Kind::Dismissed, true},
        RefusedStart{"ShellRefused", L"C:\\helper.exe", {}, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED,
                     Launch::Kind::NotStarted, true},
        RefusedStart{"NoSuchProgram", Beside(L"no such helper.exe").wstring(), {}, {}, ERROR_FILE_NOT_FOUND,
                     Launch::Kind::NotStarted, true},
        RefusedStart{"RelativeProgram", L"helper.exe", {}, {}, ERROR_INVALID_PARAMETER, Launch::Kind::NotAbsolutePath,
                     false},
        RefusedStart{"NameTakenOnWindows", L"C:\\helper.exe", ERROR_ACCESS_DENIED, {}, ERROR_ACCESS_DENIED,
                     Launch::Kind::Channel, false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(HelperPipe, AClientOtherThanTheHelperIsDisconnected) {
  Calls window;
  ThreadHelper helper(window);
  window.clientPid = GetCurrentProcessId() + 4;
  const Channel started = StartElevatedHelper(window, L"C:\\helper.exe", 0, kLongWait);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, ERROR_ACCESS_DENIED);
  EXPECT_EQ(started.error().launch.kind, Launch::Kind::Channel);
  // The client that did connect has lost its pipe.
  ASSERT_TRUE(helper.End());
  EXPECT_NE(ReadError(*helper.End().value(), 1), 0);
}

TEST(HelperPipe, NoClientWithinTheWaitIsATimeout) {
  Calls window;
  window.start = [](const std::wstring&) { return ThisProcess(); };  // runs on, never connects
  window.spare = true;
  const Channel started = StartElevatedHelper(window, L"C:\\helper.exe", 0, std::chrono::milliseconds(100));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, ERROR_TIMEOUT);
  EXPECT_EQ(started.error().launch.kind, Launch::Kind::Channel);
  EXPECT_EQ(started.error().launch.waited, std::chrono::milliseconds(100));
  EXPECT_EQ(window.endedPid, GetCurrentProcessId());
}

// The window's wait for the helper's first byte, over a helper that connects
// and passes every check but never sends anything.
TEST(HelperPipe, NoFirstByteWithinTheWaitEndsTheHelperAndClosesThePipe) {
  Calls window;
  Calls helper;
  helper.parentPid = GetCurrentProcessId();
  window.spare = true;  // the helper's process is this one
  std::optional<Channel> helperEnd;
  window.start = [&](const std::wstring& parameters) {
    // Connected before the window waits for a client: only the wait for the
    // first byte runs out.
    helperEnd.emplace(ConnectToWindow(helper, Split(parameters)));
    return ThisProcess();
  };
  const Channel started = StartElevatedHelper(window, L"C:\\helper.exe", 0, std::chrono::milliseconds(100));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, ERROR_TIMEOUT);
  EXPECT_EQ(started.error().launch.kind, Launch::Kind::NotReady);
  EXPECT_EQ(started.error().launch.subject, "C:\\helper.exe");
  EXPECT_EQ(started.error().launch.waited, std::chrono::milliseconds(100));
  EXPECT_EQ(window.endedPid, GetCurrentProcessId());
  // The pipe is closed, and nothing was written to it.
  ASSERT_TRUE(helperEnd && *helperEnd) << (helperEnd && !*helperEnd ? helperEnd->error().reason : "");
  EXPECT_EQ(ReadError(*helperEnd->value(), 1), ERROR_BROKEN_PIPE);
}

TEST(HelperPipe, AHelperThatClosesItsEndBeforeItsFirstByteHasEnded) {
  // The process the shell started has ended already, with 3; its end of the
  // pipe closes once the window has checked it.
  test_support::TempDir folder;
  const fs::path copy = folder.path() / "pipe_peer-ends-early.exe";
  fs::copy_file(Beside(L"pipe_peer.exe"), copy);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION ended{};
  std::wstring line = L"\"" + copy.wstring() + L"\"";
  ASSERT_TRUE(CreateProcessW(copy.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &ended));
  CloseHandle(ended.hThread);
  ASSERT_EQ(WaitForSingleObject(ended.hProcess, 60000), WAIT_OBJECT_0);

  Calls window;
  Calls helper;
  helper.parentPid = GetCurrentProcessId();
  window.clientPid = ended.dwProcessId;
  std::optional<Channel> helperEnd;
  window.start = [&](const std::wstring& parameters) {
    helperEnd.emplace(ConnectToWindow(helper, Split(parameters)));
    return ended.hProcess;
  };
  window.clientChecked = [&] {
    if (helperEnd && *helperEnd) helperEnd->value()->Close();
  };
  const Channel started = StartElevatedHelper(window, L"C:\\helper.exe", 0, kLongWait);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, ERROR_BROKEN_PIPE);
  EXPECT_EQ(started.error().launch.kind, Launch::Kind::Ended);
  EXPECT_EQ(started.error().launch.status, 3);
  EXPECT_EQ(window.endedPid, 0u);
}

// The helper as a process of its own, started through the shell.
TEST(HelperProcess, ConnectsAndCarriesBytes) {
  Calls window;
  Channel started = StartElevatedHelper(window, Beside(L"pipe_peer.exe").wstring(), 0, kLongWait);
  ASSERT_TRUE(started) << started.error().reason;
  ByteChannel& channel = *started.value();
  EXPECT_EQ(Read(channel, 1), kGreeting);

  std::string message(100 * 1024, '\0');
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(i % 253);
  const auto size = static_cast<std::uint32_t>(message.size());
  ASSERT_TRUE(channel.WriteAll(Bytes("e")));
  ASSERT_TRUE(channel.WriteAll(std::as_bytes(std::span(&size, 1))));
  ASSERT_TRUE(channel.WriteAll(Bytes(message)));
  const std::string echoedSize = Read(channel, 4);
  EXPECT_EQ(echoedSize, std::string(reinterpret_cast<const char*>(&size), 4));
  EXPECT_TRUE(Read(channel, message.size()) == message);

  // It ends, as the helper does, when the window's end closes.
  channel.Close();
  EXPECT_EQ(window.HelperExit(), 0u);
}

TEST(HelperProcess, EndingMidReadIsABrokenPipe) {
  Channel started = platform::win32::StartElevatedHelper(Beside(L"pipe_peer.exe").wstring(), 0, kLongWait);
  ASSERT_TRUE(started) << started.error().reason;
  EXPECT_EQ(Read(*started.value(), 1), kGreeting);
  ASSERT_TRUE(started.value()->WriteAll(Bytes("h")));
  EXPECT_EQ(ReadError(*started.value(), 10), ERROR_BROKEN_PIPE);
}

TEST(HelperProcess, EndingBeforeItConnectsEndsTheWait) {
  test_support::TempDir folder;
  const fs::path copy = folder.path() / "pipe_peer-ends-early.exe";
  fs::copy_file(Beside(L"pipe_peer.exe"), copy);
  const Channel started = platform::win32::StartElevatedHelper(copy.wstring(), 0, kLongWait);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, ERROR_PIPE_NOT_CONNECTED);
  EXPECT_EQ(started.error().launch.kind, Launch::Kind::Ended);
  EXPECT_EQ(started.error().launch.subject, platform::win32::Utf8(copy.wstring()));
  EXPECT_EQ(started.error().launch.status, 3);
}

TEST(HelperProcess, ThatNeverSaysItIsReadyIsEndedAtTheEndOfTheWait) {
  // Connects, passes the checks, and then waits for the window's requests
  // without a word: the window ends it, and its wait for a request ends.
  test_support::TempDir folder;
  const fs::path copy = folder.path() / "pipe_peer-silent.exe";
  fs::copy_file(Beside(L"pipe_peer.exe"), copy);
  Calls window;
  const std::chrono::milliseconds wait(3000);  // for the process to start and connect
  const Channel started = StartElevatedHelper(window, copy.wstring(), 0, wait);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, ERROR_TIMEOUT);
  EXPECT_EQ(started.error().launch.kind, Launch::Kind::NotReady);
  EXPECT_EQ(started.error().launch.subject, platform::win32::Utf8(copy.wstring()));
  EXPECT_EQ(started.error().launch.waited, wait);
  EXPECT_EQ(window.endedPid, GetProcessId(window.helper.get()));
  // Ended by the window, not by the pipe's end, which would give 0.
  EXPECT_EQ(window.HelperExit(), static_cast<DWORD>(ERROR_TIMEOUT));
}

TEST(HelperProcess, ThatIsNotTheWindowsChildIsRefused) {
  // Started by this process, which is not the window that the command line
  // names: the helper refuses before it opens the pipe.
  Calls window;
  window.start = [](const std::wstring& parameters) {
    PipeCalls shell;
    const Result<HANDLE> started =
        shell.RunAs(Beside(L"pipe_peer.exe").wstring(), parameters.substr(0, parameters.rfind(L' ') + 1) + Pid(4), 0);
    return started ? started.value() : nullptr;
  };
  const Channel started = StartElevatedHelper(window, L"C:\\helper.exe", 0, kLongWait);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().launch.kind, Launch::Kind::Ended);
  EXPECT_EQ(started.error().launch.status, ERROR_ACCESS_DENIED);
}

// The helper's end against a pipe that this process made, as the window's
// would be: each check refuses what Windows would let through.
struct HelperCheck {
  const char* what;
  bool otherParent, otherServer;
  std::optional<DWORD> openError;
  DWORD code;  // 0: connected
  bool opened;
};

class HelperChecks : public ::testing::TestWithParam<HelperCheck> {};

TEST_P(HelperChecks, RefuseAnyOtherWindow) {
  const HelperCheck& c = GetParam();
  SECURITY_ATTRIBUTES open{sizeof open, nullptr, FALSE};
  PipeCalls server;
  Calls helper;
  const Result<HANDLE> made = server.CreatePipe(kName, open);
  ASSERT_TRUE(made) << made.error().reason;
  Handle pipe(made.value());

  helper.parentPid = GetCurrentProcessId() + (c.otherParent ? 4 : 0);
  if (c.otherServer) helper.serverPid = GetCurrentProcessId() + 4;
  if (c.openError) helper.openError = SystemError(*c.openError);
  const Channel connected = ConnectToWindow(helper, {L"--helper", kName, Pid()});
  EXPECT_EQ(connected ? 0 : connected.error().code, static_cast<int>(c.code));
  EXPECT_EQ(!helper.opened.empty(), c.opened);
  if (!connected) {
    EXPECT_EQ(connected.error().launch.kind, Launch::Kind::Channel);
  }
}

INSTANTIATE_TEST_SUITE_P(HelperPipe, HelperChecks,
                         ::testing::Values(HelperCheck{"TheWindow", false, false, {}, 0, true},
                                           HelperCheck{"NotItsParent", true, false, {}, ERROR_ACCESS_DENIED, false},
                                           HelperCheck{"ServerOfAnotherProcess", false, true, {}, ERROR_ACCESS_DENIED,
                                                       true},
                                           HelperCheck{"RefusedByTheDacl", false, false, ERROR_ACCESS_DENIED,
                                                       ERROR_ACCESS_DENIED, true},
                                           HelperCheck{"NoSuchPipe", false, false, ERROR_FILE_NOT_FOUND,
                                                       ERROR_FILE_NOT_FOUND, true}),
                         [](const auto& info) { return std::string(info.param.what); });

// The helper's command line: exactly its own, or nothing is opened.
struct CommandLine {
  const char* what;
  std::vector<std::wstring> arguments;
  bool accepted;
};

class CommandLines : public ::testing::TestWithParam<CommandLine> {};

TEST_P(CommandLines, AreTakenOnlyInTheirOwnForm) {
  const CommandLine& c = GetParam();
  Calls helper;
  helper.openError = SystemError(ERROR_FILE_NOT_FOUND);  // where it gets so far
  if (c.arguments.size() == 3) {
    // The parent that it names, where the pid is a number at all.
    const std::wstring& pid = c.arguments[2];
    if (!pid.empty() && pid.find_first_not_of(L"0123456789") == std::wstring::npos && pid.size() <= 10)
      helper.parentPid = static_cast<DWORD>(std::stoull(pid));
  }
  const Channel connected = ConnectToWindow(helper, c.arguments);
  ASSERT_FALSE(connected);
  if (c.accepted) {
    EXPECT_EQ(connected.error().code, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(helper.opened, c.arguments[1]);
  } else {
    EXPECT_EQ(connected.error().code, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(connected.error().launch.kind, Launch::Kind::NotAnArgument);
    EXPECT_TRUE(helper.opened.empty());
  }
}

const std::wstring kPrefix = L"\\\\.\\pipe\\quelbrin-";
const std::wstring kDigits = L"0123456789abcdef0123456789abcdef";

INSTANTIATE_TEST_SUITE_P(
    HelperPipe, CommandLines,
    ::testing::Values(
        CommandLine{"Own", {L"--helper", kPrefix + kDigits, L"1234"}, true},
        CommandLine{"LargestPid", {L"--helper", kPrefix + kDigits, L"4294967295"}, true},
        CommandLine{"Nothing", {}, false},
        CommandLine{"OptionAlone", {L"--helper"}, false},
        CommandLine{"NoPid", {L"--helper", kPrefix + kDigits}, false},
        CommandLine{"OneMore", {L"--helper", kPrefix + kDigits, L"1234", L"x"}, false},
        CommandLine{"OtherOption", {L"--Helper", kPrefix + kDigits, L"1234"}, false},
        CommandLine{"UpperCaseDigits", {L"--helper", kPrefix + L"0123456789ABCDEF0123456789abcdef", L"1234"}, false},
        CommandLine{"ShortName", {L"--helper", kPrefix + kDigits.substr(1), L"1234"}, false},
        CommandLine{"LongName", {L"--helper", kPrefix + kDigits + L"0", L"1234"}, false},
        CommandLine{"NotHex", {L"--helper", kPrefix + L"g" + kDigits.substr(1), L"1234"}, false},
        CommandLine{"OtherPipe", {L"--helper", L"\\\\.\\pipe\\quelbrim-" + kDigits, L"1234"}, false},
        CommandLine{"RemotePipe", {L"--helper", L"\\\\host\\pipe\\quelbrin-" + kDigits, L"1234"}, false},
        CommandLine{"FileName", {L"--helper", L"C:\\pipe\\quelbrin-" + kDigits, L"1234"}, false},
        CommandLine{"PidZero", {L"--helper", kPrefix + kDigits, L"0"}, false},
        CommandLine{"LeadingZero", {L"--helper", kPrefix + kDigits, L"01234"}, false},
        CommandLine{"Signed", {L"--helper", kPrefix + kDigits, L"+1234"}, false},
        CommandLine{"Negative", {L"--helper", kPrefix + kDigits, L"-1234"}, false},
        CommandLine{"Blank", {L"--helper", kPrefix + kDigits, L" 1234"}, false},
        CommandLine{"NotANumber", {L"--helper", kPrefix + kDigits, L"12a4"}, false},
        CommandLine{"EmptyPid", {L"--helper", kPrefix + kDigits, L""}, false},
        CommandLine{"PidTooLarge", {L"--helper", kPrefix + kDigits, L"4294967296"}, false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(HelperPipe, AsksForHelperByItsFirstArgumentAlone) {
  using platform::win32::AsksForHelper;
  EXPECT_TRUE(AsksForHelper({L"--helper"}));
  EXPECT_TRUE(AsksForHelper({L"--helper", L"anything"}));
  EXPECT_FALSE(AsksForHelper({}));
  EXPECT_FALSE(AsksForHelper({L"--help"}));
  EXPECT_FALSE(AsksForHelper({L"C:\\hosts", L"--helper"}));
}

}  // namespace
