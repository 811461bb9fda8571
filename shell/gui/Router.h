#pragma once
// The DSP facade (interface 1002 of the plug-in object): the one processing interface through
// which the host binding renders, automates and exchanges state with the product DSP, and
// through which the editor's gestures become host automation. It forwards nearly everything to
// its target DSP (which it owns) and adds the mapping from (node, parameter index) to host
// parameter indices, the automation calls for editor gestures, the automation states the host
// reports, and the compare signal. It observes the DSP and passes display changes to the host.
#include "framework/DSPInterfaces.h"
#include "framework/FourCC.h"
#include "framework/InterfaceComponent.h"
#include "framework/Observer.h"
#include "framework/kxDSP.h"
#include "shell/PluginInterfaces.h"

#include <QObject>

#include <vector>

class Dispatcher;

// The Router's two idle calls are different operations with one name: the MIDI interface's runs
// the target's idle step, the observer's does nothing. These sides keep them apart.
class RouterObserverSide : public kxObserver {
public:
    // [main thread] Nothing.
    void idle() final {}
};
class RouterMidiSide : public orbPlugin::IMIDIInterface {
public:
    // [main thread] The target's idle step.
    void idle() final { midiIdle(); }

protected:
    virtual void midiIdle() = 0;
};

class Router : public QObject,
               public RouterObserverSide,
               public orb::CInterfaceComponent,
               public orbPlugin::IDSPInterface,
               public RouterMidiSide {
    Q_OBJECT
public:
    static constexpr uint32_t kCodeEditLock = orb::fourCC("elck");

    // [main thread] hostParent: the host-side parent (interface 1003), may be null.
    explicit Router(orbPlugin::IDSPParentInterface* hostParent);
    // [main thread] Releases the target.
    ~Router() override;

    // [main thread] Takes over the target (a target set before is released first) and grows the
    // automation states to its public parameter count.
    void setTarget(orbPlugin::IDSPInterface* target);
    orbPlugin::IDSPInterface* target() const { return dsp_; }
    // [main thread] The host's automation interface (may be null).
    void setAutomation(orbPlugin::IAutomationInterface* automation) { automation_ = automation; }
    orbPlugin::IAutomationInterface* automation() const { return automation_; }
    // [main thread] The editor's binding hub (null without an editor).
    void setDispatcher(Dispatcher* dispatcher) { dispatcher_ = dispatcher; }
    Dispatcher* dispatcher() const { return dispatcher_; }
    orbPlugin::IDSPParentInterface* hostParent() const { return hostParent_; }

    // [any thread] The host index of a parameter attribute: its index when the node is the
    // target and the index is public, else -1.
    int hostParameterIndexOf(const kxDSP::kxParameter& parameter);
    // [any thread] The same for a (node, index) pair.
    int hostParameterIndex(orbPlugin::IDSPInterface* node, int index);

    // [main thread] Stores a state the host reported (growing the array) and tells the
    // dispatcher when the index is public.
    void setAutomationState(int hostIndex, int state);
    // [main thread] The stored state; -1 where none was reported.
    int automationState(int hostIndex) const;
    int automationStateCount() const { return int(automationStates_.size()); }

    // [main thread] Sends every public parameter's value to the host.
    virtual void resendAllParameters();

    // ---- orbPlugin::IDSPInterface ----
    // [main thread] 'elck' switches the dispatcher's notifications (answers false); the rest
    // goes to the target.
    bool setData(uint32_t code, const void* data, int size) override;
    // [main thread]
    const void* getData(uint32_t code, int* size) override;
    uint32_t getPresetDataCode(bool flag) override;
    // [any thread] Passed to the host-side parent.
    void setChildParameter(orbPlugin::IDSPInterface* child, int index, float value) override;
    void refreshChildParameter(orbPlugin::IDSPInterface* child, int index) override;
    // [main thread] Deletes the Router (and with it the target).
    void release() override;
    // [main thread] Forwarded; notifications and compare signals are held back meanwhile.
    bool setStreamInfo(orbPlugin::IStreamInfoInterface* streamInfo) override;
    // [audio thread]
    void hostInfoChanged(unsigned changeMask, double value) override;
    // [audio thread]
    void process(const float** inputs, float** outputs, int frames, unsigned* status, int offset) override;
    int reserved1() override;
    int reserved2(int a, int b) override;
    // [any thread] The target's counts.
    int getParameterCount(bool all) override;
    // [any thread] Public indices only; others are ignored.
    void setParameter(int index, float value) override;
    float getParameter(int index) override;
    const kxParameterInfo* getParameterInfo(int index) override;
    float getParameterModulation(int index, int* valid) override;
    bool isParameterAutomatable(int index) override;
    // -1: the Router stands for no other node's parameters.
    int mapChildParameterIndex(orbPlugin::IDSPInterface* node, int index) override;

    // ---- orbPlugin::IMIDIInterface: to the target's ----
    // [audio thread]
    bool receiveMidi(const uint8_t* message, int port, bool flag) override;
    // [audio thread]
    bool handleMidi(const uint8_t* message) override;
    // [audio thread] None.
    const uint8_t* getMidiOutput(int port, int* count) override;

    // ---- kxObserver ----
    // [any thread] Display changes (event 2) of a public target parameter reach the host.
    void notify(kxDSP* node, int event, int index, float value, const void* data, int size) override;

public slots:
    // [main thread] Editor gestures: begin, change and end of an automation write.
    void touchParameter(orbPlugin::IDSPInterface* dsp, long index);
    void editParameter(orbPlugin::IDSPInterface* dsp, long index, float value);
    void releaseParameter(orbPlugin::IDSPInterface* dsp, long index);
    // [main thread] Tells the host that the state changed.
    void activateCompareLight();
    // [main thread] Sends the stored automation state of one parameter to the dispatcher.
    void resendAutomationState(orbPlugin::IDSPInterface* dsp, long index);
    // [main thread] Sends every stored automation state to the dispatcher.
    void resetAutomationLightsFromCache();
    // [main thread] A negative index is a change without a parameter: the compare signal.
    void onSomeValueChanged(orbPlugin::IDSPInterface* dsp, long index);

protected:
    // [main thread] The target's idle step.
    void midiIdle() override;

private:
    int publicCount();
    int gestureIndex(orbPlugin::IDSPInterface* dsp, long index);
    orbPlugin::IMIDIInterface* targetMidi() const { return targetMidi_; }

    Dispatcher* dispatcher_ = nullptr;
    orbPlugin::IAutomationInterface* automation_ = nullptr;
    orbPlugin::IDSPInterface* dsp_ = nullptr;
    orbPlugin::IMIDIInterface* targetMidi_ = nullptr;
    orbPlugin::IDSPParentInterface* hostParent_;
    std::vector<int32_t> automationStates_;
    bool inStreamSetup_ = false;
};
