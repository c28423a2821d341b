#include "platform/hosts_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* name;
  std::u16string comspec;
  std::u16string hosts;
};

class HostsPath : public ::testing::TestWithParam<Case> {};

TEST_P(HostsPath, FromComSpec) { EXPECT_EQ(platform::HostsFileOf(GetParam().comspec), GetParam().hosts); }

INSTANTIATE_TEST_SUITE_P(
    ComSpec, HostsPath,
    ::testing::Values(Case{"windows", u"C:\\WINDOWS\\system32\\cmd.exe", u"C:\\WINDOWS\\system32\\drivers\\etc\\hosts"},
                      Case{"unset", u"", u"drivers\\etc\\hosts"},
                      Case{"no_backslash", u"/bin/sh", u"drivers\\etc\\hosts"},
                      Case{"trailing_backslash", u"D:\\", u"D:\\drivers\\etc\\hosts"},
                      Case{"last_backslash_counts", u"\\\\srv\\share\\cmd.exe", u"\\\\srv\\share\\drivers\\etc\\hosts"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
