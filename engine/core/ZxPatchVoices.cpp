/*
 * Hands a patch's voice accounts and manager to attachAccounts, or nulls without a patch.
 */
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxVoiceManager.h"

namespace Orb::Zx {

int ZxVoiceUser::attach(ZxPatch* patch) {
    ownerPatch_ = patch;
    attachAccounts(patch ? &patch->voiceAccounts() : nullptr, patch ? patch->voiceManager() : nullptr);
    return 0;
}

} // namespace Orb::Zx
