#include "ui/qt/guard.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include "ui/qt/controls.h"
#include "ui/unexpected.h"

namespace ui::qt {
namespace {

bool failurePending = false;  // a box to come, or up

}  // namespace

void ReportUnexpectedFailure(QWidget* widget, std::exception_ptr error) noexcept {
  if (failurePending) return;
  try {
    const QString text = Q(UnexpectedFailureText(error));
    const QPointer<QWidget> window(widget ? widget->window() : nullptr);
    failurePending = true;
    QTimer::singleShot(0, QCoreApplication::instance(), [window, text] {
      try {
        QMessageBox box(QMessageBox::Critical, window ? window->windowTitle() : QString(), text, QMessageBox::NoButton,
                        window.data());
        AddOkButton(box);
        box.exec();
      } catch (...) {
        // Nothing more can be shown.
      }
      failurePending = false;  // only now: what failed while the box was up shows none
    });
  } catch (...) {
    failurePending = false;  // no memory for the box: the failure ends here
  }
}

}  // namespace ui::qt
