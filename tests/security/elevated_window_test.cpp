// The Windows program started elevated ("Run as administrator") and started
// with the user's own, limited token, on a hosts file that ComSpec leads to
// in the user's temporary folder. The elevated window reaches the file only
// through a secure path, owned from the root down by Administrators, SYSTEM
// or TrustedInstaller, so it refuses this one in a box and leaves it as it
// is; the user's window tidies it. Under Wine every file belongs to the user
// (Wine 8 keeps no owner that a program sets), so the elevated window refuses
// at the root; what it passes is tried over security descriptors in
// platform/win32_secure_path_test.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "text/utf8.h"

#include "tests/security/program_run.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_token.h"

namespace {

using test_support::HowToRun;
using test_support::Outcome;
using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteBytes;

TEST(ElevatedWindow, ReachesTheHostsFileOnlyThroughASecurePath) {
  const test_support::UserToken tokens;
  if (!tokens.elevated()) GTEST_SKIP() << "the tests run without administrator rights";
  TempDir dir;
  const std::string untidy = "127.0.0.1 localhost\r\n";
  WriteBytes(dir.HostsFile(), untidy);
  test_support::ScopedEnv comspec("ComSpec", dir.ComSpec());

  HowToRun elevated;
  elevated.boxHolds = L"本程序没有打开这个文件";
  const Outcome refused = test_support::Run(L"", elevated);
  ASSERT_TRUE(refused.boxShown);
  EXPECT_NE(refused.text.find(L"只通过安全的路径打开Hosts文件"), std::wstring::npos);
  EXPECT_NE(refused.text.find(L"本程序没有打开这个文件，也没有写入任何内容。"), std::wstring::npos);
  EXPECT_EQ(refused.exitCode, 1u);
  EXPECT_EQ(ReadBytes(dir.HostsFile()), untidy);
  EXPECT_EQ(ReadBytes(dir.HostsFile().parent_path() / "hosts.quelbrin-original"), "");

  ASSERT_NE(tokens.limited(), nullptr) << "no limited token linked to this one";
  HowToRun limited;
  limited.token = tokens.limited();
  limited.done = [&] { return ReadBytes(dir.HostsFile()) != untidy; };
  const Outcome shown = test_support::Run(L"", limited);
  EXPECT_FALSE(shown.boxShown) << platform::ToUtf8(std::u16string(shown.text.begin(), shown.text.end()));
  EXPECT_TRUE(shown.windowShown);
  EXPECT_NE(ReadBytes(dir.HostsFile()), untidy) << "the user's window did not tidy the file";
  EXPECT_EQ(shown.exitCode, 0u);
}

}  // namespace
