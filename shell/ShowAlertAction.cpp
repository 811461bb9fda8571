#include "shell/ShowAlertAction.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

bool ShowAlertAction::trigger() {
    emit triggerStart();
    auto* box = new QMessageBox(QMessageBox::Warning, title_, text_, QMessageBox::NoButton);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    box->setModal(false);
    if (QWidget* active = QApplication::activeWindow()) {
        const QPoint centre = active->mapToGlobal(active->rect().center());
        box->move(centre.x() - kLeftOfCentre, centre.y() - kAboveCentre);
    }
    box->show();
    emit triggerEnd();
    return true;
}
