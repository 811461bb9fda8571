// Patch XML reader: any bytes given as a patch document, a part document or a parameters-only
// document must build a patch or be refused without reading past the input; whatever a patch
// accepted must write back out and load again, and the text written then must be stable.
#include "engine/core/ZxInstance.h"
#include "engine/core/ZxPatch.h"
#include "framework/FourCC.h"
#include "framework/kxStreamInfo.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct PatchXmlEngine {
    kxStreamInfo info;
    Orb::Zx::ZxInstance* instance = nullptr;
    PatchXmlEngine() {
        info.setSampleRate(48000.0f);
        info.setBlockSize(64);
        info.setInputCount(2);
        info.setOutputCount(2);
        instance = new Orb::Zx::ZxInstance(nullptr, &info);
        instance->prepare(&info);
    }
    ~PatchXmlEngine() { delete instance; }
};

// A patch of the engine built from patch XML ('chnk'), or null when it refuses the text.
Orb::Zx::ZxPatch* loadPatch(PatchXmlEngine& engine, const char* xml, int length) {
    Orb::Zx::ZxPatch* p = engine.instance->newPatch();
    if (p->setData(orb::fourCC("chnk"), xml, length))
        return p;
    p->release();
    return nullptr;
}

std::string stateText(Orb::Zx::ZxPatch* p) {
    int n = 0;
    const char* t = p->getState(&n);
    return t && n > 0 ? std::string(t, size_t(n)) : std::string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 16))
        return 0;
    static PatchXmlEngine engine;
    std::vector<char> text(data, data + size); // no terminator: the readers must respect length
    const int length = int(size);

    Orb::Zx::ZxPatch* p = loadPatch(engine, text.data(), length);
    if (!p)
        p = engine.instance->newPatch();
    // The same bytes as a part document and as a parameters-only document.
    p->insertPart(0, text.data(), length, false);
    if (p->partCount() > 0) {
        p->mergePartState(0, text.data(), length, true, true, true);
        p->setPartState(0, text.data(), length, true);
        p->replacePart(0, text.data(), length, true, true);
        int n = 0;
        delete[] p->getPartState(0, &n, true);
    }
    p->setData(orb::fourCC("para"), text.data(), length);

    // What the patch holds writes out and loads into a fresh patch; from then on the text stays
    // the same. (One pass may lose what the format cannot carry, such as an '=' in a name.)
    const std::string first = stateText(p);
    p->release();
    Orb::Zx::ZxPatch* q = loadPatch(engine, first.data(), int(first.size()));
    if (!q)
        __builtin_trap();
    const std::string second = stateText(q);
    q->release();
    Orb::Zx::ZxPatch* r = loadPatch(engine, second.data(), int(second.size()));
    if (!r || stateText(r) != second)
        __builtin_trap();
    r->release();
    return 0;
}
