// The editor shell's presenter of the shell's alerts: a warning box without buttons, kept on top,
// non-modal, deleted when closed, its top-left corner a little left of and above the centre of
// the screen the editor is on.
#include "shell/ShowAlertAction.h"
#include "shell/gui/CTesseraGUI.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

// The screen of the active window, else of a shown editor, else the primary screen.
QScreen* editorScreen() {
    QWidget* editor = QApplication::activeWindow();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!editor && w->isVisible() && qobject_cast<CTesseraGUI*>(w))
            editor = w;
    if (editor && editor->windowHandle() && editor->windowHandle()->screen())
        return editor->windowHandle()->screen();
    return QGuiApplication::primaryScreen();
}

void showAlertBox(const QString& title, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::NoButton);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    box->setModal(false);
    if (QScreen* screen = editorScreen()) {
        const QPoint centre = screen->geometry().center();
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
