// Engine XML reader: any bytes must parse or be refused without reading past the input, and a
// parsed tree must write back out.
#include "engine/core/ZxXml.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    std::vector<char> text(data, data + size); // no terminator: the reader must respect length
    if (size == 0)
        return 0;
    Orb::Zx::ZxXmlNode* root = Orb::Zx::ZxXmlNode::parse(text.data(), int(size));
    if (root) {
        int length = 0;
        char* out = Orb::Zx::ZxXmlNode::write(root, &length, nullptr);
        delete[] out;
        delete root;
    }
    return 0;
}
