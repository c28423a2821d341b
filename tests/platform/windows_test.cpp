// What only Windows has: its environment, its file attributes, the shell and
// the executable's resources (manifest, version block, icon, link pointer).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/file.h"
#include "platform/shell.h"
#include "platform/win32/shell_call.h"
#include "resource_ids.h"
#include "store/clsHosts.h"
#include "tests/support/environment.h"
#include "tests/support/fake_files.h"
#include "tests/support/fake_services.h"
#include "tests/support/temp_dir.h"
#include "text/codepage.h"
#include "text/utf8.h"

// The drawing the link pointer is made from, as Qt gets it.
#include "resources/hand_pointer.xpm"

namespace {

namespace fs = std::filesystem;
using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteBytes;

std::u16string Lower(std::u16string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](char16_t c) { return static_cast<char16_t>(std::towlower(c)); });
  return s;
}

TEST(Windows, TheAnsiCodePageIsTheSimplifiedChineseOne) { EXPECT_EQ(platform::AnsiCodePage(), 936u); }

TEST(Windows, ComSpecLeadsToTheSystemsHostsFile) {
  const std::u16string comspec = platform::GetEnv(u"ComSpec");
  EXPECT_EQ(Lower(comspec), u"c:\\windows\\system32\\cmd.exe");
  test_support::RecordingNameCache names;
  // The store, on files that note what it reads, finds the system's file.
  test_support::FakeFiles noted;
  { clsHosts found(noted, names, platform::SystemEnvironment()); }
  ASSERT_EQ(noted.reads.size(), 1u);
  const std::u16string hosts = noted.reads.front();
  EXPECT_EQ(Lower(hosts), u"c:\\windows\\system32\\drivers\\etc\\hosts");
  auto system = platform::ReadWholeFile(hosts);
  ASSERT_TRUE(system.ok()) << system.error().reason;

  // The store works on a copy; the system's own file stays as it was, and so
  // does the user's data folder.
  TempDir dir;
  test_support::DataHome home;
  WriteBytes(dir.HostsFile(), system.value() + "127.0.0.1 localhost\r\n");
  {
    const test_support::FakeEnvironment environment(dir.ComSpecText());
    clsHosts store(platform::SystemFiles(), names, environment);
    EXPECT_TRUE(store.Creation().ok());
  }
  EXPECT_NE(ReadBytes(dir.HostsFile()).find("127.0.0.1\tlocalhost"), std::string::npos);
  EXPECT_EQ(platform::ReadWholeFile(hosts).value(), system.value());
}

TEST(Windows, AReadOnlyFileIsNotReplaced) {
  TempDir dir;
  WriteBytes(dir / "hosts", "old");
  ASSERT_TRUE(SetFileAttributesW((dir / "hosts").c_str(), FILE_ATTRIBUTE_READONLY));
  auto written = platform::WriteWholeFile((dir / "hosts").u16string(), "new");
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().denied);
  EXPECT_FALSE(written.error().reason.empty());
  SetFileAttributesW((dir / "hosts").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadBytes(dir / "hosts"), "old");
}

