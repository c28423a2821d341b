// The box for a failure that reached a window's boundary: what it says went
// wrong, and that it says something even where memory runs out as it is
// made. A program of its own: it counts every allocation through operator
// new, and makes a chosen one fail.
#include "ui/unexpected.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <vector>

#include "text/codepage.h"
#include "text/utf8.h"

namespace {

// How many allocations may still succeed before the next one fails; below
// 0, all of them. `refused`: whether one failed so.
long allocationsLeft = -1;
bool refused = false;

}  // namespace

void* operator new(std::size_t bytes) {
  if (allocationsLeft == 0) {
    refused = true;
    throw std::bad_alloc();
  }
  if (allocationsLeft > 0) --allocationsLeft;
  void* p = std::malloc(bytes > 0 ? bytes : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct Row {
  const char* name;
  std::exception_ptr error;
  std::u16string reason;
};

std::vector<Row> Rows() {
  return {
      {"memory", std::make_exception_ptr(std::bad_alloc()), u"内存不足。"},
      {"no converter for the code page",
       std::make_exception_ptr(platform::CodePageUnavailable("CP936", "UTF-16LE", {22, "Invalid argument", false})),
       u"系统无法在CP936和UTF-16LE之间转换文字：Invalid argument"},
      {"anything else", std::make_exception_ptr(42), u"原因不明。"},
      {"nothing", nullptr, u"原因不明。"},
  };
}

TEST(UnexpectedFailure, SaysWhatWentWrongInWords) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ui::UnexpectedFailureText(row.error).Shown(),
              std::u16string(ui::kUnexpectedFailure) + u"\n\n" + row.reason);
  }
}

// Each allocation in turn fails, until the text is made without a failure:
// every time the box still has a text, the sentence alone.
TEST(UnexpectedFailure, SaysItsFirstSentenceWhereMemoryRunsOutAsTheTextIsMade) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    const std::u16string whole = std::u16string(ui::kUnexpectedFailure) + u"\n\n" + row.reason;
    bool made = false;
    for (long succeeding = 0; !made && succeeding < 100; ++succeeding) {
      SCOPED_TRACE(succeeding);
      refused = false;
      allocationsLeft = succeeding;
      const ui::UnexpectedText text = ui::UnexpectedFailureText(row.error);
      allocationsLeft = -1;
      made = !refused;
      if (made) {
        EXPECT_EQ(text.Shown(), whole);
      } else {
        EXPECT_EQ(text.Shown(), ui::kUnexpectedFailure);
        EXPECT_EQ(text.Shown().data()[text.Shown().size()], u'\0');
      }
    }
    EXPECT_TRUE(made);
  }
}

}  // namespace
