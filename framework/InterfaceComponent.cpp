/*
 * Finds components by integer id. A plain component answers to its own id and holds no others; a
 * compound tries its own id, then its map. Adding goes through addComponentAs and removing by
 * pointer through removeInterface. The map keeps raw pointers and no destructor here unregisters
 * anything, so remove a component before destroying it.
 */
#include "framework/InterfaceComponent.h"

namespace orb {

CInterfaceComponent* CInterfaceComponent::queryInterface(const int* id) {
    return id && *id == interfaceId_ ? this : nullptr;
}
CInterfaceComponent* CInterfaceComponent::addComponent(CInterfaceComponent*) {
    return nullptr;
}
bool CInterfaceComponent::removeInterface(const int*) {
    return false;
}
bool CInterfaceComponent::removeComponent(CInterfaceComponent*) {
    return false;
}
void CInterfaceComponent::setOwner(CInterfaceComponent* owner) {
    owner_ = owner;
}
bool CInterfaceComponent::isRoot() {
    return owner_ == nullptr || owner_ == this;
}
int CInterfaceComponent::getInterfaceId() {
    return interfaceId_;
}
void CInterfaceComponent::setInterfaceId(int id) {
    interfaceId_ = id;
}

CInterfaceComponent* CMappedInterfaceCompound::queryInterface(const int* id) {
    if (!id)
        return nullptr;
    // The own id wins: a component mapped under that same id stays hidden from queries.
    if (*id == getInterfaceId())
        return this;
    auto it = components_.find(*id);
    return it == components_.end() ? nullptr : it->second;
}

CInterfaceComponent* CMappedInterfaceCompound::addComponent(CInterfaceComponent* component) {
    if (!component)
        return nullptr;
    const int id = component->getInterfaceId();
    return addComponentAs(component, &id);
}

CInterfaceComponent* CMappedInterfaceCompound::addComponentAs(CInterfaceComponent* component, const int* id) {
    if (!component || !id)
        return nullptr;
    // With id 7 mapped to A, adding B under 7 leaves A in place and returns null; so does adding A
    // again.
    return components_.emplace(*id, component).second ? component : nullptr;
}

bool CMappedInterfaceCompound::removeInterface(const int* id) {
    return id && components_.erase(*id) > 0;
}

bool CMappedInterfaceCompound::removeComponent(CInterfaceComponent* component) {
    if (!component)
        return false;
    // Uses the component's current id; one registered under a different id is removed with
    // removeInterface and that id.
    const int id = component->getInterfaceId();
    return removeInterface(&id);
}

int CMappedInterfaceCompound::removeAllComponents() {
    const int count = int(components_.size());
    components_.clear();
    return count;
}

} // namespace orb
