#pragma once
// Helpers of the editor-shell tests: the application object made before a fixture's widgets,
// and running the event loop until something happened.
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "shell/gui/ShellDialogs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>
#include <ostream>

// Test messages print texts as text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << s.toStdString();
}
QT_END_NAMESPACE

namespace lumora::test {

// A fixture's first member: the application object exists before the widgets that follow.
struct GuiAppFirst {
    GuiAppFirst() { kxApplication::createIfNone(); }
};

// Runs the event loop for up to ms milliseconds; true as soon as done answers true.
inline bool waitFor(int ms, const std::function<bool()>& done = [] { return false; }) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (done())
            return true;
    }
    return false;
}

// Answers the dialogs from a script and records what they were asked ("caption|folder|filter"
// for the file and folder dialogs, "title: text" for questions and warnings).
struct ScriptedDialogs : ShellDialogs {
    QString openFileName(QWidget*, const QString& caption, const QString& folder, const QString& filter) override {
        asked << caption + "|" + folder + "|" + filter;
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
    QString saveFileName(QWidget*, const QString& caption, const QString& folder, const QString& filter) override {
        return openFileName(nullptr, caption, folder, filter);
    }
    QString existingFolder(QWidget*, const QString& caption, const QString& folder) override {
        return openFileName(nullptr, caption, folder, QString());
    }
    bool question(QWidget*, const QString& title, const QString& text) override {
        questions << title + ": " + text;
        return yes;
    }
    void warning(QWidget*, const QString& title, const QString& text) override { warnings << title + ": " + text; }
    QStringList answers, asked, questions, warnings;
    bool yes = true;
};

// Installs the scripted dialogs for the life of the object.
struct ScopedDialogs {
    ScriptedDialogs dialogs;
    ScopedDialogs() { ShellDialogs::set(&dialogs); }
    ~ScopedDialogs() { ShellDialogs::set(nullptr); }
};

} // namespace lumora::test
