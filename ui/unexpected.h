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

// The box's first sentence. A literal, followed by its null character: it
// can be shown with no memory to spare.
inline constexpr std::u16string_view kUnexpectedFailure = u"程序出现意外错误，刚才的操作没有完成。";

// The box's text, as UnexpectedFailureText made it.
struct UnexpectedText {
  std::u16string made;  // empty: no memory was left to make it

  // The text to show, followed by a null character: what was made, or else
  // the sentence alone.
  std::u16string_view Shown() const noexcept { return made.empty() ? kUnexpectedFailure : std::u16string_view(made); }
};

// The box's text: that sentence and what `error` says went wrong. Where
// memory runs out while the text is made, or anything else fails there,
// the sentence alone, which takes none.
UnexpectedText UnexpectedFailureText(std::exception_ptr error) noexcept;

// Runs `work` where nothing may be thrown on (a thread of its own): what it
// throws, for the caller to throw again where a boundary catches it; null
// when it ran through.
std::exception_ptr FailureOf(const std::function<void()>& work) noexcept;

}  // namespace ui
