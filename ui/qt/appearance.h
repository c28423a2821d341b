// The look every window shares.
#pragma once

namespace ui::qt {

// Sets the program's default font: a CJK font at 9 points, the size the
// layout is made for, where the system has one.
void ApplyDefaultFont();

}  // namespace ui::qt
