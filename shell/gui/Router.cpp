/*
 * Passes rendering, parameter, state and MIDI calls down to one target DSP, and display changes,
 * editor gestures and the compare signal up to the host. Without a target the forwarding calls
 * answer with fixed fallback values. Display changes and gestures are first turned from a node and
 * index into a host index: strictly for display changes, with the help of the target's child
 * mapping for gestures. Reported automation states are cached here so that they can be sent to the
 * dispatcher again.
 */
#include "shell/gui/Router.h"

#include "shell/gui/Dispatcher.h"

#include <QMetaObject>

Router::Router(orbPlugin::IDSPParentInterface* hostParent) : QObject(nullptr), hostParent_(hostParent) {}

Router::~Router() {
    if (dsp_)
        dsp_->release();
    dsp_ = nullptr;
    targetMidi_ = nullptr;
}

// Setting the current target again releases nothing. The state array never shrinks, so states
// stored under a previous target stay at their indices; new slots start at -1.
void Router::setTarget(orbPlugin::IDSPInterface* target) {
    if (dsp_ && dsp_ != target)
        dsp_->release();
    dsp_ = target;
    // Null when the target has no MIDI interface; the MIDI calls then answer false or do nothing.
    targetMidi_ = dynamic_cast<orbPlugin::IMIDIInterface*>(target);
    const int count = publicCount();
    if (int(automationStates_.size()) < count)
        automationStates_.resize(size_t(count), -1);
}

int Router::publicCount() {
    return dsp_ ? dsp_->getParameterCount(false) : 0;
}

int Router::hostParameterIndexOf(const kxDSP::kxParameter& parameter) {
    if (!dsp_ || parameter.node != dsp_)
        return -1;
    return parameter.index >= 0 && parameter.index < publicCount() ? parameter.index : -1;
}

int Router::hostParameterIndex(orbPlugin::IDSPInterface* node, int index) {
    return hostParameterIndexOf(kxDSP::kxParameter(node, index));
}

// Finds the host index for an editor gesture. A public index of the target is used as it is; any
// other pair, including a non-public index of the target itself, goes to the target's child
// mapping. With 10 public parameters, (target, 3) gives 3, while (target, 12) is left to the
// mapping, whose negative answers become -1.
int Router::gestureIndex(orbPlugin::IDSPInterface* dsp, long index) {
    if (!dsp_)
        return -1;
    if (dsp == dsp_ && index >= 0 && index < publicCount())
        return int(index);
    const int mapped = dsp_->mapChildParameterIndex(dsp, int(index));
    return mapped >= 0 ? mapped : -1;
}

void Router::setAutomationState(int hostIndex, int state) {
    if (hostIndex < 0)
        return;
    // A report may lie beyond the array: index 7 with a size of 4 grows it to 8, and slots 4 to 6
    // hold -1.
    if (hostIndex >= int(automationStates_.size()))
        automationStates_.resize(size_t(hostIndex) + 1, -1);
    automationStates_[size_t(hostIndex)] = state;
    if (dispatcher_ && dsp_ && hostIndex < publicCount())
        dispatcher_->setAutomationState(dsp_, hostIndex, state);
}

int Router::automationState(int hostIndex) const {
    return hostIndex >= 0 && hostIndex < int(automationStates_.size()) ? automationStates_[size_t(hostIndex)]
                                                                       : -1;
}

void Router::resendAllParameters() {
    if (!hostParent_ || !dsp_)
        return;
    const int count = publicCount();
    for (int i = 0; i < count; ++i)
        hostParent_->setChildParameter(this, i, dsp_->getParameter(i));
}

// ---- orbPlugin::IDSPInterface ----

bool Router::setData(uint32_t code, const void* data, int size) {
    if (code == kCodeEditLock) {
        if (dispatcher_) {
            // Only a first byte of 1 locks; null, empty data or another value enables
            // notifications again. The direct connection runs the slot before this call returns.
            const bool locked = data && size > 0 && static_cast<const uint8_t*>(data)[0] == 1;
            QMetaObject::invokeMethod(dispatcher_, locked ? "disableNotify" : "enableNotify",
                                      Qt::DirectConnection);
        }
        return false;
    }
    return dsp_ ? dsp_->setData(code, data, size) : false;
}

const void* Router::getData(uint32_t code, int* size) {
    if (dsp_)
        return dsp_->getData(code, size);
    if (size)
        *size = 0;
    return nullptr;
}

uint32_t Router::getPresetDataCode(bool flag) {
    return dsp_ ? dsp_->getPresetDataCode(flag) : 0;
}

void Router::setChildParameter(orbPlugin::IDSPInterface* child, int index, float value) {
    if (hostParent_)
        hostParent_->setChildParameter(child, index, value);
}

void Router::refreshChildParameter(orbPlugin::IDSPInterface* child, int index) {
    if (hostParent_)
        hostParent_->refreshChildParameter(child, index);
}

