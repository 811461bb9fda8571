/*
 * Supplies the default behaviour of a processing node, so that a subclass overrides just the parts
 * it needs. setParameterTable prepares the node: it creates the value array once, fills in the
 * defaults and makes an attribute for each record with an ID. After that setParameter and
 * getParameter work on the array by index. Value changes go out through notifyObservers, which
 * does nothing until ensureObserverChain has created the chain.
 */
#include "framework/kxDSP.h"

#include <algorithm>
#include <cstring>

#include "framework/Observer.h"

// ---- kxDSP_Parent ---------------------------------------------------------------------------

bool kxDSP_Parent::setData(uint32_t, const void*, int) {
    return false;
}

const void* kxDSP_Parent::getData(uint32_t, int* size) {
    if (size)
        *size = 0;
    return nullptr;
}

uint32_t kxDSP_Parent::getPresetDataCode(bool) {
    return 0;
}
void kxDSP_Parent::setChildParameter(orbPlugin::IDSPInterface*, int, float) {}
void kxDSP_Parent::refreshChildParameter(orbPlugin::IDSPInterface*, int) {}

// ---- kxDSP ----------------------------------------------------------------------------------

kxDSP::kxDSP(kxDSP_Parent* parent, kxStreamInfo* streamInfo_)
    : kxDSP_Parent(parent), dspParent(parent), streamInfo(streamInfo_) {}

kxDSP::~kxDSP() {
    // The map holds raw owning pointers, so the attributes are deleted first; clear() alone would
    // drop the pointers without freeing the objects.
    for (auto& entry : attributes)
        delete entry.second;
    attributes.clear();
    delete[] values;
    values = nullptr;
    // exchange empties the pointer before the delete runs, so a call to getObserverChain during
    // the chain's destruction sees null.
    delete observers_.exchange(nullptr);
}

bool kxDSP::prepare(kxStreamInfo* info) {
    if (info)
        streamInfo = info;
    return true;
}

void kxDSP::preProcess(float**, float**) {}
bool kxDSP::reservedQuery() {
    return true;
}

int kxDSP::findParameterIndex(const char* id, int hint) {
    if (!id || totalCount <= 0)
        return -1;
    if (hint < 0 || hint >= totalCount)
        hint = 0;
    // Through getParameterInfo: a node's own table may hold fewer records than its count (the
    // rest are its children's).
    for (int n = 0; n < totalCount; ++n) {
        // Wraps around the end: with totalCount 5 and hint 3 the order is 3, 4, 0, 1, 2, so each
        // index is tried once.
        const int i = (hint + n) % totalCount;
        const kxParameterInfo* record = getParameterInfo(i);
        if (record && record->id && std::strcmp(record->id, id) == 0)
            return i;
    }
    return -1;
}

void kxDSP::resetParameters() {
    if (!parameterTable || !values)
        return;
    // Writes the array directly, so neither the observers nor a setParameter override hear of the
    // reset.
    for (int i = 0; i < std::min(totalCount, allocatedCount_); ++i)
        values[i] = parameterTable[i].defaultValue;
}

void kxDSP::setPartParameter(kxDSP*, int, float) {}

bool kxDSP::setData(uint32_t code, const void* data, int size) {
    return kxDSP_Parent::setData(code, data, size);
}

const void* kxDSP::getData(uint32_t code, int* size) {
    return kxDSP_Parent::getData(code, size);
}
uint32_t kxDSP::getPresetDataCode(bool flag) {
    return kxDSP_Parent::getPresetDataCode(flag);
}

void kxDSP::setChildParameter(orbPlugin::IDSPInterface* child, int index, float value) {
    if (auto* part = dynamic_cast<kxDSP*>(child))
        setPartParameter(part, index, value);
}

void kxDSP::refreshChildParameter(orbPlugin::IDSPInterface*, int) {}

void kxDSP::release() {
    // Notified while the node is still whole, with -1 because no parameter is concerned. The node
    // then deletes itself, so it must come from new and the caller must not touch it afterwards.
    notifyObservers(kxEventReleased, -1, 0.0f);
    delete this;
}

bool kxDSP::setStreamInfo(orbPlugin::IStreamInfoInterface* info) {
    // A null pointer or another implementation arrives in prepare as null, which in the base
    // version keeps the stored info and still returns true.
    return prepare(dynamic_cast<kxStreamInfo*>(info));
}

void kxDSP::hostInfoChanged(unsigned, double) {}

// Most channels the default render clears.
static constexpr int kMaxClearedOutputs = 6;

