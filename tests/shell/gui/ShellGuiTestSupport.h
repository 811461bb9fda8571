#pragma once
// Helpers of the editor-shell tests: the application object made before a fixture's widgets,
// and running the event loop until something happened.
#include "kxRTAS/kxQtGUI/kxApplication.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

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

} // namespace lumora::test
