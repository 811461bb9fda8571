#include "engine/core/ZxVoiceManager.h"

namespace Orb::Zx {

int ZxVoiceUser::attach(ZxPatch* patch) {
    ownerPatch_ = patch;
    return 0;
}

} // namespace Orb::Zx
