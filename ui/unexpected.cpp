#include "ui/unexpected.h"

#include <new>
#include <utility>

#include "text/codepage.h"
#include "text/utf8.h"
#include "ui/system_reason.h"

namespace ui {
namespace {

std::u16string FullText(std::exception_ptr error) {
  std::u16string reason;
  try {
    if (error) std::rethrow_exception(error);
    reason = u"原因不明。";
  } catch (const std::bad_alloc&) {
    reason = u"内存不足。";
  } catch (const platform::CodePageUnavailable& e) {
    reason = u"系统无法在" + platform::FromUtf8(e.from) + u"和" + platform::FromUtf8(e.to) + u"之间转换文字：" +
             SystemReason(e.error);
  } catch (const std::exception& e) {
    reason = platform::FromUtf8(e.what());
  } catch (...) {
    reason = u"原因不明。";
  }
  return std::u16string(kUnexpectedFailure) + u"\n\n" + reason;
}

}  // namespace

UnexpectedText UnexpectedFailureText(std::exception_ptr error) noexcept {
  try {
    return {FullText(std::move(error))};
  } catch (...) {
    return {};  // the sentence alone
  }
}

std::exception_ptr FailureOf(const std::function<void()>& work) noexcept {
  try {
    work();
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace ui
