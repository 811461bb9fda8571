/*
 * Carries events from a processing node to its observers. The chain delivers most events at once
 * on the calling thread, but holds parameter changes raised off the main thread in one slot per
 * parameter until idle. A proxy sits in the chain for one client and forgets its node once that
 * node is released. Observer pointers are atomic and deliveries are counted, so removal can null
 * an entry and then wait for running deliveries.
 */
#include "framework/Observer.h"

#include <thread>

#include "framework/FourCC.h"
#include "framework/kxDSP.h"
#include "framework/kxParameterType.h"
#include "platform/MainThread.h"

const kxParameterInfo kxMuteParameterInfo = {int32_t(orb::fourCC("mute")),
                                             "Mute/Bypass",
                                             0,
                                             0.0f,
                                             "Mute/Bypass",
                                             &kxOnOffType,
                                             nullptr,
                                             kxParamSwitch,
                                             {0, 0}};
const kxParameterInfo kxSoloParameterInfo = {
    int32_t(orb::fourCC("solo")), "Solo", 0, 0.0f, "Solo", &kxOnOffType, nullptr, kxParamSwitch, {0, 0}};

// ---- kxDSPProxy -----------------------------------------------------------------------------

kxDSPProxy::~kxDSPProxy() {
    // Runs while the proxy is still whole, so the chain is left without a pointer to it.
    detach();
}

void kxDSPProxy::attach() {
    if (kxDSP* node = getNode())
        node->ensureObserverChain()->addObserver(this);
}

void kxDSPProxy::detach() {
    // Asks for the existing chain only; detaching never creates one. After a release event the
    // node is null and nothing is touched.
    if (kxDSP* node = getNode())
        if (Orb::Zx::ZxObserverChain* chain = node->getObserverChain())
            chain->removeObserver(this);
}

void kxDSPProxy::notify(kxDSP* node, int event, int index, float value, const void* data, int size) {
    if (node != getNode())
        return;
    if (client_)
        client_->notify(node, event, index, value, data, size);
    // The client hears the release first, then the pointer is cleared, so a later detach or
    // getParameterInfo does not reach for the released node.
    if (event == kxEventReleased)
        setNode(nullptr);
}

void kxDSPProxy::idle() {
    if (client_)
        client_->idle();
}

const kxParameterInfo* kxDSPProxy::getParameterInfo(uint32_t index) const {
    // The codes are compared before the index is handed to the node; as numbers they are huge
    // ('mute' is 0x6D757465), far from ordinary parameter indices.
    if (index == orb::fourCC("mute"))
        return &kxMuteParameterInfo;
    if (index == orb::fourCC("solo"))
        return &kxSoloParameterInfo;
    kxDSP* node = getNode();
    return node ? node->getParameterInfo(int(index)) : nullptr;
}

// ---- ZxObserverChain ------------------------------------------------------------------------

