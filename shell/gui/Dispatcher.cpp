/*
 * Binds editor widgets to DSP nodes by path text and carries values and events both ways. A target
 * resolves to a notification, a parameter or an action; each bound parameter gets a
 * ParameterConnection, filed by node and index, between the widget and the node. Widget changes go
 * through that connection to the node and on as Dispatcher signals, while node changes arrive in
 * notify and reach the widget through deliverValue. Notifications from other threads only raise
 * counters through a published copy of the entry map, and flushPolled triggers their actions
 * later. A widget's bindings are removed when it is destroyed.
 */
#include "shell/gui/Dispatcher.h"

#include "engine/core/ZxPatch.h"
#include "framework/FourCC.h"
#include "framework/NodePath.h"
#include "framework/kxParameterType.h"
#include "kxRTAS/kxQtGUI/Action.h"

#include <QByteArray>
#include <QMetaMethod>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr int kTextBytes = 64;

// Connects a member of the widget with a member of the connection when the widget's class has
// it (looked up by normalised signature).
void connectIfPresent(QObject* widget, const char* widgetMember, bool widgetSignal, QObject* other,
                      const char* otherMember) {
    // A member missing on either side is skipped silently, so simple widgets can be bound with the
    // same list of calls as full ones.
    const QMetaObject* wm = widget->metaObject();
    const QByteArray wsig = QMetaObject::normalizedSignature(widgetMember);
    const int wi = widgetSignal ? wm->indexOfSignal(wsig) : wm->indexOfSlot(wsig);
    if (wi < 0)
        return;
    const QMetaObject* om = other->metaObject();
    const QByteArray osig = QMetaObject::normalizedSignature(otherMember);
    // The other side plays the opposite role: a widget signal needs a slot here, a widget slot
    // needs a signal.
    const int oi = widgetSignal ? om->indexOfSlot(osig) : om->indexOfSignal(osig);
    if (oi < 0)
        return;
    if (widgetSignal)
        QObject::connect(widget, wm->method(wi), other, om->method(oi));
    else
        QObject::connect(other, om->method(oi), widget, wm->method(wi));
}

bool hasSignal(QObject* object, const char* signature) {
    return object->metaObject()->indexOfSignal(QMetaObject::normalizedSignature(signature)) >= 0;
}

bool isStepped(const kxParameterInfo* record) {
    return record && record->type && record->type->getStepCount() != 0;
}

// The thread the object lives in counts as the main thread.
bool onMainThread(const QObject* object) {
    return QThread::currentThread() == object->thread();
}

} // namespace

// ---------------------------------------------------------------------------------------------

QString defaultValueText(const kxParameterType* type, QString text, double value) {
    // Without a type the unit is empty and the value is shown as a percentage: "%v" with 0.25
    // gives "25 %".
    char buffer[kTextBytes];
    if (text.contains("%u")) {
        buffer[0] = 0;
        if (type)
            type->getUnit(buffer, sizeof buffer, float(value));
        text.replace("%u", QString::fromUtf8(buffer));
    }
    if (text.contains("%v")) {
        if (type)
            type->toText(buffer, sizeof buffer, float(value));
        else
            std::snprintf(buffer, sizeof buffer, "%g %%", value * 100.0);
        text.replace("%v", QString::fromUtf8(buffer));
    }
    return text;
}

QString expandDisplayTemplate(const kxParameterInfo* record, QString text, double value) {
    if (!record) {
        // Placeholders for a missing record: "%n: %v%u" becomes "--: -". The replacement is
        // case-sensitive, so %n and %N stay distinct.
        text.replace("%n", "--").replace("%N", "---").replace("%v", "-").replace("%u", "");
        return text;
    }
    text.replace("%n", QString::fromUtf8(record->name ? record->name : ""));
    text.replace("%N", QString::fromUtf8(record->id ? record->id : ""));
    return defaultValueText(record->type, text, value);
}

// ---------------------------------------------------------------------------------------------

