/*
 * Turns normalised delay settings into display text, beats and frame counts, and typed text back
 * into settings. For a synced echo a note list gives the beats and BeatClock::read() the samples
 * per beat; stereoTime() then halves the resulting length until it fits the line and splits it by
 * the ratio. Only BeatClock::read() changes its object; the rest work from their arguments and
 * fields.
 */
#include "engine/effects/delay/DelayTime.h"

#include "framework/CLocale.h"

#include <algorithm>
#include <cmath>

namespace Orb::Zx {

namespace {

void unitText(char* out, int size, const char* text) {
    orb::formatC(out, size, "%s", text ? text : "");
}

// Milliseconds as the delay displays print them: seconds with two decimals from 999.5 ms.
bool printsSeconds(double ms) {
    // 999.5 is where "%.0f" would round up to "1000"; as seconds it reads "1.00". Text and unit
    // both ask here, so they change over together.
    return ms >= 999.5;
}
void printMs(char* out, int size, double ms) {
    if (printsSeconds(ms))
        orb::formatC(out, size, "%.2f", ms * 0.001);
    else
        orb::formatC(out, size, "%.0f", ms);
}

const kxParameterTypeString kListAType("16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4|5/4|6/4|7/4|8/4");
const kxParameterTypeString kListBType("16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4|5/4|6/4|7/4|8/4|Linked");
const kxParameterTypeString kListCType("32|16T|32D|16|8T|16D|8|4T|8D|1|2T|4D|2/4|5/8|3/4|7/8|4/4|5/4|6/4|8/4");
// One entry per item in list order: "8T" is a third of a beat. Lists A and B share the table, and
// A stops after 17 entries.
constexpr float kBeatsA[18] = {0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f, 1.0f, 4.0f / 3.0f, 1.5f,
                               2.0f,  8.0f / 3.0f, 3.0f,   4.0f, 5.0f,        6.0f,  7.0f, 8.0f,        8.0f};
constexpr float kBeatsC[20] = {0.125f, 1.0f / 6.0f, 0.1875f, 0.25f, 1.0f / 3.0f, 0.375f, 0.5f,
                               2.0f / 3.0f, 0.75f, 1.0f, 4.0f / 3.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f,
                               4.0f, 5.0f, 6.0f, 8.0f};

} // namespace

const NoteList kNoteListA{kListAType, kBeatsA, 17};
const NoteList kNoteListB{kListBType, kBeatsA, 18};
const NoteList kNoteListC{kListCType, kBeatsC, 20};

int NoteList::index(float x) const {
    // NaN is caught first because std::clamp would hand it through. The second clamp keeps the
    // result a valid subscript for beats[].
    const float v = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
    return std::clamp(type.toIndex(v), 0, count - 1);
}

void kxParameterTypeDelayTime::toText(char* out, int size, float x) const {
    printMs(out, size, toPlain(x));
}

void kxParameterTypeDelayTime::getUnit(char* out, int size, float x) const {
    unitText(out, size, printsSeconds(toPlain(x)) ? "s" : unit);
}

void ParameterInfoDelayTime::toText(char* out, int size, float x) const {
    const double half = 0.5 * toPlain(x);
    // Half of the shortest time is 0.5 ms, which "%.0f" would print as "0"; everything under 1.5
    // prints "1" instead.
    if (half < 1.5)
        orb::formatC(out, size, "%.0f", 1.01);
    else
        printMs(out, size, half);
}

void ParameterInfoDelayTime::getUnit(char* out, int size, float x) const {
    unitText(out, size, printsSeconds(0.5 * toPlain(x)) ? "s" : unit);
}

float ParameterInfoDelayTime::fromText(const char* text, float current) const {
    float v = orb::scanFiniteFloat(text, toPlain(current) * 0.5f);
    // Undoes both the halving and the square: a typed 500 becomes 1000 ms, 999 / 3999 is about
    // 0.25, and the root about 0.5.
    v = std::clamp(2.0f * v, min, max);
    return std::sqrt((v - min) / (max - min));
}

void kxParameterTypeDelay::toText(char* out, int size, float x) const {
    if (synced) {
        orb::formatC(out, size, "%.2f", double(max * x));
        return;
    }
    const double t = seconds(x);
    if (t >= 0.9995)
        orb::formatC(out, size, "%.2f", t);
    else
        orb::formatC(out, size, "%.0f", t * 1000.0);
}

void kxParameterTypeDelay::getUnit(char* out, int size, float x) const {
    unitText(out, size, synced ? "/16th" : (seconds(x) >= 0.9995f ? "s" : "ms"));
}

float kxParameterTypeDelay::fromText(const char* text, float current) const {
    float v = 0.0f;
    if (orb::scanC(text ? text : "", "%f", &v) != 1 || !std::isfinite(v))
        return current; // nothing read: the value stays
    v = std::max(v, 0.0f);
    // With max at 4, a typed 250 becomes 0.25 s; when squared, 0.25 / 4 = 0.0625 and the root
    // gives 0.25, which seconds() turns back into 0.25 s.
    if (v > max)
        v = std::min(v * 0.001f, max); // beyond the range: taken as milliseconds
    if (max == min)
        return 0.0f;
    const float x = std::clamp((v - min) / (max - min), 0.0f, 1.0f);
    return !synced && squared ? std::sqrt(x) : x;
}

void kxParameterTypeFbkDel::toText(char* out, int size, float x) const {
    if (x > 0.99f)
        unitText(out, size, "Linked");
    else
        kxParameterTypeExp::toText(out, size, x);
}

void kxParameterTypeFbkDel::getUnit(char* out, int size, float x) const {
    if (x > 0.99f)
        unitText(out, size, "");
    else
        kxParameterTypeExp::getUnit(out, size, x);
}

double BeatClock::read(kxStreamInfo* info) {
    const double spb = info ? info->getSamplesPerBeat() : 0.0;
    if (std::isfinite(spb) && spb > 0.0)
        samplesPerBeat_ = spb;
    return samplesPerBeat_;
}

double halveToFit(double length, double limit) {
    if (!(limit > 0.0))
        return length;
    if (!std::isfinite(length))
        return limit;
    // Halving keeps a synced echo related to its note: 100000 frames with a limit of 44100 become
    // 50000, then 25000.
    while (length > limit)
        length *= 0.5;
    return length;
}

// The factor 1.010101 stretches both sides of the dead zone so that c reaches 0.5 at its edges and
// no length jumps there. At r = 0.25 c is 0.2525, so T = 1000 gives 752 left and 1000 right.
RatioLengths splitRatio(float r, double T) {
    float c;
    if (r < 0.495f)
        c = r * 1.010101f;
    else if (r < 0.505f)
        c = 0.5f;
    else
        c = 1.0f - (1.0f - r) * 1.010101f;
    const float t = float(T);
    const int left = int(c > 0.5f ? t : (c + 0.5f) * t);
    const int right = int(c >= 0.5f ? (1.5f - c) * t : t);
    return {std::max(left, 1), std::max(right, 1)};
}

StereoTime stereoTime(bool synced, double syncedLength, double freeLength, float ratio, int frames) {
    const double T = synced ? halveToFit(syncedLength, double(frames)) : freeLength;
    RatioLengths lr = splitRatio(ratio, T);
    const int most = std::max(frames, 1);
    // A free length is not halved, so this cut holds it inside the line; base still reports the
    // uncut T.
    lr.left = std::min(lr.left, most);
    lr.right = std::min(lr.right, most);
    return {T, lr};
}

} // namespace Orb::Zx
