// The object factory over the plug-in shell: the init object and the plug-in object are created
// by name through the process-wide object-factory registry (the product registers its factories
// there when its library is loaded), and the binding's small interfaces are answered by the
// shell's objects.
#include <cstring>
#include <functional>
#include <memory>

#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "kxRTAS/orbAAXWrapper/src/ORBAAX_PluginAccess.h"
#include "shell/CInitObject.h"
#include "shell/CPlugin.h"
#include "shell/ObjectFactoryRegistry.h"
#include "shell/RTASGUIInterface.h"

namespace {

using InitFactory = orb::CFactory<orbPlugin::CInitObject>;
using PluginFactory = orb::CFactory1<orbPlugin::CPlugin, orb::CInterfaceComponent*>;

// Reads the host's modifier keys for the editor through the binding's source.
class AAXModifierGetter final : public ModifierGetter {
public:
    // Context is handed back to source on each read, so it must stay valid for as long as this
    // getter is installed.
    AAXModifierGetter(ORBAAX_Editor::ModifierSource source, void* context)
        : source_(source), context_(context) {}
    // Reports 0 (no modifiers) when either the source or its context is null, so a source that
    // needs no context must still pass a non-null one.
    int modifiers() override { return source_ && context_ ? int(source_(context_)) : 0; }

private:
    ORBAAX_Editor::ModifierSource source_;
    void* context_;
};

// Adapts one existing shell editor to the binding's editor interface. Most calls pass straight
// through; the adapter itself adds the lifetime of the modifier getter, a copy of the saved state
// and the optional image rendering. It doesn't check the editor pointer, so it must be non-null.
class ShellEditor final : public ORBAAX_Editor {
public:
    explicit ShellEditor(orbPlugin::IRTASGUIInterface* editor) : editor_(editor) {}
    // The application object must not keep a getter that goes with this adapter.
    ~ShellEditor() override {
        // A getter exists only once setModifierSource has run; without one there is nothing to
        // clear in the shell.
        if (getter_)
            editor_->setModifierGetter(nullptr);
    }
    void setModifierSource(ModifierSource source, void* context) override {
        // The previous getter may still be held by the application object until the new one
        // is set; keep it alive until then.
        auto next = std::make_unique<AAXModifierGetter>(source, context);
        editor_->setModifierGetter(next.get());
        getter_ = std::move(next);
    }
    void attachToWindow(void* window, int x, int y) override { editor_->attachToWindow(window, x, y); }
    void detachFromWindow() override { editor_->detachFromWindow(); }
    void getSize(int* width, int* height) override { editor_->getSize(width, height); }
    // The result is a new[] copy that the caller owns and must free with delete[]. Null data or a
    // length of zero or less gives null with *size set to 0.
    char* saveState(int* size) override {
        int n = 0;
        const void* data = editor_->saveState(&n);
        if (!data || n <= 0) {
            *size = 0;
            return nullptr;
        }
        char* copy = new char[size_t(n)];
        std::memcpy(copy, data, size_t(n));
        *size = n;
        return copy;
    }
    void restoreState(const char* data, int size, int flags) override {
        // The shell takes a bool here, so every non-zero flags value has the same effect: 1 and 4
        // both arrive as true.
        editor_->restoreState(data, size, flags != 0);
    }
    void idle() override { editor_->idle(); }
    void setParameterFromHost(int index, float value) override {
        editor_->setParameterFromHost(index, value);
    }
    void setAutomationLight(int index, int colour) override { editor_->setAutomationLight(index, colour); }
    bool viewImage(const std::string& page, std::vector<uint8_t>* png, int* width, int* height,
                   std::string* error) override {
        // Image rendering is an optional second interface of the same editor object, found by a
        // cross-cast. An editor without it gets the base class's answer.
        if (auto* images = dynamic_cast<orbPlugin::IEditorImage*>(editor_))
            return images->renderPage(page, png, width, height, error);
        return ORBAAX_Editor::viewImage(page, png, width, height, error);
    }

private:
    // Not owned: it must outlive this adapter, whose destructor may still call it.
    orbPlugin::IRTASGUIInterface* editor_;
    std::unique_ptr<AAXModifierGetter> getter_;
};

// The editor adapter made when the host first uses the view (or restores its state): the other
// uses of an instance never build the editor, and so never start the GUI toolkit.
class LazyEditor final : public ORBAAX_Editor {
public:
    // Stores the two callbacks without running them; make_ first runs when made() is called.
    LazyEditor(std::function<orbPlugin::IRTASGUIInterface*()> make, std::function<void()> release)
        : make_(std::move(make)), release_(std::move(release)) {}
    ~LazyEditor() override {
        // The adapter goes before release_ runs, because its destructor may still call the shell
        // editor to clear the modifier getter. release_ runs even when no editor was ever made.
        binding_.reset();
        if (release_)
            release_();
    }
    // Remembered as well as forwarded, since the host may set the source before the editor exists;
    // made() then applies it.
    void setModifierSource(ModifierSource source, void* context) override {
        source_ = source;
        context_ = context;
        if (binding_)
            binding_->setModifierSource(source, context);
    }
    void attachToWindow(void* window, int x, int y) override {
        if (ORBAAX_Editor* e = made())
            e->attachToWindow(window, x, y);
    }
    // Doesn't go through made(): a view that was never built has nothing to detach, and closing
    // must not build one.
    void detachFromWindow() override {
        if (binding_)
            binding_->detachFromWindow();
    }
    // A size query builds the editor. If that fails, the size is reported as 0 by 0.
    void getSize(int* width, int* height) override {
        if (ORBAAX_Editor* e = made())
            return e->getSize(width, height);
        *width = *height = 0;
    }
    // Saving doesn't build the editor. Without one the answer is null and size 0, the same as
    // ShellEditor gives for empty state.
    char* saveState(int* size) override {
        if (binding_)
            return binding_->saveState(size);
        *size = 0;
        return nullptr;
    }
    void restoreState(const char* data, int size, int flags) override {
        if (ORBAAX_Editor* e = made())
            e->restoreState(data, size, flags);
    }
    void idle() override {
        if (binding_)
            binding_->idle();
    }
    // A value that arrives before the editor exists is not kept here, so a newly built editor has
    // to get its values another way.
    void setParameterFromHost(int index, float value) override {
        if (binding_)
            binding_->setParameterFromHost(index, value);
    }
    void setAutomationLight(int index, int colour) override {
        if (binding_)
            binding_->setAutomationLight(index, colour);
    }
    bool viewImage(const std::string& page, std::vector<uint8_t>* png, int* width, int* height,
                   std::string* error) override {
        if (ORBAAX_Editor* e = made())
            return e->viewImage(page, png, width, height, error);
        return ORBAAX_Editor::viewImage(page, png, width, height, error);
    }

private:
    // Returns the adapter, building it on first use. When make_ yields null nothing is stored, so
    // callers must handle null and the next call tries again.
    ORBAAX_Editor* made() {
        if (!binding_)
            if (orbPlugin::IRTASGUIInterface* gui = make_()) {
                binding_ = ORBAAX_CreateShellEditor(gui);
                // Catches up on a source that was set before the editor existed.
                if (source_)
                    binding_->setModifierSource(source_, context_);
            }
        return binding_.get();
    }

