/*
 * Looks up parameters and their change handlers by id text. The manager pairs an ordered, owning
 * list with a map from id to list position; the dispatcher keeps its own separate map.
 */
#include "platform/aax/AAX_Parameters.h"

AAX_IParameter* AAX_CParameterManager::AddParameter(AAX_IParameter* parameter) {
    if (!parameter)
        return nullptr;
    // Owned from here on, so refusing a duplicate deletes it and the caller's pointer dangles.
    std::unique_ptr<AAX_IParameter> owned(parameter);
    const std::string id = parameter->Identifier().StdString();
    if (byId_.count(id))
        return nullptr;
    // The size before the push is the new position: the first parameter gets 0.
    byId_[id] = int32_t(ordered_.size());
    ordered_.push_back(std::move(owned));
    return parameter;
}

AAX_IParameter* AAX_CParameterManager::GetParameterByID(AAX_CParamID id) const {
    int32_t i = GetParameterIndex(id);
    return i < 0 ? nullptr : ordered_[size_t(i)].get();
}

int32_t AAX_CParameterManager::GetParameterIndex(AAX_CParamID id) const {
    if (!id)
        return -1;
    auto it = byId_.find(id);
    return it == byId_.end() ? -1 : it->second;
}

void AAX_CPacketDispatcher::RegisterPacket(AAX_CParamID id, int32_t port, Handler handler) {
    if (id)
        entries_[id] = Entry{port, std::move(handler)};
}

AAX_Result AAX_CPacketDispatcher::Dispatch(AAX_CParamID id) const {
    if (!id)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    auto it = entries_.find(id);
    // A parameter without a handler is no error.
    if (it == entries_.end() || !it->second.handler)
        return AAX_SUCCESS;
    return it->second.handler(id);
}

int32_t AAX_CPacketDispatcher::PortOf(AAX_CParamID id) const {
    auto it = id ? entries_.find(id) : entries_.end();
    return it == entries_.end() ? -1 : it->second.port;
}
