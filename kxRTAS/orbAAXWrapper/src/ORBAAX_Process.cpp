/*
 * Keeps one lazily built record that all plug-in instances in the process share through free
 * functions. Nothing here locks, so calls must stay on one thread. The init object lives from its
 * first request until the instance count falls back to zero.
 */
#include "kxRTAS/orbAAXWrapper/src/ORBAAX_Process.h"

#include "platform/aax/exports/AAX_Exports.h"

namespace {

struct ProcessState {
    ORBAAX_ObjectFactory factory = ORBAAX_ShellObjectFactory();
    ORBAAX_InitObject* init = nullptr;
    bool initTried = false;
    int instances = 0;
    std::map<uintptr_t, ORBAAX_Parameters*> timers;
};

ProcessState& state() {
    static ProcessState s;
    return s;
}

} // namespace

ORBAAX_ObjectFactory ORBAAX_SetObjectFactory(const ORBAAX_ObjectFactory& factory) {
    // An init object the old factory already made stays in use after the swap.
    ORBAAX_ObjectFactory previous = state().factory;
    state().factory = factory;
    return previous;
}

const ORBAAX_ObjectFactory& ORBAAX_GetObjectFactory() { return state().factory; }

namespace ORBAAX_Process {

ORBAAX_InitObject* initObject() {
    ProcessState& s = state();
    if (!s.init && s.factory.createInitObjectByName) {
        try {
            s.init = s.factory.createInitObjectByName("ORBInitObject");
        } catch (...) {
            s.init = nullptr;
        }
    }
    return s.init;
}

void instanceCreated() { ++state().instances; }

void instanceDestroyed() {
    ProcessState& s = state();
    // With two instances the count goes 2, 1, 0 and the second call deletes; clearing the pointer
    // lets a later initObject() build a new one.
    if (--s.instances == 0 && s.init) {
        delete s.init;
        s.init = nullptr;
    }
}

int instanceCount() { return state().instances; }

std::map<uintptr_t, ORBAAX_Parameters*>& timerMap() { return state().timers; }

} // namespace ORBAAX_Process

int32_t GetLiveObjectCount() { return ORBAAX_Process::instanceCount(); }