ParameterConnection::ParameterConnection(QObject* widget, kxDSP* node, int index)
    : kxDSPProxy(node, nullptr), widget_(widget), index_(index) {
    attach();
    connectIfPresent(widget, "valueChanged(double)", true, this, "valueChanged(double)");
    connectIfPresent(widget, "setValue(double)", false, this, "setValue(double)");
    connectIfPresent(widget, "setValueOffset(double)", false, this, "setValueOffset(double)");
    connectIfPresent(widget, "beginValueChange()", true, this, "beginValueChange()");
    connectIfPresent(widget, "endValueChange()", true, this, "endValueChange()");
    connectIfPresent(widget, "setDefaultValue(double)", false, this, "setDefaultValue(double)");
    connectIfPresent(widget, "setAutomation(int)", false, this, "setAutomationState(int)");
    connectIfPresent(widget, "getValueText(QString&,double)", true, this, "getValueText(QString&,double)");
    connectIfPresent(widget, "getValueFromText(QString,double&)", true, this,
                     "getValueFromText(QString,double&)");
    connectIfPresent(widget, "displayValueRequested()", true, this, "displayValueRequested()");
    connectIfPresent(widget, "contextMenuRequested(QPoint)", true, this, "contextMenuRequested(QPoint)");
    // stateChanged of the widget re-emits the connection's signal of the same name.
    if (hasSignal(widget, "stateChanged()"))
        QObject::connect(widget, SIGNAL(stateChanged()), this, SIGNAL(stateChanged()));

    // setValue is a signal here and does not write to the node. It comes after the connections
    // above, since they are the widget's only way to receive its starting value.
    emit setValue(node->getParameter(index));
    const kxParameterInfo* info = record();
    // Stepped parameters get no modulation offset at the start; for the others, valid staying 0
    // means there is none to send.
    if (!isStepped(info)) {
        int valid = 0;
        const float offset = node->getParameterModulation(index, &valid);
        if (valid)
            emit setValueOffset(offset);
    }
    if (info)
        emit setDefaultValue(info->defaultValue);
}

ParameterConnection::~ParameterConnection() = default; // the proxy detaches itself

const kxParameterInfo* ParameterConnection::record() const {
    return getParameterInfo(uint32_t(index_));
}

void ParameterConnection::valueChanged(double val) {
    // A control that changes its value in one step (a click, a wheel notch, a list choice)
    // gives the host a whole gesture: touch, set, release.
    const bool single = !inGesture_;
    if (single)
        emit signalBeginValueChange();
    // The node is written before signalValueChange, because the Dispatcher's slot for that signal
    // reads the value back from the node.
    if (kxDSP* node = getNode())
        node->setParameter(index_, float(val));
    emit signalValueChange();
    if (single)
        emit signalEndValueChange();
}

void ParameterConnection::beginValueChange() {
    // While this is set, valueChanged sends its steps without a begin and end of their own, so a
    // whole drag is one gesture for the host.
    inGesture_ = true;
    emit signalBeginValueChange();
}
void ParameterConnection::endValueChange() {
    inGesture_ = false;
    emit signalEndValueChange();
}
void ParameterConnection::activated(int) {}
void ParameterConnection::contextMenuRequested(QPoint pos) {
    emit signalContextMenuRequested(pos);
}
void ParameterConnection::displayValueRequested() {
    emit signalDisplayValueRequested();
}

// ins is both the template and the result.
void ParameterConnection::getValueText(QString& ins, double value) {
    ins = expandDisplayTemplate(record(), ins, value);
}

