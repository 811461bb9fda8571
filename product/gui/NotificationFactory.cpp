/*
 * Maps an engine code to an action on one widget or on the preset browser. create chooses the
 * class through kindOf. A notification stores the code but no value: trigger asks the DSP for the
 * current one through readNumber or readText, so a late trigger shows the latest state. Targets
 * are held weakly and cast on each trigger, so a deleted or mistyped target makes the trigger a
 * no-op. Each trigger returns true even when nothing changed. The DSP pointer is not owned and
 * must stay valid while notifications can fire.
 */
#include "product/gui/NotificationFactory.h"

#include "Libs/orbPresetBrowser/src/PresetBrowser.h"
#include "framework/DSPInterfaces.h"
#include "framework/FourCC.h"
#include "kxRTAS/kxQtGUI/kxButton.h"
#include "kxRTAS/kxQtGUI/kxFrame.h"
#include "kxRTAS/kxQtGUI/kxMeter.h"
#include "kxRTAS/kxQtGUI/kxPoti.h"

#include <cstring>

namespace {

using orb::fourCC;

// Moves a knob to the DSP's number, passed on unscaled. The cast is tested first, so the DSP is
// not asked when the knob is gone.
class PitchNotification : public Notification {
public:
    using Notification::Notification;
    bool trigger() override {
        float v = 0;
        if (auto* knob = qobject_cast<kxPoti*>(target()); knob && readNumber(&v))
            knob->setValue(v);
        return true;
    }
};

class TubeNotification : public Notification {
public:
    using Notification::Notification;
    bool trigger() override {
        float v = 0;
        if (auto* frame = qobject_cast<kxFrame*>(target()); frame && readNumber(&v)) {
            // The cast to int truncates, so 0 to 1 spreads over positions 0 to 11: 0.5 gives 5,
            // and 11 is reached only at 1.0. Nothing is clamped here.
            frame->setPosition(int(v * 11.0f));
            frame->scheduleRepaint();
        }
        return true;
    }
};

class MeterNotification : public Notification {
public:
    using Notification::Notification;
    bool trigger() override {
        float v = 0;
        if (auto* meter = qobject_cast<kxMeter*>(target()); meter && readNumber(&v)) {
            meter->setValue(v);
            meter->scheduleRepaint();
        }
        return true;
    }
};

// Shows a level as the brightness of layer 7 of a frame.
class LEDNotification : public Notification {
public:
    using Notification::Notification;
    bool trigger() override {
        float v = 0;
        auto* frame = qobject_cast<kxFrame*>(target());
        if (!frame || !readNumber(&v))
            return true;
        // Compared as a whole number so that tiny changes cost no repaint: 0.500 and 0.501 both
        // give 127, and the second one is dropped.
        const int intensity = int(v * 255.0f);
        if (RenderData* led = frame->layer(7); led && led->drawIntensity != intensity) {
            led->drawIntensity = intensity;
            frame->scheduleRepaint();
        }
        return true;
    }
};

// Sets the text of a button's off look and, when asked, its on look; repaints when one changed.
void setButtonText(kxPushButton* button, const QString& text, bool onLookToo) {
    bool changed = false;
    // Layer 1 may be missing and is then skipped, while the on look is reached by reference and
    // needs no test.
    if (RenderData* off = button->layer(1); off && off->text != text) {
        off->text = text;
        changed = true;
    }
    if (onLookToo && button->onLayer().text != text) {
        button->onLayer().text = text;
        changed = true;
    }
    if (changed)
        button->scheduleRepaint();
}

// Writes the DSP's text on a button; used for both the PartName and the DebugText kinds.
class PartNameNotification : public Notification {
public:
    PartNameNotification(QObject* target, orbPlugin::IDSPInterface* dsp, int code, bool onLookToo)
        : Notification(target, dsp, code), onLookToo_(onLookToo) {}
    bool trigger() override {
        // The present flag is not asked for, so missing data arrives as an empty text and clears
        // the label.
        if (auto* button = qobject_cast<kxPushButton*>(target()))
            setButtonText(button, readText(), onLookToo_);
        return true;
    }

private:
    // Fixed at creation: true for part names, false for the debug text, which leaves the button's
    // on look as it was.
    bool onLookToo_;
};

class PathNotification : public Notification {
public:
    PathNotification(QObject* target, orbPlugin::IDSPInterface* dsp, int code, int callerId)
        : Notification(target, dsp, code), callerId_(callerId) {}
    bool trigger() override {
        bool present = false;
        const QString text = readText(&present);
        // Unlike a button label, the path is left alone when the DSP has no data. An empty text
        // that did arrive, such as a single NUL byte, is still passed on.
        if (auto* browser = qobject_cast<PresetBrowser*>(target()); browser && present)
            browser->setCurrentPath(callerId_, text);
        return true;
    }

private:
    int callerId_;
};

// The code itself is the whole message: no value is read, and only a flag is raised on the
// browser, so no scan runs inside trigger.
class RescanNotification : public Notification {
public:
    using Notification::Notification;
    bool trigger() override {
        if (auto* browser = qobject_cast<PresetBrowser*>(target()))
            browser->rescanPending = true;
        return true;
    }
};

} // namespace

