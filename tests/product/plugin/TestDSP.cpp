/*
 * Implements the test doubles that stand behind a LumoraPlugin. Factory installs a create function
 * that makes a TestDSP and offers it to the plug-in in each role of a DSPSide. The TestDSP then
 * records the messages sent to it and answers state requests from its own fields. HostAdapter, as
 * its parent, keeps the hold depth that the TestDSP samples whenever a message arrives.
 */
#include "tests/product/plugin/TestDSP.h"

#include "shell/PluginInterfaces.h"

#include <QString>

namespace test {
namespace {

// A table of the product's size: "P0" .. "P234", defaults i / 1000.
struct Table {
    // The records point into the strings of the same object, so a Table must not be copied or
    // moved once filled. Record 12, for example, has id "P12" and default 0.012.
    Table() {
        for (int i = 0; i < kTotalParameters; ++i) {
            ids[i] = "P" + std::to_string(i);
            records[i].index = i;
            records[i].id = ids[i].c_str();
            records[i].name = ids[i].c_str();
            records[i].defaultValue = float(i) / 1000.0f;
        }
    }
    std::string ids[kTotalParameters];
    kxParameterInfo records[kTotalParameters];
};
// Built on first use and shared, so the record pointers stay valid for each TestDSP.
const Table& table() {
    static const Table t;
    return t;
}

const kxParameterInfo kChildRecords[2] = {
    {0, "Cutoff", 0, 0.5f, "Cutoff", nullptr, nullptr, 0, {0, 0}},
    {1, "Resonance", 0, 0.1f, "Resonance", nullptr, nullptr, 0, {0, 0}},
};

} // namespace

TestDSP::TestDSP(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : kxDSP(parent, streamInfo), orb::CInterfaceComponent(1002) {
    // Of the 235 records the first 218 are public, which leaves P218 to P234 as the rest.
    setParameterTable(table().records, kPublicParameters, kTotalParameters);
    child = new kxDSP(this, streamInfo);
    child->setName("patch");
    child->setParameterTable(kChildRecords, 2, 2);
}

TestDSP::~TestDSP() {
    // The child goes first, while the kxDSP base that serves as its parent is still whole.
    delete child;
    if (destroyed)
        *destroyed = true;
}

// Holds nest: two holds and one release leave a depth of 1, which still counts as held.
bool HostAdapter::setData(uint32_t code, const void* data, int size) {
    if (code == orbPlugin::kHostHoldDspSide)
        ++holdDepth;
    else if (code == orbPlugin::kHostReleaseDspSide)
        --holdDepth;
    else
        return kxDSP_Parent::setData(code, data, size);
    return true;
}

bool TestDSP::setData(uint32_t code, const void* data, int size) {
    // A null data pointer is stored as an empty array whatever size says; a later message with the
    // same code replaces the earlier one.
    received[code] = QByteArray(static_cast<const char*>(data), data ? size : 0);
    auto* host = dynamic_cast<HostAdapter*>(getDSPParent());
    heldOnArrival[code] = host && host->holdDepth > 0;
    if (code == orb::fourCC("chnk"))
        state = received[code];
    // These texts are read up to their closing zero and size is ignored, so the sender must
    // terminate them.
    if (code == 246 || code == 247 || code == 248)
        paths << QString::fromUtf8(static_cast<const char*>(data));
    return true;
}

// The answer is kept in a member so that the returned pointer stays valid until the next answered
// request. For the three codes handled here size must not be null.
const void* TestDSP::getData(uint32_t code, int* size) {
    if (code == orb::fourCC("chnk"))
        answer_ = state;
    else if (code == orb::fourCC("midi"))
        answer_ = midiState;
    else if (code == orb::fourCC("prst"))
        answer_ = QByteArray("/Default", 9);
    else
        return kxDSP::getData(code, size);
    *size = answer_.size();
    return answer_.constData();
}

Factory::Factory() {
    LumoraPlugin::DSPFactory f;
    // The function captures this, so the Factory must stay in place until its destructor installs
    // an empty one.
    f.create = [this](orbPlugin::IDSPParentInterface* hostParent, kxStreamInfo* streamInfo,
                      orb::CInterfaceComponent*) {
        ++builds;
        CTesseraPlugin::DSPSide side;
        if (fail)
            return side;
        auto* dsp = new TestDSP(dynamic_cast<kxDSP_Parent*>(hostParent), streamInfo);
        last = dsp;
        side.facade = dsp;
        side.facadeDSP = dsp;
        side.facadeMidi = dsp;
        side.dsp = dsp;
        side.asyncMidi = dsp;
        return side;
    };
    LumoraPlugin::setDSPFactory(f);
}

Factory::~Factory() {
    LumoraPlugin::setDSPFactory({});
}

} // namespace test
