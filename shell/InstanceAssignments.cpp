/*
 * Turns incoming MIDI into parameter values and keeps the controller-to-parameter chains behind
 * that. The audio thread enters through receiveMidi or handleMidi, looks up a controller's chain
 * in slots_ and applies each entry; what it doesn't consume goes to the next handler. Edits and
 * loads on the main thread build a separate Slots object and publish it with replaceSlots, which
 * waits for readers_ to reach zero before deleting the old one. Learns, program changes and
 * retired entries cross between the threads through atomic exchanges, so one side takes each of
 * them once. idle has to be called regularly, since it frees retired entries, reports programs and
 * ends the pause.
 */
#include "shell/InstanceAssignments.h"

#include "framework/NodePath.h"
#include "framework/kxDSP.h"
#include "framework/kxParameterType.h"
#include "kxRTAS/kxQtGUI/QDataStreamQt43.h"
#include "shell/PluginInterfaces.h"

#include <thread>
#include <vector>

namespace {

constexpr uint8_t kStatusMask = 0xF0;
constexpr uint8_t kControlChange = 0xB0;
constexpr uint8_t kProgramChange = 0xC0;
constexpr uint8_t kNoteOn = 0x90;
constexpr float kControllerScale = 1.0f / 127.0f;

// Channel mode messages cannot be learned (122, local control, can).
bool isUnlearnable(int controller) {
    // Controller 122 stays learnable between the two ranges: 121 and 123 are refused, 119 and 122
    // are not.
    return controller == 120 || controller == 121 || (controller >= 123 && controller <= 127);
}

// Counts an audio-thread pass over the published chains.
class ReaderScope {
public:
    // Construct this before loading slots_: replaceSlots swaps the pointer first and then waits
    // for the count to drop to zero, so a pass has to be counted before it picks up a pointer.
    explicit ReaderScope(std::atomic<int>& readers) : readers_(readers) {
        readers_.fetch_add(1, std::memory_order_acq_rel);
    }
    ~ReaderScope() { readers_.fetch_sub(1, std::memory_order_acq_rel); }

private:
    std::atomic<int>& readers_;
};

} // namespace

// Deleting an entry that is still linked deletes everything after it. Code that removes a single
// entry must therefore clear its next first.
CTesseraAssignment::~CTesseraAssignment() {
    // Iteratively, so that a long chain does not recurse.
    CTesseraAssignment* rest = next;
    next = nullptr;
    while (rest) {
        CTesseraAssignment* following = rest->next;
        // Detached before the delete, so the nested destructor finds no chain and returns at once.
        rest->next = nullptr;
        delete rest;
        rest = following;
    }
}

InstanceAssignments::Slots::~Slots() {
    for (CTesseraAssignment*& head : heads) {
        delete head;
        head = nullptr;
    }
}

// Starts with an empty Slots rather than null, because chains() dereferences slots_ without a
// check. The four pointers are not owned; the destructor leaves them alone.
InstanceAssignments::InstanceAssignments(orbPlugin::IDSPParentInterface* hostParent,
                                         orbPlugin::IDSPInterface* hostChild,
                                         orbPlugin::IMIDIInterface* nextMidiHandler, orb::INode* rootNode)
    : orb::CInterfaceComponent(kInterfaceId), hostParent_(hostParent), hostChild_(hostChild),
      nextMidiHandler_(nextMidiHandler), rootNode_(rootNode), slots_(new Slots) {}

// MIDI calls must have ended by now, as nothing here waits for readers_. A learn that was armed
// but not completed is still owned and is freed too.
InstanceAssignments::~InstanceAssignments() {
    delete slots_.exchange(nullptr);
    delete pendingLearn_.exchange(nullptr);
    freeRetired();
}

// Program changes are taken whatever the flag says; control changes and key-learn notes only with
// the flag set. A message diverted to handleMidi that finds no use there reaches the next handler
// through its handleMidi, without port and flag.
bool InstanceAssignments::receiveMidi(const uint8_t* message, int port, bool flag) {
    const uint8_t status = message[0] & kStatusMask;
    if (status == kProgramChange)
        return handleMidi(message);
    // A note-on with velocity 0 is a note-off in MIDI, so it must not complete a key learn.
    if (flag && (status == kControlChange ||
                 (status == kNoteOn && message[2] > 0 && keyLearnTarget_.load(std::memory_order_acquire))))
        return handleMidi(message);
    return nextMidiHandler_ ? nextMidiHandler_->receiveMidi(message, port, flag) : false;
}

