/*
 * Keeps sixteen timing offsets in beats, one per sixteenth of a 4-beat bar, and hands them out raw
 * or scaled by a depth. Changes come in through setData as a raw groove, a stored template, a
 * built-in or a step edit, and a successful one ends in applyDepth, which scales on the main
 * thread and announces the result. getData scales once more before it answers for the scaled
 * groove, so a depth stored from another thread takes effect there. Besides the steps there is an
 * edit origin, the groove that relative edits are measured from, and a whole replacement has to
 * reset it.
 */
#include "engine/sequencers/MapleMasterGroove.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/ZxPart.h"
#include "engine/sequencers/shared/ListItem.h"
#include "framework/Observer.h"
#include "framework/kxParameterType.h"
#include "platform/MainThread.h"

namespace Orb::Zx {

namespace {

using G = MapleMasterGroove;

const kxParameterTypePercent kPercentType("%.0f", "%", 0.0f, 100.0f);
constexpr int32_t kText = int32_t(orb::fourCC("text"));

const kxParameterInfo kParameters[] = {
    {G::kAccentDepth, "AccentDepth", 0, 1.0f, "Accent Depth", &kPercentType, nullptr, 0},
    {G::kGrooveDepth, "GrooveDepth", 0, 0.5f, "Groove Depth", &kPercentType, nullptr, 0},
    {G::kDummy1, "DUMMY1", 0, 0.0f, " ", nullptr, nullptr, 0},
    {G::kDummy2, "DUMMY2", 0, 0.0f, " ", nullptr, nullptr, 0},
    {G::kAccentPattern, "ACCENTPATT", 0, 0.0f, "Accent Pattern", nullptr, nullptr, 0},
    {G::kGroovePattern, "GROOVEPATT", 0, 0.0f, "Groove Pattern", nullptr, nullptr, 0},
    {G::kAccentName, "ACCENTNAME", kText, 0.0f, "Accent Pattern Name", nullptr, nullptr, 0},
    {G::kGrooveName, "GROOVENAME", kText, 0.0f, "Groove Pattern Name", nullptr, nullptr, 0},
};
// Catches a row added or dropped without its enum value; it compares counts only, so the order of
// the rows still has to be kept by hand.
static_assert(sizeof kParameters / sizeof kParameters[0] == G::kParameterCount);

// The built-in templates: 16 values times the template's factor.
struct BuiltinGroove {
    const char* name;
    float factor;
    float values[G::kSteps];
};
// An offset in beats is value times factor: an odd step of the first row gets 0.333 * 0.25 =
// 0.08325, and step 4 of the third gets 0.333 * 1.0. Positive is late, negative early.
constexpr BuiltinGroove kBuiltins[G::kBuiltinTemplates] = {
    {"1/16 Swing", 0.25f, {0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f, 0, 0.333f}},
    {"1/8 Swing",
     0.55f,
     {0, 0.167f, 0.333f, 0.167f, 0, 0.167f, 0.333f, 0.167f, 0, 0.167f, 0.333f, 0.167f, 0, 0.167f, 0.333f, 0.167f}},
    {"1/4 Swing",
     1.0f,
     {0, 0.082f, 0.167f, 0.247f, 0.333f, 0.247f, 0.167f, 0.082f, 0, 0.082f, 0.167f, 0.247f, 0.333f, 0.247f, 0.167f,
      0.082f}},
    {"Laid Back",
     0.25f,
     {0.4f, 0.35f, 0.1f, 0.3f, 0.3f, 0.3f, 0.2f, 0.3f, 0.2f, 0.3f, 0.1f, 0.3f, 0.3f, 0.35f, 0.2f, 0.3f}},
    {"Ahead",
     0.25f,
     {-0.4f, -0.3f, -0.15f, -0.25f, -0.3f, -0.2f, 0, -0.2f, -0.4f, -0.3f, -0.15f, -0.25f, -0.3f, -0.2f, 0, -0.2f}},
};
// The groove of a new part: a sixteenth swing of a twelfth of a beat.
constexpr float kInitialSwing = 0.083333f;
// A template with this many steps per beat or fewer fills only the even sixteenths.
constexpr double kCoarseStepsPerBeat = 3.0;
constexpr double kSixteenth = 0.25;
// Keeping the step order looks this many sixteenths ahead and back.
constexpr int kOrderReach = 4;

// Builds the number from single bytes, so neither the host's byte order nor the alignment of p
// matters. The casts to unsigned come before the shifts because a set top bit shifted in a signed
// int would overflow.
int32_t readInt(const uint8_t* p, bool bigEndian) {
    const uint32_t u = bigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                                 : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
    return int32_t(u);
}

// NaN and infinity fail as well as values beyond the limit, so nothing that passes can spread NaNs
// through the scaling.
bool withinStepLimit(const float* v) {
    return std::all_of(v, v + G::kSteps, [](float x) { return std::isfinite(x) && std::fabs(x) <= G::kStepLimit; });
}

} // namespace

// ---- stored templates

bool ZxGrooveTemplate::decode(const uint8_t* bytes, int size, ZxGrooveTemplate& out) {
    // The size test comes first because the fields read below reach up to byte 72.
    if (!bytes || size < kHeaderBytes)
        return false;
    // One byte serves twice: nonzero it selects big-endian and is itself the step count, zero it
    // sends the count lookup to byte 61.
    const bool bigEndian = bytes[kOrderByte] != 0;
    const int count = bigEndian ? bytes[kOrderByte] : bytes[61];
    if (count == 0)
        return false;
    const int32_t length = readInt(bytes + (bigEndian ? 57 : 53), bigEndian);
    // applyTemplate divides by the length and takes a remainder by it, so zero must not get
    // through.
    if (length <= 0)
        return false;
    const int first = kStepsOffset + bytes[kSkipByte];
    const int lastField = bigEndian ? 33 : 32; // the velocity byte, the step's last field read
    // Tests the last byte that will be read, not a whole final stride. With one big-endian step
    // and no skip that is 86 + 0 + 33 = 119, so 120 bytes are enough.
    if (int64_t(first) + int64_t(kStepStride) * (count - 1) + lastField >= int64_t(size))
        return false;
    const int startAt = bigEndian ? 4 : 0, endAt = bigEndian ? 12 : 8, actualAt = bigEndian ? 20 : 16;
    ZxGrooveTemplate t;
    t.tag[0] = bytes[39];
    t.tag[1] = bytes[40];
    // For example, a stored 3840000 becomes 4 beats and 240000 a sixteenth.
    t.length = double(length) / kTimeUnit;
    t.steps.resize(size_t(count));
    for (int k = 0; k < count; ++k) {
        const uint8_t* s = bytes + first + kStepStride * k;
        Step& step = t.steps[size_t(k)];
        step.rangeStart = double(readInt(s + startAt, bigEndian)) / kTimeUnit;
        step.rangeEnd = double(readInt(s + endAt, bigEndian)) / kTimeUnit;
        step.actual = double(readInt(s + actualAt, bigEndian)) / kTimeUnit;
        step.velocity = double(s[lastField]) / 127.0;
    }
    out = std::move(t);
    return true;
}

// ---- the part

kxDSP* createMapleMasterGroove(kxDSP_Parent* parent, kxStreamInfo* streamInfo) {
    return new MapleMasterGroove(parent, streamInfo);
}

MapleMasterGroove::MapleMasterGroove(kxDSP_Parent* parent, kxStreamInfo* streamInfo)
    : ZxMidiPart(parent, streamInfo), grooveName_(kBuiltins[0].name) {
    // The table has to be in place before the loop below reads and sets parameters by index.
    setParameterTable(kParameters, kPublicCount, kParameterCount);
    for (int i = 0; i < kSteps; ++i)
        grooveSteps_[i] = (i & 1) ? kInitialSwing : 0.0f;
    // Done by hand because applyDepth, reached below, does not touch the edit origin.
    std::copy(grooveSteps_, grooveSteps_ + kSteps, editOrigin_);
    // Setting each value to itself runs it through setParameter; for the groove depth that leads
    // to applyDepth, which fills the scaled groove for the first time, so the steps must be set by
    // now.
    for (int index : {kAccentDepth, kGrooveDepth, kAccentPattern, kGroovePattern, kAccentName, kGrooveName})
        setParameter(index, getParameter(index));
}

// The base call stores the value first, because applyDepth reads the depth back from the stored
// parameters.
void MapleMasterGroove::setParameter(int index, float value) {
    ZxMidiPart::setParameter(index, value);
    if (index == kGrooveDepth)
        applyDepth();
}

// Maps depth 0..1 to a factor of -1..1: 1 gives the full groove, 0.5 none and 0 the groove
// mirrored, late steps turning early. At 0.75 the factor is 0.5, so an offset of 0.08 becomes
// 0.04.
void MapleMasterGroove::scaleGroove() {
    // A depth that is not finite counts as 0.5: no groove rather than a groove of NaNs.
    const float depth = values ? float(values[kGrooveDepth]) : 0.5f;
    const float scale = std::isfinite(depth) ? 2.0f * std::clamp(depth, 0.0f, 1.0f) - 1.0f : 0.0f;
    for (int i = 0; i < kSteps; ++i)
        scaledGroove_[i] = grooveSteps_[i] * scale;
}

void MapleMasterGroove::applyDepth() {
    // The steps and the scaled groove are the main thread's: a depth set elsewhere (automation
    // on the audio thread) is only stored, as every parameter value is, and announced; the
    // patch's idle then asks for the scaled groove, which is scaled from it here, and hands it
    // to the sequencers through its own published record.
    const bool main = platform::isMainThread();
    if (main)
        scaleGroove();
    notifyObservers(kxEventNotify, int(kCodeUpdate), 0.0f);
    // Without a parent there is nobody to pass the groove on to, but the observers have been told
    // already.
    if (!dspParent)
        return;
    if (auto* above = dynamic_cast<kxDSP_Parent*>(dspParent->getParent()))
        above->setData(kCodeNewGroove, nullptr, 0);
    // The patch hands the groove to its sequencers; from another thread (an automated depth) it
    // takes the change at its next idle instead.
    if (main)
        dspParent->setData(kCodeNewGroove, nullptr, 0);
}

void MapleMasterGroove::grooveReplaced() {
    std::copy(grooveSteps_, grooveSteps_ + kSteps, editOrigin_);
    applyDepth();
}

bool MapleMasterGroove::setData(uint32_t code, const void* data, int size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    switch (code) {
    case kCodeGroove: {
        if (!data || size != kGrooveBytes)
            return false;
        float v[kSteps];
        // Copied to a local array first, so data needs no float alignment and a refused groove
        // leaves the current one untouched.
        std::memcpy(v, data, kGrooveBytes);
        if (!withinStepLimit(v))
            swapBytes32(v, kSteps); // a groove stored in the other byte order
        if (!withinStepLimit(v))
            return false;
        std::copy(v, v + kSteps, grooveSteps_);
        grooveReplaced();
        return true;
    }
    case kCodeAccentName:
    case kCodeGrooveName: {
        if (!data || size <= 0)
            return false;
        const auto* text = static_cast<const char*>(data);
        // strnlen bounds the name by size, so the text may come with or without its closing zero.
        std::string name(text, strnlen(text, size_t(size)));
        if (code == kCodeAccentName) {
            accentName_ = std::move(name);
            accentNameSet_ = true;
            return true;
        }
        grooveName_ = std::move(name);
        grooveNameSet_ = true;
        // A trailing star is how edit marks a changed groove. Reading it back here keeps a later
        // edit from adding a second one; the empty test is needed because back() on an empty
        // string is undefined.
        edited_ = !grooveName_.empty() && grooveName_.back() == '*';
        notifyObservers(kxEventNotify, int(kCodeUpdate), 0.0f);
        return true;
    }
    case kCodeTemplate: {
        ZxGrooveTemplate t;
        if (!ZxGrooveTemplate::decode(bytes, size, t))
            return false;
        applyTemplate(t);
        return true;
    }
    case kCodeBuiltin: {
        if (!data || size != 4)
            return false;
        int32_t index;
        std::memcpy(&index, data, 4);
        return applyBuiltin(index);
    }
    case kCodeEdit:
        return data && size == kEditBytes && edit(bytes);
    default:
        return ZxMidiPart::setData(code, data, size);
    }
}

// Replaces steps, name and edited flag together, so the next edit adds its star to the plain name.
// grooveReplaced comes last, so observers it notifies find all of them updated.
bool MapleMasterGroove::applyBuiltin(int index) {
    if (index < 0 || index >= kBuiltinTemplates)
        return false;
    const BuiltinGroove& b = kBuiltins[index];
    for (int i = 0; i < kSteps; ++i)
        grooveSteps_[i] = b.values[i] * b.factor;
    grooveName_ = b.name;
    grooveNameSet_ = true;
    edited_ = false;
    grooveReplaced();
    return true;
}

// Leaves the name and the edited flag alone, unlike applyBuiltin.
void MapleMasterGroove::applyTemplate(const ZxGrooveTemplate& t) {
    const double length = t.length;
    // Two steps in one beat give 2.0 and fill only even sixteenths; four in one beat give 4.0 and
    // fill all sixteen.
    const bool evenOnly = double(t.steps.size()) / length <= kCoarseStepsPerBeat;
    for (int i = 0; i < kSteps; i += evenOnly ? 2 : 1) {
        // A template shorter than the bar repeats: with a length of 1 beat, step 5 at 1.25 beats
        // looks up 0.25.
        const double at = std::fmod(i * kSixteenth, length);
        double offset = 0.0;
        // Ranges include their start but not their end, and the first match wins. A position
        // outside every range keeps offset 0.
        for (const ZxGrooveTemplate::Step& s : t.steps)
            if (s.rangeStart <= at && at < s.rangeEnd) {
                offset = s.actual - at;
                break;
            }
        // An offset at the limit or beyond is dropped, not clamped: 0.2 stays 0.2, but 0.3 becomes
        // 0.
        grooveSteps_[i] = std::fabs(offset) >= double(kTemplateLimit) ? 0.0f : float(offset);
    }
    // Odd steps take the mean of their even neighbours, so 0.1 and 0.2 give 0.15. Step 15 wraps
    // round to steps 14 and 0.
    if (evenOnly)
        for (int i = 1; i < kSteps; i += 2)
            grooveSteps_[i] = 0.5f * (grooveSteps_[i - 1] + grooveSteps_[(i + 1) % kSteps]);
    // No step is fixed here, and it must run before grooveReplaced so that the edit origin holds
    // the corrected steps.
    keepStepOrder(-1);
    grooveReplaced();
}

// Op 0 sets one step outright and makes the result the new origin; op 1 moves one step or all of
// them relative to the origin and leaves the origin alone.
bool MapleMasterGroove::edit(const uint8_t* bytes) {
    int32_t op, step;
    uint32_t flags;
    float value;
    std::memcpy(&op, bytes, 4);
    std::memcpy(&step, bytes + 4, 4);
    std::memcpy(&flags, bytes + 8, 4);
    std::memcpy(&value, bytes + 12, 4);
    // Everything is checked before the first write, so a refused edit changes nothing. The value
    // must be finite even when the zero flag makes it unused.
    if ((op != 0 && op != 1) || step < 0 || step >= kSteps || !std::isfinite(value))
        return false;
    const bool zero = flags & kEditZero;
    if (op == 0) {
        grooveSteps_[step] = zero ? 0.0f : std::clamp(value, -kStepLimit, kStepLimit);
        keepStepOrder(step);
        // Taken after the order is restored, so neighbours that were pushed are part of the origin
        // too.
        std::copy(grooveSteps_, grooveSteps_ + kSteps, editOrigin_);
    } else {
        const float delta = value * ((flags & kEditFine) ? 0.2f : 1.0f);
        const int from = (flags & kEditAllSteps) ? 0 : step, to = (flags & kEditAllSteps) ? kSteps : step + 1;
        // Adds to the origin, not to the current step, so repeated messages do not pile up: deltas
        // of 0.05 and then 0.08 leave the step at origin + 0.08.
        for (int j = from; j < to; ++j)
            grooveSteps_[j] = zero ? 0.0f : std::clamp(editOrigin_[j] + delta, -kEditLimit, kEditLimit);
        keepStepOrder(step);
    }
    // The star is added only on the first edit, and before applyDepth, so that notified observers
    // can read the new name.
    if (!edited_) {
        edited_ = true;
        grooveName_ += '*';
        grooveNameSet_ = true;
    }
    applyDepth(); // tells the observers 'updt'
    return true;
}

// With step 3 at +0.3, step 4 is raised to at least 0.3 - 0.25 = 0.05, so both may fall on the
// same moment but step 4 never comes first. Indices wrap, since the bar repeats.
void MapleMasterGroove::keepStepOrder(int fixed) {
    for (int k = 0; k < kSteps; ++k) {
        const float v = grooveSteps_[k];
        for (int d = 1; d <= kOrderReach; ++d) {
            const float reach = kSixteenth * float(d);
            if (v > 0.0f) {
                const int j = (k + d) % kSteps;
                if (j != fixed && grooveSteps_[j] < v - reach)
                    grooveSteps_[j] = v - reach;
            } else if (v < 0.0f) {
                // kSteps is added before the remainder because k - d can be negative, and so would
                // be the remainder: k = 0, d = 1 gives 15.
                const int j = (k - d + kSteps) % kSteps;
                if (j != fixed && grooveSteps_[j] > v + reach)
                    grooveSteps_[j] = v + reach;
            }
        }
    }
}

const void* MapleMasterGroove::getData(uint32_t code, int* size) {
    int ignored = 0;
    if (!size)
        size = &ignored;
    switch (code) {
    case kCodeGroove:
        // This answer is a copy, which later edits leave alone until the next such query; the
        // kCodeGrooveSteps answer points at the live steps.
        std::copy(grooveSteps_, grooveSteps_ + kSteps, answer_);
        *size = kGrooveBytes;
        return answer_;
    case kCodeGrooveSteps:
        *size = kGrooveBytes;
        return grooveSteps_;
    case kCodeScaledGroove:
        scaleGroove(); // with the depth as it is now, wherever it was set
        *size = kGrooveBytes;
        return scaledGroove_;
    case kCodeAccentName:
    case kCodeGrooveName: {
        const bool set = code == kCodeAccentName ? accentNameSet_ : grooveNameSet_;
        const std::string& name = code == kCodeAccentName ? accentName_ : grooveName_;
        if (!set) {
            *size = 0;
            return nullptr;
        }
        *size = int(name.size()) + 1;
        // The pointer belongs to the stored string and is good only until that name changes; the
        // reported size counts the closing zero.
        return name.c_str();
    }
    // Gives the current sixteenth of the bar, or null with size 0 when the node above does not
    // report a running state or the position is unusable.
    case kCodeSixteenth: {
        *size = 0;
        auto* above = dspParent ? dynamic_cast<kxDSP_Parent*>(dspParent->getParent()) : nullptr;
        if (!above || !streamInfo)
            return nullptr;
        int answerSize = 0;
        const void* running = above->getData(kCodeRunning, &answerSize);
        int32_t flag = 0;
        if (!running || answerSize != 4)
            return nullptr;
        std::memcpy(&flag, running, 4);
        // Four sixteenths to the beat, wrapped to the bar. fmod keeps the sign, so half a beat
        // before zero gives -2, which becomes step 14 below.
        const double x =
            std::fmod((streamInfo->getSongPosition() - streamInfo->getPositionOffset()) * 4.0, double(kSteps));
        if (flag <= 0 || !std::isfinite(x))
            return nullptr;
        // The clamp matters for a tiny negative x, where x + 16 rounds to exactly 16 and would
        // index past the last step.
        sixteenth_ = std::clamp(int32_t(x < 0.0 ? x + kSteps : x), 0, kSteps - 1);
        *size = 4;
        return &sixteenth_;
    }
    default:
        return ZxMidiPart::getData(code, size);
    }
}

} // namespace Orb::Zx
