// The Windows program's command line, as a user may give it: started as a
// process of its own with any argument (outside its helper mode, whose own
// tests try it), it says so in a box, naming what it refused, and ends before
// any window or file work.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "text/utf8.h"
#include "tests/support/environment.h"
#include "tests/security/program_run.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::Outcome;
using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteBytes;

Outcome Start(const std::wstring& arguments) { return test_support::Run(arguments); }

TEST(CommandLine, AnyArgumentIsRefusedInABoxBeforeAnyFileWork) {
  TempDir dir;
  const std::string untidy = "127.0.0.1 localhost\r\n";
  WriteBytes(dir.HostsFile(), untidy);
  // The program, were it to start, would tidy this file.
  test_support::ScopedEnv comspec("ComSpec", dir.ComSpec());
  struct Row {
    std::wstring arguments;
    std::wstring named;
  };
  const Row rows[] = {
      {L"-platform evil", L"\"-platform\""},
      {L"/?", L"\"/?\""},
      {L"--hand-over", L"\"--hand-over\""},
      {L"\"C:\\用户 目录\\hosts\"", L"\"C:\\用户 目录\\hosts\""},  // named in full, whatever the code page
      {L"--hand-over=0123456789abcdef0123456789abcdef.00.2f.x -style fusion",
       L"\"--hand-over=0123456789abcdef0123456789abcdef.00.2f.x\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(platform::ToUtf8(std::u16string(row.arguments.begin(), row.arguments.end())));
    const Outcome outcome = Start(row.arguments);
    ASSERT_TRUE(outcome.boxShown);
    EXPECT_NE(outcome.text.find(L"不接受命令行参数"), std::wstring::npos);
    EXPECT_NE(outcome.text.find(row.named), std::wstring::npos);
    EXPECT_EQ(outcome.text.find(L"Quelbrin\n"), 0u);  // the box's caption
    EXPECT_EQ(outcome.exitCode, 2u);
    EXPECT_EQ(ReadBytes(dir.HostsFile()), untidy);
  }
}

}  // namespace

namespace {

// The helper mode takes its own three arguments and nothing else, and shows
// nothing: a command line that only starts like it ends the program at once.
TEST(CommandLine, TheHelperModeTakesOnlyItsOwnArgumentsAndShowsNothing) {
  TempDir dir;
  const std::string untidy = "127.0.0.1 localhost\r\n";
  WriteBytes(dir.HostsFile(), untidy);
  test_support::ScopedEnv comspec("ComSpec", dir.ComSpec());
  for (const std::wstring& arguments :
       {std::wstring(L"--helper"), std::wstring(L"--helper \\\\.\\pipe\\quelbrin-0123456789abcdef0123456789abcdef"),
        std::wstring(L"--helper \\\\.\\pipe\\other 4 more"), std::wstring(L"--helper x 1")}) {
    SCOPED_TRACE(platform::ToUtf8(std::u16string(arguments.begin(), arguments.end())));
    const Outcome outcome = Start(arguments);
    EXPECT_FALSE(outcome.boxShown);
    EXPECT_EQ(outcome.exitCode, 2u);
    EXPECT_EQ(ReadBytes(dir.HostsFile()), untidy);
  }
}

}  // namespace
