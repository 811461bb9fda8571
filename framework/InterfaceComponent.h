#pragma once
// Interface components: objects found by an integer interface id. A compound maps ids to
// components (not owned); the plug-in object is one and hands out its stream description (id 1),
// its DSP facade (id 1002), its editor (id 1005) and its other services by id.
// No locks: components are set up and queried on the main thread.
#include <map>

#include "framework/Node.h"

namespace orb {

class CInterfaceComponent : public IObject {
public:
    // [main thread] No owner; the creator sets the interface id.
    explicit CInterfaceComponent(int interfaceId = 0) : interfaceId_(interfaceId) {}
    ~CInterfaceComponent() override = default;

    // [any thread] This component when `*id` is its own id, else null.
    virtual CInterfaceComponent* queryInterface(const int* id);
    // A plain component holds nothing: null.
    virtual CInterfaceComponent* addComponent(CInterfaceComponent* component);
    // A plain component holds nothing: false.
    virtual bool removeInterface(const int* id);
    // A plain component holds nothing: false.
    virtual bool removeComponent(CInterfaceComponent* component);
    virtual void setOwner(CInterfaceComponent* owner);
    // True when the owner is null or the component itself.
    virtual bool isRoot();
    virtual int getInterfaceId();
    virtual void setInterfaceId(int id);

    CInterfaceComponent* getOwner() const { return owner_; }

private:
    CInterfaceComponent* owner_ = nullptr;
    int interfaceId_ = 0;
};

// Abstract compound of components (no objects of its own).
class CInterfaceCompound {
public:
    virtual ~CInterfaceCompound() = default;
};

// A compound that maps interface ids to components. The first component registered under an id
// stays; components are not owned and never deleted by the compound.
class CMappedInterfaceCompound : public CInterfaceCompound, public CInterfaceComponent {
public:
    explicit CMappedInterfaceCompound(int interfaceId = 0) : CInterfaceComponent(interfaceId) {}
    ~CMappedInterfaceCompound() override = default;

    // Its own id gives the compound itself; otherwise the component mapped under the id, or null.
    // The search does not descend into nested compounds.
    CInterfaceComponent* queryInterface(const int* id) override;
    // addComponentAs with the component's own interface id.
    CInterfaceComponent* addComponent(CInterfaceComponent* component) override;
    // True when a mapping under the id was erased.
    bool removeInterface(const int* id) override;
    // removeInterface for the component's own interface id.
    bool removeComponent(CInterfaceComponent* component) override;

    // `component` when the id was free and the pair was inserted, null when the id is already
    // mapped (the first registration stays). The component's owner is not changed.
    virtual CInterfaceComponent* addComponentAs(CInterfaceComponent* component, const int* id);
    // Empties the map; returns the number of mappings it held.
    virtual int removeAllComponents();

private:
    std::map<int, CInterfaceComponent*> components_;
};

} // namespace orb