void ParameterConnection::getValueFromText(QString ins, double& value) {
    const kxParameterInfo* info = record();
    // Without a type the text cannot be read, and value keeps what the caller put in it.
    if (!info || !info->type)
        return;
    // The value a text relative to it (or one that does not parse) starts from: a part of a patch
    // holds its user's value in the patch's entry for it (the node's own value has the part's
    // modulation added).
    float current = 0.0f;
    kxDSP* node = getNode();
    // These two codes are not table indices, so the node is not asked for them; outside a patch a
    // relative text then starts from 0.
    const bool pseudo = uint32_t(index_) == orb::fourCC("mute") || uint32_t(index_) == orb::fourCC("solo");
    if (auto* patch = node ? dynamic_cast<Orb::Zx::ZxPatch*>(node->getDSPParent()) : nullptr)
        current = patch->partEntryParameter(patch->indexOfPart(node), uint32_t(index_));
    else if (node && !pseudo)
        current = node->getParameter(index_);
    value = info->type->fromText(ins.toLatin1().constData(), current);
}

// ---------------------------------------------------------------------------------------------

Dispatcher::Dispatcher(orb::INode* root) : QObject(nullptr), root_(root) {
    // Registers the pointer type under the name used in signal signatures, so that queued
    // connections can carry it as an argument.
    qRegisterMetaType<orbPlugin::IDSPInterface*>("orbPlugin::IDSPInterface*");
}

Dispatcher::~Dispatcher() {
    // Connections and notification entries go first, then the subscriptions that feed notify, and
    // last the factory.
    disconnectObject(nullptr);
    for (kxDSPProxy* proxy : subscriptions_)
        delete proxy; // detaches
    subscriptions_.clear();
    delete factory_;
}

void Dispatcher::setNotificationFactory(UserNotificationFactory* factory) {
    // The dispatcher owns the factory. Setting the same one again must return early, or the delete
    // below would destroy the object being kept.
    if (factory == factory_)
        return;
    delete factory_;
    factory_ = factory;
}

int Dispatcher::connectionCount() const {
    // Counts bindings, not widgets: a widget bound to two parameters counts twice. Actions are
    // plain Qt connections and are not included.
    int count = int(idleEntries_.size());
    for (const auto& [node, lists] : parameters_)
        for (const auto& list : lists)
            count += int(list.size());
    for (const auto& [node, entries] : master_)
        count += int(entries.size());
    return count;
}

// Reads an id from the start of the text, either as a decimal number or as a code of up to four
// ASCII letters and digits; whatever follows is ignored. "12" gives 12, "12345" gives 12345, and
// "12ab" is a code because its alphanumeric run is longer than its digits. On failure *id is left
// alone.
bool Dispatcher::parseNotificationId(const QString& text, int* id) {
    int digits = 0;
    while (digits < text.size() && text[digits].isDigit() && text[digits].unicode() < 128)
        ++digits;
    int alnum = 0;
    while (alnum < text.size() && alnum < 4 && text[alnum].unicode() < 128 && text[alnum].isLetterOrNumber())
        ++alnum;
    if (digits == 0 && alnum == 0)
        return false;
    // A tie goes to the number, so a text of digits alone is never taken as a code. A number too
    // large for int fails.
    if (digits >= alnum) {
        bool ok = false;
        const int value = text.left(digits).toInt(&ok);
        if (!ok)
            return false;
        *id = value;
        return true;
    }
    const QByteArray chars = text.left(alnum).toLatin1();
    // The first character takes the top byte and missing ones are zero: "mute" gives 0x6D757465
    // and "ab" gives 0x61620000.
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i)
        code |= uint32_t(i < chars.size() ? uint8_t(chars[i]) : 0) << (8 * (3 - i));
    *id = int(code);
    return true;
}

// For callers that need neither the proxy nor the index. The binding has its own
// ParameterConnection and does not depend on the temporary proxy.
bool Dispatcher::connectTarget(QObject* widget, std::string target) {
    kxDSPProxy temporary;
    int index = -1;
    const bool result = connectObject(widget, std::move(target), &temporary, &index);
    temporary.detach();
    return result;
}