TEST(Windows, AReadOnlyFileCanBeWrittenAllTheSameAndStaysReadOnly) {
  TempDir dir;
  WriteBytes(dir / "hosts", "old");
  ASSERT_TRUE(SetFileAttributesW((dir / "hosts").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  auto refused = platform::WriteWholeFile((dir / "hosts").u16string(), "new");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().readOnly);
  ASSERT_TRUE(platform::WriteWholeFile((dir / "hosts").u16string(), "new", platform::WriteMode::EvenIfReadOnly).ok());
  const DWORD attrs = GetFileAttributesW((dir / "hosts").c_str());
  EXPECT_TRUE(attrs & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(attrs & FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesW((dir / "hosts").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadBytes(dir / "hosts"), "new");
}

// The ways of opening, noted as they are asked; the desktop's shell fails
// with `desktopFails` where it is set.
class FakeWays final : public platform::win32::ShellWays {
 public:
  bool Elevated() const override { return elevated; }
  platform::Status Execute(const platform::win32::ShellCall& call) override {
    log.push_back("ShellExecuteA " + call.file);
    return platform::Done{};
  }
  platform::Status ThroughDesktop(std::u16string_view address, const platform::win32::ShellCall& call) override {
    log.push_back("desktop " + platform::ToUtf8(address) + " \"" + call.operation + "\" " + std::to_string(call.show));
    if (desktopFails) return platform::Error{*desktopFails, "the desktop's shell is not there"};
    return platform::Done{};
  }
  bool elevated = false;
  std::optional<int> desktopFails;
  std::vector<std::string> log;
};

// An elevated window never opens a link itself, where the handler would run
// elevated (and could be the user's own, from HKCU\Software\Classes): only
// the desktop's shell does, as the user who logged on; where it cannot, the
// link stays unopened and the error says why. Under Wine every process is
// elevated, so the state is faked here.
TEST(Windows, AnElevatedWindowOpensLinksOnlyThroughTheDesktopsShell) {
  using platform::Shell;
  struct Row {
    bool elevated;
    std::optional<int> desktopFails;
    std::u16string address;
    Shell::Operation operation;
    std::vector<std::string> log;
    platform::Launch::Kind failure;  // None: opened, where `code` is 0 too
    int code;
  };
  const std::u16string home = u"https://例子.example/", chat = u"tencent://message?uin=1";
  const int noInterface = static_cast<int>(E_NOINTERFACE);
  const auto none = platform::Launch::Kind::None;
  const Row rows[] = {
      {false, std::nullopt, home, Shell::Operation::Open, {"ShellExecuteA https://\xC0\xFD\xD7\xD3.example/"}, none, 0},
      {true, std::nullopt, home, Shell::Operation::Open, {"desktop https://例子.example/ \"open\" 1"}, none, 0},
      {true, std::nullopt, chat, Shell::Operation::Default, {"desktop tencent://message?uin=1 \"\" 5"}, none, 0},
      {true, noInterface, chat, Shell::Operation::Default, {"desktop tencent://message?uin=1 \"\" 5"},
       platform::Launch::Kind::NoDesktopShell, noInterface},
      // An address the code page cannot hold goes nowhere, either way.
      {true, std::nullopt, u"https://😀.example/", Shell::Operation::Open, {}, none, ERROR_NO_UNICODE_TRANSLATION},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(platform::ToUtf8(row.address) + (row.elevated ? " elevated" : ""));
    FakeWays ways;
    ways.elevated = row.elevated;
    ways.desktopFails = row.desktopFails;
    platform::win32::ChoosingShell shell(ways);
    const platform::Status opened = shell.Open(row.address, 0x1234, row.operation);
    EXPECT_EQ(ways.log, row.log);
    if (row.code == 0) {
      EXPECT_TRUE(opened.ok());
      continue;
    }
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().code, row.code);
    EXPECT_EQ(opened.error().launch.kind, row.failure);
    if (row.failure != none) {
      EXPECT_EQ(opened.error().launch.subject, platform::ToUtf8(row.address));
    }
  }
}

TEST(Windows, ALinkWithoutAHandlerReturnsQuietly) {
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(platform::SystemShell().Open(u"quelbrin-no-such-scheme:test", 0, platform::Shell::Operation::Open).ok());
}

// What ShellExecuteA is handed for each way of opening: the address in the
// ANSI code page, "open" shown normally or the default operation shown as
// it is, and nothing at all for an address the code page cannot hold.
TEST(Windows, ShellExecuteIsHandedTheAddressInTheAnsiCodePage) {
  using platform::Shell;
  const auto open = platform::win32::ShellCallFor(u"https://例子.example/", 0x1234, Shell::Operation::Open);
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(open.value().owner, 0x1234u);
  EXPECT_STREQ(open.value().operation, "open");
  EXPECT_EQ(open.value().file, "https://\xC0\xFD\xD7\xD3.example/");
  EXPECT_EQ(open.value().show, SW_SHOWNORMAL);
  const auto chat = platform::win32::ShellCallFor(u"tencent://message?uin=1", 0, Shell::Operation::Default);
  ASSERT_TRUE(chat.ok());
  EXPECT_EQ(chat.value().owner, 0u);
  EXPECT_STREQ(chat.value().operation, "");
  EXPECT_EQ(chat.value().show, SW_SHOW);

  const auto refused = platform::win32::ShellCallFor(u"https://😀.example/", 0, Shell::Operation::Open);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ERROR_NO_UNICODE_TRANSLATION);
  const platform::Status opened = platform::SystemShell().Open(u"https://😀.example/", 0, Shell::Operation::Open);
  ASSERT_FALSE(opened.ok());
  EXPECT_FALSE(opened.error().reason.empty());
}

// The version block that the resource script puts into the executable.
class VersionBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(self, &ignored);
    ASSERT_GT(size, 0u);
    block_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(self, 0, size, block_.data()));
  }
  std::wstring Text(const wchar_t* name) {
    void* value = nullptr;
    UINT len = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\080404b0\\") + name;
    if (!VerQueryValueW(block_.data(), key.c_str(), &value, &len) || len == 0) return L"(none)";
    return std::wstring(static_cast<const wchar_t*>(value));
  }
  std::vector<char> block_;
};

