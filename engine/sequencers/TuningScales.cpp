/*
 * Retunes note-ons by looking up each note's distance from a root in one of two repeating offset
 * tables. Both tables keep a marker float at index 0 and their offsets from index 1, so the same
 * memory answers getData as a blob. setData replaces or rotates the tables, while handleMidi reads
 * them and uses the length, root, depth, mode and selection set by applyParameter. An event other
 * than an internal note-on is passed on before any lookup.
 */
#include "engine/sequencers/TuningScales.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/content/TuningFile.h"
#include "engine/content/ZxContent.h"
#include "engine/core/ZxPatch.h"
#include "engine/sequencers/shared/MidiPartEvents.h"
#include "framework/kxParameterType.h"

namespace Orb::Zx {

namespace {
const kxParameterTypeInt kLengthType("%d", "Notes", 1, 127);
const kxParameterTypeNote kRootType(0, 127);
const kxParameterTypeFloat kDepthType("%.1f", "%", 0.0f, 200.0f);
const kxParameterTypeString kModeType("Transpose|Re-pitch only");
const kxParameterTypeString kSelectType("Scale A|Scale B|Playing Direction");
constexpr uint32_t kMarker = 0x3F800000u;         // 1.0f
constexpr uint32_t kMarkerReversed = 0x0000803Fu; // 1.0f with its four bytes reversed

// Blob and tuning file offsets both have to pass here before they reach a table; infinities and
// NaN are refused along with values beyond 128 semitones either way.
bool usableOffset(float v) {
    return std::isfinite(v) && std::fabs(v) <= TuningScales::kMaxOffset;
}

// Scale A at creation: with root 0 every black key is lowered to the white key below.
constexpr float kWhiteKeys[12] = {0, -1, 0, -1, 0, 0, -1, 0, -1, 0, -1, 0};
} // namespace

const kxParameterInfo TuningScales::kParameters[kParameterCount] = {
    {.index = kLength, .id = "Length", .defaultValue = 0.086f, .name = "Length", .type = &kLengthType},
    {.index = kRoot, .id = "Root", .defaultValue = 0.0f, .name = "Root", .type = &kRootType},
    {.index = kDepth, .id = "Depth", .defaultValue = 0.5f, .name = "Depth", .type = &kDepthType},
    {.index = kMode, .id = "Mode", .defaultValue = 0.0f, .name = "Mode", .type = &kModeType},
    {.index = kSelect, .id = "Select", .defaultValue = 0.0f, .name = "Select Scale", .type = &kSelectType},
    {.index = kScaleA, .id = "ScaleA"},
    {.index = kScaleB, .id = "ScaleB"},
    {.index = kCommentA, .id = "CommentA", .section = int32_t(0x74657874) /* 'text' */},
    {.index = kCommentB, .id = "CommentB", .section = int32_t(0x74657874)},
};

kxDSP* createTuningScales(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return TuningScales::create(parent, streamInfo);
}

TuningScales::TuningScales(kxDSP_Parent* parent, kxStreamInfo* streamInfo) : ZxModule(parent, streamInfo) {
    setParameterTable(kParameters, kPublicCount, kParameterCount);
    // Index 0 holds the marker 1.0 that getData sends first and setScaleBlob looks for. Scale B
    // keeps zero offsets, so it leaves the tuning unchanged until data is loaded.
    scaleA_[0] = scaleB_[0] = 1.0f;
    std::copy(std::begin(kWhiteKeys), std::end(kWhiteKeys), scaleA_ + 1);
    currentScale_ = scaleA_;
}

bool TuningScales::prepare(kxStreamInfo* info) {
    ZxMidiPart::prepare(info);
    applyAllParameters();
    // With 0 as the last note, the first note above 0 in Playing Direction counts as rising and
    // picks scale A.
    lastNote_ = 0;
    currentScale_ = scaleA_;
    return true;
}

void TuningScales::applyParameter(int index, float value) {
    switch (index) {
    case kLength:
        // At least 1, since handleMidi divides by the length, and at most the 128 offsets a table
        // can hold.
        length_ = std::clamp(kLengthType.toIndex(value), 1, kSteps);
        break;
    case kRoot:
        root_ = kRootType.toIndex(value);
        break;
    case kDepth:
        depth_ = value * 2.0f;
        break;
    case kMode:
        repitchOnly_ = kModeType.toIndex(value) != 0;
        break;
    case kSelect:
        select_ = std::clamp(kSelectType.toIndex(value), 0, 2);
        break;
    }
}

bool TuningScales::handleMidi(const uint8_t* message) {
    takeParameters();
    if (midievents::passUnlessNoteOn(*this, message))
        return true;
    const int note = message[1];
    if (select_ == kSelectDirection) {
        if (note < lastNote_)
            currentScale_ = scaleB_;
        else if (note > lastNote_)
            currentScale_ = scaleA_;
    } else {
        currentScale_ = select_ == kSelectB ? scaleB_ : scaleA_;
    }
    lastNote_ = note;
    const int32_t transpose = midievents::transposition(message);
    // The step counts from the root with the event's transposition included. Adding 256 lengths
    // does not change the remainder, and the second modulo in the next line lifts a negative one.
    // With length 12, root 0, no transposition and note 61, d is 3133, k is 1 and entry 2 of the
    // table applies: -1 in the default scale A.
    const int64_t d = int64_t(length_) * 256 + transpose + note - root_;
    const int k = int(((d % length_) + length_) % length_);
    // One-based so that 0 is no step; the sign tells the tables apart, k = 1 giving 2 in scale A
    // and -2 in scale B.
    displayStep_ = currentScale_ == scaleA_ ? k + 1 : -(k + 1);
    const float e = currentScale_[k + 1] * depth_;

    uint8_t event[sizeof(ZxNoteEvent)];
    std::memcpy(event, message, sizeof event);
    const float detune = midievents::floatAt(message, midievents::kDetuneAt);
    if (repitchOnly_) {
        midievents::setFloatAt(event, midievents::kDetuneAt, detune + e);
    } else {
        // The added 1000.5 makes the value positive before the cast truncates, so negative offsets
        // round like positive ones. e = -0.7 becomes 999.8, then 999, so i is -1 and the remaining
        // 0.3 goes to the detune.
        const int i = int(e + 1000.5f) - 1000; // nearest whole semitone
        midievents::setTransposition(event, int32_t(int64_t(transpose) + i));
        midievents::setFloatAt(event, midievents::kDetuneAt, detune + (e - float(i)));
    }
    ZxMidiPart::handleMidi(event);
    return true;
}

bool TuningScales::setScaleBlob(float* scale, const uint8_t* data, int size) {
    if (!data || size < 8)
        return false;
    // A short blob is allowed: 52 bytes hold the marker and 12 offsets, and the entries after them
    // keep their old values. Floats are collected in steps first, so a bad one in the middle
    // leaves the scale untouched.
    const int count = std::min(size / 4, kSteps + 1);
    uint32_t marker;
    std::memcpy(&marker, data, 4);
    if (marker != kMarker && marker != kMarkerReversed)
        return false;
    float steps[kSteps + 1];
    for (int i = 0; i < count; ++i) {
        uint8_t b[4];
        std::memcpy(b, data + 4 * i, 4);
        if (marker == kMarkerReversed) {
            std::swap(b[0], b[3]);
            std::swap(b[1], b[2]);
        }
        std::memcpy(&steps[i], b, 4);
        if (!usableOffset(steps[i]))
            return false;
    }
    std::copy(steps, steps + count, scale);
    return true;
}

void TuningScales::setComment(int which, const char* text, int size) {
    if (!text || size < 2) {
        comments_[which].assign("", -1);
        return;
    }
    const std::string s(text, strnlen(text, size_t(size)));
    comments_[which].assign(s.c_str(), int(s.size()) + 1);
}

bool TuningScales::loadTuningFile(int which, const char* path, int size) {
    if (!path || size <= 0 || !patch_ || !patch_->content())
        return false;
    const std::string name(path, strnlen(path, size_t(size)));
    if (name.empty())
        return false;
    ZxContentItem* item = patch_->content()->load(name.c_str());
    if (!item)
        return false;
    bool taken = false;
    if (item->data && item->size == uint32_t(kTuningBlockBytes)) {
        int32_t n;
        std::memcpy(&n, item->data, 4);
        float offsets[kSteps];
        if (n >= 1 && n <= kSteps) {
            std::memcpy(offsets, item->data + kTuningOffsetsAt, size_t(n) * 4);
            taken = std::all_of(offsets, offsets + n, usableOffset);
        }
        if (taken) {
            float* scale = which ? scaleB_ : scaleA_;
            std::copy(offsets, offsets + n, scale + 1);
            const char* text = reinterpret_cast<const char*>(item->data + kTuningNameAt);
            setComment(which, text, int(strnlen(text, size_t(kTuningBlockBytes - kTuningNameAt))) + 1);
            // Only offered through getData as a parameter value; length_ stays as it is until the
            // Length parameter is applied.
            suggestedLength_ = kLengthType.fromIndex(n);
        }
    }
    // Reached with a refused file too, so the item is given back after each successful load.
    releaseContentItem(item);
    return taken;
}

void TuningScales::rotate(int direction) {
    // Both tables turn together, within the active length only and without the marker. With length
    // 3, offsets a b c become b c a to the left and c a b to the right.
    for (float* scale : {scaleA_, scaleB_}) {
        float* first = scale + 1;
        float* last = scale + 1 + length_;
        if (direction < 0)
            std::rotate(first, first + 1, last);
        else
            std::rotate(first, last - 1, last);
    }
}

bool TuningScales::setData(uint32_t code, const void* data, int size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    switch (code) {
    case kCodeScaleA:
    case kCodeScaleB:
        return setScaleBlob(code == kCodeScaleA ? scaleA_ : scaleB_, bytes, size);
    case kCodeCommentA:
    case kCodeCommentB:
        setComment(int(code - kCodeCommentA), static_cast<const char*>(data), data ? size : 0);
        return true;
    case kCodeFileA:
    case kCodeFileB:
        return loadTuningFile(int(code - kCodeFileA), static_cast<const char*>(data), size);
    case kCodeRotateLeft:
    case kCodeRotateRight:
        rotate(code == kCodeRotateLeft ? -1 : 1);
        return true;
    default:
        return ZxMidiPart::setData(code, data, size);
    }
}

const void* TuningScales::getData(uint32_t code, int* size) {
    switch (code) {
    case kCodeScaleA:
    case kCodeScaleB:
        *size = 4 + 4 * length_;
        // The pointer leads into the live table, and the size covers the marker and the active
        // steps only: 52 bytes at length 12.
        return code == kCodeScaleA ? scaleA_ : scaleB_;
    case kCodeCommentA:
    case kCodeCommentB: {
        const ZxOwnedString& s = comments_[code - kCodeCommentA];
        if (!s.data()) {
            *size = 0;
            return nullptr;
        }
        *size = s.length();
        return s.data();
    }
    case kCodeSuggestedLength:
        *size = 4;
        return &suggestedLength_;
    case kCodeDisplayStep:
        *size = 4;
        return &displayStep_;
    default:
        return ZxMidiPart::getData(code, size);
    }
}

} // namespace Orb::Zx
