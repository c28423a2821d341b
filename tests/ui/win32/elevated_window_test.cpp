// The main window started elevated ("Run as administrator"), in-process on
// its real controls and the real file layer: held to the secure path at
// start-up (platform::ConfineAdministratorWindow), it shows and writes a
// hosts file whose way from the root down belongs to Administrators, SYSTEM
// or TrustedInstaller, and refuses, in the program's box and with nothing
// changed, one where a folder on the way, a link on it or the file belongs
// to the user, the user's own SID included.
//
// Wine 8 keeps no owner that a program sets (SetNamedSecurityInfoW succeeds,
// and the file's owner reads back as the user, or as Anonymous Logon for
// another Unix user's file), makes no junction and no link: the owners and
// the kinds come from a stand-in for the system's reading
// (UseSecurityReader), the files and the window are real.
#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>

#include <cwctype>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/administrator.h"
#include "platform/file.h"
#include "text/utf8.h"
#include "platform/win32/security.h"
#include "tests/support/environment.h"
#include "tests/support/fake_services.h"
#include "tests/support/recording_shell.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/win32/win32_test_support.h"
#include "ui/main/win32/main_window.h"

namespace {

namespace fs = std::filesystem;
using platform::trust::Node;
using platform::win32::Security;
using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteBytes;
namespace id = frmMainId;

[[maybe_unused]] ::testing::Environment* const watchdog =
    ::testing::AddGlobalTestEnvironment(new win32_test::TestsWatchdog(std::chrono::seconds(60)));

const std::wstring kTrustedInstaller = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// The SID of the user the tests run as.
std::wstring UserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  alignas(TOKEN_USER) unsigned char buffer[512];
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  CloseHandle(token);
  LPWSTR text = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

// As Windows has its system folders and files: owned by TrustedInstaller,
// changed by the administrators and SYSTEM alone, read by users.
Security SystemItem(Node::Kind kind, const std::wstring& owner = kTrustedInstaller) {
  return Security{kind,
                  owner,
                  false,
                  {{true, false, 0x1f01ff, L"S-1-5-18"}, {true, false, 0x1f01ff, L"S-1-5-32-544"},
                   {true, false, 0x1200a9, L"S-1-5-32-545"}}};
}

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// The stand-in's answers: what the case says for a path below the test's
// folder (relative to it), else a system folder, or a system file where the
// system's reading finds a file.
std::wstring g_base;
std::map<std::wstring, Security> g_table;

platform::Result<Security> Reading(const std::wstring& path) {
  const std::wstring p = Lower(platform::win32::PlainPath(path));
  if (p.size() > g_base.size() && p.compare(0, g_base.size(), g_base) == 0 && p[g_base.size()] == L'\\') {
    const auto it = g_table.find(p.substr(g_base.size() + 1));
    if (it != g_table.end()) return it->second;
  }
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return platform::win32::LastError();
  return SystemItem((attributes & FILE_ATTRIBUTE_DIRECTORY) ? Node::Kind::Folder : Node::Kind::File);
}

struct Way {
  const char* name;
  std::wstring item;  // the relative path the user owns; empty: none
  Node::Kind kind;
};

void PrintTo(const Way& w, std::ostream* os) { *os << w.name; }

class ElevatedWindow : public ::testing::TestWithParam<Way> {
 protected:
  void SetUp() override {
    if (!platform::HasAdministratorRights()) GTEST_SKIP() << "the tests run without administrator rights";
    WriteBytes(dir_.HostsFile(), kHosts);
    g_base = Lower(platform::win32::PlainPath(dir_.path().wstring()));
    g_table.clear();
    if (!GetParam().item.empty()) g_table[GetParam().item] = SystemItem(GetParam().kind, UserSid());
    platform::win32::UseSecurityReader(Reading);
    ASSERT_TRUE(platform::ConfineAdministratorWindow());
    ASSERT_TRUE(platform::SecurePathsRequired());
  }
  void TearDown() override {
    window_.reset();
    platform::RequireSecurePaths(false);
    platform::win32::UseSecurityReader(nullptr);
  }

  static constexpr char kHosts[] = "127.0.0.1\tlocalhost #\r\n";
  TempDir dir_;
  test_support::RecordingShell shell_;
  test_support::RecordingNameCache names_;
  test_support::FakeElevation elevation_;
  test_support::FakeEnvironment environment_{dir_.ComSpecText()};
  std::unique_ptr<ui::win32::MainWindow> window_;
};

TEST_P(ElevatedWindow, ReachesTheHostsFileOnlyThroughASecurePath) {
  const Way& way = GetParam();
  window_ = std::make_unique<ui::win32::MainWindow>(platform::SystemFiles(), shell_, names_, elevation_, false,
                                                    environment_);
  if (way.item.empty()) {
    ASSERT_TRUE(window_->form().Form_Load());
    EXPECT_EQ(std::string(window_->hostsBox().Utf8()), "127.0.0.1\tlocalhost #");
    window_->ReplaceHostsText(0, window_->HostsText().size(), "0.0.0.0\tads.example #");
    SendMessageW(window_->Control(id::Command3), BM_CLICK, 0, 0);
    EXPECT_EQ(ReadBytes(dir_.HostsFile()), "0.0.0.0\tads.example #\r\n");
    return;
  }
  win32_test::MessageBoxCloser closer(IDOK);
  EXPECT_FALSE(window_->form().Form_Load());
  ASSERT_TRUE(closer.seen());
  const std::wstring& text = closer.text();
  EXPECT_NE(text.find(L"只通过安全的路径打开Hosts文件"), std::wstring::npos);
  const std::wstring where = platform::win32::PlainPath(dir_.path().wstring()) + L"\\" + way.item;
  EXPECT_NE(text.find(L"\n" + where + L"\n"), std::wstring::npos)
      << platform::ToUtf8(std::u16string(text.begin(), text.end()));
  EXPECT_NE(text.find(L"本程序没有打开这个文件，也没有写入任何内容。"), std::wstring::npos);
  EXPECT_EQ(ReadBytes(dir_.HostsFile()), kHosts);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.HostsFile().parent_path()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(Windows, ElevatedWindow,
                         ::testing::Values(Way{"AdministratorsAllTheWay", L"", Node::Kind::File},
                                           Way{"AFolderOnTheWayIsTheUsers", L"drivers", Node::Kind::Folder},
                                           Way{"TheFolderOfTheFileIsTheUsers", L"drivers\\etc", Node::Kind::Folder},
                                           Way{"TheFileIsTheUsers", L"drivers\\etc\\hosts", Node::Kind::File},
                                           Way{"ALinkOnTheWayIsTheUsers", L"drivers", Node::Kind::Link}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
