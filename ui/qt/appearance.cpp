#include "ui/qt/appearance.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

namespace ui::qt {

void ApplyDefaultFont() {
  const QStringList families = QFontDatabase::families();
  for (const char* family : {"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Droid Sans Fallback"}) {
    if (families.contains(QString::fromLatin1(family))) {
      QFont f(QString::fromLatin1(family));
      f.setPointSize(9);
      QApplication::setFont(f);
      return;
    }
  }
}

}  // namespace ui::qt
