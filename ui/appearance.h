// The look every window shares.
#pragma once

class QApplication;

namespace ui {

// Sets the program's default font: the system's own where it has a CJK one
// (Windows), otherwise a CJK font at 9 points, the size the layout is made for.
void ApplyDefaultFont();

}  // namespace ui
