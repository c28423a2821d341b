// The box for a failure that reached a window's boundary: what it says went
// wrong.
#include "ui/unexpected.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "text/codepage.h"
#include "text/utf8.h"

namespace {

TEST(UnexpectedFailure, SaysWhatWentWrongInWords) {
  struct Row {
    const char* name;
    std::exception_ptr error;
    std::u16string reason;
  };
  const Row rows[] = {
      {"memory", std::make_exception_ptr(std::bad_alloc()), u"内存不足。"},
      {"no converter for the code page",
       std::make_exception_ptr(platform::CodePageUnavailable("CP936", "UTF-16LE", {22, "Invalid argument", false})),
       u"系统无法在CP936和UTF-16LE之间转换文字：Invalid argument"},
      {"anything else", std::make_exception_ptr(42), u"原因不明。"},
      {"nothing", nullptr, u"原因不明。"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ui::UnexpectedFailureText(row.error), std::u16string(ui::kUnexpectedFailure) + u"\n\n" + row.reason);
  }
}

}  // namespace