    std::function<orbPlugin::IRTASGUIInterface*()> make_;
    std::function<void()> release_;
    std::unique_ptr<ORBAAX_Editor> binding_;
    ModifierSource source_ = nullptr;
    void* context_ = nullptr;
};

// Wraps the shell's plug-in object for the binding. Instances must be created with new and ended
// through release(), which deletes the wrapper. The methods tolerate a null plug-in, although
// createPlugin wraps only non-null ones.
class ShellPlugin final : public ORBAAX_PluginObject {
public:
    explicit ShellPlugin(orbPlugin::CPlugin* plugin) : plugin_(plugin) {}
    orb::CInterfaceComponent* queryInterface(int id) override {
        // The shell takes ids by address. This is the address of the by-value parameter, so it is
        // valid only during the call.
        return plugin_ ? plugin_->queryInterface(&id) : nullptr;
    }
    bool addComponentAs(orb::CInterfaceComponent* component, int id) override {
        return plugin_ && plugin_->addComponentAs(component, &id) != nullptr;
    }
    // The plug-in object builds its editor on the first request of 1005: asked for when the
    // host first uses the view.
    ORBAAX_Editor* editor() override {
        // The lambda captures this and calls queryInterface later, so editor_ must not outlive the
        // wrapper. The cast gives null when the component is absent or of another type, which
        // LazyEditor treats as not made yet. The null second argument means there is no extra
        // clean-up when the editor adapter goes.
        if (!editor_)
            editor_ = ORBAAX_CreateLazyShellEditor(
                [this] { return dynamic_cast<orbPlugin::IRTASGUIInterface*>(queryInterface(kORBAAX_EditorId)); },
                nullptr);
        return editor_.get();
    }
    bool setChunk(uint32_t id, const char* data, int size) override {
        return plugin_ && plugin_->setChunk(id, data, size);
    }
    char* getChunk(uint32_t id, int* size) override {
        return plugin_ ? plugin_->getChunk(id, size) : nullptr;
    }
    bool runEditorCommand(const char* name) override { return plugin_ && plugin_->runEditorCommand(name); }
    bool handsStateToDspSide() const override { return plugin_ && plugin_->handsStateToDspSide(); }
    bool loadPresetFile(const char* path, std::string* message) override {
        return plugin_ ? plugin_->loadPresetFile(path, message) : ORBAAX_PluginObject::loadPresetFile(path, message);
    }
    void idle() override {
        if (plugin_)
            plugin_->idle();
    }
    // Releases the shell's plug-in object (and everything it owns), then this wrapper.
    void release() override {
        // Must come before the plug-in is released: the adapter's destructor may still call the
        // shell's editor to remove its modifier getter.
        editor_.reset();
        if (plugin_)
            plugin_->release();
        // No member may be touched after this, and the caller's pointer is dead.
        delete this;
    }

private:
    orbPlugin::CPlugin* plugin_;
    std::unique_ptr<ORBAAX_Editor> editor_;
};

// Owns the init object and deletes it directly, unlike ShellPlugin, which ends its object through
// release().
class ShellInit final : public ORBAAX_InitObject {
public:
    explicit ShellInit(orbPlugin::CInitObject* init) : init_(init) {}
    ~ShellInit() override { delete init_; }
    orbPlugin::IRTASPluginInfoInterface* pluginInfo() override {
        // A local copy, because queryInterface needs an address to read the id from.
        int id = kORBAAX_PluginInfoId;
        return dynamic_cast<orbPlugin::IRTASPluginInfoInterface*>(init_->queryInterface(&id));
    }

private:
    orbPlugin::CInitObject* init_;
};

// Null covers both an unregistered name and a factory that returned nothing; the caller can't tell
// them apart. Otherwise the caller owns the wrapper.
ORBAAX_InitObject* createInit(const char* name) {
    auto creator = findFactory<InitFactory>(name);
    orbPlugin::CInitObject* init = creator ? creator() : nullptr;
    return init ? new ShellInit(init) : nullptr;
}

// Works as createInit does, but hands the adapter to the factory as its construction argument. A
// non-null result is ended with release(), not delete.
ORBAAX_PluginObject* createPlugin(const char* name, orb::CInterfaceComponent* adapter) {
    auto creator = findFactory<PluginFactory>(name);
    orbPlugin::CPlugin* plugin = creator ? creator(adapter) : nullptr;
    return plugin ? new ShellPlugin(plugin) : nullptr;
}

} // namespace

// The result doesn't own the editor, so the editor must be kept alive until the result is
// destroyed.
std::unique_ptr<ORBAAX_Editor> ORBAAX_CreateShellEditor(orbPlugin::IRTASGUIInterface* editor) {
    return std::make_unique<ShellEditor>(editor);
}

// Nothing is built here. Whatever the two callbacks capture must stay valid until the returned
// object is destroyed.
std::unique_ptr<ORBAAX_Editor> ORBAAX_CreateLazyShellEditor(std::function<orbPlugin::IRTASGUIInterface*()> make,
                                                            std::function<void()> release) {
    return std::make_unique<LazyEditor>(std::move(make), std::move(release));
}

// The table of function pointers is the way out for the two creators, which have internal linkage.
ORBAAX_ObjectFactory ORBAAX_ShellObjectFactory() {
    return ORBAAX_ObjectFactory{&createInit, &createPlugin};
}
