/*
 * Opens Qt's static file dialogs and message boxes for the shell, unless set() has put another
 * implementation in their place; callers reach either one through current().
 */
#include "shell/gui/ShellDialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace {

class QtDialogs : public ShellDialogs {
public:
    QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override {
        return QFileDialog::getOpenFileName(parent, caption, folder, filter);
    }
    QString saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override {
        return QFileDialog::getSaveFileName(parent, caption, folder, filter);
    }
    QString existingFolder(QWidget* parent, const QString& caption, const QString& folder) override {
        return QFileDialog::getExistingDirectory(parent, caption, folder, QFileDialog::ShowDirsOnly);
    }
    bool question(QWidget* parent, const QString& title, const QString& text) override {
        // Closing the box without choosing counts as no.
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override {
        QMessageBox::warning(parent, title, text);
    }
};

ShellDialogs* g_dialogs = nullptr;

} // namespace

ShellDialogs* ShellDialogs::current() {
    // Built on the first call and kept until the program ends, so callers must not delete it.
    static QtDialogs standard;
    return g_dialogs ? g_dialogs : &standard;
}

void ShellDialogs::set(ShellDialogs* dialogs) {
    // Only the pointer is kept: a replacement must stay alive until another one or null is set.
    g_dialogs = dialogs;
}