bool Dispatcher::connectObject(QObject* widget, std::string target, kxDSPProxy* proxy, int* parameterIndex) {
    if (!widget || target.empty())
        return false;
    // Connects "a|b|c" as a, then b, then c. The result tells only about the last segment, and
    // proxy and parameterIndex are left with the last parameter bound.
    size_t bar;
    while ((bar = target.find('|')) != std::string::npos) {
        const std::string segment = target.substr(0, bar);
        target.erase(0, bar + 1);
        connectObject(widget, segment, proxy, parameterIndex);
    }
    return connectSegment(widget, target, proxy, parameterIndex);
}

// Handles segments of the form path/user:id and path/idle:id. When *handled stays false,
// connectSegment goes on to try the text as a parameter or action; when it is true, the return
// value is final.
bool Dispatcher::connectNotification(QObject* widget, const std::string& segment, bool* handled) {
    *handled = false;
    if (segment.find(':') == std::string::npos)
        return false;
    size_t marker = segment.find("/user:");
    bool isUser = true;
    if (marker == std::string::npos) {
        marker = segment.find("/idle:");
        isUser = false;
    }
    if (marker == std::string::npos)
        return false;
    auto* node = dynamic_cast<kxDSP*>(resolveNodePath(root_, segment.substr(0, marker)));
    if (!node)
        return false;
    int id = 0;
    // The id follows the last colon: "a/b/user:12" names node "a/b" and id 12.
    const QString idText = QString::fromStdString(segment.substr(segment.rfind(':') + 1));
    if (!parseNotificationId(idText, &id)) {
        *handled = true; // a bad id fails the segment
        return false;
    }
    Action* object = factory_ ? factory_->create(widget, segment, node, id) : nullptr;
    if (!object)
        return false;
    *handled = true;
    // A widget can have several bindings; the unique connection keeps disconnectObject from being
    // called once for each of them.
    connect(widget, &QObject::destroyed, this, &Dispatcher::disconnectObject, Qt::UniqueConnection);
    if (hasSignal(widget, "stateChanged()"))
        connect(widget, SIGNAL(stateChanged()), this, SIGNAL(stateChanged()));
    addPolledConnection(widget, node, id, object, isUser);
    // Triggers a new user entry at once, so the widget shows the present state without waiting for
    // an event. It reaches entries of this node with the same id, but not idle entries, which run
    // at the next flushPolled.
    notify(node, kxEventNotify, id, 0.0f, nullptr, 0);
    return true;
}

// Tries a notification first, then a parameter, then an action. Callers get true only for a bound
// notification or parameter.
bool Dispatcher::connectSegment(QObject* widget, const std::string& segment, kxDSPProxy* proxy,
                                int* parameterIndex) {
    bool handled = false;
    const bool bound = connectNotification(widget, segment, &handled);
    if (handled)
        return bound;
    orb::INode::IAttribute* attribute = findNodeAttribute(root_, segment);
    if (auto* parameter = dynamic_cast<kxDSP::kxParameter*>(attribute)) {
        auto* node = dynamic_cast<kxDSP*>(parameter->node);
        if (!node)
            return false;
        bindParameter(widget, node, parameter->index, proxy, parameterIndex);
        return true;
    }
    if (auto* action = dynamic_cast<Action*>(attribute)) {
        // The segment text selects the wiring: with "Untriggering" in it, pressing triggers and
        // releasing untriggers; otherwise a click triggers.
        const bool pressRelease = segment.find("Untriggering") != std::string::npos;
        if (pressRelease) {
            if (hasSignal(widget, "pressed()"))
                connect(widget, SIGNAL(pressed()), action, SLOT(trigger()));
            if (hasSignal(widget, "released()"))
                connect(widget, SIGNAL(released()), action, SLOT(untrigger()));
        } else if (hasSignal(widget, "clicked()")) {
            connect(widget, SIGNAL(clicked()), action, SLOT(trigger()));
        }
        connect(action, &Action::dspStateChanged, this, &Dispatcher::stateChanged);
        if (hasSignal(widget, "stateChanged()"))
            connect(widget, SIGNAL(stateChanged()), this, SIGNAL(stateChanged()));
    }
    return false;
}