void kxDSP::process(const float**, float** outputs, int frames, unsigned* status, int offset) {
    if (!status || !(*status & orbPlugin::kStatusClearOutputs))
        return;
    *status &= ~orbPlugin::kStatusClearOutputs;
    // The request bit is already cleared at this point, so an empty block or missing buffers still
    // use up the request.
    if (!outputs || frames <= 0 || offset < 0)
        return;
    // Without stream info the count is 0 and no buffer is touched; with 8 outputs the first 6 are
    // cleared.
    const int channels = std::min(streamInfo ? streamInfo->getOutputCount() : 0, kMaxClearedOutputs);
    for (int c = 0; c < channels; ++c)
        if (outputs[c])
            std::fill(outputs[c] + offset, outputs[c] + offset + frames, 0.0f);
}

int kxDSP::reserved1() {
    return 0;
}
int kxDSP::reserved2(int, int) {
    return 0;
}

int kxDSP::getParameterCount(bool all) {
    return all ? totalCount : publicCount;
}

void kxDSP::setParameter(int index, float value) {
    // allocatedCount_ is the real length of values and stays 0 until the array exists, so this
    // test also covers a node without a table.
    if (index < 0 || index >= totalCount || index >= allocatedCount_)
        return;
    values[index] = value;
    notifyObservers(kxEventParameter, index, value);
}

float kxDSP::getParameter(int index) {
    if (index < 0 || index >= totalCount || index >= allocatedCount_)
        return 0.0f;
    return values[index];
}

const kxParameterInfo* kxDSP::getParameterInfo(int index) {
    if (!parameterTable || index < 0 || index >= totalCount)
        return nullptr;
    return &parameterTable[index];
}

float kxDSP::getParameterModulation(int, int* valid) {
    if (valid)
        *valid = 0;
    return 0.0f;
}

bool kxDSP::isParameterAutomatable(int) {
    return true;
}
int kxDSP::mapChildParameterIndex(orbPlugin::IDSPInterface*, int) {
    return -1;
}

bool kxDSP::receiveMidi(const uint8_t* message, int, bool) {
    return handleMidi(message);
}
bool kxDSP::handleMidi(const uint8_t*) {
    return false;
}

void kxDSP::idle() {
    if (Orb::Zx::ZxObserverChain* chain = getObserverChain())
        chain->idle();
}

const uint8_t* kxDSP::getMidiOutput(int, int* count) {
    if (count)
        *count = 0;
    return nullptr;
}

orb::INode::IAttribute* kxDSP::getAttribute(const std::string& name) {
    auto it = attributes.find(name);
    return it == attributes.end() ? nullptr : it->second;
}

bool kxDSP::hasAttribute(const std::string& name) {
    return attributes.count(name) != 0;
}

void kxDSP::setParameterTable(const kxParameterInfo* table, int publicCount_, int totalCount_) {
    parameterTable = table;
    totalCount = std::max(0, totalCount_);
    publicCount = std::clamp(publicCount_, 0, totalCount);
    if (!values && totalCount > 0) {
        values = new kxParameterValue[size_t(totalCount)]();
        allocatedCount_ = totalCount;
    }
    // A later call must not grow the table beyond the first array.
    totalCount = std::min(totalCount, allocatedCount_);
    // Follows totalCount down: after a first call with a total of 8, a call with counts 10 and 12
    // ends with 8 and 8.
    publicCount = std::min(publicCount, totalCount);
    for (int i = 0; i < totalCount; ++i)
        createParameterAttribute(i);
}

void kxDSP::createParameterAttribute(int index) {
    if (index < 0 || index >= totalCount || index >= allocatedCount_)
        return;
    const kxParameterInfo* info = getParameterInfo(index);
    if (!info)
        return;
    // Set before the ID is tested, so a record without an ID still gets its default.
    values[index] = info->defaultValue;
    if (!info->id)
        return;
    // A new ID starts with a null slot, which delete accepts. For an ID already present the old
    // attribute is freed, so pointers to it become invalid, and of two records with one ID the
    // later index wins.
    kxParameter*& slot = attributes[info->id];
    delete slot;
    slot = new kxParameter(this, index);
}

Orb::Zx::ZxObserverChain* kxDSP::getObserverChain() const {
    // Pairs with the release store in ensureObserverChain: a thread that sees the pointer also
    // sees the finished chain behind it.
    return observers_.load(std::memory_order_acquire);
}

Orb::Zx::ZxObserverChain* kxDSP::ensureObserverChain() {
    Orb::Zx::ZxObserverChain* chain = getObserverChain();
    // The test and the store are separate steps, so two threads here at once could each create a
    // chain; creation therefore belongs to one thread.
    if (!chain) {
        chain = new Orb::Zx::ZxObserverChain(this);
        observers_.store(chain, std::memory_order_release);
    }
    return chain;
}

void kxDSP::notifyObservers(int event, int index, float value, const void* data, int size) {
    if (Orb::Zx::ZxObserverChain* chain = getObserverChain())
        chain->notify(this, event, index, value, data, size);
}
