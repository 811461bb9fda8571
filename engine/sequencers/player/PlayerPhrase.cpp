/*
 * Turns the bytes of a MIDI file into a phrase of engine records timed in beats, keeps the phrases
 * in slots and walks one of them in a loop. On the main thread a load builds the whole phrase
 * first and then publishes it to its slot. The audio thread adopts what was published, asks the
 * slot for its phrase and lets a cursor seek into it and fetch event after event. The cursor keeps
 * no pointer to the phrase, so the caller passes it to each seek and next.
 */
#include "engine/sequencers/player/PlayerPhrase.h"

#include <cmath>
#include <cstring>

#include "engine/content/MidiFile.h"
#include "engine/core/ZxMidiPartQueue.h"

namespace Orb::Zx {

namespace {

// An event this close before the position still counts as ahead of it when a cursor seeks.
constexpr double kSeekTolerance = 0.001;

bool kept(const MidiFileEvent& e, bool withControls) {
    // An infinite time would make the phrase length infinite, so such events are dropped along
    // with the non-channel messages.
    if (!e.isChannelMessage() || !std::isfinite(e.time))
        return false;
    const int high = e.status & 0xF0;
    return high == 0x80 || high == 0x90 || (withControls && (high == 0xB0 || high == 0xE0));
}

} // namespace

float playerBendValue(int data1, int data2) {
    // The two halves are scaled apart so that both ends are reached: data2 = 127 with data1 = 0
    // gives w = 8064 and exactly 1.0, data2 = 32 gives -4096 / 8192 = -0.5. Anything above 8064 is
    // held at 1.0.
    const int w = (data1 & 0x7F) + 128 * (data2 & 0x7F) - 8192;
    if (w > 8064)
        return 1.0f;
    return w > 0 ? float(w) / 8064.0f : float(w) / 8192.0f;
}

std::unique_ptr<PlayerPhrase> buildPlayerPhrase(const uint8_t* data, int32_t size, double barLength,
                                                bool withControls) {
    if (!data || size <= 0)
        return nullptr;
    MidiFileReader reader;
    if (!reader.parse(data, size))
        return nullptr;
    reader.mergeTracks();
    auto phrase = std::make_unique<PlayerPhrase>();
    const std::vector<MidiFileEvent>& list = reader.tracks[0];
    // Counted with the same filter as the loop below, so the reserve fits exactly.
    size_t count = 0;
    for (const MidiFileEvent& e : list)
        count += kept(e, withControls) ? 1 : 0;
    phrase->events.reserve(count);
    double last = 0.0;
    for (const MidiFileEvent& e : list) {
        if (!kept(e, withControls))
            continue;
        PlayerEvent p;
        const int high = e.status & 0xF0;
        if (high == 0xE0) {
            const float wheel = playerBendValue(e.data1, e.data2);
            p.record[0] = ZxEventQueue::kTuning;
            p.record[1] = p.record[2] = 12;
            std::memcpy(p.record + 4, &wheel, 4);
        } else {
            // A note-on with velocity 0 is a note-off in MIDI and is stored as kind 0x80.
            const bool on = high == 0x90 && e.data2 > 0;
            p.record[0] = high == 0xB0 ? 0xB0 : on ? ZxEventQueue::kNote : 0x80;
            p.record[1] = e.data1 & 0x7F;
            p.record[2] = e.data2 & 0x7F;
            if (on) {
                const float gain = 1.0f;
                std::memcpy(p.record + 12, &gain, 4);
            }
        }
        p.time = float(e.time);
        last = e.time > last ? e.time : last;
        phrase->events.push_back(p);
    }
    // Written as a negated test so that a NaN bar length also falls back to 4 beats.
    if (!(barLength > 0.0))
        barLength = 4.0;
    // With 4-beat bars a last event at 7.5 gives trunc(1.875) + 1 = 2 bars, 8 beats; one at 8.0
    // gives 12. A phrase without events keeps length 0.
    if (!phrase->events.empty())
        phrase->length = (std::trunc(last / barLength) + 1.0) * barLength;
    return phrase;
}

// ---- slots

bool PlayerSlots::load(int slot, const void* data, int size, double barLength) {
    if (slot < 0 || slot >= kSlots)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::unique_ptr<PlayerPhrase> phrase = buildPlayerPhrase(bytes, size, barLength, withControls_);
    if (!phrase)
        return false;
    files_[slot].assign(bytes, bytes + size);
    // Read before the publish below, which moves the phrase away.
    loadedEvents_[slot] = int(phrase->events.size());
    slots_[slot].collect();
    slots_[slot].publish(std::move(phrase));
    return true;
}

bool PlayerSlots::setName(int slot, const void* data, int size) {
    const char* text = static_cast<const char*>(data);
    if (slot < 0 || slot >= kSlots || !text || size < 0 || size > kNameLength)
        return false;
    // The text needs no terminator within size. At most 125 characters are copied, so the zero
    // still fits the 128-byte buffer.
    const size_t length = strnlen(text, size_t(size));
    std::memcpy(names_[slot], text, length);
    names_[slot][length] = 0;
    return true;
}

// The pointer refers to the slot's own vector and holds only until the next successful load of
// that slot.
const void* PlayerSlots::file(int slot, int* size) const {
    const bool any = slot >= 0 && slot < kSlots && !files_[slot].empty();
    if (size)
        *size = any ? int(files_[slot].size()) : 0;
    return any ? files_[slot].data() : nullptr;
}

void PlayerSlots::collect() {
    for (auto& slot : slots_)
        slot.collect();
}

uint32_t PlayerSlots::adopt() {
    uint32_t changed = 0;
    for (int i = 0; i < kSlots; ++i)
        if (slots_[i].adopt())
            changed |= 1u << i;
    return changed;
}

const PlayerPhrase* PlayerSlots::phrase(int slot) const {
    if (slot < 0 || slot >= kSlots)
        return nullptr;
    // seek takes a remainder by the length and next one by the event count, so neither may be
    // given a phrase this test turns down.
    const PlayerPhrase* p = slots_[slot].current();
    return p && !p->events.empty() && p->length > 0.0 ? p : nullptr;
}

// ---- cursor

void PhraseCursor::seek(const PlayerPhrase& phrase, double position, int offset) {
    const double length = phrase.length;
    // With length 8, position 9.5 becomes 1.5 and -1 becomes 7; a non-finite position starts at 0.
    double p = std::isfinite(position) ? std::fmod(position, length) : 0.0;
    if (p < 0.0)
        p += length;
    const auto& events = phrase.events;
    int i = 0;
    while (i < int(events.size()) && !(events[size_t(i)].time > p - kSeekTolerance))
        ++i;
    // No event is left in this pass. With length 4 and position 3.5 the clock goes to -0.5, which
    // puts beat 0 of the next pass half a beat ahead.
    if (i == int(events.size())) {
        p -= length;
        i = 0;
    }
    index = i;
    clock.setNow(offset);
    clock.setPosition(p);
}

const PlayerEvent& PhraseCursor::next(const PlayerPhrase& phrase, int offset, float swingDepth, float swingPeriod,
                                      int32_t* wait) {
    const int count = int(phrase.events.size());
    // The phrase may have been replaced by a shorter one since the last call.
    if (index < 0 || index >= count)
        index = 0;
    sameOffset_ = offset == lastOffset_ ? sameOffset_ + 1 : 0;
    lastOffset_ = offset;
    const PlayerEvent& e = phrase.events[size_t(index)];
    clock.setNow(offset);
    const double t = double(e.time) + double(triangleWave(e.time, swingPeriod) * swingDepth);
    // After an event at 3.5 in a 4-beat phrase, the first one at 0 lies behind, so the position
    // becomes -0.5 and the delay half a beat. The 1e-9 absorbs rounding.
    if (t < clock.position() - 1e-9)
        clock.shiftPosition(-phrase.length); // the event belongs to the next pass
    *wait = clock.delayTo(t);
    // A whole pass already scheduled at this sample (times that do not advance the clock): move
    // on by a sample, so a block always ends.
    if (sameOffset_ > count && *wait <= offset)
        *wait = offset + 1;
    index = (index + 1) % count;
    return e;
}

} // namespace Orb::Zx
