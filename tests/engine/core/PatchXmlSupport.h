/*
 * Supplies an instrument part that stores two byte strings, a log recorder, and helpers that copy
 * a patch's or a part's XML into a std::string. The part's table joins three typed parameters with
 * two untyped records, whose ids 3 and 4 are the codes that setData and getData accept. A test
 * calls registerKindsPart before it names TestKinds in a document or an insert, then compares the
 * text that stateOf or partStateOf returns.
 */
#pragma once
// A part with one parameter of each kind the patch XML writer knows (continuous, list, stepped,
// text, data), a capture of the engine log, and a few documents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/ZxLog.h"
#include "engine/core/ZxPatch.h"
#include "framework/FourCC.h"
#include "framework/kxParameterType.h"
#include "platform/DebugOutput.h"
#include "tests/engine/core/EngineTestParts.h"

namespace zxtest {

inline const kxParameterTypeFloat kGainType("%.2f", "", 0.0f, 1.0f);
inline const kxParameterTypeString kModeType("Saw|Square|Pulse");
inline const kxParameterTypeInt kStepsType("%d", nullptr, 0, 10);

inline const kxParameterInfo kKindsTable[] = {
    {0, "Gain", 0, 0.5f, "Gain", &kGainType, nullptr, 0, {0, 0}},
    {1, "Shape", 0, 0.0f, "Shape", &kModeType, nullptr, 0, {0, 0}},
    {2, "Steps", 0, 0.0f, "Steps", &kStepsType, nullptr, 0, {0, 0}},
    {3, "Label", int32_t(orb::fourCC("text")), 0.0f, nullptr, nullptr, nullptr, 0, {0, 0}},
    {4, "Blob", 0, 0.0f, nullptr, nullptr, nullptr, 0, {0, 0}},
};

class KindsPart : public kxDSP {
public:
    KindsPart(kxDSP_Parent* parent, kxStreamInfo* info) : kxDSP(parent, info) { setParameterTable(kKindsTable, 3, 5); }
    static kxDSP* create(kxDSP_Parent* parent, kxStreamInfo* info) { return new KindsPart(parent, info); }
    bool setData(uint32_t code, const void* data, int size) override {
        if ((code != 3 && code != 4) || size < 0 || (size > 0 && !data))
            return false;
        (code == 3 ? label : blob).assign(static_cast<const char*>(data), size_t(size));
        return true;
    }
    // An empty string and an unknown code both give null with size 0. The pointer leads into the
    // member string, so a later setData for the same code may invalidate it.
    const void* getData(uint32_t code, int* size) override {
        const std::string* s = code == 3 ? &label : code == 4 ? &blob : nullptr;
        *size = s ? int(s->size()) : 0;
        return s && !s->empty() ? s->data() : nullptr;
    }
    std::string label, blob;
};

inline void registerKindsPart() { registerModuleType("TestKinds", KindsPart::create, kZxModuleInstrument); }

// Collects the engine log while it lives.
struct LogCapture {
    std::string text;
    int savedMask;
    LogCapture() : savedMask(zxLogMask.load()) {
        platform::setDebugOutputSink([](const char* t, void* c) { static_cast<LogCapture*>(c)->text += t; }, this);
    }
    // The sink holds this object's address, so it has to go before the object does. No earlier
    // sink is put back, which means two captures must not overlap.
    ~LogCapture() {
        platform::setDebugOutputSink(nullptr, nullptr);
        zxLogMask.store(savedMask);
    }
    bool has(const char* s) const { return text.find(s) != std::string::npos; }
};

inline std::string stateOf(Orb::Zx::ZxPatch* p) {
    int n = 0;
    const char* t = p->getState(&n);
    return t ? std::string(t, size_t(n)) : std::string();
}

// getPartState hands over an array that is freed here, whereas stateOf leaves the text from
// getState alone.
inline std::string partStateOf(Orb::Zx::ZxPatch* p, int slot, bool all) {
    int n = 0;
    char* t = p->getPartState(slot, &n, all);
    std::string s = t ? std::string(t, size_t(n)) : std::string();
    delete[] t;
    return s;
}

} // namespace zxtest
