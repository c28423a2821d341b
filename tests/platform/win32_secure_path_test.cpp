// The secure path and the user's data folder on the Windows API: the rules
// over security descriptors, read through a stand-in for the system's
// reading that answers for a temporary folder's names, and the system's
// own reading where Wine has one (it makes every file the user's, and
// shows others' write bits as an ACE for Everyone).
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cwctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/files/rewrite_journal.h"
#include "text/utf8.h"
#include "platform/win32/security.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::Refusal;
using platform::win32::Security;
using test_support::DataHome;
using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteBytes;

const std::wstring kAdministrators = L"S-1-5-32-544";
const std::wstring kSystem = L"S-1-5-18";
const std::wstring kTrustedInstaller = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
const std::wstring kUsers = L"S-1-5-32-545";
const std::wstring kAuthenticatedUsers = L"S-1-5-11";
const std::wstring kEveryone = L"S-1-1-0";
const std::wstring kCreatorOwner = L"S-1-3-0";
const std::wstring kSomeUser = L"S-1-5-21-1004336348-1177238915-682003330-1001";

constexpr ACCESS_MASK kRead = 0x1200a9;    // read and execute
constexpr ACCESS_MASK kModify = 0x1301bf;  // modify
constexpr ACCESS_MASK kFull = 0x1f01ff;    // full control

Security::Ace Allow(const std::wstring& sid, ACCESS_MASK mask, bool inheritOnly = false) {
  return Security::Ace{true, inheritOnly, mask, sid};
}

// As Windows has its system folders: TrustedInstaller's, the administrators
// and SYSTEM in full, users reading, and what they may do in what is made
// inside only for that. At the root of the drive, every signed-in user may
// make folders.
Security WindowsFolder(bool root = false) {
  Security s{platform::trust::Node::Kind::Folder,
             kTrustedInstaller,
             false,
             {Allow(kTrustedInstaller, kFull), Allow(kSystem, kModify), Allow(kAdministrators, kModify),
              Allow(kUsers, kRead), Allow(kCreatorOwner, GENERIC_ALL, true), Allow(kAuthenticatedUsers, kModify, true)}};
  if (root) s.aces.push_back(Allow(kAuthenticatedUsers, FILE_ADD_SUBDIRECTORY));
  return s;
}

Security WindowsHostsFile() {
  return Security{platform::trust::Node::Kind::File,
                  kSystem,
                  false,
                  {Allow(kSystem, kFull), Allow(kAdministrators, kFull), Allow(kUsers, kRead)}};
}

// The stand-in's answers: by path relative to the test's folder, any other
// path (the folder itself and those above it) a Windows system folder.
std::wstring g_base;
std::map<std::wstring, Security> g_table;

std::string Utf8(const std::wstring& s) { return platform::ToUtf8(std::u16string(s.begin(), s.end())); }

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

platform::Result<Security> FakeReading(const std::wstring& path) {
  const std::wstring p = Lower(platform::win32::PlainPath(path));
  const std::wstring base = Lower(g_base);
  if (p.size() > base.size() && p.compare(0, base.size(), base) == 0 && p[base.size()] == L'\\') {
    const auto it = g_table.find(p.substr(base.size() + 1));
    if (it != g_table.end()) return it->second;
    if (p.substr(base.size() + 1) == L"drivers\\etc\\hosts") return WindowsHostsFile();
  }
  return WindowsFolder(p.size() == 3);
}

struct Layout {
  const char* name;
  std::map<std::wstring, Security> table;  // what differs from Windows' own layout, by relative path
  std::wstring refused;                    // the relative path refused; empty: none
  Refusal::Why why;
};

void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

Security With(Security s, void (*change)(Security&)) {
  change(s);
  return s;
}

