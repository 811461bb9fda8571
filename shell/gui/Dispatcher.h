#pragma once
// The editor's binding hub. A control names what it drives in its "target" text; the Dispatcher
// turns each '|'-separated segment into a live link:
//   - a parameter of a DSP node ("Cutoff", "./patch/synth/A_Cutoff"): a ParameterConnection moves
//     the control's value into the parameter and the parameter's changes back into the control;
//   - an Action of a node ("./LumoraController/RandomizeA"): the control's click triggers it;
//   - a notification of a DSP node ("./patch/synth/user:221", "./patch/synth/idle:mtrA"): an
//     object made by the notification factory is triggered when the engine signals news for the
//     id, or at every editor idle.
// Controls find it as the TargetBinder published in the "dispatcher" property of the editor's top
// widget (publishTargetBinder) and bind themselves when their "target" changes.
// The Dispatcher observes every DSP node it has bound. Parameter changes reach it on the main
// thread (the observer chain holds changes made elsewhere until its idle); engine notifications
// may arrive on any thread and only raise counters in a published copy of the notification lists,
// which the editor's idle turns into triggers.
#include "framework/Observer.h"
#include "framework/kxDSP.h"
#include "kxRTAS/kxQtGUI/TargetBinder.h"

#include <QObject>
#include <QPoint>
#include <QString>

#include <boost/container/flat_map.hpp>

#include <atomic>
#include <string>
#include <vector>

class Action;
class Dispatcher;

Q_DECLARE_METATYPE(orbPlugin::IDSPInterface*)

// Makes the notification objects of the product (an Action that updates a widget).
class UserNotificationFactory {
public:
    virtual ~UserNotificationFactory() = default;
    // [main thread] The object for a notification segment, or null.
    virtual Action* create(QObject* widget, const std::string& target, orbPlugin::IDSPInterface* dsp,
                           int id) = 0;
};

// One control-to-parameter link. Its proxy watches the parameter's node; when the node goes, the
// link stays but forwards nothing.
class ParameterConnection : public QObject, public kxDSPProxy {
    Q_OBJECT
public:
    // [main thread] Attaches to the node's observer chain, connects the members the control has
    // and sends it the current value, the modulation offset and the default.
    ParameterConnection(QObject* widget, kxDSP* node, int index);
    ~ParameterConnection() override;

    QObject* widget() const { return widget_; }
    int parameterIndex() const { return index_; }
    // The record: the built-in one for 'mute' and 'solo', else the node's (null when gone).
    const kxParameterInfo* record() const;

signals:
    void setValue(double val);
    void setValueOffset(double val);
    void setDefaultValue(double val);
    void setAutomationState(int state);
    void activateItem(int item);
    void setEnableOffsetCorona(bool enable);
    void signalBeginValueChange();
    void signalValueChange();
    void signalEndValueChange();
    void signalContextMenuRequested(QPoint pos);
    void signalDisplayValueRequested();
    void stateChanged();

    // Slots and signals: [main thread].
public slots:
    void valueChanged(double val);
    void beginValueChange();
    void endValueChange();
    void activated(int);
    void getValueText(QString& ins, double value);
    void getValueFromText(QString ins, double& value);
    void contextMenuRequested(QPoint pos);
    void displayValueRequested();

private:
    QObject* widget_;
    int index_;
    bool inGesture_ = false; // between the control's begin and end of a change
};

// [any thread] "%n" display name, "%N" id, then the type's unit ("%u") and value ("%v") texts;
// without a record "--", "---", "-" and nothing.
QString expandDisplayTemplate(const kxParameterInfo* record, QString text, double value);
// [any thread] "%u" and "%v" of a template from a display type (null: "%g %%" of value x 100).
QString defaultValueText(const kxParameterType* type, QString text, double value);

class Dispatcher : public QObject, public kxObserver, public TargetBinder {
    Q_OBJECT
public:
    // [main thread] root: the start of every target path.
    explicit Dispatcher(orb::INode* root);
    ~Dispatcher() override;

    // [main thread] Binds the widget to every segment of the target; the answer is that of the
    // last segment (true for a parameter or a notification, false for an action or nothing).
    virtual bool connectObject(QObject* widget, std::string target, kxDSPProxy* proxy, int* parameterIndex) override;
    // [main thread] What widgets call.
    bool connectTarget(QObject* widget, std::string target) override;
    // [main thread] Shows a host automation state on the widgets bound to the parameter.
    virtual void setAutomationState(orbPlugin::IDSPInterface* dsp, int parameterIndex, int state);
    // [main thread] Sends every bound parameter's value to its connections.
    virtual void refreshAllValues();

