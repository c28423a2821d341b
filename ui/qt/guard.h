// The boundary between Qt and the windows' own handling of an event: Qt's
// event loop must not be unwound, so every slot and event handler of the
// windows runs guarded. An exception stops there and the box of
// ui/unexpected.h says so, over the window; the window goes on.
#pragma once

#include <QWidget>

#include <exception>
#include <utility>

namespace ui::qt {

// Shows that box for `error` over the window that `widget` belongs to: from
// the event loop, once the events being handled are done, or at once where
// no memory is left to wait. What fails before that box is closed shows
// none of its own.
void ReportUnexpectedFailure(QWidget* widget, std::exception_ptr error) noexcept;

// Runs `handler` guarded.
template <typename F>
void RunGuarded(QWidget* widget, F&& handler) noexcept {
  try {
    std::forward<F>(handler)();
  } catch (...) {
    ReportUnexpectedFailure(widget, std::current_exception());
  }
}

// A slot for connect() that runs `handler` guarded; the signal's arguments
// are not passed on.
template <typename F>
auto Guarded(QWidget* widget, F handler) {
  return [widget, handler = std::move(handler)] { RunGuarded(widget, handler); };
}

}  // namespace ui::qt