const Layout kLayouts[] = {
    {"the_windows_layout_passes", {}, L"", Refusal::Why::None},
    {"the_file_owned_by_trustedinstaller_passes",
     {{L"drivers\\etc\\hosts", With(WindowsHostsFile(), [](Security& s) { s.owner = kTrustedInstaller; })}},
     L"",
     Refusal::Why::None},
    {"a_folder_owned_by_a_user",
     {{L"drivers", With(WindowsFolder(), [](Security& s) { s.owner = kSomeUser; })}},
     L"drivers",
     Refusal::Why::Owner},
    {"a_file_owned_by_a_user",
     {{L"drivers\\etc\\hosts", With(WindowsHostsFile(), [](Security& s) { s.owner = kSomeUser; })}},
     L"drivers\\etc\\hosts",
     Refusal::Why::Owner},
    {"users_may_take_away_what_a_folder_on_the_way_holds",
     {{L"drivers", With(WindowsFolder(), [](Security& s) { s.aces.push_back(Allow(kUsers, FILE_DELETE_CHILD)); })}},
     L"drivers",
     Refusal::Why::Writable},
    {"a_user_may_change_the_rights_of_a_folder",
     {{L"drivers", With(WindowsFolder(), [](Security& s) { s.aces.push_back(Allow(kSomeUser, WRITE_DAC)); })}},
     L"drivers",
     Refusal::Why::Writable},
    {"users_may_add_files_to_the_folder_that_holds_the_file",
     {{L"drivers\\etc", With(WindowsFolder(), [](Security& s) { s.aces.push_back(Allow(kUsers, FILE_ADD_FILE)); })}},
     L"drivers\\etc",
     Refusal::Why::Writable},
    {"everyone_may_write_the_file",
     {{L"drivers\\etc\\hosts", With(WindowsHostsFile(), [](Security& s) { s.aces.push_back(Allow(kEveryone, kModify)); })}},
     L"drivers\\etc\\hosts",
     Refusal::Why::Writable},
    {"a_file_without_a_dacl",
     {{L"drivers\\etc\\hosts", With(WindowsHostsFile(), [](Security& s) {
         s.noDacl = true;
         s.aces.clear();
       })}},
     L"drivers\\etc\\hosts",
     Refusal::Why::Writable},
    {"an_allowing_ace_whose_account_is_not_read",
     {{L"drivers\\etc\\hosts", With(WindowsHostsFile(), [](Security& s) { s.aces.push_back(Allow(L"", FILE_WRITE_DATA)); })}},
     L"drivers\\etc\\hosts",
     Refusal::Why::Writable},
    {"a_denying_ace_grants_nothing",
     {{L"drivers\\etc\\hosts", With(WindowsHostsFile(), [](Security& s) {
         s.aces.push_back(Security::Ace{false, false, kFull, kEveryone});
       })}},
     L"",
     Refusal::Why::None},
    {"a_link_a_user_owns",
     {{L"drivers\\etc\\hosts", With(WindowsHostsFile(), [](Security& s) {
         s.kind = platform::trust::Node::Kind::Link;
         s.owner = kSomeUser;
       })}},
     L"drivers\\etc\\hosts",
     Refusal::Why::Owner},
    {"a_device_in_the_files_place",
     {{L"drivers\\etc\\hosts", With(WindowsHostsFile(), [](Security& s) { s.kind = platform::trust::Node::Kind::Other; })}},
     L"drivers\\etc\\hosts",
     Refusal::Why::Kind},
};

// Secure paths for as long as it lives.
struct SecurePaths {
  SecurePaths() { platform::RequireSecurePaths(); }
  ~SecurePaths() { platform::RequireSecurePaths(false); }
};

class SecurePath : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    WriteBytes(dir_.HostsFile(), "127.0.0.1 localhost\r\n");
    g_base = platform::win32::PlainPath(dir_.path().wstring());
    g_table = GetParam().table;
    platform::win32::UseSecurityReader(FakeReading);
  }
  void TearDown() override { platform::win32::UseSecurityReader(nullptr); }
  std::u16string Hosts() const { return dir_.path().u16string() + u"\\drivers\\etc\\hosts"; }
  TempDir dir_;
  DataHome home_;
};

