#pragma once
// The front of the plug-in's MIDI input (interface id 3): maps control changes to parameters of
// DSP nodes (MIDI assignments), completes MIDI learning, takes program changes out of the stream
// and reports them from the idle call with the assignments paused for a moment, and handles key
// learning. Its list is stored in the 'midi' chunk and in ".orbMIDI" files (AssignmentList.h).
//
// Threads: the MIDI entry points run on the audio thread; idle, the loaders and the learn setters
// on the main thread. The assignment chains are published as one object: the main thread builds
// a new set and swaps it in, then waits until no audio-thread pass still reads the old one before
// deleting it. The audio thread never allocates or frees; assignments it unlinks while learning
// are handed to the main thread's idle for deletion.
#include "framework/DSPInterfaces.h"
#include "framework/InterfaceComponent.h"
#include "shell/AssignmentList.h"

#include <QByteArray>
#include <QDataStream>
#include <QObject>

#include <atomic>
#include <functional>

// One assignment of a controller to a parameter.
class CTesseraAssignment {
public:
    CTesseraAssignment() = default;
    // Deletes the rest of its chain.
    ~CTesseraAssignment();
    CTesseraAssignment(const CTesseraAssignment&) = delete;
    CTesseraAssignment& operator=(const CTesseraAssignment&) = delete;

    CTesseraAssignment* next = nullptr; // owned: the rest of the chain
    int parameterIndex = 0;
    float minimum = 0.0f; // sent for controller value 0
    float maximum = 1.0f; // sent for controller value 127
    int mode = 0;
    bool active = true;
    float sourceValue = 0.5f;
    orbPlugin::IDSPInterface* target = nullptr;
    int hostParameterIndex = -1; // the host's index of the parameter, or -1
};