TEST_F(VersionBlock, HoldsVersionOneAndTheProgramsName) {
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block_.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(Text(L"FileVersion"), L"1.00");
  EXPECT_EQ(Text(L"ProductVersion"), L"1.00");
  EXPECT_EQ(Text(L"ProductName"), L"Quelbrin");
  EXPECT_EQ(Text(L"InternalName"), L"Quelbrin");
  EXPECT_EQ(Text(L"OriginalFilename"), L"Quelbrin.exe");

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block_.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &len));
  ASSERT_GE(len, 4u);
  EXPECT_EQ(translation[0], 0x0804);  // Chinese (PRC)
  EXPECT_EQ(translation[1], 1200);
}

TEST_F(VersionBlock, NamesTheCopyrightAndTheLicence) {
  EXPECT_EQ(Text(L"LegalCopyright"), L"Copyright (C) 2008 Quelbrin. Licensed under GPL-3.0-or-later.");
}

TEST(Windows, TheIconGroupHoldsOne32By32Image) {
  HRSRC group = FindResourceW(nullptr, MAKEINTRESOURCEW(IDI_QUELBRIN), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_NE(group, nullptr);
  const auto* dir = static_cast<const WORD*>(LockResource(LoadResource(nullptr, group)));
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir[2], 1);  // one image
  const auto* entry = reinterpret_cast<const BYTE*>(dir + 3);
  EXPECT_EQ(entry[0], 32);
  EXPECT_EQ(entry[1], 32);
  EXPECT_EQ(*reinterpret_cast<const WORD*>(entry + 6), 8);  // bits a pixel: 256 colours
}

// The manifest, as the resource compiler put it into the executable.
std::string Manifest() {
  HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  if (!res) return {};
  const auto* text = static_cast<const char*>(LockResource(LoadResource(nullptr, res)));
  return text ? std::string(text, SizeofResource(nullptr, res)) : std::string();
}

TEST(Windows, TheManifestRunsAsInvokerWithCommonControls6PerMonitorAndTheAnsiCodePage) {
  const std::string manifest = Manifest();
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find(R"(<requestedExecutionLevel level="asInvoker")"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos) << manifest;
  // An activeCodePage entry (UTF-8) would change the code page the hosts
  // file is read and written in.
  EXPECT_EQ(manifest.find("<activeCodePage"), std::string::npos) << manifest;
}

