#pragma once
// The product family's plug-in object: the idle step, the editor forwarding, the state blobs and
// the job queue. A product class builds its DSP side and its editor on the first request of
// their ids (buildDSPSide, buildEditor) and hands the DSP side over with installDSPSide.
//
// Interface ids: 1 stream description (at construction), 7 the object itself, 2 and 1003 the host
// adapter (registered by the host binding), 1002 the DSP facade, 3 the MIDI assignments, 4 the
// DSP's asynchronous MIDI queue (DSP side), 1005 the editor.
#include "framework/DSPInterfaces.h"
#include "shell/CPlugin.h"
#include "shell/RTASGUIInterface.h"

#include <QString>

#include <deque>

class Action;
class InstanceAssignments;
class kxDSP;
class kxStreamInfo;

class CTesseraPlugin : public orbPlugin::CPlugin, public orbPlugin::IPostInitInterface {
public:
    static constexpr int kStreamInfoId = 1;
    static constexpr int kAutomationId = 2;
    static constexpr int kAssignmentsId = 3;
    static constexpr int kAsyncMidiId = 4;
    static constexpr int kPostInitId = 7;
    static constexpr int kRouterId = 1002;
    static constexpr int kHostParentId = 1003;
    static constexpr int kEditorId = 1005;

    static constexpr const char* kIncompatibleTitle = "incompatible settings";
    static constexpr const char* kIncompatibleText =
        "The settings you are trying to load are incompatible with this version of the plug-in. \n"
        " Please upgrade to the latest version!";

    // [main thread] hostAdapter: the host binding's adapter (not owned, may be null).
    CTesseraPlugin(orb::CInterfaceComponent* hostAdapter, QString productName);
    ~CTesseraPlugin() override;

    // [main thread] Builds the DSP side on the first request of 1002 and the editor on the first
    // request of 1005 (after the DSP side), then answers like the compound.
    orb::CInterfaceComponent* queryInterface(const int* id) override;

    void idle() override;
    void forwardToEditor() override;
    bool setChunk(uint32_t id, const char* data, int size) override;
    char* getChunk(uint32_t id, int* size) override;
    uint8_t isStateIncompatible() override { return incompatible_; }
    bool postInit() override { return true; }

    // [main thread] Appends a deferred job (owned); idle triggers one per step.
    void queueJob(Action* job);
    int jobCount() const { return int(jobs_.size()); }

    orb::CInterfaceComponent* hostAdapter() const { return hostAdapter_; }
    kxStreamInfo* streamInfo() const { return streamInfo_; }
    InstanceAssignments* assignments() const { return assignments_; }
    orbPlugin::IDSPInterface* routerDSP() const { return routerDSP_; }
    kxDSP* dsp() const { return dspCell_ ? *dspCell_ : nullptr; }
    kxDSP** dspCell() const { return dspCell_; }
    orbPlugin::IRTASGUIInterface* editor() const { return editor_; }
    int32_t version() const { return version_; }

    // The DSP side as the product builds it.
    struct DSPSide {
        orb::CInterfaceComponent* facade = nullptr;    // registered under 1002
        orbPlugin::IDSPInterface* facadeDSP = nullptr; // owned: released at destruction
        orbPlugin::IMIDIInterface* facadeMidi = nullptr;
        kxDSP* dsp = nullptr;                          // the DSP node behind the facade
        orb::CInterfaceComponent* asyncMidi = nullptr; // registered under 4, may be null
        InstanceAssignments* assignments = nullptr;    // owned, registered under 3, may be null
    };

protected:
    // [main thread] Builds the DSP side (installDSPSide); nothing by default.
    virtual void buildDSPSide() {}
    // [main thread] Builds the editor (installEditor); nothing by default.
    virtual void buildEditor() {}

    // [main thread] Takes over a DSP side and registers its components.
    void installDSPSide(const DSPSide& side);
    // [main thread] Registers the editor's component under 1005 (not owned here).
    void installEditor(orb::CInterfaceComponent* component, orbPlugin::IRTASGUIInterface* editor);
    // [main thread] Unregisters the editor (1005) and forgets it; the caller deletes it.
    void uninstallEditor();
    // [main thread] Deletes the assignments, then releases the facade (and with it the DSP).
    // Safe to call twice; the destructor calls it when a subclass did not.
    void releaseDSPSide();

    // The component of the host adapter as a parent of the DSP (id 1003, else the adapter).
    orbPlugin::IDSPParentInterface* hostParent();

private:
    bool setTaggedChunk(uint32_t id, const char* data, int size);

    orb::CInterfaceComponent* hostAdapter_;
    QString productName_;
    kxStreamInfo* streamInfo_;
    InstanceAssignments* assignments_ = nullptr;
    kxDSP** dspCell_ = nullptr;
    orbPlugin::IDSPInterface* routerDSP_ = nullptr;
    orbPlugin::IMIDIInterface* routerMidi_ = nullptr;
    orbPlugin::IRTASGUIInterface* editor_ = nullptr;
    int32_t version_ = 0;
    uint8_t incompatible_ = 0;
    uint32_t tag_;
    std::deque<Action*> jobs_;
    bool dspSideRequested_ = false;
    bool editorRequested_ = false;
};
