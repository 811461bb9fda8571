#pragma once
// The product's init object: registers the product instrument with the engine, sets the engine's
// voice storage size, prepares the image cache, and creates the GUI toolkit's application object
// (unless the process has one) when an editor is first built.
#include "engine/core/ZxModuleRegistry.h"
#include "shell/CInitObject.h"

class kxApplication;

class LumoraInitObject : public CTesseraInitObject {
public:
    static constexpr const char* kInstrumentType = "LumoraMax";
    static constexpr int kImageCacheRoom = 1024;
    static constexpr size_t kVoiceStorageBytes = 64; // per pooled engine voice: the base fields only

    // [main thread] The create function of the product instrument, registered as "LumoraMax"
    // by every init object made after it is set (createLumoraMax unless a test sets another).
    static void setInstrumentCreateFunction(ZxModuleCreateFunction create);

    // [main thread]
    LumoraInitObject();
    // [main thread] Deletes the application object when this object created it.
    ~LumoraInitObject() override;

    // [main thread] Makes the GUI toolkit's application object, owned by the latest init object
    // alive, unless the process has one: called before an editor is built. Nothing without an
    // init object.
    static void ensureApplication();

    // The application object this init object made, or null.
    kxApplication* application() const { return application_; }

private:
    void setUpApplication();

    kxApplication* application_ = nullptr;
};
