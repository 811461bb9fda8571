#pragma once
// The product's engine notifications: each turns one code the DSP raises (or the editor polls)
// into a change of one widget or of the preset browser. Values are read with the DSP's getData:
// a number only when it has exactly 4 bytes, a text only up to the size given (and up to its
// first NUL within it).
#include "kxRTAS/kxQtGUI/Action.h"
#include "shell/gui/Dispatcher.h"

#include <QPointer>

namespace orbPlugin {
class IDSPInterface;
}

class Notification : public Action {
    Q_OBJECT
public:
    Notification(QObject* target, orbPlugin::IDSPInterface* dsp, int code)
        : target_(target), dsp_(dsp), code_(code) {}

    QObject* target() const { return target_; }
    orbPlugin::IDSPInterface* dsp() const { return dsp_; }
    int code() const { return code_; }

public slots:
    bool untrigger() override { return false; }

protected:
    // The code's value as a number; false when the DSP gives none or not 4 bytes.
    bool readNumber(float* value) const;
    // The code's value as text; *present false when the DSP gave no data at all.
    QString readText(bool* present = nullptr) const;

private:
    QPointer<QObject> target_;
    orbPlugin::IDSPInterface* dsp_;
    int code_;
};

class NotificationFactory : public UserNotificationFactory {
public:
    enum Kind { None, Pitch, Tube, Meter, LED, PartName, DebugText, Path, Rescan };

    // [main thread] A new notification for the code's kind, or null for a code of no kind.
    Action* create(QObject* target, const std::string& targetText, orbPlugin::IDSPInterface* dsp,
                   int code) override;
    // The kind of a code (None for codes outside the product's table).
    static Kind kindOf(int code);
    // The preset browser's caller of a path code (0 whole preset, 1 part A, 2 part B).
    static int callerOf(int code);
};
