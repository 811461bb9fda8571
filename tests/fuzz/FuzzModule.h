#pragma once
// A module of a registered type, created for a fuzz target as a patch would: 48 kHz, block 64.
// Aborts when the type does not create a module of the class asked for.
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "framework/kxDSP.h"
#include "framework/kxStreamInfo.h"

#include <cstdlib>
#include <memory>

template <class Module> struct FuzzModule {
    kxStreamInfo info;
    kxDSP_Parent patch;
    Orb::Zx::ZxPartEntry entry;
    std::unique_ptr<kxDSP> owned;
    Module* module = nullptr;

    explicit FuzzModule(const char* type) {
        if (moduleTypes().empty())
            registerBuiltinModuleTypes();
        info.setSampleRate(48000.0f);
        info.setBlockSize(64);
        owned.reset(createModule(&entry, type, &patch, &info));
        module = dynamic_cast<Module*>(owned.get());
        if (!module)
            std::abort();
    }
};