TEST_P(SecurePath, IsCheckedFromTheRootDownOnTheDescriptorsRead) {
  const Layout& layout = GetParam();
  SecurePaths secure;
  auto read = platform::ReadWholeFile(Hosts());
  auto written = platform::WriteWholeFile(Hosts(), "0.0.0.0 x\r\n");
  if (layout.refused.empty()) {
    ASSERT_TRUE(read.ok()) << read.error().reason;
    EXPECT_EQ(read.value(), "127.0.0.1 localhost\r\n");
    ASSERT_TRUE(written.ok()) << written.error().reason;
    return;
  }
  const std::wstring refused = g_base + L"\\" + layout.refused;
  ASSERT_FALSE(read.ok());
  std::vector<platform::Error> errors{read.error()};
  for (const platform::Status& s : {written, platform::KeepCopies(Hosts()), platform::RecoverFile(Hosts())}) {
    ASSERT_FALSE(s.ok());
    errors.push_back(s.error());
  }
  for (const platform::Error& e : errors) {
    EXPECT_EQ(e.refusal.kind, Refusal::Kind::UnsafePath);
    EXPECT_EQ(e.refusal.why, layout.why);
    EXPECT_EQ(e.refusal.where, Utf8(refused));
    if (layout.why == Refusal::Why::Owner) {
      EXPECT_FALSE(e.refusal.owner.empty());
    }
  }
  EXPECT_EQ(ReadBytes(dir_.HostsFile()), "127.0.0.1 localhost\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.HostsFile().parent_path()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(Windows, SecurePath, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The system's own reading ----

// Lets Everyone change `p`, through its DACL; Wine gives it its others'
// write bits.
bool LetEveryoneWrite(const fs::path& p) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)(A;OICI;FA;;;SY)", SDDL_REVISION_1, &sd,
                                                            nullptr))
    return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  const DWORD e = SetNamedSecurityInfoW(const_cast<wchar_t*>(p.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                        nullptr, nullptr, dacl, nullptr);
  LocalFree(sd);
  return e == ERROR_SUCCESS;
}

TEST(SystemsReading, TellsTheKindTheOwnerAndWhoMayWrite) {
  TempDir dir;
  WriteBytes(dir / "file", "x");
  auto file = platform::win32::ReadSecurity((dir / "file").wstring());
  ASSERT_TRUE(file.ok()) << file.error().reason;
  EXPECT_EQ(file.value().kind, platform::trust::Node::Kind::File);
  EXPECT_EQ(file.value().owner.rfind(L"S-1-", 0), 0u);
  auto folder = platform::win32::ReadSecurity(dir.path().wstring());
  ASSERT_TRUE(folder.ok()) << folder.error().reason;
  EXPECT_EQ(folder.value().kind, platform::trust::Node::Kind::Folder);
  // What the user makes is the user's own, and no one else's to change.
  const platform::trust::Node mine = platform::win32::NodeOf(folder.value(), platform::win32::Trustees::User,
                                                             platform::win32::Place::HoldsTheFile);
  EXPECT_TRUE(mine.ownerIsUser);
  EXPECT_FALSE(mine.othersMayWrite);
  if (!LetEveryoneWrite(dir.path())) GTEST_SKIP() << "the system does not let the DACL be set here";
  auto opened = platform::win32::ReadSecurity(dir.path().wstring());
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(platform::win32::NodeOf(opened.value(), platform::win32::Trustees::User,
                                      platform::win32::Place::HoldsTheFile)
                  .othersMayWrite);
}

