// The safe write on the Windows API: devices and pipes refused, leftovers
// removed, files of several names and their attributes kept by the in-place
// rewrite, and a kill campaign against a child process that writes.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <string>

#include "platform/file.h"
#include "tests/platform/kill_text.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::DataHome;
using test_support::KillText;
using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteBytes;

std::set<std::string> NamesIn(const fs::path& dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

BY_HANDLE_FILE_INFORMATION InfoOf(const fs::path& p) {
  BY_HANDLE_FILE_INFORMATION info{};
  HANDLE h = CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    GetFileInformationByHandle(h, &info);
    CloseHandle(h);
  }
  return info;
}

// ---- Only files on disk ----

TEST(NotAFile, ADeviceIsRefusedOnReadAndWrite) {
  for (const std::u16string& device : {std::u16string(u"NUL"), std::u16string(u"\\\\.\\NUL")}) {
    SCOPED_TRACE(fs::path(device).string());
    auto read = platform::ReadWholeFile(device);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code, ERROR_BAD_FILE_TYPE);
    EXPECT_NE(read.error().notAFile, platform::NotAFile::No) << read.error().reason;
    auto written = platform::WriteWholeFile(device, "127.0.0.1\tx #\r\n");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code, ERROR_BAD_FILE_TYPE);
    EXPECT_TRUE(platform::RecoverFile(device).ok());
  }
}

// A pipe whose server never writes: a read that waited on it would hang.
TEST(NotAFile, ANamedPipeIsRefusedWithoutWaiting) {
  const std::wstring name = L"\\\\.\\pipe\\quelbrin-test-" + std::to_wstring(GetCurrentProcessId());
  // An instance for each of the three opens below, so that none finds the
  // pipe busy.
  HANDLE servers[3];
  for (HANDLE& server : servers) {
    server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 3, 0, 0, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
  }
  const std::u16string path(name.begin(), name.end());
  auto read = platform::ReadWholeFile(path);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code, ERROR_BAD_FILE_TYPE);
  auto written = platform::WriteWholeFile(path, "x");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().code, ERROR_BAD_FILE_TYPE);
  EXPECT_TRUE(platform::RecoverFile(path).ok());
  for (HANDLE server : servers) CloseHandle(server);
}

TEST(NotAFile, ALinkThatEndsAtADeviceIsRefusedAndStays) {
  TempDir dir;
  const fs::path link = dir / "hosts";
  if (!CreateSymbolicLinkW(link.c_str(), L"\\\\.\\NUL", 0) || !fs::is_symlink(link))
    GTEST_SKIP() << "the system makes no symbolic link to a device here";
  EXPECT_FALSE(platform::ReadWholeFile(link.u16string()).ok());
  EXPECT_FALSE(platform::WriteWholeFile(link.u16string(), "x").ok());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"hosts"});
}

// ---- Leftovers ----