void Dispatcher::bindParameter(QObject* widget, kxDSP* node, int index, kxDSPProxy* proxy,
                               int* parameterIndex) {
    orbPlugin::IDSPInterface* key = node;
    // The first parameter bound on a node also subscribes the dispatcher to it, which is what
    // makes its changes arrive in notify.
    if (parameters_.find(key) == parameters_.end()) {
        parameters_.emplace(key, ConnectionLists{});
        subscribeDSP(node);
    }
    // The caller's proxy is moved to the new node: it has to leave the old one before setNode and
    // attach again after it.
    if (proxy && proxy->getNode() != node) {
        proxy->detach();
        proxy->setNode(node);
        proxy->attach();
    }
    if (parameterIndex)
        *parameterIndex = index;

    // The constructor already sends the widget its starting value. The dispatcher's slots are
    // connected only below, so a signal the widget raises in answer is not reported as a user's
    // change.
    auto* connection = new ParameterConnection(widget, node, index);
    connect(connection, SIGNAL(signalBeginValueChange()), this, SLOT(beginValueChange()));
    connect(connection, SIGNAL(signalEndValueChange()), this, SLOT(endValueChange()));
    connect(connection, SIGNAL(signalValueChange()), this, SLOT(valueChanged()));
    connect(connection, SIGNAL(signalDisplayValueRequested()), this, SLOT(displayValueRequested()));
    connect(connection, SIGNAL(signalContextMenuRequested(QPoint)), this, SLOT(contextMenuRequested(QPoint)));
    connect(connection, SIGNAL(stateChanged()), this, SIGNAL(stateChanged()));
    connect(widget, &QObject::destroyed, this, &Dispatcher::disconnectObject, Qt::UniqueConnection);

    // 'mute' and 'solo' are codes, not table indices: they get no slot in the vector.
    if (index >= 0 && index < (1 << 16)) {
        ConnectionLists& lists = parameters_[key];
        // The slot number is the parameter index, so binding index 5 on an empty vector grows it
        // to 6 slots.
        if (lists.size() < size_t(index) + 1)
            lists.resize(size_t(index) + 1);
        lists[size_t(index)].push_back(connection);
    } else {
        parameters_[key].emplace_back().push_back(connection);
    }
    // Sent once the connection is listed, so that a listener answering with setAutomationState
    // finds it.
    emit automationStateRequested(key, index);
}

void Dispatcher::subscribeDSP(kxDSP* dsp) {
    // One proxy per node is enough; a second would bring each event to notify twice.
    for (kxDSPProxy* proxy : subscriptions_)
        if (proxy->getNode() == dsp)
            return;
    auto* proxy = new kxDSPProxy(dsp, this);
    proxy->attach();
    subscriptions_.push_back(proxy);
}

// Adds a user entry for an action made elsewhere, which is deleted together with the entry. An
// entry without a widget stays until disconnectObject(nullptr) removes everything.
void Dispatcher::addNotificationConnection(QObject* widget, orbPlugin::IDSPInterface* dsp, int id,
                                           Action* object) {
    if (widget)
        connect(widget, &QObject::destroyed, this, &Dispatcher::disconnectObject, Qt::UniqueConnection);
    addPolledConnection(widget, dsp, id, object, true);
}

void Dispatcher::addPolledConnection(QObject* widget, orbPlugin::IDSPInterface* dsp, int id, Action* object,
                                     bool isUser) {
    auto* entry = new NotificationEntry;
    entry->id = id;
    entry->object = object;
    entry->dsp = dsp;
    entry->widget = widget;
    // User entries wait for an event and are published so that other threads can count for them.
    // Idle entries run at each flushPolled and need no copy.
    if (isUser) {
        if (auto* node = dynamic_cast<kxDSP*>(dsp))
            subscribeDSP(node);
        master_[dsp].push_back(entry);
        publish();
    } else {
        idleEntries_.push_back(entry);
    }
}

