#pragma once
// A small stand-in for the product DSP side: a processing node that is its own facade, with a
// parameter table of the product's size, a child node with parameters of its own, a 'chnk'
// payload and a record of the messages it received; and a host adapter that records the values
// the plug-in hands to the host.
#include "framework/FourCC.h"
#include "framework/InterfaceComponent.h"
#include "framework/kxDSP.h"
#include "product/plugin/LumoraPlugin.h"
#include "tests/support/PresetFiles.h"

#include <QByteArray>
#include <QStringList>

#include <map>
#include <vector>

namespace test {

constexpr int kTotalParameters = 235;
constexpr int kPublicParameters = 218;

// A host adapter: the parent of the DSP and the host's automation; counts how deep the DSP side
// is held from the audio thread.
class HostAdapter : public kxDSP_Parent, public orb::CInterfaceComponent {
public:
    bool setData(uint32_t code, const void* data, int size) override;
    int holdDepth = 0;
    void setChildParameter(orbPlugin::IDSPInterface* child, int index, float value) override {
        hostValues[index] = value;
        lastChild = child;
    }
    std::map<int, float> hostValues;
    orbPlugin::IDSPInterface* lastChild = nullptr;
};

class TestDSP : public kxDSP, public orb::CInterfaceComponent {
public:
    TestDSP(kxDSP_Parent* parent, kxStreamInfo* streamInfo);
    ~TestDSP() override;

    bool setData(uint32_t code, const void* data, int size) override;
    const void* getData(uint32_t code, int* size) override;
    uint32_t getPresetDataCode(bool flag) override { return flag ? 0 : orb::fourCC("prst"); }
    void idle() override { ++idleCount; }

    QByteArray state = QByteArray(3140, '\x5a'); // what 'chnk' answers and stores
    QByteArray midiState = "dsp-midi";
    std::map<uint32_t, QByteArray> received; // the last data of each code
    std::map<uint32_t, bool> heldOnArrival;  // whether the host adapter held the DSP side then
    QStringList paths;                       // texts of 246, 247, 248 in order
    int idleCount = 0;
    kxDSP* child = nullptr; // "patch" below the DSP
    bool* destroyed = nullptr;

private:
    QByteArray answer_;
};

// Installs a factory that builds a TestDSP; counts the builds.
struct Factory {
    Factory();
    ~Factory();
    int builds = 0;
    TestDSP* last = nullptr;
    bool fail = false;
};

} // namespace test
