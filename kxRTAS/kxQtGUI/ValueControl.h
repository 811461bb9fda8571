#pragma once
// Pieces of the value rules that the knob and the fader share: user edits, the wheel, the
// ranges of the morph and corona displays, and storing a property that repaints.
#include <QObject>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kxgesture {

// Edit targets: the value, the value with the morph end kept, the morph length.
enum EditTarget { EditValue = 1, EditValueKeepMorph = 2, EditMorphLength = 3 };

// The edit target for the modifiers of a press or wheel event: Shift without Alt edits the morph
// length (for the fader only while the morph is shown); no Shift and no Alt with the morph shown
// keeps the morph end.
inline int editTargetFor(Qt::KeyboardModifiers m, bool showMorph, bool shiftNeedsMorph) {
    const bool shift = m & Qt::ShiftModifier, alt = m & Qt::AltModifier;
    if (shift && !alt && (showMorph || !shiftNeedsMorph))
        return EditMorphLength;
    if (showMorph && !shift && !alt)
        return EditValueKeepMorph;
    return EditValue;
}

// The quantity an edit starts from: the value, or the morph end for the morph length.
template <class W>
double editBase(const W& w, int target) {
    return target == EditMorphLength ? w.value() + w.morphLength() : w.value();
}

// [main thread] Reports a user edit x (0..1) of widget w for the edit target: the value, then
// for EditValueKeepMorph the morph length that keeps the morph end where it was (the binding may
// have set the value meanwhile); for EditMorphLength the new morph length alone.
template <class W>
void reportUserValue(W& w, int target, double x) {
    if (target == EditMorphLength) {
        emit w.changeMorphLength(x - w.value());
        return;
    }
    const double before = w.value();
    emit w.valueChanged(x);
    if (target == EditValueKeepMorph)
        emit w.changeMorphLength(w.morphLength() + before - w.value());
}

// The wheel's repeat acceleration: a step in the counter's direction is multiplied by the
// counter's size; a step against it resets the counter.
inline double acceleratedStep(int& counter, double step) {
    if (counter * step > 0)
        return step * std::abs(counter);
    counter = 0;
    return step;
}

// After a wheel step: the counter grows while the edited quantity did not move (by one, or with
// doubling past 2 when doubling), and restarts when it moved.
inline void advanceRepeatCounter(int& counter, double step, bool moved, bool doubling) {
    if (moved) {
        counter = 0;
        return;
    }
    const int dir = step > 0 ? 1 : -1;
    if (doubling && std::abs(counter) > 2)
        counter = counter * 2;
    else
        counter += dir;
    // A counter past this makes steps wider than the whole range anyway.
    constexpr int kLimit = 1 << 16;
    counter = std::clamp(counter, -kLimit, kLimit);
}

// The zero-based range: from the zero value (at least minWidth wide around it) to t, in 0..1.
inline void zeroBasedRange(double zeroValue, double minWidth, double t, double& lo, double& hi) {
    lo = std::clamp(std::min(zeroValue - minWidth / 2, t), 0.0, 1.0);
    hi = std::clamp(std::max(zeroValue + minWidth / 2, t), lo, 1.0);
}

// The morph range from t to t + morphLength, widened equally to minWidth, in 0..1.
inline void morphRange(double t, double morphLength, double minWidth, double& lo, double& hi) {
    lo = std::min(t, t + morphLength);
    hi = std::max(t, t + morphLength);
    if (hi - lo < minWidth) {
        const double grow = (minWidth - (hi - lo)) / 2;
        lo -= grow;
        hi += grow;
    }
    lo = std::clamp(lo, 0.0, 1.0);
    hi = std::clamp(hi, 0.0, 1.0);
}

// Stores v in field; true when it changed (the caller repaints).
template <class T>
bool storeChanged(T& field, const T& v) {
    if (field == v)
        return false;
    field = v;
    return true;
}

} // namespace kxgesture
