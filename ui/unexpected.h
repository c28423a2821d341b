// The box every window shows when handling an event failed in a way that no
// box of the form's own covers: an exception (a text that cannot be decoded,
// memory that runs out) reached the place where the toolkit or the system
// called in. It stops there, since neither may be unwound; the box says so,
// and the window goes on.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace ui {

// The box's first sentence. A literal: it can be shown with no memory to spare.
inline constexpr std::u16string_view kUnexpectedFailure = u"程序出现意外错误，刚才的操作没有完成。";

// The box's text: that sentence and what `error` says went wrong.
std::u16string UnexpectedFailureText(std::exception_ptr error);

// Runs `work` where nothing may be thrown on (a thread of its own): what it
// throws, for the caller to throw again where a boundary catches it; null
// when it ran through.
std::exception_ptr FailureOf(const std::function<void()>& work) noexcept;

}  // namespace ui
