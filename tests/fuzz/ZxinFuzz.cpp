// Engine instance settings text ('Zxin'): any bytes are applied or refused without reading past
// them, every master value stays normalised, and the settings text the instance writes afterwards
// parses and is accepted again.
#include "engine/core/ZxInstance.h"
#include "engine/core/ZxXml.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16))
        return 0;
    // One instance for the whole run: its pool of voices is costly to build.
    static Orb::Zx::ZxInstance* instance = new Orb::Zx::ZxInstance(nullptr, nullptr);
    std::vector<char> text(data, data + size); // exact length: reads past it are caught
    instance->setData(Orb::Zx::ZxInstance::kCodeSettings, text.data(), int(size));
    for (int i = 0; i < Orb::Zx::ZxInstance::kMasterParameters; ++i) {
        const float v = instance->masterParameter(i);
        if (!(v >= 0.0f && v <= 1.0f))
            std::abort(); // a value left the normalised range
    }
    int length = 0;
    const char* written =
        static_cast<const char*>(instance->getData(Orb::Zx::ZxInstance::kCodeSettings, &length));
    if (!written || length <= 0)
        std::abort();
    Orb::Zx::ZxXmlNode* root = Orb::Zx::ZxXmlNode::parse(written, length);
    if (!root || std::strcmp(root->name, "ZxInstance") != 0)
        std::abort(); // our own output does not parse
    delete root;
    const std::string copy(written, size_t(length)); // the next request replaces the text
    if (!instance->setData(Orb::Zx::ZxInstance::kCodeSettings, copy.data(), int(copy.size())))
        std::abort(); // our own output refused
    return 0;
}