void Router::release() {
    delete this;
}

bool Router::setStreamInfo(orbPlugin::IStreamInfoInterface* streamInfo) {
    // While this is set, notify() and activateCompareLight() return early, so signals raised
    // during the target's call are dropped, not queued.
    inStreamSetup_ = true;
    const bool result = dsp_ ? dsp_->setStreamInfo(streamInfo) : false;
    inStreamSetup_ = false;
    return result;
}

void Router::hostInfoChanged(unsigned changeMask, double value) {
    if (dsp_)
        dsp_->hostInfoChanged(changeMask, value);
}

void Router::process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) {
    if (dsp_)
        dsp_->process(inputs, outputs, frames, status, offset);
}

int Router::reserved1() {
    return dsp_ ? dsp_->reserved1() : 0;
}

int Router::reserved2(int a, int b) {
    return dsp_ ? dsp_->reserved2(a, b) : 0;
}

int Router::getParameterCount(bool all) {
    return dsp_ ? dsp_->getParameterCount(all) : 0;
}

void Router::setParameter(int index, float value) {
    // publicCount() is 0 without a target, so the range test also guards the use of dsp_; the
    // parameter getters below rely on the same.
    if (index >= 0 && index < publicCount())
        dsp_->setParameter(index, value);
}

float Router::getParameter(int index) {
    return index >= 0 && index < publicCount() ? dsp_->getParameter(index) : 0.0f;
}

const kxParameterInfo* Router::getParameterInfo(int index) {
    return index >= 0 && index < publicCount() ? dsp_->getParameterInfo(index) : nullptr;
}

float Router::getParameterModulation(int index, int* valid) {
    if (index >= 0 && index < publicCount())
        return dsp_->getParameterModulation(index, valid);
    if (valid)
        *valid = 0;
    return 0.0f;
}

bool Router::isParameterAutomatable(int index) {
    return index >= 0 && index < publicCount() ? dsp_->isParameterAutomatable(index) : true;
}

int Router::mapChildParameterIndex(orbPlugin::IDSPInterface*, int) {
    return -1;
}

// ---- orbPlugin::IMIDIInterface ----

bool Router::receiveMidi(const uint8_t* message, int port, bool flag) {
    return targetMidi_ ? targetMidi_->receiveMidi(message, port, flag) : false;
}

bool Router::handleMidi(const uint8_t* message) {
    return targetMidi_ ? targetMidi_->handleMidi(message) : false;
}

void Router::midiIdle() {
    if (targetMidi_)
        targetMidi_->idle();
}

const uint8_t* Router::getMidiOutput(int, int* count) {
    if (count)
        *count = 0;
    return nullptr;
}

// ---- kxObserver ----

void Router::notify(kxDSP* node, int event, int index, float, const void*, int) {
    if (event != kxEventDisplay || !hostParent_ || inStreamSetup_)
        return;
    // The strict lookup applies here, so changes reported by child nodes are not passed on, unlike
    // their gestures.
    const int h = hostParameterIndex(node, index);
    if (h != -1)
        hostParent_->refreshChildParameter(this, h);
}

// ---- slots ----

void Router::touchParameter(orbPlugin::IDSPInterface* dsp, long index) {
    if (!automation_)
        return;
    const int h = gestureIndex(dsp, index);
    if (h >= 0)
        automation_->beginEdit(h);
}

void Router::editParameter(orbPlugin::IDSPInterface* dsp, long index, float value) {
    if (!automation_)
        return;
    const int h = gestureIndex(dsp, index);
    if (h >= 0)
        automation_->setParameterAutomated(h, value);
}

void Router::releaseParameter(orbPlugin::IDSPInterface* dsp, long index) {
    if (!automation_)
        return;
    const int h = gestureIndex(dsp, index);
    if (h >= 0)
        automation_->endEdit(h);
}

void Router::activateCompareLight() {
    // A null child with index -1 is the form the compare signal takes.
    if (hostParent_ && !inStreamSetup_)
        hostParent_->setChildParameter(nullptr, -1, 0.0f);
}

// Writes the stored state back through setAutomationState(), which does the sending; a parameter
// without a report sends -1.
void Router::resendAutomationState(orbPlugin::IDSPInterface* dsp, long index) {
    const int h = hostParameterIndex(dsp, int(index));
    if (h != -1)
        setAutomationState(h, automationState(h));
}

void Router::resetAutomationLightsFromCache() {
    // Each index is already inside the array, so the calls never resize it during the loop.
    for (int i = 0; i < int(automationStates_.size()); ++i)
        setAutomationState(i, automationStates_[size_t(i)]);
}

void Router::onSomeValueChanged(orbPlugin::IDSPInterface*, long index) {
    if (index < 0)
        activateCompareLight();
}
