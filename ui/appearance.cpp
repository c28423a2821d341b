#include "ui/appearance.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

namespace ui {

void ApplyDefaultFont() {
#ifndef Q_OS_WIN
  const QStringList families = QFontDatabase::families();
  for (const char* family : {"WenQuanYi Micro Hei", "Noto Sans CJK SC", "Droid Sans Fallback"}) {
    if (families.contains(QString::fromLatin1(family))) {
      QFont f(QString::fromLatin1(family));
      f.setPointSize(9);
      QApplication::setFont(f);
      return;
    }
  }
#endif
}

}  // namespace ui
