// The elevated write end to end under Wine: the window's file layer
// (ElevatedFiles) hands its write, over the named pipe that the program
// makes and with the peer checks of both ends, to the helper's own loop
// (helper::Serve), which writes with the real file layer, held to the secure
// path as the helper is. The stand-ins are for what Wine cannot give: the
// shell's "runas" (the helper is a thread of this process, so this process
// is the one the window started and the helper's parent), and the owners on
// the way to the system's hosts file, for which a temporary folder stands
// (the loop is given its hosts file where quelbrin.exe --helper gives it
// helper::SystemHostsFile()): Wine keeps no owner that a program sets
// (HelperMode.UnderWineNoWayToTheSystemsHostsFileCanBeTheAdministrators),
// so a stand-in for the system's reading (UseSecurityReader) shows that
// folder and every folder above it as Windows has its system folders.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <cwctype>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/elevation/elevated_files.h"
#include "platform/file.h"
#include "platform/elevation/helper_service.h"
#include "platform/win32/helper_pipe.h"
#include "platform/win32/security.h"
#include "tests/support/fake_services.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::ByteChannel;
using platform::Result;
using platform::Status;
using platform::trust::Node;
using platform::win32::Security;
using test_support::ReadBytes;
using test_support::WriteBytes;

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// The folder that stands for the system's, as the system resolves it, and
// the threads that asked about the hosts file in it.
std::wstring g_system;
std::mutex g_mutex;
std::set<std::thread::id> g_askedAboutTheFile;

// The stand-in's answers: that folder, what lies in it and every folder
// above it as Windows has its system folders (owned by TrustedInstaller,
// changed by the administrators and SYSTEM alone, read by users); anything
// else, such as the helper's data folder, as the system reads it.
Result<Security> Reading(const std::wstring& path) {
  const std::wstring p = Lower(platform::win32::PlainPath(path));
  const auto below = [](const std::wstring& inner, const std::wstring& outer) {
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
           (outer.back() == L'\\' || inner[outer.size()] == L'\\');
  };
  if (p != g_system && !below(p, g_system) && !below(g_system, p)) return platform::win32::ReadSecurity(path);
  if (p == g_system + L"\\drivers\\etc\\hosts") {
    const std::lock_guard lock(g_mutex);
    g_askedAboutTheFile.insert(std::this_thread::get_id());
  }
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return platform::win32::LastError();
  return Security{(attributes & FILE_ATTRIBUTE_DIRECTORY) ? Node::Kind::Folder : Node::Kind::File,
                  L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
                  false,
                  {{true, false, 0x1f01ff, L"S-1-5-18"}, {true, false, 0x1f01ff, L"S-1-5-32-544"},
                   {true, false, 0x1200a9, L"S-1-5-32-545"}}};
}

// Whether `thread` asked about the hosts file.
bool Asked(std::thread::id thread) {
  const std::lock_guard lock(g_mutex);
  return g_askedAboutTheFile.count(thread) == 1;
}

// The window's end: the system's calls but the shell's, in whose place the
// helper starts on a thread and this process is the one started.
class Window : public platform::win32::PipeCalls {
 public:
  std::function<void(std::vector<std::wstring>)> helper;
  std::wstring created;

  Result<HANDLE> CreatePipe(const std::wstring& name, SECURITY_ATTRIBUTES& security) override {
    created = name;
    return PipeCalls::CreatePipe(name, security);
  }
  Result<HANDLE> RunAs(const std::wstring&, const std::wstring& parameters, std::uintptr_t) override {
    std::vector<std::wstring> arguments;
    int count = 0;
    wchar_t** split = CommandLineToArgvW((L"quelbrin.exe " + parameters).c_str(), &count);
    for (int i = 1; i < count; ++i) arguments.emplace_back(split[i]);
    LocalFree(split);
    helper(std::move(arguments));
    HANDLE self = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    return self;
  }
  void EndProcess(HANDLE) override {}  // the process is this one: it runs on
};

// The helper's end: the system's calls but the parent's, which is this process.
class Helper : public platform::win32::PipeCalls {
 public:
  std::wstring opened;
  Result<HANDLE> OpenPipe(const std::wstring& name) override {
    opened = name;
    return PipeCalls::OpenPipe(name);
  }
  Result<DWORD> ParentProcessId() override { return GetCurrentProcessId(); }
};