namespace Orb::Zx {
namespace {
// Deliveries the current thread is inside (an observer may detach itself while notified). In the
// static TLS block (initial-exec): the plug-in library reaches it without __tls_get_addr, whose
// per-module blocks go stale when a host unloads the library.
thread_local int t_deliveryDepth __attribute__((tls_model("initial-exec"))) = 0;
} // namespace

// A node with 10 parameters gets 12 slots; a negative count is treated as 0. slotCount_ is
// declared before pending_, so it is already set when the array is sized.
ZxObserverChain::ZxObserverChain(kxDSP* node)
    : node_(node), slotCount_(std::max(0, node ? node->getParameterCount(true) : 0) + 2),
      pending_(new std::atomic<float>[size_t(slotCount_)]) {
    // A negative value marks an empty slot, so held parameter values have to be zero or more.
    for (int i = 0; i < slotCount_; ++i)
        pending_[i].store(-1.0f, std::memory_order_relaxed);
}

ZxObserverChain::~ZxObserverChain() {
    Link* link = head_.load(std::memory_order_acquire);
    while (link && !head_.compare_exchange_weak(link, link->next)) {
    }
    while (link) {
        Link* next = link->next;
        delete link;
        link = next;
    }
    delete[] pending_;
}

void ZxObserverChain::addObserver(kxObserver* observer) {
    if (!observer)
        return;
    for (Link* link = head_.load(std::memory_order_acquire); link; link = link->next) {
        kxObserver* expected = nullptr;
        // The exchange succeeds only on an empty link, so a taken one is never overwritten. There
        // is no duplicate check: an observer added twice is notified twice.
        if (link->observer.compare_exchange_strong(expected, observer, std::memory_order_acq_rel))
            return;
    }
    Link* link = new Link{head_.load(std::memory_order_relaxed), {observer}};
    // A failed exchange writes the current head into link->next, so the retry is already linked
    // correctly. The release order makes the link's fields visible to a thread that loads the head
    // with acquire.
    while (!head_.compare_exchange_weak(link->next, link, std::memory_order_release,
                                        std::memory_order_relaxed)) {
    }
}

void ZxObserverChain::removeObserver(kxObserver* observer) {
    for (Link* link = head_.load(std::memory_order_acquire); link; link = link->next) {
        // Reset on each pass, because a failed exchange overwrites it with the link's content. The
        // walk goes to the end since the observer may sit in several links.
        kxObserver* expected = observer;
        link->observer.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    }
    // A delivery that read the pointer before it was nulled may still be running on another
    // thread; wait for it so the caller may destroy the observer. A thread that is itself
    // delivering cannot wait for its own delivery.
    if (t_deliveryDepth == 0)
        while (deliveries_.load(std::memory_order_acquire) != 0)
            std::this_thread::yield();
}

int ZxObserverChain::linkCount() const {
    int n = 0;
    for (Link* link = head_.load(std::memory_order_acquire); link; link = link->next)
        ++n;
    return n;
}

// Proxies are ruled out before being asked, so a proxy's client hears parameter changes raised off
// the main thread only from idle.
bool ZxObserverChain::takesAnyThread(kxObserver* observer) {
    return !dynamic_cast<kxDSPProxy*>(observer) && observer->acceptsAnyThread();
}

void ZxObserverChain::deliver(kxObserver* observer, kxDSP* node, int event, int index, float value,
                              const void* data, int size) {
    // A counter rather than a flag, because an observer may raise another event from inside its
    // notify.
    ++t_deliveryDepth;
    observer->notify(node, event, index, value, data, size);
    --t_deliveryDepth;
}

void ZxObserverChain::notify(kxDSP* node, int event, int index, float value, const void* data, int size) {
    if (!head_.load(std::memory_order_acquire))
        return;
    bool deferred = false;
    // With 12 slots, indices 0 to 9 can be held; the last two slots are not used for holding.
    // Events of another kind, node or index range go straight out, whatever the thread.
    if (event == kxEventParameter && node == node_ && index >= 0 && index < slotCount_ - 2 &&
        !platform::isMainThread()) {
        // The value is stored before the flag is raised with release, so an idle that sees the
        // flag also sees the value. Setting 0.2 and then 0.7 before the next idle delivers just
        // 0.7.
        pending_[index].store(value, std::memory_order_relaxed);
        pendingFlag_.store(true, std::memory_order_release);
        deferred = true;
    }
    // Counted before the first observer pointer is read; otherwise removeObserver could find zero
    // while this thread already held a pointer.
    deliveries_.fetch_add(1, std::memory_order_acq_rel);
    for (Link* link = head_.load(std::memory_order_acquire); link; link = link->next) {
        kxObserver* observer = link->observer.load(std::memory_order_acquire);
        // A held change still goes now to observers that accept any thread; idle serves the rest.
        if (observer && (!deferred || takesAnyThread(observer)))
            deliver(observer, node, event, index, value, data, size);
    }
    deliveries_.fetch_sub(1, std::memory_order_acq_rel);
}

void ZxObserverChain::idle() {
    if (!head_.load(std::memory_order_acquire))
        return;
    deliveries_.fetch_add(1, std::memory_order_acq_rel);
    // Clear the flag before reading the slots: a value stored meanwhile raises it again.
    const bool pending = pendingFlag_.exchange(false, std::memory_order_acq_rel);
    for (int slot = 0; pending && slot < slotCount_ - 2; ++slot) {
        // Taking the value and emptying the slot is one atomic step, so a value stored just
        // afterwards is kept for the next idle.
        const float value = pending_[slot].exchange(-1.0f, std::memory_order_acq_rel);
        if (value < 0.0f)
            continue;
        for (Link* link = head_.load(std::memory_order_acquire); link; link = link->next) {
            kxObserver* observer = link->observer.load(std::memory_order_acquire);
            // Skips observers that already got the change in notify, so none hears it twice.
            if (observer && !takesAnyThread(observer))
                deliver(observer, node_, kxEventParameter, slot, value, nullptr, 0);
        }
    }
    // Then every observer's own idle.
    for (Link* link = head_.load(std::memory_order_acquire); link; link = link->next)
        if (kxObserver* observer = link->observer.load(std::memory_order_acquire)) {
            // Idle counts as a delivery too, so an observer that removes itself here does not wait
            // for its own call to end.
            ++t_deliveryDepth;
            observer->idle();
            --t_deliveryDepth;
        }
    deliveries_.fetch_sub(1, std::memory_order_acq_rel);
}

} // namespace Orb::Zx
