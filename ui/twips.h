// Window geometry is laid out in twips, 1/1440 inch: 15 twips to a logical
// pixel at 96 dots per inch. Qt scales logical pixels on high-DPI screens.
#pragma once

#include <QRect>
#include <QWidget>

namespace ui {

constexpr int kTwipsPerPixel = 15;

constexpr int Px(int twips) { return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel; }

// Left, top, width and height in twips.
struct Place {
  int left, top, width, height;
  QRect rect() const { return QRect(Px(left), Px(top), Px(width), Px(height)); }
};

inline void PlaceWidget(QWidget* w, const Place& p) { w->setGeometry(p.rect()); }

}  // namespace ui
