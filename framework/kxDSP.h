#pragma once
// The base of every processing node: a place in the node tree, a static table of parameter
// records with one normalised value per parameter, an attribute per parameter ID (so node paths
// can end in a parameter), a message channel keyed by integer codes (setData/getData), MIDI
// input, block processing, and observers that hear about value changes.
//
// A node has the parent-side operations twice, as kxDSP_Parent (what it offers its children) and
// as orbPlugin::IDSPInterface (its own face); kxDSP answers both alike, and an override of
// setData, getData, getPresetDataCode, setChildParameter or refreshChildParameter in a subclass
// replaces both. To hand a node over as its parent interface, convert through kxDSP_Parent
// (`static_cast<kxDSP_Parent*>(node)`): the plain conversion is ambiguous.
#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "framework/DSPInterfaces.h"
#include "framework/Node.h"
#include "framework/kxParameterInfo.h"
#include "framework/kxStreamInfo.h"

namespace Orb::Zx {
class ZxObserverChain;
}

// One parameter's normalised value, set on one thread and read on another (the audio thread)
// without a lock: a relaxed atomic, so every access is whole; what a value means to other data is
// the business of the module's hand-off (ZxModule), not of this cell.
class kxParameterValue {
public:
    kxParameterValue() = default;
    kxParameterValue(float v) : value_(v) {}
    kxParameterValue(const kxParameterValue& other) : value_(float(other)) {}
    kxParameterValue& operator=(const kxParameterValue& other) { return *this = float(other); }
    kxParameterValue& operator=(float v) {
        value_.store(v, std::memory_order_relaxed);
        return *this;
    }
    operator float() const { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<float> value_{0.0f};
};

// A node that can be the parent of processing nodes (base of kxDSP and of the host adapter).
class kxDSP_Parent : public orb::Node, public orbPlugin::IDSPParentInterface {
public:
    explicit kxDSP_Parent(orb::INode* parent = nullptr) : orb::Node(parent) {}
    ~kxDSP_Parent() override = default;

    // Default: the code is not handled (false).
    bool setData(uint32_t code, const void* data, int size) override;
    // Default: no data (null, *size 0).
    const void* getData(uint32_t code, int* size) override;
    uint32_t getPresetDataCode(bool flag) override;
    void setChildParameter(orbPlugin::IDSPInterface* child, int index, float value) override;
    void refreshChildParameter(orbPlugin::IDSPInterface* child, int index) override;
};

class kxDSP : public kxDSP_Parent, public orbPlugin::IDSPInterface, public orbPlugin::IMIDIInterface {
public:
    // The attribute of one parameter: the owning node and the parameter index.
    class kxParameter : public orb::INode::IAttribute {
    public:
        kxParameter(orbPlugin::IDSPInterface* node, int index) : node(node), index(index) {}
        orbPlugin::IDSPInterface* const node;
        const int index;
    };