// Fills the copy that is not current and then switches the index, so the switch comes only after
// the map is complete. With published_ at 0 it writes copy 1, first waiting while a busy reader is
// still on copy 1. The maps hold pointers, so a count made through a copy lands in the same entry
// that master_ holds.
void Dispatcher::publish() {
    while (readerBusy_.load() && readerIndex_.load() != published_.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint8_t unpublished = published_.load() ? 0 : 1;
    copies_[unpublished] = master_;
    published_.store(unpublished);
}

// An entry without an object still has its count marked as seen, or flushPolled would pick it up
// again at each idle.
void Dispatcher::triggerEntry(NotificationEntry* entry) {
    if (entry->object)
        entry->object->trigger();
    entry->seen = entry->counter.load();
}

void Dispatcher::notify(kxDSP* node, int event, int index, float value, const void*, int) {
    orbPlugin::IDSPInterface* key = node;
    if (event == kxEventParameter) {
        // Changes arriving before enableNotify are dropped; the refresh there makes up for them.
        if (!notifyEnabled_)
            return;
        auto it = parameters_.find(key);
        if (it == parameters_.end() || index < 0 || size_t(index) >= it->second.size())
            return;
        for (ParameterConnection* connection : it->second[size_t(index)])
            deliverValue(connection, key, index, true, value);
        return;
    }
    if (event != kxEventNotify)
        return;
    if (onMainThread(this)) {
        auto it = master_.find(key);
        if (it == master_.end())
            return;
        for (NotificationEntry* entry : it->second)
            if (entry->id == index) {
                // Counted and triggered at once, which leaves seen equal to the counter, so the
                // next flushPolled does not run it again.
                entry->counter.fetch_add(1);
                triggerEntry(entry);
            }
        return;
    }
    // Another thread: count in the published copy; the editor's idle triggers.
    readerBusy_.store(1);
    const uint8_t current = published_.load();
    readerIndex_.store(current);
    const NotificationMap& copy = copies_[current];
    auto it = copy.find(key);
    if (it != copy.end())
        for (NotificationEntry* entry : it->second)
            if (entry->id == index)
                entry->counter.fetch_add(1);
    readerBusy_.store(0);
}

void Dispatcher::flushPolled() {
    // Several events counted since the last call lead to a single trigger.
    for (auto& [node, entries] : master_)
        for (NotificationEntry* entry : entries)
            if (entry->counter.load() != entry->seen)
                triggerEntry(entry);
    for (NotificationEntry* entry : idleEntries_)
        triggerEntry(entry);
}

// With haveValue false the value argument is ignored and the node is asked instead.
void Dispatcher::deliverValue(ParameterConnection* connection, orbPlugin::IDSPInterface* node, int index,
                              bool haveValue, float value) {
    kxDSP* dsp = connection->getNode();
    if (!dsp)
        return;
    if (!haveValue)
        value = dsp->getParameter(index);
    const kxParameterInfo* info = connection->record();
    // Going to the step index and back gives the widget the step's own value instead of one lying
    // between two steps.
    if (isStepped(info))
        value = info->type->fromIndex(info->type->toIndex(value));
    emit connection->setValue(value);
    // The offset follows the value, and is sent only when the node reports a valid one.
    int valid = 0;
    const float offset = dsp->getParameterModulation(index, &valid);
    if (valid)
        emit connection->setValueOffset(offset);
    emit someValueChanged(node, index, value);
}

void Dispatcher::setAutomationState(orbPlugin::IDSPInterface* dsp, int parameterIndex, int state) {
    auto it = parameters_.find(dsp);
    // An unknown node, or an index beyond the node's slots, has no connection to tell and is
    // ignored.
    if (it == parameters_.end() || parameterIndex < 0 || size_t(parameterIndex) >= it->second.size())
        return;
    for (ParameterConnection* connection : it->second[size_t(parameterIndex)])
        emit connection->setAutomationState(state);
}

void Dispatcher::refreshAllValues() {
    // Uses each connection's own parameter index, not its slot number, since code parameters such
    // as 'mute' sit in slots that do not match their code.
    for (auto& [node, lists] : parameters_)
        for (auto& list : lists)
            for (ParameterConnection* connection : list)
                if (connection->getNode())
                    deliverValue(connection, node, connection->parameterIndex(), false, 0.0f);
}

void Dispatcher::enableNotify() {
    // Notifications are let through before the refresh, so a change made during it is delivered
    // too.
    notifyEnabled_ = true;
    refreshAllValues();
}

// Gives one attribute for each connection of the widget, so a widget bound to two parameters
// yields two.
std::vector<kxDSP::kxParameter> Dispatcher::parameterAttributesOf(QObject* widget) const {
    std::vector<kxDSP::kxParameter> result;
    for (const auto& [node, lists] : parameters_)
        for (const auto& list : lists)
            for (ParameterConnection* connection : list)
                if (connection->widget() == widget)
                    result.emplace_back(node, connection->parameterIndex());
    return result;
}

// Removes the bindings of one widget, or all of them for null. It also runs from
// QObject::destroyed, when the widget's derived parts are already gone, so obj is only compared by
// address.
void Dispatcher::disconnectObject(QObject* obj) {
    for (auto& [node, lists] : parameters_)
        for (auto& list : lists)
            for (auto it = list.begin(); it != list.end();) {
                if (!obj || (*it)->widget() == obj) {
                    delete *it;
                    // Only the list entry goes; the slot stays, because the position in the vector
                    // is the parameter index.
                    it = list.erase(it);
                } else {
                    ++it;
                }
            }
    bool removedNotification = false;
    for (auto& [node, entries] : master_)
        for (auto it = entries.begin(); it != entries.end();) {
            if (!obj || (*it)->widget == obj) {
                // The entry owns its action, whether it came from the factory or from
                // addNotificationConnection.
                delete (*it)->object;
                delete *it;
                it = entries.erase(it);
                removedNotification = true;
            } else {
                ++it;
            }
        }
    for (auto it = idleEntries_.begin(); it != idleEntries_.end();) {
        if (!obj || (*it)->widget == obj) {
            delete (*it)->object;
            delete *it;
            it = idleEntries_.erase(it);
        } else {
            ++it;
        }
    }
    if (!obj) {
        parameters_.clear();
        master_.clear();
    }
    // The copies are built from master_ alone, so removing parameter connections or idle entries
    // needs no new copy.
    if (removedNotification || !obj)
        publish();
}

// sender() is set only while a slot runs from a signal. Called directly, the slots below get null
// here and emit nothing.
ParameterConnection* Dispatcher::senderConnection() const {
    return qobject_cast<ParameterConnection*>(sender());
}

// Turns the connection's signal, which has no arguments, into the signal of the same name carrying
// node and index. A connection whose node is gone is passed over.
void Dispatcher::beginValueChange() {
    if (ParameterConnection* c = senderConnection(); c && c->getNode())
        emit beginValueChange(c->getNode(), c->parameterIndex());
}

void Dispatcher::endValueChange() {
    if (ParameterConnection* c = senderConnection(); c && c->getNode())
        emit endValueChange(c->getNode(), c->parameterIndex());
}

void Dispatcher::valueChanged() {
    // The value is read back from the node, so listeners get what it holds after the change, which
    // need not be what the widget sent.
    if (ParameterConnection* c = senderConnection(); c && c->getNode())
        emit valueChanged(c->getNode(), c->parameterIndex(), c->getNode()->getParameter(c->parameterIndex()));
}

void Dispatcher::contextMenuRequested(QPoint pos) {
    if (ParameterConnection* c = senderConnection(); c && c->getNode())
        emit contextMenuRequested(c->getNode(), c->parameterIndex(), pos);
}

void Dispatcher::displayValueRequested() {
    // Also reports the node's present value, read when the request comes in.
    if (ParameterConnection* c = senderConnection(); c && c->getNode())
        emit displayValueRequested(c->getNode(), c->parameterIndex(),
                                   c->getNode()->getParameter(c->parameterIndex()));
}
