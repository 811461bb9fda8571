#pragma once
// The dialogs the shell's commands open, behind a small interface so that tests (and hosts
// without a person in front of them) can answer them. The default opens Qt's file dialogs and
// message boxes.
#include <QString>

class QWidget;

class ShellDialogs {
public:
    virtual ~ShellDialogs() = default;
    // [main thread] A chosen file name, or empty when cancelled.
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter) = 0;
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter) = 0;
    // [main thread] A chosen existing folder (folders only shown), or empty when cancelled.
    virtual QString existingFolder(QWidget* parent, const QString& caption, const QString& folder) = 0;
    // [main thread] A yes/no question; true for yes.
    virtual bool question(QWidget* parent, const QString& title, const QString& text) = 0;
    // [main thread] Tells the user that something they asked for failed.
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;

    // [main thread] The dialogs in use (never null: the default ones when none was set); set(null)
    // returns to the default ones. The caller keeps ownership.
    static ShellDialogs* current();
    static void set(ShellDialogs* dialogs);
};
