// The twips of the forms' tables as Qt geometry. Qt lays windows out in
// logical pixels, 96 to the logical inch, and scales them on high-DPI
// screens itself.
#pragma once

#include <QRect>

#include "ui/form.h"

namespace ui::qt {

constexpr int kLogicalDpi = 96;

constexpr int Px(int twips) { return PixelsOf(twips, kLogicalDpi); }

inline QRect RectOf(const Twips& t) { return QRect(Px(t.left), Px(t.top), Px(t.width), Px(t.height)); }

}  // namespace ui::qt
