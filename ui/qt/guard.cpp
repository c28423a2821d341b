#include "ui/qt/guard.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <new>

#include "ui/qt/controls.h"
#include "ui/unexpected.h"

namespace ui::qt {
namespace {

bool failurePending = false;  // a box to come, or up

// The box over `window`, which may be null. Where no memory is left for
// the text as a QString, it shows the sentence in place, which takes none;
// where Qt has no memory left to make the box itself, none can be shown,
// and the failure ends here.
void ShowFailureBox(QWidget* window, const UnexpectedText& text) noexcept {
  try {
    const std::u16string_view shown = text.Shown();
    QString message;
    try {
      message = Q(shown);
    } catch (const std::bad_alloc&) {
      message = QString::fromRawData(reinterpret_cast<const QChar*>(kUnexpectedFailure.data()),
                                     static_cast<qsizetype>(kUnexpectedFailure.size()));
    }
    QMessageBox box(QMessageBox::Critical, window ? window->windowTitle() : QString(), message, QMessageBox::NoButton,
                    window);
    AddOkButton(box);
    box.exec();
  } catch (...) {
    // Nothing more can be shown.
  }
}

}  // namespace

void ReportUnexpectedFailure(QWidget* widget, std::exception_ptr error) noexcept {
  if (failurePending) return;
  failurePending = true;
  const UnexpectedText text = UnexpectedFailureText(error);
  QWidget* window = widget ? widget->window() : nullptr;
  try {
    QTimer::singleShot(0, QCoreApplication::instance(), [window = QPointer<QWidget>(window), text] {
      ShowFailureBox(window.data(), text);
      failurePending = false;  // only now: what failed while the box was up shows none
    });
    return;
  } catch (...) {
    // No memory to queue the box: it is shown now, over the window, from
    // within the event that failed, as on Windows where no timer is left.
  }
  ShowFailureBox(window, text);
  failurePending = false;
}

}  // namespace ui::qt
