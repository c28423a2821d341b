// What a screen reader learns of a control beyond what the system tells it
// by itself: the name of a control whose own text is not its name (a text
// box's text is its content).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string_view>

namespace ui::win32 {

// Gives `control` the accessible name `name`, for as long as it lives. The
// system's own accessible object for the control keeps everything else: its
// role, value, state and text. The name goes through oleacc's dynamic
// annotation (IAccPropServices), which both the system's accessible objects
// and UI Automation read; where the system has no annotation (Wine), the
// control answers WM_GETOBJECT itself with the system's object for it under
// that name. Needs COM on the thread, as OleInitialize makes it.
void SetAccessibleName(HWND control, std::u16string_view name);

}  // namespace ui::win32