// The helper as quelbrin.exe --helper runs it, on a thread: it connects to
// the window's pipe and serves its requests, writing only `hosts`, until the
// window closes its end.
class ThreadElevation final : public platform::Elevation {
 public:
  explicit ThreadElevation(std::u16string hosts) : hosts_(std::move(hosts)) {
    window.helper = [this](std::vector<std::wstring> arguments) {
      thread_ = std::thread([this, arguments = std::move(arguments)] {
        Result<std::unique_ptr<ByteChannel>> channel = platform::win32::ConnectToWindow(helper, arguments);
        if (!channel) {
          ended = channel.error();
          return;
        }
        ended = platform::helper::Serve(*channel.value(), hosts_, names, platform::helper::kIdleEnd, [] {});
      });
    };
  }
  ~ThreadElevation() override { Join(); }
  bool IsAdministrator() const override { return false; }
  platform::Elevated<std::unique_ptr<ByteChannel>> StartHelper(std::uintptr_t owner) override {
    using Failure = platform::ElevationFailure;
    Result<std::unique_ptr<ByteChannel>> channel =
        platform::win32::StartElevatedHelper(window, L"C:\\quelbrin.exe", owner, std::chrono::seconds(60));
    if (!channel) return Failure{Failure::Kind::Unavailable, channel.error()};
    if (Status hello = platform::helper::ReadHello(*channel.value()); !hello)
      return Failure{Failure::Kind::Unavailable, hello.error()};
    return std::move(channel).value();
  }
  std::thread::id Thread() const { return thread_.get_id(); }
  // How the helper's loop ended, once it has.
  Status Ended() {
    Join();
    return ended.value_or(platform::Error{});
  }

  Window window;
  Helper helper;
  test_support::RecordingNameCache names;

 private:
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  std::u16string hosts_;
  std::optional<Status> ended;
  std::thread thread_;
};

std::set<fs::path> Listing(const fs::path& folder) {
  std::set<fs::path> names;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
  return names;
}

class ElevatedWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBytes(dir_.HostsFile(), kOld);
    g_system = Lower(platform::win32::PlainPath(dir_.path().wstring()));
    g_askedAboutTheFile.clear();
    platform::win32::UseSecurityReader(Reading);
    platform::RequireSecurePaths();
  }
  void TearDown() override {
    platform::RequireSecurePaths(false);
    platform::win32::UseSecurityReader(nullptr);
  }

  static constexpr char kOld[] = "127.0.0.1\tlocalhost\r\n";
  test_support::TempDir dir_;
};

TEST_F(ElevatedWrite, TheHelperWritesTheFileAsTheWindowSawItAndNoOtherSight) {
  const std::u16string hosts = dir_.HostsFile().u16string();
  const fs::path etc = dir_.HostsFile().parent_path();
  ThreadElevation elevation(hosts);
  std::optional<platform::ElevatedFiles> files(std::in_place, platform::SystemFiles(), elevation);
  const auto sight = [&] {
    platform::FileSeen seen;
    EXPECT_TRUE(files->ReadPieces(hosts, [](std::uint64_t) {}, [](std::string_view) {}, &seen).ok());
    return seen;
  };

  const platform::ElevationStatus started = files->StartHelper(0);
  ASSERT_TRUE(started.ok()) << started.error().error.reason;
  const std::wstring prefix = L"\\\\.\\pipe\\quelbrin-";
  EXPECT_EQ(elevation.window.created.substr(0, prefix.size()), prefix);
  EXPECT_EQ(elevation.helper.opened, elevation.window.created);

  // The whole file, with the identity and fingerprint that the window read.
  const std::string next = "127.0.0.1\tlocalhost\r\n0.0.0.0\tblocked.example #\r\n";
  const platform::FileSeen seen = sight();
  platform::Written written;
  const Status write = files->Write(hosts, platform::BytesSource(next), platform::WriteMode::Normal, &seen, &written);
  ASSERT_TRUE(write.ok()) << write.error().reason;
  EXPECT_EQ(ReadBytes(dir_.HostsFile()), next);
  EXPECT_EQ(written.fingerprint, platform::WrittenOf(next).fingerprint);
  // The helper's write, through the secure path: it asked who owns the
  // file, flushed the name caches, and its read-back is what the window is
  // told.
  EXPECT_TRUE(files->ThroughHelper());
  EXPECT_TRUE(Asked(elevation.Thread()));
  EXPECT_EQ(elevation.names.flushes, 1);
  platform::FileSeen back;
  const Result<bool> holds = files->Holds(hosts, written, &back);
  ASSERT_TRUE(holds.ok()) << holds.error().reason;
  EXPECT_TRUE(holds.value());
  EXPECT_EQ(back.fingerprint, written.fingerprint);

  // Another program writes the file in place after the window's read: the
  // same file, other bytes. The helper refuses the window's write and
  // changes nothing.
  const platform::FileSeen stale = sight();
  const std::string other = "127.0.0.1\tlocalhost\r\n# another program's\r\n";
  WriteBytes(dir_.HostsFile(), other);
  const std::set<fs::path> before = Listing(etc);
  const Status overtaken = files->Write(hosts, platform::BytesSource("0.0.0.0\tads.example #\r\n"),
                                        platform::WriteMode::Normal, &stale);
  ASSERT_FALSE(overtaken.ok());
  EXPECT_EQ(overtaken.error().refusal.kind, platform::Refusal::Kind::Overtaken) << overtaken.error().reason;
  EXPECT_EQ(ReadBytes(dir_.HostsFile()), other);
  EXPECT_EQ(Listing(etc), before);
  EXPECT_EQ(elevation.names.flushes, 1);
  EXPECT_TRUE(files->ThroughHelper());  // answered, so still the helper's

  // The window closing its end ends the helper.
  files.reset();
  const Status ended = elevation.Ended();
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().code, ERROR_BROKEN_PIPE) << ended.error().reason;
}

}  // namespace