// The manifest's dependency takes effect: comctl32.dll comes from the
// Common Controls 6 side-by-side assembly, not from the system folder.
TEST(Windows, TheCommonControlsAreVersion6) {
  HMODULE comctl = LoadLibraryW(L"comctl32.dll");
  ASSERT_NE(comctl, nullptr);
  wchar_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(comctl, path, MAX_PATH), 0u);
  std::u16string p(path, path + wcslen(path));
  // The assembly of the executable's own processor.
  const std::u16string folder = std::u16string(u"\\winsxs\\") + (sizeof(void*) == 8 ? u"amd64" : u"x86") +
                                u"_microsoft.windows.common-controls_6595b64144ccf1df_6.0.";
  EXPECT_NE(Lower(p).find(folder), std::u16string::npos)
      << std::string(p.begin(), p.end());
  FreeLibrary(comctl);
}

// The link pointer: one 32 by 32 two-colour image, hot spot at the fingertip,
// pixel for pixel the drawing in hand_pointer.xpm.
TEST(Windows, TheLinkPointerIsTheHandDrawing) {
  HRSRC group = FindResourceW(nullptr, MAKEINTRESOURCEW(IDC_LINK_POINTER), MAKEINTRESOURCEW(12));  // RT_GROUP_CURSOR
  ASSERT_NE(group, nullptr);
  const auto* dir = static_cast<const WORD*>(LockResource(LoadResource(nullptr, group)));
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir[1], 2);  // cursors
  EXPECT_EQ(dir[2], 1);  // one image
  EXPECT_EQ(dir[3], 32);  // width
  EXPECT_EQ(dir[4], 64);  // height: the image over its mask
  EXPECT_EQ(dir[6], 1);   // bits a pixel

  HCURSOR cursor = static_cast<HCURSOR>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDC_LINK_POINTER), IMAGE_CURSOR, 32, 32, 0));
  ASSERT_NE(cursor, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(cursor, &info));
  EXPECT_FALSE(info.fIcon);
  EXPECT_EQ(info.xHotspot, 6u);
  EXPECT_EQ(info.yHotspot, 0u);
  EXPECT_EQ(info.hbmColor, nullptr);  // two colours: everything is in the mask
  ASSERT_NE(info.hbmMask, nullptr);
  BITMAP mask{};
  ASSERT_EQ(GetObjectW(info.hbmMask, sizeof mask, &mask), static_cast<int>(sizeof mask));
  EXPECT_EQ(mask.bmWidth, 32);
  EXPECT_EQ(mask.bmHeight, 64);
  EXPECT_EQ(mask.bmBitsPixel, 1);

  // The AND mask over the XOR image, top-down, four bytes a row.
  std::vector<BYTE> bits(4 * 64);
  ASSERT_EQ(GetBitmapBits(info.hbmMask, static_cast<LONG>(bits.size()), bits.data()), static_cast<LONG>(bits.size()));
  auto bit = [&](int x, int y) { return (bits[y * 4 + x / 8] >> (7 - x % 8)) & 1; };
  ASSERT_EQ(std::string_view(hand_pointer[0]), "32 32 3 1 6 0");
  std::string differences;
  for (int y = 0; y < 32; ++y) {
    std::string row;
    for (int x = 0; x < 32; ++x) {
      const int and_bit = bit(x, y), xor_bit = bit(x, 32 + y);
      row += and_bit ? (xor_bit ? '?' : '.') : (xor_bit ? 'W' : 'B');
    }
    const std::string_view drawn = hand_pointer[4 + y];
    if (row != drawn) differences += "row " + std::to_string(y) + ": " + row + " drawn " + std::string(drawn) + "\n";
  }
  EXPECT_EQ(differences, "");
  DeleteObject(info.hbmMask);
  DestroyCursor(cursor);
}

}  // namespace