// On failure *value is left untouched, so callers must test the result before using it.
bool Notification::readNumber(float* value) const {
    if (!dsp_)
        return false;
    int size = 0;
    const void* data = dsp_->getData(uint32_t(code_), &size);
    if (!data || size != int(sizeof(float)))
        return false;
    // Copied bytewise because the DSP's untyped pointer need not be aligned for a float.
    std::memcpy(value, data, sizeof(float));
    return true;
}

QString Notification::readText(bool* present) const {
    if (present)
        *present = false;
    if (!dsp_)
        return {};
    int size = 0;
    // The buffer belongs to the DSP; the returned QString holds its own converted copy, so nothing
    // points into the buffer afterwards.
    const auto* data = static_cast<const char*>(dsp_->getData(uint32_t(code_), &size));
    if (!data || size <= 0)
        return {};
    if (present)
        *present = true;
    // The text ends at its first NUL, but never beyond the size the DSP gave.
    const void* nul = std::memchr(data, 0, size_t(size));
    // Counted in bytes, not characters: 8 bytes holding "Lead", a NUL and three more bytes give 4,
    // and 8 bytes without a NUL give 8.
    const int length = nul ? int(static_cast<const char*>(nul) - data) : size;
    return QString::fromUtf8(data, length);
}

// Small decimal codes are matched by the switch, four-character codes by the comparisons after it.
// Matches are exact, so a new code must be listed here or create returns null for it.
NotificationFactory::Kind NotificationFactory::kindOf(int code) {
    switch (code) {
    case 219:
    case 220:
    case 221:
        return PartName;
    case 237:
        return DebugText;
    case 246:
    case 247:
    case 248:
        return Path;
    case 251:
        return Rescan;
    default:
        break;
    }
    static constexpr uint32_t tubes[] = {fourCC("mamA"), fourCC("mamB"), fourCC("mhpA"), fourCC("mhpB"),
                                         fourCC("mlpA"), fourCC("mlpB"), fourCC("mmxA"), fourCC("mmxB"),
                                         fourCC("mo1A"), fourCC("mo1B"), fourCC("mo2A"), fourCC("mo2B")};
    static constexpr uint32_t leds[] = {fourCC("ml1A"), fourCC("ml1B"), fourCC("ml2A"), fourCC("ml2B"), fourCC("stld")};
    const uint32_t c = uint32_t(code);
    for (uint32_t tube : tubes)
        if (c == tube)
            return Tube;
    for (uint32_t led : leds)
        if (c == led)
            return LED;
    if (c == fourCC("mtrA") || c == fourCC("mtrB"))
        return Meter;
    if (c == fourCC("ptwl"))
        return Pitch;
    return None;
}

// Any code other than 246 and 247 gives 0, not just 248, so the result means something only for
// codes of kind Path.
int NotificationFactory::callerOf(int code) {
    return code == 246 ? 1 : code == 247 ? 2 : 0;
}

// The target is not made the parent of the new object, so deleting the target does not delete the
// notification; the caller receives it as a plain pointer.
Action* NotificationFactory::create(QObject* target, const std::string&, orbPlugin::IDSPInterface* dsp, int code) {
    switch (kindOf(code)) {
    case Pitch:
        return new PitchNotification(target, dsp, code);
    case Tube:
        return new TubeNotification(target, dsp, code);
    case Meter:
        return new MeterNotification(target, dsp, code);
    case LED:
        return new LEDNotification(target, dsp, code);
    case PartName:
        return new PartNameNotification(target, dsp, code, true);
    case DebugText:
        return new PartNameNotification(target, dsp, code, false);
    case Path:
        return new PathNotification(target, dsp, code, callerOf(code));
    case Rescan:
        return new RescanNotification(target, dsp, code);
    case None:
        break;
    }
    return nullptr;
}
