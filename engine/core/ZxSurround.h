#pragma once
// Polymorphic base shared by surround-capable effects and the bus manager.

namespace Orb::Zx {

class ZxSurround {
public:
    virtual ~ZxSurround() = default;
};

} // namespace Orb::Zx
