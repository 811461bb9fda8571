// The editor shell's presenter of the shell's alerts: a warning box without buttons, kept on top,
// non-modal, deleted when closed, opened near the centre of the active window.
#include "shell/ShowAlertAction.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

namespace {

void showAlertBox(const QString& title, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::NoButton);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    box->setModal(false);
    if (QWidget* active = QApplication::activeWindow()) {
        const QPoint centre = active->mapToGlobal(active->rect().center());
        box->move(centre.x() - ShowAlertAction::kLeftOfCentre, centre.y() - ShowAlertAction::kAboveCentre);
    }
    box->show();
}

} // namespace

// Every link of the editor shell keeps this object (the linker is told that the symbol is wanted).
extern "C" const bool lumora_alert_box_presenter = [] {
    ShowAlertAction::setPresenter(&showAlertBox);
    return true;
}();
