#pragma once
// Observers of processing nodes. A node's observer chain fans its events out to the observers
// (editor proxies, the editor's dispatcher, the host binding). Parameter changes raised off the
// main thread are held by the chain and delivered from its idle on the main thread, so GUI-side
// observers only ever hear them there.
//
// Events: 0 the node is being released (index -1); 1 a parameter value was set (index, value);
// 2 the displayed form of a parameter changed; 5 a notification (index: a code such as 'updt').
#include <atomic>
#include <cstdint>

#include "framework/kxParameterInfo.h"

class kxDSP;

inline constexpr int kxEventReleased = 0;
inline constexpr int kxEventParameter = 1;
inline constexpr int kxEventDisplay = 2;
inline constexpr int kxEventNotify = 5;

class kxObserver {
public:
    // [any thread] An event of `node`.
    virtual void notify(kxDSP* node, int event, int index, float value, const void* data, int size) = 0;
    // [main thread] Periodic call; empty by default.
    virtual void idle() {}
    // Whether the observer may hear parameter changes on any thread; false (no class overrides
    // it).
    virtual bool acceptsAnyThread() { return false; }
    virtual ~kxObserver() = default;
};

// Stands between one node and one client observer (an editor connection).
class kxDSPProxy : public kxObserver {
public:
    // Unbound: no node, no client.
    kxDSPProxy() = default;
    kxDSPProxy(kxDSP* node, kxObserver* client) : node_(node), client_(client) {}
    // Detaches the proxy.
    ~kxDSPProxy() override;
    kxDSPProxy(const kxDSPProxy&) = delete;
    kxDSPProxy& operator=(const kxDSPProxy&) = delete;

    // [main thread] Adds the proxy to its node's observer chain, creating the chain on first use
    // (nothing while unbound).
    void attach();
    // [main thread] Clears every chain entry that points to this proxy. When it returns, the
    // chain delivers nothing more to the proxy.
    void detach();
    // [any thread] Passes an event of the observed node on to the client; event 0 then clears
    // the observed node.
    void notify(kxDSP* node, int event, int index, float value, const void* data, int size) override;
    // [main thread] The client's idle.
    void idle() override;
    // [any thread] 'mute' and 'solo' give the built-in records; other indices are asked of the
    // observed node (null when it is gone).
    const kxParameterInfo* getParameterInfo(uint32_t index) const;

    kxDSP* getNode() const { return node_.load(std::memory_order_acquire); }
    // [main thread] Binds an unbound proxy (detach first when it was attached elsewhere).
    void setNode(kxDSP* node) { node_.store(node, std::memory_order_release); }
    kxObserver* getClient() const { return client_; }
    void setClient(kxObserver* client) { client_ = client; }

private:
    std::atomic<kxDSP*> node_{nullptr};
    kxObserver* client_ = nullptr;
};

namespace Orb::Zx {

// The lock-free observer list of one node. Links are never unlinked while the chain lives: an
// observer that leaves nulls its entry, and the empty link is reused by the next observer.
class ZxObserverChain : public kxObserver {
public:
    // [main thread] Slot count n = the node's total parameter count + 2 ('mute', 'solo').
    explicit ZxObserverChain(kxDSP* node);
    ~ZxObserverChain() override;
    ZxObserverChain(const ZxObserverChain&) = delete;
    ZxObserverChain& operator=(const ZxObserverChain&) = delete;

    // [main thread] Claims the first empty link, else pushes a new link at the head.
    void addObserver(kxObserver* observer);
    // [main thread] Nulls every link that points to the observer, and waits for a delivery in
    // progress on another thread to finish, so the observer may be destroyed afterwards.
    void removeObserver(kxObserver* observer);
    // [any thread] Delivers the event; a parameter change of the observed node raised off the
    // main thread is held for idle (only the latest value per parameter).
    void notify(kxDSP* node, int event, int index, float value, const void* data, int size) override;
    // [main thread] Delivers the held parameter changes, then calls every observer's idle.
    void idle() override;

    kxDSP* observedNode() const { return node_; }
    // Links in the list, empty ones included.
    int linkCount() const;
    int slotCount() const { return slotCount_; }

private:
    struct Link {
        Link* next;
        std::atomic<kxObserver*> observer;
    };
    static bool takesAnyThread(kxObserver* observer);
    void deliver(kxObserver* observer, kxDSP* node, int event, int index, float value, const void* data,
                 int size);

    std::atomic<Link*> head_{nullptr};
    kxDSP* node_;
    int slotCount_;
    std::atomic<float>* pending_;
    std::atomic<bool> pendingFlag_{false};
    std::atomic<int> deliveries_{0}; // deliveries in progress, for removeObserver
};

} // namespace Orb::Zx