    // [main thread] With a parent, the node becomes its child (parent->addChild(this)).
    kxDSP(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    // [main thread] Deletes the attributes, the values and the observer chain, then leaves the
    // tree. Observers are not told: end a watched node with release().
    ~kxDSP() override;

    // ---- own operations (after those of orb::Node) ----
    // [main thread] Stores a non-null stream info (null keeps the stored one); true.
    virtual bool prepare(kxStreamInfo* streamInfo);
    // [audio thread] Optional hook with the block's channel arrays; empty.
    virtual void preProcess(float** inputs, float** outputs);
    // Reserved query: true in every node.
    virtual bool reservedQuery();
    // [main thread] First index whose ID equals `id`, searching from `hint` to the end, then from
    // 0 up to `hint`; -1 when none or when `id` is null. A hint out of range starts at 0.
    virtual int findParameterIndex(const char* id, int hint);
    // [main thread] Every value back to its record's default.
    virtual void resetParameters();
    // Called from setChildParameter for a kxDSP child; empty here.
    virtual void setPartParameter(kxDSP* part, int index, float value);

    // ---- orbPlugin::IDSPParentInterface / IDSPInterface ----
    // Both sides of a node answer alike: these override the parent side and the interface side.
    bool setData(uint32_t code, const void* data, int size) override;
    const void* getData(uint32_t code, int* size) override;
    uint32_t getPresetDataCode(bool flag) override;
    // Routes a kxDSP child's request to setPartParameter; ignores anything else.
    void setChildParameter(orbPlugin::IDSPInterface* child, int index, float value) override;
    // Only the host adapter acts on it; a processing node ignores it.
    void refreshChildParameter(orbPlugin::IDSPInterface* child, int index) override;

    void release() override;
    // [main thread] Converts to kxStreamInfo (null when it is none) and calls prepare.
    bool setStreamInfo(orbPlugin::IStreamInfoInterface* streamInfo) override;
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [audio thread] Default: with kStatusClearOutputs set, clears that bit and writes silence
    // to the first min(output count, 6) outputs from `offset`; otherwise nothing.
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    int reserved1() override;
    int reserved2(int a, int b) override;
    int getParameterCount(bool all) override;
    // [any thread] Ignores an index out of range; stores the value and notifies the observers
    // (event 1). Modules override it to react and call this form to store and notify.
    void setParameter(int index, float value) override;
    float getParameter(int index) override;
    const kxParameterInfo* getParameterInfo(int index) override;
    float getParameterModulation(int index, int* valid) override;
    bool isParameterAutomatable(int index) override;
    int mapChildParameterIndex(orbPlugin::IDSPInterface* node, int index) override;

    // ---- orbPlugin::IMIDIInterface ----
    bool receiveMidi(const uint8_t* message, int port, bool flag) override;
    // Default: the node takes no MIDI (false).
    bool handleMidi(const uint8_t* message) override;
    // [main thread] Forwards to the observer chain.
    void idle() override;
    const uint8_t* getMidiOutput(int port, int* count) override;

    // ---- attributes (orb::INode) ----
    orb::INode::IAttribute* getAttribute(const std::string& name) override;
    bool hasAttribute(const std::string& name) override;

    // ---- table ----
    // [main thread] Stores the table and counts; allocates the value array on the first call
    // only (a later call must not give a larger total); then, for every index, asks the virtual
    // getParameterInfo and sets the default and the attribute of each record it gets.
    void setParameterTable(const kxParameterInfo* table, int publicCount, int totalCount);
    // [main thread] Default value and attribute for one index (for tables filled later).
    void createParameterAttribute(int index);

    // ---- observers ----
    // [any thread] The observer chain, null until the first observer subscribed.
    Orb::Zx::ZxObserverChain* getObserverChain() const;
    // [main thread] The observer chain, created on first use.
    Orb::Zx::ZxObserverChain* ensureObserverChain();
    // [any thread] Tells the observers an event (event 5: a notification with a code as index).
    void notifyObservers(int event, int index, float value, const void* data = nullptr, int size = 0);

    kxDSP_Parent* getDSPParent() const { return dspParent; }
    kxStreamInfo* getStreamInfo() const { return streamInfo; }
    const kxParameterInfo* getParameterTable() const { return parameterTable; }

protected:
    kxDSP_Parent* dspParent;                         // the DSP parent (the tree parent), may be null
    kxStreamInfo* streamInfo;                        // shared, not owned
    kxParameterValue* values = nullptr;              // one normalised value per parameter, owned
    const kxParameterInfo* parameterTable = nullptr; // static data, not owned
    int publicCount = 0;                             // parameters the host may see
    int totalCount = 0;                              // all parameters, public ones first
    std::map<std::string, kxParameter*> attributes;  // owned

private:
    int allocatedCount_ = 0;
    std::atomic<Orb::Zx::ZxObserverChain*> observers_{nullptr};
};