TEST(SystemsReading, ASecurePathRefusesAUsersFolder) {
  TempDir dir;
  WriteBytes(dir.HostsFile(), "kept");
  const std::u16string hosts = dir.HostsFile().u16string();
  const auto [read, written] = [&] {
    SecurePaths secure;
    return std::pair{platform::ReadWholeFile(hosts), platform::WriteWholeFile(hosts, "new")};
  }();
  ASSERT_FALSE(read.ok());
  ASSERT_FALSE(written.ok());
  // Somewhere from the root down to the user's temporary folder the owner is
  // the user (under Wine, at the root already).
  for (const platform::Error& e : {read.error(), written.error()}) {
    EXPECT_EQ(e.refusal.kind, Refusal::Kind::UnsafePath);
    EXPECT_EQ(e.refusal.why, Refusal::Why::Owner);
    EXPECT_EQ(Utf8(platform::win32::PlainPath(dir.HostsFile().wstring())).rfind(e.refusal.where, 0), 0u)
        << e.refusal.where;
  }
  EXPECT_EQ(ReadBytes(dir.HostsFile()), "kept");
}

// ---- The user's data folder, read for real ----

// A whole journal of a rewrite of `file` with `old` as its old content, under
// the name the program gives it.
void PlantJournal(const fs::path& folder, const fs::path& file, const std::string& old) {
  HANDLE h = CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  GetFileInformationByHandle(h, &info);
  wchar_t final[1024];
  const DWORD n = GetFinalPathNameByHandleW(h, final, 1024, 0);
  CloseHandle(h);
  std::wstring key(final, n);
  for (wchar_t& c : key) c = static_cast<wchar_t>(std::towlower(c));
  const std::string path = platform::ToUtf8(std::u16string(key.begin(), key.end()));
  const std::uint64_t number = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  WriteBytes(folder / platform::journal::NameFor(path), platform::journal::Header(path, number, old.size()) + old);
}

TEST(DataFolder, AJournalInAFolderOthersMayChangeIsNotAppliedAndStopsEveryWrite) {
  TempDir dir;
  DataHome home;
  WriteBytes(dir / "hosts", "the file\r\n");
  fs::create_directories(home.folder());
  PlantJournal(home.folder(), dir / "hosts", "planted\r\n");
  if (!LetEveryoneWrite(home.folder())) GTEST_SKIP() << "the system does not let the DACL be set here";
  const std::u16string hosts = (dir / "hosts").u16string();
  for (const platform::Status& refused : {platform::RecoverFile(hosts), platform::WriteWholeFile(hosts, "new\r\n"),
                                          platform::KeepCopies(hosts)}) {
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().refusal.kind, Refusal::Kind::JournalStands);
    EXPECT_EQ(refused.error().refusal.why, Refusal::Why::Writable);
    EXPECT_EQ(refused.error().refusal.where, platform::ToUtf8(home.folder().u16string()));
  }
  EXPECT_EQ(ReadBytes(dir / "hosts"), "the file\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(home.folder()), fs::directory_iterator()), 1);
}

TEST(DataFolder, ADamagedJournalStopsEveryWriteUntilItGoes) {
  TempDir dir;
  DataHome home;
  WriteBytes(dir / "hosts", "the file\r\n");
  fs::create_directories(home.folder());
  PlantJournal(home.folder(), dir / "hosts", "old\r\n");
  const fs::path journal = fs::directory_iterator(home.folder())->path();
  fs::resize_file(journal, fs::file_size(journal) - 1);
  const std::u16string hosts = (dir / "hosts").u16string();
  for (const platform::Status& refused : {platform::RecoverFile(hosts), platform::WriteWholeFile(hosts, "new\r\n")}) {
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().refusal.kind, Refusal::Kind::JournalStands);
    EXPECT_EQ(refused.error().refusal.why, Refusal::Why::Damaged);
    EXPECT_EQ(refused.error().refusal.journal, platform::ToUtf8(journal.u16string()));
  }
  EXPECT_EQ(ReadBytes(dir / "hosts"), "the file\r\n");
  fs::remove(journal);
  ASSERT_TRUE(platform::WriteWholeFile(hosts, "new\r\n").ok());
  EXPECT_EQ(ReadBytes(dir / "hosts"), "new\r\n");
}

}  // namespace