bool InstanceAssignments::handleMidi(const uint8_t* message) {
    const uint8_t status = message[0] & kStatusMask;
    if (status == kControlChange && handleController(message))
        return true;
    if (status == kProgramChange) {
        // Masking keeps the program in 0..127, which leaves -1 free to mean none. A second program
        // change before the next idle overwrites the first, so only the latest is reported.
        pendingProgram_.store(message[1] & 0x7F, std::memory_order_release);
        return true;
    }
    if (status == kNoteOn && message[2] > 0 && keyLearnTarget_.load(std::memory_order_acquire)) {
        learnKey(message[1] & 0x7F);
        return true;
    }
    return nextMidiHandler_ ? nextMidiHandler_->handleMidi(message) : false;
}

// Returns true when the event is consumed; false lets handleMidi pass it on. An armed learn is
// completed first, and the same message then runs through the chain, so the new assignment takes
// effect at once.
bool InstanceAssignments::handleController(const uint8_t* message) {
    // Answering true swallows the control change instead of passing it on. It also comes before
    // the learn step, so a learn stays armed throughout the pause.
    if (paused_.load(std::memory_order_acquire))
        return true;
    const int controller = message[1];
    // The data byte indexes heads directly, so a value beyond the table has to be stopped here.
    if (controller >= kSlotCount)
        return false;
    const float value = float(message[2]);
    ReaderScope reading(readers_);
    Slots* current = slots_.load(std::memory_order_acquire);
    if (!current)
        return false;
    if (pendingLearn_.load(std::memory_order_acquire)) {
        // The learn stays armed, and the message goes to the next handler.
        if (isUnlearnable(controller))
            return false;
        // The load above is only a cheap test. The exchange decides who owns the entry: if
        // setPendingLearn replaced it with null in between, this yields null and the message is
        // handled as an ordinary control change.
        if (CTesseraAssignment* learned = pendingLearn_.exchange(nullptr, std::memory_order_acq_rel)) {
            // A learned parameter ends up with one controller: its old entries are removed from
            // all chains, not just from this controller's. After an unlink the link stays where it
            // is, because it already holds the following entry.
            for (CTesseraAssignment*& head : current->heads) {
                CTesseraAssignment** link = &head;
                while (CTesseraAssignment* a = *link) {
                    if (a->target == learned->target && a->parameterIndex == learned->parameterIndex) {
                        *link = a->next;
                        // Entries behind this one remain in use, so the retired entry must not
                        // keep pointing at them; deleting it would delete them as well.
                        a->next = nullptr;
                        retire(a);
                    } else {
                        link = &a->next;
                    }
                }
            }
            // Goes in at the head, which needs no walk and makes it the first entry found for this
            // controller. addAssignment appends at the tail instead.
            learned->next = current->heads[controller];
            current->heads[controller] = learned;
            changed_.store(true, std::memory_order_release);
        }
    }
    CTesseraAssignment* a = current->heads[controller];
    if (!a)
        return false;
    const int channel = message[0] & 0x0F;
    // Linear from minimum to maximum: with 0.2 and 0.8, controller value 64 gives 0.2 + 0.6 * 64 /
    // 127, about 0.502. A minimum above the maximum reverses the direction.
    for (; a; a = a->next)
        applyAssignment(channel, a, a->minimum + (a->maximum - a->minimum) * value * kControllerScale);
    return true;
}

// A host index takes precedence over the target: such a value goes through the host parent, and is
// dropped when there is none. The channel is ignored here but is available to an override.
void InstanceAssignments::applyAssignment(int, CTesseraAssignment* a, float value) {
    if (a->hostParameterIndex >= 0) {
        if (hostParent_)
            hostParent_->setChildParameter(hostChild_, a->hostParameterIndex, value);
    } else if (a->target) {
        a->target->setParameter(a->parameterIndex, value);
    }
    // The target is written before the index; takeLastParameter reads them in the opposite order,
    // so an index it takes comes with a target at least as recent.
    lastTarget_.store(a->target, std::memory_order_release);
    lastParameter_.store(a->parameterIndex, std::memory_order_release);
}

bool InstanceAssignments::rejectAssignment(CTesseraAssignment*) {
    return false;
}

