/*
 * Links on-screen keyboards and two wheels to a plug-in's MIDI queue, in both directions. Key and
 * wheel signals become three-byte messages that post() puts on the queue. In the other direction,
 * updateKeyLights() compares the patch's held notes with the last snapshot and switches key lights
 * to match. The queue is set through setMidiInterface(); without one, messages are dropped and the
 * lights are left alone. attach() looks for widgets below a page's root, and the keyboards are
 * held by guarded pointers, so they may be destroyed first.
 */
#include "shell/gui/CTesseraKeyboardController.h"

#include "engine/core/ZxMidiPartNotes.h"
#include "engine/core/ZxPatch.h"
#include "kxRTAS/kxQtGUI/kxKeyboardDisplay.h"
#include "shell/CTesseraDSP.h"
#include "shell/PluginInterfaces.h"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The low four bits of each status are zero, so the messages go out on the first MIDI channel.
constexpr uint8_t kNoteOn = 0x90, kNoteOff = 0x80, kControlChange = 0xB0, kPitchBend = 0xE0;
constexpr int kModulationController = 1;

bool isKey(int key) {
    return key >= 0 && key < CTesseraKeyboardController::kKeys;
}

} // namespace

CTesseraKeyboardController::CTesseraKeyboardController() {
    // Minus one marks an empty slot; zero would be a valid key.
    std::memset(notes_, -1, sizeof notes_);
}

CTesseraKeyboardController::~CTesseraKeyboardController() {
    removeAllKeyboards();
}

void CTesseraKeyboardController::setMidiInterface(orbPlugin::IDSPAsyncMidiInterface* queue) {
    // Null is ignored, so an earlier queue stays in use.
    if (!queue || queue == queue_)
        return;
    queue_ = queue;
    lastChangeCount_ = 0;
}

QList<QObject*> CTesseraKeyboardController::keyboards() const {
    QList<QObject*> live;
    for (const QPointer<QObject>& k : keyboards_)
        if (k)
            live.append(k.data());
    return live;
}

void CTesseraKeyboardController::addKeyboard(QObject* keyboard) {
    // A second connection would post every note twice.
    if (!keyboard || keyboards().contains(keyboard))
        return;
    keyboards_.append(keyboard);
    connect(keyboard, SIGNAL(noteOn(int, int)), this, SLOT(noteOn(int, int)));
    connect(keyboard, SIGNAL(noteOff(int)), this, SLOT(noteOff(int)));
}

void CTesseraKeyboardController::removeAllKeyboards() {
    for (QObject* keyboard : keyboards()) {
        disconnect(keyboard, SIGNAL(noteOn(int, int)), this, SLOT(noteOn(int, int)));
        disconnect(keyboard, SIGNAL(noteOff(int)), this, SLOT(noteOff(int)));
    }
    keyboards_.clear();
}

void CTesseraKeyboardController::attach(QWidget* root) {
    if (!root)
        return;
    for (kxKeyboardDisplay* keyboard : root->findChildren<kxKeyboardDisplay*>())
        addKeyboard(keyboard);
    // Keys are cleared before the held list is applied, so lights left from earlier do not survive
    // a page change.
    resetHeldNoteCounter();
    for (QObject* o : keyboards())
        if (auto* keyboard = qobject_cast<kxKeyboardDisplay*>(o))
            for (int key = 0; key < kKeys; ++key)
                keyboard->testNoteOff(key); // repaints only keys that were down
    updateKeyLights();
    connectWheel(root, pitchWheelName_, SLOT(movePitchWheel(double)), pitchWheel_);
    connectWheel(root, modWheelName_, SLOT(moveModWheel(double)), modWheel_);
}

// Attach runs after every page change: a wheel is connected once, so that one movement posts one
// message (a new page's wheel replaces the old one).
void CTesseraKeyboardController::connectWheel(QWidget* root, const QString& name, const char* slot,
                                              QPointer<QWidget>& connected) {
    if (name.isEmpty())
        return;
    QWidget* wheel = root->findChild<QWidget*>(name);
    if (!wheel || wheel == connected)
        return;
    if (connected)
        disconnect(connected, SIGNAL(valueChanged(double)), this, slot);
    connected = wheel;
    connect(wheel, SIGNAL(valueChanged(double)), this, slot, Qt::UniqueConnection);
}

