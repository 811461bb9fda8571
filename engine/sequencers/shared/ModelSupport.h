#pragma once
// Pieces every editing model shares: calling and removing listeners, and the store behind
// EditStateBufferingDataModel. [main thread]
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/sequencers/shared/PatternModels.h"

namespace Orb::Zx {

inline void callListeners(const std::vector<ModelListener>& listeners, bool flag) {
    for (const ModelListener& l : listeners)
        if (l.callback)
            l.callback(l.user, flag);
}

inline void removeFirstListener(std::vector<ModelListener>& listeners, ModelListener::Callback callback, void* user) {
    auto it = std::find(listeners.begin(), listeners.end(), ModelListener{callback, user});
    if (it != listeners.end())
        listeners.erase(it);
}

// Byte strings an editor keeps under an id.
class EditStateStore {
public:
    void store(int id, const void* bytes, int length) {
        if (length < 0 || (length > 0 && !bytes))
            return;
        const auto* b = static_cast<const uint8_t*>(bytes);
        states_[id] = length > 0 ? std::vector<uint8_t>(b, b + length) : std::vector<uint8_t>{};
    }
    const void* find(int id, int* length) const {
        auto it = states_.find(id);
        if (length)
            *length = it == states_.end() ? 0 : int(it->second.size());
        return it == states_.end() ? nullptr : it->second.data();
    }

private:
    std::map<int, std::vector<uint8_t>> states_;
};

} // namespace Orb::Zx