    // [main thread] A notification object made outside a target text ("/user:" kind).
    void addNotificationConnection(QObject* widget, orbPlugin::IDSPInterface* dsp, int id, Action* object);
    // [main thread]
    void addPolledConnection(QObject* widget, orbPlugin::IDSPInterface* dsp, int id, Action* object,
                             bool isUser);
    // [main thread] Observes the node (once).
    void subscribeDSP(kxDSP* dsp);
    // [main thread] The parameters bound to a widget, in map order.
    std::vector<kxDSP::kxParameter> parameterAttributesOf(QObject* widget) const;

    // [main thread] Takes ownership of the factory.
    void setNotificationFactory(UserNotificationFactory* factory);
    bool notifyEnabled() const { return notifyEnabled_; }
    int connectionCount() const;

    // kxObserver: event 1 delivers values (main thread), event 5 counts notifications (any thread).
    void notify(kxDSP* node, int event, int index, float value, const void* data, int size) override;
    // [main thread] Triggers notifications that counted up and every idle entry.
    void flushPolled();

    // Parses the id text of a notification segment: a decimal id or up to four letters and
    // digits as a code. False when neither starts the text.
    static bool parseNotificationId(const QString& text, int* id);

    // Signals are emitted on the main thread; slots run there.
signals:
    void beginValueChange(orbPlugin::IDSPInterface* dsp, long parameterIndex);
    void endValueChange(orbPlugin::IDSPInterface* dsp, long parameterIndex);
    void valueChanged(orbPlugin::IDSPInterface* dsp, long parameterIndex, float value);
    void contextMenuRequested(orbPlugin::IDSPInterface* dsp, long parameterIndex, QPoint pos);
    void displayValueRequested(orbPlugin::IDSPInterface* dsp, long parameterIndex, float value);
    void automationStateRequested(orbPlugin::IDSPInterface* dsp, long parameterIndex);
    void someValueChanged(orbPlugin::IDSPInterface* dsp, long parameterIndex, float value);
    void stateChanged();

public slots:
    void beginValueChange();
    void endValueChange();
    void valueChanged();
    void contextMenuRequested(QPoint pos);
    void displayValueRequested();
    void disconnectObject(QObject* obj) override;
    void idle() override { flushPolled(); }
    void disableNotify() { notifyEnabled_ = false; }
    void enableNotify();

private:
    struct NotificationEntry {
        std::atomic<int32_t> counter{0};
        int32_t seen = 0;
        int32_t id = 0;
        Action* object = nullptr; // owned
        orbPlugin::IDSPInterface* dsp = nullptr;
        QObject* widget = nullptr;
    };
    using ConnectionLists = std::vector<std::vector<ParameterConnection*>>;
    using ParameterMap = boost::container::flat_map<orbPlugin::IDSPInterface*, ConnectionLists>;
    using NotificationMap =
        boost::container::flat_map<orbPlugin::IDSPInterface*, std::vector<NotificationEntry*>>;

    bool connectSegment(QObject* widget, const std::string& segment, kxDSPProxy* proxy, int* parameterIndex);
    bool connectNotification(QObject* widget, const std::string& segment, bool* handled);
    void bindParameter(QObject* widget, kxDSP* node, int index, kxDSPProxy* proxy, int* parameterIndex);
    void deliverValue(ParameterConnection* connection, orbPlugin::IDSPInterface* node, int index,
                      bool haveValue, float value);
    ParameterConnection* senderConnection() const;
    void publish();
    void triggerEntry(NotificationEntry* entry);

    orb::INode* root_;
    std::vector<kxDSPProxy*> subscriptions_;
    ParameterMap parameters_;
    NotificationMap master_;
    NotificationMap copies_[2]; // 0 = A, 1 = B
    std::atomic<uint8_t> published_{1};
    std::atomic<uint8_t> readerIndex_{1};
    std::atomic<uint8_t> readerBusy_{0};
    std::vector<NotificationEntry*> idleEntries_;
    UserNotificationFactory* factory_ = nullptr;
    bool notifyEnabled_ = true;
};