void InstanceAssignments::learnKey(int note) {
    // Both values are taken out, so one key completes the learn. It is spent even if the parameter
    // turns out to have no type and nothing is set.
    orbPlugin::IDSPInterface* target = keyLearnTarget_.exchange(nullptr, std::memory_order_acq_rel);
    const int parameter = keyLearnParameter_.exchange(-1, std::memory_order_acq_rel);
    // Every parameter index can be learned, the first one included.
    if (!target || parameter < 0)
        return;
    const kxParameterInfo* info = target->getParameterInfo(parameter);
    if (info && info->type && hostParent_)
        hostParent_->setChildParameter(hostChild_, parameter, info->type->fromIndex(note));
}

const uint8_t* InstanceAssignments::getMidiOutput(int port, int* count) {
    if (nextMidiHandler_)
        return nextMidiHandler_->getMidiOutput(port, count);
    // Callers may look at the count without testing the pointer, so it is set to zero here.
    if (count)
        *count = 0;
    return nullptr;
}

void InstanceAssignments::idle() {
    freeRetired();
    // The pause runs on the host's own clock, the periodic step, and not on a toolkit timer:
    // a host whose event loop never reaches the toolkit (an editor never opened, a render)
    // would otherwise keep the assignments paused for good, and a render stays the same from
    // run to run.
    if (pauseIdleCallsLeft_ > 0 && --pauseIdleCallsLeft_ == 0)
        enableAssignments();
    const int program = pendingProgram_.exchange(-1, std::memory_order_acq_rel);
    if (program < 0)
        return;
    paused_.store(true, std::memory_order_release);
    // 500 ms at 50 ms a call makes 10: the tenth idle call after this one lifts the pause. The
    // countdown above runs before this point, so a new pause gets its full length.
    pauseIdleCallsLeft_ = kPauseIdleCalls; // a later program change starts the pause again
    // Emitted after pausing, so directly connected slots run while control changes are already
    // being swallowed.
    emit programChange(program);
}

void InstanceAssignments::enableAssignments() {
    pauseIdleCallsLeft_ = 0;
    paused_.store(false, std::memory_order_release);
}

void InstanceAssignments::retire(CTesseraAssignment* assignment) {
    // Single producer (the audio thread); the main thread takes the whole list at once.
    CTesseraAssignment* head = retired_.load(std::memory_order_acquire);
    do {
        // A failed exchange reloads head, for example with null after freeRetired took the list,
        // so next has to be set again on each try.
        assignment->next = head;
    } while (!retired_.compare_exchange_weak(head, assignment, std::memory_order_acq_rel));
}

void InstanceAssignments::freeRetired() {
    // Deleting the head frees the whole list through the assignment's destructor.
    delete retired_.exchange(nullptr, std::memory_order_acq_rel);
}

