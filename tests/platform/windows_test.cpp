// What only Windows has: its environment, its file attributes, the shell and
// the executable's version block.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>

#include "platform/codepage.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/shell.h"
#include "store/clsHosts.h"
#include "store/hosts_text.h"
#include "tests/support/temp_dir.h"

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
  const std::u16string hosts = hosts::HostsPathOf(comspec);
  EXPECT_EQ(Lower(hosts), u"c:\\windows\\system32\\drivers\\etc\\hosts");
  auto system = platform::ReadWholeFile(hosts);
  ASSERT_TRUE(system.ok()) << system.error().reason;

  // The store works on a copy; the system's own file stays as it was, and so
  // does the user's data folder.
  TempDir dir;
  test_support::DataHome home;
  WriteBytes(dir.HostsFile(), system.value() + "127.0.0.1 localhost\r\n");
  test_support::SetEnv("ComSpec", dir.ComSpec());
  {
    clsHosts store;
    EXPECT_TRUE(store.Creation().ok());
  }
  test_support::SetEnv("ComSpec", std::string(comspec.begin(), comspec.end()));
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

TEST(Windows, ALinkWithoutAHandlerReturnsQuietly) {
  for (int i = 0; i < 2; ++i)
    platform::SystemShell().Execute(0, "open", "quelbrin-no-such-scheme:test", "", "", 1);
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

TEST(Windows, TheIconGroupHoldsOne32By32Image) {
  HRSRC group = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_NE(group, nullptr);
  const auto* dir = static_cast<const WORD*>(LockResource(LoadResource(nullptr, group)));
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir[2], 1);  // one image
  const auto* entry = reinterpret_cast<const BYTE*>(dir + 3);
  EXPECT_EQ(entry[0], 32);
  EXPECT_EQ(entry[1], 32);
  EXPECT_EQ(*reinterpret_cast<const WORD*>(entry + 6), 8);  // bits a pixel: 256 colours
}

}  // namespace
