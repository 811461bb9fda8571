// PolyPhraseSeq: the editing operations the models call, and the MIDI exchange. [main thread]
#include <algorithm>
#include <cstring>

#include "engine/sequencers/PolyPhraseRandomize.h"
#include "engine/sequencers/PolyPhraseSeq.h"
#include "engine/sequencers/PolyPhraseSeqModels.h"

namespace Orb::Zx {

// Gives the working copy of phrase k, or null when k is out of range. Changes made through it stay
// in edited_ until commitPhrase(k) publishes them, and a later call may bring in a newly recorded
// phrase.
PhraseRecord* PolyPhraseSeq::editable(int k) {
    if (k < 0 || k >= kPhrases)
        return nullptr;
    // What recording handed back since the last idle comes first, so that an edit applies to
    // the recorded phrase instead of the copy from before it (which would drop those notes).
    takeRecordedPhrase();
    return edited_[k].get();
}

const PhraseRecord* PolyPhraseSeq::loaded(int k) const {
    return k >= 0 && k < kPhrases ? loaded_[k].get() : nullptr;
}

void PolyPhraseSeq::takeLoadedCopy(int k) {
    if (k >= 0 && k < kPhrases)
        *loaded_[k] = *edited_[k];
}

void PolyPhraseSeq::commitPhrase(int k) {
    if (k < 0 || k >= kPhrases)
        return;
    // Publishes a fresh copy and hands over its ownership, so later edits to edited_ can't change
    // a record that is already published.
    published_[k].publish(std::make_unique<PhraseRecord>(*edited_[k]));
}

void PolyPhraseSeq::notifyPatternModel() {
    patternModel_->notifyContentChanged();
}

int PolyPhraseSeq::highestEditorNote() const {
    if (!dspParent)
        return 127;
    int size = 0;
    const void* answer = dspParent->getData(kCodeKeyRange, &size);
    if (!answer || size != 4)
        return 127;
    int32_t note;
    std::memcpy(&note, answer, 4);
    return note;
}

// Returns the event's index after any sorting, or -1 when k is invalid or the event can't be
// appended. With notify false nothing is published, so the caller has to commit.
int PolyPhraseSeq::addEvent(int k, float start, int note, float level, bool sortNow, float length, bool notify) {
    PhraseRecord* r = editable(k);
    if (!r)
        return -1;
    // A negative level asks for the default velocity, or full level if there is no usable answer.
    // A velocity of 100 gives 100 / 127, about 0.787.
    if (level < 0.0f) {
        level = 1.0f;
        int size = 0;
        const void* answer = grandparent_ ? grandparent_->getData(kCodeDefaultVelocity, &size) : nullptr;
        if (answer && size == 4) {
            int32_t velocity;
            std::memcpy(&velocity, answer, 4);
            level = float(std::clamp(velocity, 0, 127)) / 127.0f;
        }
    }
    // The negated comparison also catches NaN, which like a zero or negative length becomes one
    // grid length.
    if (!(length > 0.0f))
        length = gridLength();
    int index = PhraseEditing::appendEvent(*r, start, note, level, length);
    if (index < 0)
        return -1;
    if (!sortNow) {
        r->events[index].flags |= PhraseEvent::kUnsorted;
    } else {
        // The index is passed through both steps because either can move the event that the caller
        // wants to follow.
        index = PhraseEditing::sortEvents(*r, index);
        index = PhraseEditing::resolveOverlaps(*r, index);
    }
    lastAdded_ = index;
    if (notify) {
        commitPhrase(k);
        notifyPatternModel();
    }
    return index;
}

void PolyPhraseSeq::deleteEvent(int k, int index) {
    PhraseRecord* r = editable(k);
    if (!r || index < 0 || index >= r->eventCount)
        return;
    PhraseEditing::eraseEvent(*r, index);
    commitPhrase(k);
    notifyPatternModel();
}

void PolyPhraseSeq::shiftOctave(int k, bool down) {
    if (PhraseRecord* r = editable(k)) {
        PhraseEditing::shiftOctave(*r, down);
        commitPhrase(k);
        notifyPatternModel();
    }
}

void PolyPhraseSeq::transposeToTriad(int k, bool minor) {
    if (PhraseRecord* r = editable(k)) {
        PhraseEditing::transposeToTriad(*r, minor);
        // Transposing can put events on the same pitch, so overlaps are resolved before the phrase
        // is published.
        PhraseEditing::resolveOverlaps(*r, -1);
        commitPhrase(k);
        notifyPatternModel();
    }
}

bool PolyPhraseSeq::copyPhraseTo4Bars(int k) {
    PhraseRecord* r = editable(k);
    if (!r || !PhraseEditing::copyTo4Bars(*r))
        return false;
    commitPhrase(k);
    notifyPatternModel();
    return true;
}

void PolyPhraseSeq::fixPhraseTransposition(int k) {
    PhraseRecord* r = editable(k);
    if (!r)
        return;
    // Writes the pitch heard now into each event; the transposition is then zeroed so that it
    // isn't applied twice. If soundingNote(60) is 63, the event becomes 63. A result outside 0 to
    // kHighestNote leaves the event's note alone.
    for (int i = 0; i < r->eventCount; ++i) {
        const int moved = soundingNote(r->events[i].note);
        if (moved >= 0 && moved <= PhraseEditing::kHighestNote)
            r->events[i].note = moved;
    }
    zeroTranspositionRequest_.store(true, std::memory_order_release);
    shownTransposition_.store(0, std::memory_order_relaxed);
    commitPhrase(k);
    notifyPatternModel();
}

void PolyPhraseSeq::requestStart(int k) {
    if (k < 0 || k >= kPhrases)
        return;
    editPhrase_ = k;
    // This relaxed store comes before the release store, so a thread that acquires the new
    // startRequest_ also sees the request to clear the keys.
    clearKeysRequest_.store(true, std::memory_order_relaxed);
    startRequest_.store(k, std::memory_order_release);
}

void PolyPhraseSeq::requestRelease() {
    if (shownTransport_[3].load(std::memory_order_relaxed) == 1)
        return; // started by its play command: only 'stop' ends it
    releaseRequest_.store(currentPhrase(), std::memory_order_release);
}

int PolyPhraseSeq::sounding(int32_t* events, int capacity) const {
    const int n = std::min(shownSoundingCount_.load(std::memory_order_relaxed), capacity);
    for (int i = 0; i < n; ++i)
        events[i] = shownSoundingEvents_[i].load(std::memory_order_relaxed);
    return std::max(n, 0);
}

void PolyPhraseSeq::applyRandomizeParameter(int index, float value) {
    if (index == kRandDepth)
        generator_->setDepth(value);
    else
        generator_->setLane(index - kRandParamReorder, value > 0.5f);
}

// ---- MIDI exchange

const uint8_t* PolyPhraseSeq::exportMidiFile(int* length, int k) {
    if (length)
        *length = 0;
    const PhraseRecord* r = editable(k);
    if (!r)
        return nullptr;
    // Each export starts a fresh writer over the same member buffer, so it overwrites the bytes of
    // the export before it.
    writer_ = MidiFileWriter{};
    writer_.buffer = exportBuffer_.get();
    writer_.limit = kExportBytes;
    return PhraseEditing::exportMidi(*r, shownTempo_.load(std::memory_order_relaxed), writer_, length);
}

// The list belongs to exchange_, so the returned pointer lasts only until the next build or import
// resets it. An invalid k drops the old list too.
const PhraseEditing::ExchangeEvent* PolyPhraseSeq::buildExchangeEvents(int k, int* count) {
    if (count)
        *count = 0;
    const PhraseRecord* r = editable(k);
    exchange_.reset();
    exchangeCount_ = 0;
    if (!r)
        return nullptr;
    exchange_.reset(new PhraseEditing::ExchangeEvent[size_t(PhraseRecord::kMaxEvents)]);
    exchangeCount_ = PhraseEditing::buildExchangeEvents(*r, gridLength(), exchange_.get());
    if (count)
        *count = exchangeCount_;
    return exchange_.get();
}

// A rejected call leaves the previous list in place, while a length of zero clears it.
void PolyPhraseSeq::setExchangeEvents(const void* records, int length) {
    constexpr int kRecordBytes = int(sizeof(PhraseEditing::ExchangeEvent));
    // Whole records only, and no more than an export writes.
    if (length < 0 || length % kRecordBytes != 0 || length / kRecordBytes > PhraseRecord::kMaxEvents ||
        (length > 0 && !records))
        return;
    const int count = length / kRecordBytes;
    exchange_.reset(count > 0 ? new PhraseEditing::ExchangeEvent[size_t(count)] : nullptr);
    if (count > 0)
        std::memcpy(static_cast<void*>(exchange_.get()), records, size_t(length));
    exchangeCount_ = count;
}

// A negative k is accepted and means every phrase. A failed parse discards the exchange list, so
// it can't be applied to a later file.
bool PolyPhraseSeq::importMidiFile(int k, const uint8_t* bytes, int length) {
    if (k >= kPhrases || !bytes || length <= 0)
        return false;
    MidiFileReader reader;
    if (!reader.parse(bytes, length)) {
        exchange_.reset();
        exchangeCount_ = 0;
        return false;
    }
    reader.mergeTracks();
    return importMidiReader(k, reader);
}

// Expects tracks that are already merged. The phrase is built in a separate record, so a failed
// import leaves the edited phrases unchanged, but the exchange list is used up either way.
bool PolyPhraseSeq::importMidiReader(int k, const MidiFileReader& merged) {
    if (k >= kPhrases)
        return false;
    const int target = std::max(k, 0);
    auto imported = std::make_unique<PhraseRecord>();
    const bool ok = PhraseEditing::importMidi(merged, gridLength(), exchange_.get(), exchangeCount_, *imported);
    exchange_.reset();
    exchangeCount_ = 0;
    if (!ok)
        return false;
    PhraseEditing::resolveOverlaps(*imported, -1);
    for (int j = 0; j < kPhrases; ++j) {
        if (j != target && k >= 0)
            continue;
        *edited_[j] = *imported;
        // With the loaded copy taken as well, a revert returns to the imported phrase and not to
        // the one before it.
        takeLoadedCopy(j);
        commitPhrase(j);
    }
    notifyPatternModel();
    return true;
}

} // namespace Orb::Zx