class InstanceAssignments : public QObject,
                            public orbPlugin::IMIDIInterface,
                            public orb::CInterfaceComponent {
    Q_OBJECT
public:
    static constexpr int kInterfaceId = 3;
    static constexpr int kSlotCount = AssignmentList::kSlotCount;
    // Control changes after a reported program change are swallowed for this long.
    static constexpr int kPauseAfterProgramChangeMs = 500;
    // The plug-in's periodic step calls idle() this often; the pause is counted in those calls.
    static constexpr int kIdlePeriodMs = 50;
    static constexpr int kPauseIdleCalls = kPauseAfterProgramChangeMs / kIdlePeriodMs;

    // The chain heads of all controllers.
    struct Slots {
        CTesseraAssignment* heads[kSlotCount] = {};
        Slots() = default;
        ~Slots();
        Slots(const Slots&) = delete;
        Slots& operator=(const Slots&) = delete;
    };

    // [main thread] hostParent receives values of host-visible parameters; hostChild is the node
    // named to the host as their owner (the DSP facade), which also tells the host indices;
    // nextMidiHandler gets every event not consumed here; rootNode starts the stored paths.
    InstanceAssignments(orbPlugin::IDSPParentInterface* hostParent, orbPlugin::IDSPInterface* hostChild,
                        orbPlugin::IMIDIInterface* nextMidiHandler, orb::INode* rootNode);
    ~InstanceAssignments() override;

    // ---- orbPlugin::IMIDIInterface ----
    // [audio thread]
    bool receiveMidi(const uint8_t* message, int port, bool flag) override;
    // [audio thread] True when the event was consumed.
    bool handleMidi(const uint8_t* message) override;
    // [main thread] Reports a pending program change (pausing the assignments) and frees what
    // the audio thread retired.
    void idle() override;
    // [audio thread] Forwarded to the next handler.
    const uint8_t* getMidiOutput(int port, int* count) override;

    // [audio thread] Sends an assignment's value to its parameter.
    virtual void applyAssignment(int channel, CTesseraAssignment* assignment, float value);
    // [main thread] A subclass may veto assignments being read; false.
    virtual bool rejectAssignment(CTesseraAssignment* assignment);

    // [main thread] The whole list (never empty: the count is always there).
    QByteArray saveAssignments();
    // [main thread] Holds the DSP side (through the host parent) only while a learn is armed.
    void writeAssignments(QDataStream& stream);
    // [main thread] A list as saveAssignments wrote it; false (and nothing changed) when it is
    // refused.
    bool loadAssignments(const QByteArray& bytes);
    // [main thread] Reads count entries into a new list and puts it in place of the old one. A
    // list that is refused (see AssignmentList::readRecords, or a path that does not lead to a
    // processing node inside root's subtree, or a parameter index beyond that node's table, or a
    // host index beyond the host's parameters) leaves the assignments in place and answers false.
    bool readAssignments(QDataStream& stream, orb::INode* root, int count);

    // [main thread] Appends an assignment at the end of a controller's chain (taking ownership).
    void addAssignment(int controller, CTesseraAssignment* assignment);
    // [main thread] A parameter's first assignment (controllers 0..131, each chain from its
    // head), or null; *controller its controller (-1 without one).
    const CTesseraAssignment* firstAssignmentOf(orbPlugin::IDSPInterface* target, int parameterIndex,
                                                int* controller) const;
    // [main thread] Publishes the chains without (or with an edited copy of) the parameter's first
    // assignment and marks the assignments changed; false (nothing changed) when there is none.
    bool removeFirstAssignmentOf(orbPlugin::IDSPInterface* target, int parameterIndex);
    bool editFirstAssignmentOf(orbPlugin::IDSPInterface* target, int parameterIndex,
                               const std::function<void(CTesseraAssignment&)>& edit);
    // [main thread] Number of assignments in all chains.
    int assignmentCount() const;
    // [main thread] The chains as they stand (read-only).
    const Slots& chains() const { return *slots_.load(std::memory_order_acquire); }

    // [main thread] Arms learning: the next control change takes this assignment (owned).
    void setPendingLearn(CTesseraAssignment* assignment);
    // [main thread] Arms key learning: the next note-on sets this parameter from its key.
    void setKeyLearn(orbPlugin::IDSPInterface* target, int parameterIndex);
    // [main thread] The parameter last set by an assignment (reset by the call), or null and -1.
    orbPlugin::IDSPInterface* takeLastParameter(int* parameterIndex);

    orb::INode* rootNode() const { return rootNode_; }
    orbPlugin::IDSPInterface* hostChild() const { return hostChild_; }
    bool isPaused() const { return paused_.load(std::memory_order_acquire); }
    int pendingProgram() const { return pendingProgram_.load(std::memory_order_acquire); }
    bool changed() const { return changed_.load(std::memory_order_acquire); }

signals:
    void programChange(int program);

public slots:
    void enableAssignments();

private:
    bool handleController(const uint8_t* message);
    void learnKey(int note);
    void replaceSlots(Slots* fresh);
    Slots* copyChains() const;
    bool changeFirstAssignmentOf(orbPlugin::IDSPInterface* target, int parameterIndex,
                                 const std::function<void(CTesseraAssignment**)>& change);
    void retire(CTesseraAssignment* assignment);
    void freeRetired();
    orb::INode* resolveInside(orb::INode* root, const QString& path) const;

    orbPlugin::IDSPParentInterface* hostParent_;
    orbPlugin::IDSPInterface* hostChild_;
    orbPlugin::IMIDIInterface* nextMidiHandler_;
    orb::INode* rootNode_;

    std::atomic<Slots*> slots_;
    std::atomic<int> readers_{0}; // audio-thread passes over slots_
    std::atomic<CTesseraAssignment*> pendingLearn_{nullptr};
    std::atomic<CTesseraAssignment*> retired_{nullptr}; // unlinked on the audio thread
    std::atomic<orbPlugin::IDSPInterface*> keyLearnTarget_{nullptr};
    std::atomic<int> keyLearnParameter_{-1};
    std::atomic<orbPlugin::IDSPInterface*> lastTarget_{nullptr};
    std::atomic<int> lastParameter_{-1};
    std::atomic<int> pendingProgram_{-1};
    std::atomic<bool> paused_{false};
    std::atomic<bool> changed_{false};
    int pauseIdleCallsLeft_ = 0; // main thread
};