TEST(RecoverFile, RemovesTheTemporaryFilesAnEarlierRunLeftAndNoOthers) {
  TempDir dir;
  DataHome home;
  WriteBytes(dir / "hosts", "keep\r\n");
  for (const char* name : {"hosts.quelbrin-0123abcd.tmp", "hosts.quelbrin-FFFF0000.tmp", "hosts.quelbrin-0000beef.tmp"})
    WriteBytes(dir / name, "left over");
  for (const char* name : {"hosts.quelbrin-0123abcde.tmp", "other.quelbrin-0123abcd.tmp", "hosts.quelbrin-0123abcd",
                           "hosts.quelbrin-notdigit.tmp", "qlb1A2B.tmp"})
    WriteBytes(dir / name, "someone else's");
  // One that a live writer holds open.
  HANDLE live = CreateFileW((dir / "hosts.quelbrin-0000beef.tmp").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(live, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(platform::RecoverFile((dir / "hosts").u16string()).ok());
  CloseHandle(live);
  EXPECT_EQ(NamesIn(dir.path()),
            (std::set<std::string>{"hosts", "hosts.quelbrin-0000beef.tmp", "hosts.quelbrin-0123abcde.tmp",
                                   "other.quelbrin-0123abcd.tmp", "hosts.quelbrin-0123abcd",
                                   "hosts.quelbrin-notdigit.tmp", "qlb1A2B.tmp"}));
}

// ---- What the file is besides its content ----

struct Keeping {
  const char* name;
  bool severalNames;
};

void PrintTo(const Keeping& k, std::ostream* os) { *os << k.name; }

class KeepsTheFile : public ::testing::TestWithParam<Keeping> {};

TEST_P(KeepsTheFile, AttributesAndNames) {
  TempDir dir;
  DataHome home;
  const fs::path hosts = dir / "hosts";
  WriteBytes(hosts, "old");
  if (GetParam().severalNames) {
    ASSERT_TRUE(CreateHardLinkW((dir / "other").c_str(), hosts.c_str(), nullptr));
  }
  ASSERT_TRUE(SetFileAttributesW(hosts.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  const BY_HANDLE_FILE_INFORMATION before = InfoOf(hosts);
  for (const std::string& bytes : {std::string("a longer new content\r\n"), std::string("new")}) {
    auto written = platform::WriteWholeFile(hosts.u16string(), bytes);
    ASSERT_TRUE(written.ok()) << written.error().reason;
    EXPECT_EQ(ReadBytes(hosts), bytes);
    if (GetParam().severalNames) {
      EXPECT_EQ(ReadBytes(dir / "other"), bytes);
    }
  }
  const BY_HANDLE_FILE_INFORMATION after = InfoOf(hosts);
  EXPECT_EQ(after.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
            DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  if (GetParam().severalNames) {
    EXPECT_EQ(after.nNumberOfLinks, 2u);
    EXPECT_EQ(after.nFileIndexLow, before.nFileIndexLow);
  }
  SetFileAttributesW(hosts.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(NamesIn(dir.path()).size(), GetParam().severalNames ? 2u : 1u);
  EXPECT_EQ(NamesIn(home.folder()), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Windows, KeepsTheFile,
                         ::testing::Values(Keeping{"swapped_in", false}, Keeping{"rewritten_in_place", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Kill campaign ----

struct Campaign {
  const char* name;
  bool severalNames;  // a second name: rewritten in place
  std::size_t oldSize, newSize;
};

void PrintTo(const Campaign& c, std::ostream* os) { *os << c.name; }

constexpr int kRounds = 20;

class KillCampaign : public ::testing::TestWithParam<Campaign> {
 protected:
  void SetUp() override {
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    child_ = fs::path(self).parent_path() / "write_child.exe";
    ASSERT_TRUE(fs::exists(child_)) << child_;
    old_ = KillText("0.0.0.0 old", GetParam().oldSize);
    new_ = KillText("127.0.0.1 new", GetParam().newSize);
    WriteBytes(hosts_, old_);
    names_ = {"hosts"};
    if (GetParam().severalNames) {
      ASSERT_TRUE(CreateHardLinkW((dir_ / "other").c_str(), hosts_.c_str(), nullptr));
      names_.insert("other");
    }
  }

  // Starts the child that writes the new content and waits until it starts
  // to write; returns its process.
  HANDLE StartWriter() {
    const std::wstring event = L"quelbrin-test-started-" + std::to_wstring(GetCurrentProcessId());
    HANDLE started = CreateEventW(nullptr, FALSE, FALSE, event.c_str());
    std::wstring cmd = L"\"" + child_.wstring() + L"\" \"" + hosts_.wstring() + L"\" \"127.0.0.1 new\" " +
                       std::to_wstring(GetParam().newSize) + L" " + event;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Wine's process creation now and then fails on a busy machine
    // (ERROR_INTERNAL_ERROR, or no error code at all); that is Wine's, not
    // the write's, so it is tried again a few times.
    bool made = false;
    for (int attempt = 1; attempt <= 5 && !made; ++attempt) {
      made = CreateProcessW(child_.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
      if (!made) Sleep(100 * attempt);
    }
    if (made) {
      CloseHandle(pi.hThread);
      HANDLE either[] = {started, pi.hProcess};
      WaitForMultipleObjects(2, either, FALSE, INFINITE);
    }
    CloseHandle(started);
    return made ? pi.hProcess : nullptr;
  }

  TempDir dir_;
  DataHome home_;
  fs::path hosts_ = dir_ / "hosts";
  fs::path child_;
  std::set<std::string> names_;
  std::string old_, new_;
};

TEST_P(KillCampaign, AtRandomMomentsOfTheWrite) {
  using Clock = std::chrono::steady_clock;
  // How long one whole write takes here, from its start to the child's end:
  // the shortest of a few, as one may take many times as long on a machine
  // busy with other work, and kills spread over that would mostly land
  // after the write.
  auto span = std::chrono::milliseconds::max();
  for (int i = 0; i < 3; ++i) {
    WriteBytes(hosts_, old_);
    HANDLE whole = StartWriter();
    const auto t0 = Clock::now();
    ASSERT_NE(whole, nullptr) << GetLastError();
    WaitForSingleObject(whole, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(whole, &code);
    CloseHandle(whole);
    span = std::min(span, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0));
    ASSERT_EQ(code, 0u) << "the write fails even without a kill";
    ASSERT_EQ(ReadBytes(hosts_), new_);
  }

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> delay(0, static_cast<long>(span.count()));
  int endedNew = 0, torn = 0, leftBeside = 0, leftJournal = 0;
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    WriteBytes(hosts_, old_);
    const long ms = delay(rng);
    HANDLE writer = StartWriter();
    ASSERT_NE(writer, nullptr) << GetLastError();
    WaitForSingleObject(writer, static_cast<DWORD>(ms));
    TerminateProcess(writer, 9);
    WaitForSingleObject(writer, INFINITE);
    CloseHandle(writer);

    const std::string cut = ReadBytes(hosts_);
    torn += cut != old_ && cut != new_;
    leftBeside += NamesIn(dir_.path()) != names_;
    leftJournal += !NamesIn(home_.folder()).empty();
    const std::string where = "round " + std::to_string(round) + ", killed after " + std::to_string(ms) + " ms of " +
                              std::to_string(span.count()) + " (seed " + std::to_string(seed) + ")";
    auto recovered = platform::RecoverFile(hosts_.u16string());
    ASSERT_TRUE(recovered.ok()) << where << ": " << recovered.error().reason;
    const std::string after = ReadBytes(hosts_);
    ASSERT_TRUE(after == old_ || after == new_) << where << ": " << after.size() << " bytes, neither old nor new";
    if (GetParam().severalNames) {
      ASSERT_EQ(ReadBytes(dir_ / "other"), after) << where;
    }
    ASSERT_EQ(NamesIn(dir_.path()), names_) << where;
    ASSERT_EQ(NamesIn(home_.folder()), std::set<std::string>{}) << where;
    endedNew += after == new_;
  }
  std::cout << GetParam().name << ": " << kRounds << " kills over a write of " << span.count()
            << " ms: " << kRounds - endedNew << " old, " << endedNew << " new; caught mid-write: " << torn << " torn, "
            << leftBeside << " with a temporary file, " << leftJournal << " with a journal\n";
  // The kills must have landed inside the write, not only before or after it.
  if (GetParam().severalNames) {
    EXPECT_GT(leftJournal, 0) << "no kill caught the rewrite in place";
  } else {
    EXPECT_GT(leftBeside, 0) << "no kill caught the temporary file";
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, KillCampaign,
                         ::testing::Values(Campaign{"swap_growing", false, 256 << 10, 1 << 20},
                                           Campaign{"swap_shrinking", false, 1 << 20, 256 << 10},
                                           Campaign{"in_place_growing", true, 256 << 10, 1 << 20},
                                           Campaign{"in_place_shrinking", true, 1 << 20, 256 << 10}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