// Takes ownership of fresh, which must be complete: the audio thread can read it as soon as it is
// exchanged in.
void InstanceAssignments::replaceSlots(Slots* fresh) {
    Slots* old = slots_.exchange(fresh, std::memory_order_acq_rel);
    // A pass that loaded the old set before the exchange may still run: wait for it.
    while (readers_.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
    delete old;
}

void InstanceAssignments::setPendingLearn(CTesseraAssignment* assignment) {
    // Frees an earlier learn that no controller had completed. Passing null disarms learning.
    delete pendingLearn_.exchange(assignment, std::memory_order_acq_rel);
    changed_.store(true, std::memory_order_release);
}

void InstanceAssignments::setKeyLearn(orbPlugin::IDSPInterface* target, int parameterIndex) {
    // The index goes first because the audio thread tests the target: once it sees the new target,
    // the index is there too.
    keyLearnParameter_.store(parameterIndex, std::memory_order_release);
    keyLearnTarget_.store(target, std::memory_order_release);
    changed_.store(true, std::memory_order_release);
}

orbPlugin::IDSPInterface* InstanceAssignments::takeLastParameter(int* parameterIndex) {
    if (parameterIndex)
        *parameterIndex = lastParameter_.exchange(-1, std::memory_order_acq_rel);
    return lastTarget_.exchange(nullptr, std::memory_order_acq_rel);
}

// Copies field by field, as assignments can't be copied whole. A field added to CTesseraAssignment
// must be added here, or each add, edit or removal resets it to its default throughout the list.
InstanceAssignments::Slots* InstanceAssignments::copyChains() const {
    auto* fresh = new Slots;
    const Slots& current = chains();
    for (int c = 0; c < kSlotCount; ++c) {
        CTesseraAssignment** tail = &fresh->heads[c];
        for (const CTesseraAssignment* a = current.heads[c]; a; a = a->next) {
            auto* copy = new CTesseraAssignment;
            copy->parameterIndex = a->parameterIndex;
            copy->minimum = a->minimum;
            copy->maximum = a->maximum;
            copy->mode = a->mode;
            copy->active = a->active;
            copy->sourceValue = a->sourceValue;
            copy->target = a->target;
            copy->hostParameterIndex = a->hostParameterIndex;
            *tail = copy;
            tail = &copy->next;
        }
    }
    return fresh;
}

void InstanceAssignments::addAssignment(int controller, CTesseraAssignment* assignment) {
    if (!assignment)
        return;
    if (controller < 0 || controller >= kSlotCount) {
        // Ownership passes with the call, so an entry for an invalid controller is freed here and
        // the caller must not use it afterwards.
        delete assignment;
        return;
    }
    // Build a copy of the chains with the new entry and publish it.
    Slots* fresh = copyChains();
    CTesseraAssignment** tail = &fresh->heads[controller];
    while (*tail)
        tail = &(*tail)->next;
    // Exactly one entry is added; a leftover next would splice foreign entries into the chain.
    assignment->next = nullptr;
    *tail = assignment;
    replaceSlots(fresh);
}

namespace {
// The link that holds a parameter's first assignment (controllers in order, each chain from its
// head), or null.
template <class Heads>
auto findFirstLink(Heads& heads, orbPlugin::IDSPInterface* target, int parameterIndex, int* controller)
    -> decltype(&heads[0]) {
    // Returns the link rather than the entry, so a caller can unlink it without searching for its
    // predecessor. The template serves both the read-only published heads and a writable copy.
    for (int c = 0; c < InstanceAssignments::kSlotCount; ++c) {
        for (auto* link = &heads[c]; *link; link = &(*link)->next) {
            if ((*link)->target == target && (*link)->parameterIndex == parameterIndex) {
                if (controller)
                    *controller = c;
                return link;
            }
        }
    }
    return nullptr;
}
} // namespace

// The result points into the published chains. Don't keep it: the next publication deletes it, and
// a completed learn may retire it.
const CTesseraAssignment* InstanceAssignments::firstAssignmentOf(orbPlugin::IDSPInterface* target,
                                                                 int parameterIndex, int* controller) const {
    if (controller)
        *controller = -1;
    // Assignments without a target can exist, and a null target would match them in the search.
    if (!target)
        return nullptr;
    auto* link = findFirstLink(chains().heads, target, parameterIndex, controller);
    return link ? *link : nullptr;
}

bool InstanceAssignments::removeFirstAssignmentOf(orbPlugin::IDSPInterface* target, int parameterIndex) {
    return changeFirstAssignmentOf(target, parameterIndex, [](CTesseraAssignment** link) {
        CTesseraAssignment* gone = *link;
        *link = gone->next;
        // Without this, the delete would take the rest of the chain along.
        gone->next = nullptr;
        delete gone;
    });
}

bool InstanceAssignments::editFirstAssignmentOf(orbPlugin::IDSPInterface* target, int parameterIndex,
                                                const std::function<void(CTesseraAssignment&)>& edit) {
    return changeFirstAssignmentOf(target, parameterIndex, [&](CTesseraAssignment** link) { edit(**link); });
}

// Looks in the published chains first, so a missing assignment costs no copy. The callback gets a
// link inside the unpublished copy and may relink or edit there freely.
bool InstanceAssignments::changeFirstAssignmentOf(orbPlugin::IDSPInterface* target, int parameterIndex,
                                                  const std::function<void(CTesseraAssignment**)>& change) {
    if (!firstAssignmentOf(target, parameterIndex, nullptr))
        return false;
    // The audio thread may be reading the published chains: change a copy and publish it.
    Slots* fresh = copyChains();
    change(findFirstLink(fresh->heads, target, parameterIndex, nullptr));
    replaceSlots(fresh);
    changed_.store(true, std::memory_order_release);
    return true;
}

int InstanceAssignments::assignmentCount() const {
    int count = 0;
    for (const CTesseraAssignment* head : chains().heads)
        for (const CTesseraAssignment* a = head; a; a = a->next)
            ++count;
    return count;
}

void InstanceAssignments::writeAssignments(QDataStream& stream) {
    // The audio thread edits the chains in place only when it completes a learn. With a learn
    // armed it may do so at any moment, so the DSP side is held for the read; with none armed
    // (only this thread arms one) the pass that may just have taken one is waited out.
    const bool learnArmed = pendingLearn_.load(std::memory_order_acquire) != nullptr;
    if (learnArmed && hostParent_)
        hostParent_->setData(orbPlugin::kHostHoldDspSide, nullptr, 0);
    else
        while (readers_.load(std::memory_order_acquire) != 0)
            std::this_thread::yield();
    const Slots& current = chains();
    // The count precedes the records because loadAssignments reads it first to know how many
    // follow. The active flag and sourceValue are not stored, so loaded entries get their
    // defaults.
    stream << qint32(assignmentCount());
    for (int c = 0; c < kSlotCount; ++c) {
        for (const CTesseraAssignment* a = current.heads[c]; a; a = a->next) {
            AssignmentRecord r;
            r.controller = c;
            auto* node = dynamic_cast<orb::INode*>(a->target);
            r.path = QString::fromUtf8(buildNodePath(rootNode_, node).c_str());
            r.parameterIndex = a->parameterIndex;
            r.mode = a->mode;
            r.minimum = a->minimum;
            r.maximum = a->maximum;
            r.hostParameterIndex = a->hostParameterIndex;
            AssignmentList::writeRecord(stream, r);
        }
    }
    // Tests the value captured at the start, not pendingLearn_ again: a learn may have completed
    // before the hold took effect, and the release would then be left out.
    if (learnArmed && hostParent_)
        hostParent_->setData(orbPlugin::kHostReleaseDspSide, nullptr, 0);
}

QByteArray InstanceAssignments::saveAssignments() {
    QByteArray bytes;
    QDataStreamQt43 out(&bytes, QIODevice::WriteOnly);
    writeAssignments(out);
    return bytes;
}

bool InstanceAssignments::loadAssignments(const QByteArray& bytes) {
    QDataStreamQt43 in(bytes);
    qint32 count = 0;
    in >> count;
    // Empty or truncated bytes fail here, before any assignment is touched. A saved empty list
    // still carries a count of 0.
    if (in.status() != QDataStream::Ok)
        return false;
    return readAssignments(in, rootNode_, count);
}

// An empty path gives the root itself, and empty or "." segments are skipped. From the root,
// "a/../b" leads to b, while "a/../.." is refused at its second step up.
orb::INode* InstanceAssignments::resolveInside(orb::INode* root, const QString& path) const {
    // Like resolveNodePath, but a step above the root fails: stored paths stay in its subtree.
    orb::INode* current = root;
    const QByteArray bytes = path.toUtf8();
    for (const QByteArray& segment : bytes.split('/')) {
        if (segment.isEmpty() || segment == ".")
            continue;
        if (segment == "..") {
            if (current == root)
                return nullptr;
            current = current->getParent();
        } else {
            current = current->getChild(segment.toStdString());
        }
        if (!current)
            return nullptr;
    }
    return current;
}

// All or nothing: records are parsed first, then checked while a separate set is built, and only a
// complete set is published. One invalid record discards the set, including the entries already
// made.
bool InstanceAssignments::readAssignments(QDataStream& stream, orb::INode* root, int count) {
    // A negative count is refused like every other malformed list (it does not clear them).
    std::vector<AssignmentRecord> records;
    if (!root || !AssignmentList::readRecords(stream, count, records))
        return false;
    // Without a host child the count is 0, so a record that carries a host index makes the whole
    // list invalid.
    const int hostCount = hostChild_ ? hostChild_->getParameterCount(false) : 0;
    auto* fresh = new Slots;
    // One tail link per controller appends in file order without walking the chains, so the stored
    // order within each chain is kept.
    CTesseraAssignment** tails[kSlotCount];
    for (int c = 0; c < kSlotCount; ++c)
        tails[c] = &fresh->heads[c];
    for (const AssignmentRecord& r : records) {
        auto* target = dynamic_cast<kxDSP*>(resolveInside(root, r.path));
        const bool valid = target && r.parameterIndex < target->getParameterCount(true) &&
                           (r.hostParameterIndex < 0 || r.hostParameterIndex < hostCount);
        if (!valid) {
            delete fresh;
            return false;
        }
        auto* a = new CTesseraAssignment;
        a->target = target;
        a->parameterIndex = r.parameterIndex;
        a->mode = r.mode;
        a->minimum = r.minimum;
        a->maximum = r.maximum;
        a->hostParameterIndex = r.hostParameterIndex;
        // A veto drops just this entry and the load goes on, unlike an invalid record, which ends
        // it.
        if (rejectAssignment(a)) {
            delete a;
            continue;
        }
        *tails[r.controller] = a;
        tails[r.controller] = &a->next;
    }
    // Replaces the previous assignments completely instead of merging with them, and leaves
    // changed_ as it was.
    replaceSlots(fresh);
    return true;
}
