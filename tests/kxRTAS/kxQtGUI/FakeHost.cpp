/*
 * Drives widgets under test without an engine: connectTarget ties a widget to a named number, and
 * from then on the widget's signals run through a FakeLink into the host's shared log and values
 * map. A value goes from valueChanged to set, which logs it, quantises it, stores it and, with
 * echo on, pushes it back through setValue. The send functions deliver their input events
 * synchronously, so a test can read the log as soon as they return.
 */
#include "tests/kxRTAS/kxQtGUI/FakeHost.h"

#include <QApplication>
#include <QMetaObject>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>

namespace lumora::test {

std::string setEntry(double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "set %.4f", v);
    return buf;
}

FakeLink::FakeLink(FakeHost* host, QObject* widget, QString name)
    : QObject(nullptr), host_(host), widget_(widget), name_(std::move(name)) {
    // Widgets differ in which gesture signals they declare, so each connect is made only if the
    // meta-object lists the signal; a missing one is skipped silently.
    const auto has = [&](const char* signature) {
        return widget->metaObject()->indexOfSignal(QMetaObject::normalizedSignature(signature)) >= 0;
    };
    if (has("valueChanged(double)"))
        connect(widget, SIGNAL(valueChanged(double)), this, SLOT(set(double)));
    if (has("beginValueChange()"))
        connect(widget, SIGNAL(beginValueChange()), this, SLOT(begin()));
    if (has("endValueChange()"))
        connect(widget, SIGNAL(endValueChange()), this, SLOT(end()));
    if (has("changeMorphLength(double)"))
        connect(widget, SIGNAL(changeMorphLength(double)), this, SLOT(morph(double)));
    if (has("getValueText(QString&,double)"))
        connect(widget, SIGNAL(getValueText(QString&,double)), this, SLOT(text(QString&,double)));
}

void FakeLink::set(double v) {
    // The log gets the raw value the widget sent, while values and the echo get the quantised one:
    // with rounding to halves, 0.4 logs "set 0.4000" but stores 0.5.
    host_->record(name_, setEntry(v));
    const double accepted = host_->quantise(v);
    host_->values[name_] = accepted;
    if (host_->echo)
        QMetaObject::invokeMethod(widget_, "setValue", Qt::DirectConnection, Q_ARG(double, accepted));
}

void FakeLink::begin() { host_->record(name_, "begin"); }
void FakeLink::end() { host_->record(name_, "end"); }

void FakeLink::morph(double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "morph %.4f", v);
    host_->record(name_, buf);
}

void FakeLink::text(QString& t, double v) {
    // Only a text that is exactly "%v" is replaced, so any other text passes through unchanged.
    // For name "P" and 0.5 the result is "P 0.50".
    if (t == QLatin1String("%v"))
        t = QStringLiteral("%1 %2").arg(name_).arg(v, 0, 'f', 2);
}

FakeHost::~FakeHost() {
    // The links have no QObject parent, so the host owns them. Deleting them also cuts their
    // connections, and no widget signal can reach the dead host through them.
    for (FakeLink* l : links_)
        delete l;
}

void FakeHost::record(const QString& name, const std::string& entry) {
    // Parameter "P" is logged bare, any other with its name in front: "begin" against "Q:begin".
    log.push_back(name == QLatin1String("P") ? entry : name.toStdString() + ":" + entry);
}

bool FakeHost::connectTarget(QObject* widget, std::string target) {
    if (target.empty())
        return false;
    const QString name = QString::fromStdString(target);
    auto* link = new FakeLink(this, widget, name);
    links_.push_back(link);
    // Looks up with count first, so that binding an unknown name starts at 0 without adding an
    // entry to values.
    const double v = values.count(name) ? values[name] : 0.0;
    QMetaObject::invokeMethod(widget, "setValue", Qt::DirectConnection, Q_ARG(double, v));
    return true;
}

void FakeHost::disconnectObject(QObject* widget) {
    const auto gone = std::remove_if(links_.begin(), links_.end(), [&](FakeLink* l) {
        if (l->widget() != widget)
            return false;
        delete l;
        return true;
    });
    // The predicate has already deleted the matching links, so the leftover tail may hold dangling
    // pointers and is erased without being read.
    links_.erase(gone, links_.end());
}

void sendPress(QWidget* w, QPoint at, Qt::KeyboardModifiers mods, Qt::MouseButton b) {
    QMouseEvent e(QEvent::MouseButtonPress, at, w->mapToGlobal(at), b, b, mods);
    QApplication::sendEvent(w, &e);
}

void sendMove(QWidget* w, QPoint at, Qt::KeyboardModifiers mods, Qt::MouseButtons held) {
    QMouseEvent e(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, held, mods);
    QApplication::sendEvent(w, &e);
}

void sendRelease(QWidget* w, QPoint at, Qt::KeyboardModifiers mods, Qt::MouseButton b) {
    // On release the button is named as the cause but is no longer among the held buttons, unlike
    // in sendPress, where it is both.
    QMouseEvent e(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), b, Qt::NoButton, mods);
    QApplication::sendEvent(w, &e);
}

void sendDoubleClick(QWidget* w, QPoint at) {
    QMouseEvent e(QEvent::MouseButtonDblClick, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void sendWheel(QWidget* w, int delta, Qt::KeyboardModifiers mods, bool horizontal) {
    // The delta is in Qt's eighths of a degree, so 120 is one notch of a common mouse wheel.
    const QPoint angle = horizontal ? QPoint(delta, 0) : QPoint(0, delta);
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(at, w->mapToGlobal(at.toPoint()), QPoint(), angle, Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

} // namespace lumora::test