// Only the keyboards are dropped; a wheel stays connected until connectWheel() finds another or it
// is destroyed.
void CTesseraKeyboardController::detach(QWidget*) {
    removeAllKeyboards();
}

const Orb::Zx::HeldNotes* CTesseraKeyboardController::heldNotes() const {
    // A null queue or another queue class gives null here, and updateKeyLights() then changes
    // nothing.
    auto* dsp = dynamic_cast<CTesseraDSP*>(queue_);
    Orb::Zx::ZxPatch* patch = dsp ? dsp->configuredPatch() : nullptr;
    return patch ? &patch->heldNotes() : nullptr;
}

void CTesseraKeyboardController::updateKeyLights() {
    const QList<QObject*> listed = keyboards();
    if (listed.isEmpty() || !queue_)
        return;
    const Orb::Zx::HeldNotes* held = heldNotes();
    if (!held)
        return;
    // The audio thread writes the list while we read it: take one copy, never more than the
    // list holds, and work from that.
    const int32_t changeCount = held->changeCount;
    if (changeCount == lastChangeCount_)
        return;
    const int count = std::clamp<int>(held->count, 0, kKeys);
    int8_t now[kKeys];
    std::memset(now, -1, sizeof now);
    std::memcpy(now, held->notes, size_t(count));
    bool isHeld[kKeys] = {};
    for (int i = 0; i < count; ++i)
        if (isKey(now[i]))
            isHeld[now[i]] = true;
    // Example: with 60 and 64 in the old snapshot and 64 and 67 held now, 64 and 67 are switched
    // on and 60 off.
    for (QObject* o : listed) {
        auto* keyboard = qobject_cast<kxKeyboardDisplay*>(o);
        if (!keyboard)
            continue;
        for (int key = 0; key < kKeys; ++key)
            if (isHeld[key])
                keyboard->testNoteOn(key, 0);
        for (int i = 0; i < kKeys; ++i)
            if (isKey(notes_[i]) && !isHeld[notes_[i]])
                keyboard->testNoteOff(notes_[i]);
    }
    // Must follow the loop, since every keyboard needs the old snapshot to find its released keys.
    std::memcpy(notes_, now, sizeof notes_);
    noteCount_ = count;
    // Stores the count read before the copy, so a count that moved on meanwhile still differs at
    // the next call and causes another pass.
    lastChangeCount_ = changeCount;
}

void CTesseraKeyboardController::post(uint8_t status, int data1, int data2) {
    if (!queue_)
        return;
    // MIDI data bytes have seven bits; a set top bit would read as a status byte.
    const uint8_t message[3] = {status, uint8_t(data1 & 0x7F), uint8_t(data2 & 0x7F)};
    queue_->postMidi(message); // a full queue drops the message
}

void CTesseraKeyboardController::noteOn(int key, int vel) {
    // Velocity is at least 1 because MIDI treats a note-on with velocity 0 as a note-off.
    if (isKey(key))
        post(kNoteOn, key, std::clamp(vel, 1, 127));
}

void CTesseraKeyboardController::noteOff(int key) {
    if (isKey(key))
        post(kNoteOff, key, kReleaseVelocity);
}

int CTesseraKeyboardController::pitchWheelValue(double position) {
    if (!(position >= 0.0)) // NaN too
        return 0;
    return int(std::lround(std::min(position, 1.0) * kPitchWheelMax));
}

double CTesseraKeyboardController::pitchWheelPosition(int value) {
    return double(std::clamp(value, 0, kPitchWheelMax)) / kPitchWheelMax;
}

void CTesseraKeyboardController::movePitchWheel(double val) {
    const int value = pitchWheelValue(val);
    // Low seven bits go first: 8192 is sent as 0, then 64.
    post(kPitchBend, value & 0x7F, value >> 7);
}

void CTesseraKeyboardController::releasePitchWheel(QMouseEvent*) {
    movePitchWheel(0.5);
}

void CTesseraKeyboardController::moveModWheel(double val) {
    const double v = val >= 0.0 ? std::min(val, 1.0) : 0.0;
    // The cast truncates, so 0.5 gives 63 and 127 needs the full 1.0.
    post(kControlChange, kModulationController, int(v * 127.0));
}
