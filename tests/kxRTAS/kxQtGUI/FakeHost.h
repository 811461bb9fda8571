#pragma once
// A fake editor host for the widget tests: a TargetBinder whose parameters are plain numbers.
// Binding a widget connects its gesture signals to a link that logs them ("begin", "set 0.25",
// "morph 0.1", "end", ...) and echoes each accepted value back through the widget's setValue, as
// the engine does; quantise() rounds accepted values like a stepped parameter. Also the mouse and
// wheel events the tests send.
#include "kxRTAS/kxQtGUI/TargetBinder.h"

#include <QObject>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lumora::test {

class FakeHost;

class FakeLink : public QObject {
    Q_OBJECT
public:
    FakeLink(FakeHost* host, QObject* widget, QString name);
    QObject* widget() const { return widget_; }

public slots:
    void set(double v);
    void begin();
    void end();
    void morph(double v);
    void text(QString& t, double v);

private:
    FakeHost* host_;
    QObject* widget_;
    QString name_;
};

class FakeHost : public TargetBinder {
public:
    FakeHost() = default;
    ~FakeHost() override;

    bool connectTarget(QObject* widget, std::string target) override;
    void disconnectObject(QObject* widget) override;

    // Publishes this host on top as its "dispatcher".
    void publishOn(QObject* top) { publishTargetBinder(top, this); }

    std::vector<std::string> log;
    std::map<QString, double> values;
    // Rounds an accepted value (identity by default); echo off leaves the widget's value alone.
    std::function<double(double)> quantise = [](double v) { return v; };
    bool echo = true;
    int links() const { return int(links_.size()); }
    void record(const QString& name, const std::string& entry);

private:
    friend class FakeLink;
    std::vector<FakeLink*> links_;
};

// Mouse and wheel events sent straight to a widget (through the application's notify).
void sendPress(QWidget* w, QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::MouseButton b = Qt::LeftButton);
void sendMove(QWidget* w, QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::MouseButtons held = Qt::LeftButton);
void sendRelease(QWidget* w, QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::MouseButton b = Qt::LeftButton);
void sendDoubleClick(QWidget* w, QPoint at);
void sendWheel(QWidget* w, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier, bool horizontal = false);
// "set 0.25" with the value written to 4 decimals.
std::string setEntry(double v);

} // namespace lumora::test
