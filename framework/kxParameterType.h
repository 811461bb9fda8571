#pragma once
// Parameter display types: the one place that knows what a normalised parameter value 0..1 means
// to a person. A type converts the normalised value to a plain value, to display text with a unit
// and back from typed text, and tells how many steps the parameter has and how a knob steps it.
// Type objects are shared by all instances and threads and are read-only after start-up (list
// types build their items in their constructor). Text is printed and parsed in the C locale;
// text output never writes more than the caller's buffer size (including the terminator).
#include <atomic>
#include <cstdint>

// Size of a text buffer that holds any display text of the types here.
inline constexpr int kxParameterTextSize = 64;

class kxParameterType {
public:
    kxParameterType(const char* format, const char* unit, int32_t offset, int32_t steps, uint8_t flags = 1);
    virtual ~kxParameterType() = default;
    kxParameterType(const kxParameterType&) = delete;
    kxParameterType& operator=(const kxParameterType&) = delete;

    // [any thread] Display text of x without unit.
    virtual void toText(char* out, int size, float x) const = 0;
    // [any thread] Unit text (null unit: empty).
    virtual void getUnit(char* out, int size, float x) const;
    // [any thread] toText, one blank, then the unit: a type without unit ends in a blank.
    virtual void toTextWithUnit(char* out, int size, float x) const;
    // [any thread] offset + min(steps, trunc(steps x + 0.5)).
    virtual int32_t toIndex(float x) const;
    // [any thread] 0 at or below offset, 1 at or above offset + steps, else (i - offset) / steps.
    virtual float fromIndex(int32_t index) const;
    // [main thread] Normalised value of typed text; `current` is the present value.
    virtual float fromText(const char* text, float current) const;
    // [any thread] Plain value (Hz, s, dB, step index...).
    virtual float toPlain(float x) const;
    // [any thread] The value `count` steps away; mode 2 is a coarse step.
    virtual float step(float x, int32_t count, int32_t mode) const;
    virtual int32_t getStepCount() const;
    // Item texts of a list type, else null with *count 0.
    virtual const char* const* getValueList(int32_t* count) const;
    virtual uint8_t getFlags() const;
    virtual void setFlags(uint8_t flags);
    virtual float getReservedValue() const;
    virtual float getHostScale() const;

    const char* format; // printf format, or a literal text in the classes that say so
    const char* unit;   // null reads as the empty text
    int32_t offset;     // step index of normalised 0
    int32_t steps;      // steps above offset; 0: continuous
    uint8_t flags;
};

// Removes the sign of a formatted zero: "-0.0" and "+0" become "0.0" and "0".
void stripSignOfZero(char* text);

// Readers of typed text shared by the types here and by the modules' own types. [any thread]
// Whether the text, after blanks, starts with `word` (ASCII letters in either case, whatever the
// process locale): "-inf" typed for a shown "-Inf", "off" for "Off".
bool typedTextStartsWith(const char* text, const char* word);
// The factor from the unit typed after the number of `text` to the unit a type shows (its `unit`,
// else the word after the number in its `format`, "%.0f ms"), when they are the two units of one
// kind ("0.5 s" where milliseconds are shown: 1000, "2 kHz" where hertz are: 1000; the typed unit
// in either case, "2.5 MS"); 0 otherwise.
float typedUnitScale(const char* text, const char* format, const char* unit);

// Linear range: plain = min + (max - min) x. A reversed range (min above max) is allowed.
class kxParameterTypeFloat : public kxParameterType {
public:
    kxParameterTypeFloat(const char* format, const char* unit, float min, float max, uint8_t flags = 1);
    void toText(char* out, int size, float x) const override;
    float fromText(const char* text, float current) const override;
    float toPlain(float x) const override;

    float min;
    float max;
};

class kxParameterTypePercent : public kxParameterTypeFloat {
public:
    using kxParameterTypeFloat::kxParameterTypeFloat;
};
class kxParameterTypeBiPercent : public kxParameterTypeFloat {
public:
    using kxParameterTypeFloat::kxParameterTypeFloat;
};
class kxParameterTypeCutBoost : public kxParameterTypeFloat {
public:
    kxParameterTypeCutBoost(const char* format, const char* unit, float min, float max, uint8_t flags = 0)
        : kxParameterTypeFloat(format, unit, min, max, flags) {}
};

// plain = min + (max - min) x².
class kxParameterTypeSquared : public kxParameterTypeFloat {
public:
    using kxParameterTypeFloat::kxParameterTypeFloat;
    float fromText(const char* text, float current) const override;
    float toPlain(float x) const override;
};

// y = 2x - 1; plain = ±y² max (min is not used).
class kxParameterTypeBiSquared : public kxParameterTypeFloat {
public:
    using kxParameterTypeFloat::kxParameterTypeFloat;
    float fromText(const char* text, float current) const override;
    float toPlain(float x) const override;
};

// plain = min + (max - min) x^exponent.
class kxParameterTypePower : public kxParameterTypeFloat {
public:
    kxParameterTypePower(const char* format, const char* unit, float min, float max, float exponent,
                         uint8_t flags = 1);
    float fromText(const char* text, float current) const override;
    float toPlain(float x) const override;

    float exponent;
};

// Exponential range: plain = min e^(logRange x), min above 0. Without a format the text and the
// unit prefix (p n u m k M G T) are chosen automatically.
class kxParameterTypeExp : public kxParameterTypeFloat {
public:
    kxParameterTypeExp(const char* format, const char* unit, float min, float max, uint8_t flags = 1);
    void toText(char* out, int size, float x) const override;
    void getUnit(char* out, int size, float x) const override;
    float fromText(const char* text, float current) const override;
    float toPlain(float x) const override;

    float logRange;
};

// Time in seconds, shown in s or ms, with an optional linear start segment below x = 0.02.
class kxParameterTypeSec : public kxParameterTypeFloat {
public:
    kxParameterTypeSec(const char* format, const char* unit, float min, float max, float linearScale = 0.0f,
                       uint8_t flags = 1);
    void toText(char* out, int size, float x) const override;
    void getUnit(char* out, int size, float x) const override;
    float fromText(const char* text, float current) const override;
    float toPlain(float x) const override;

    float logRange;
    float linearScale;
};

// Level: the normalised value is the square root of the gain relative to max.
class kxParameterTypedB : public kxParameterTypeFloat {
public:
    kxParameterTypedB(const char* format, const char* unit, float min, float max,
                      const char* belowMinText = "-Inf", uint8_t flags = 0);
    void toText(char* out, int size, float x) const override;
    float fromText(const char* text, float current) const override;
    float toPlain(float x) const override;
    // The normalised value of a level in dB.
    virtual float dBToNormalised(float dB) const;
    // Whether a typed text starts with the text shown below the minimum ("-Inf", any case).
    bool typedBelowMin(const char* text) const;

    const char* belowMinText;
};

// Pan: `format` holds the left, centre and right letters ("LCR"); the range is `max` (min 0).
class kxParameterTypePan : public kxParameterTypeFloat {
public:
    kxParameterTypePan(const char* letters = "LCR", float range = 200.0f, uint8_t flags = 1);
    void toText(char* out, int size, float x) const override;
    float fromText(const char* text, float current) const override;
};

// Stepped integer values offset .. offset + steps.
class kxParameterTypeInt : public kxParameterType {
public:
    kxParameterTypeInt(const char* format, const char* unit, int32_t offset, int32_t steps,
                       int32_t coarseStep = 1, uint8_t flags = 1);
    void toText(char* out, int size, float x) const override;
    float fromText(const char* text, float current) const override;
    float step(float x, int32_t count, int32_t mode) const override;

    int32_t coarseStep;
};

class kxParameterTypeOnOff : public kxParameterTypeInt {
public:
    kxParameterTypeOnOff();
    void toText(char* out, int size, float x) const override;
    float fromText(const char* text, float current) const override;
};

// Step 0 shows the literal `format` text ("Off", "Patch", "Any", "OMNI", "-"), others a number.
class kxParameterTypeOff123 : public kxParameterTypeInt {
public:
    kxParameterTypeOff123(const char* zeroText, int32_t steps, int32_t coarseStep = 1);
    void toText(char* out, int size, float x) const override;
    float fromText(const char* text, float current) const override;
};

// MIDI note names ("C3" for note 60 with the display setting 3) or numbers (setting 0).
class kxParameterTypeNote : public kxParameterTypeInt {
public:
    kxParameterTypeNote(int32_t offset = 0, int32_t steps = 127, int32_t coarseStep = 10,
                        const char* format = "%s%d");
    void toText(char* out, int size, float x) const override;
    float fromText(const char* text, float current) const override;

    // [any thread] Process-wide octave number shown for note 60; 0 shows notes as numbers.
    static int displaySetting();
    // [main thread] Written by the engine instance's "OctaveDisplay" master parameter.
    static void setDisplaySetting(int setting);

private:
    static std::atomic<int> displaySetting_;
};

// A list of item texts built from "A|B|C"; steps = count - 1.
class kxParameterTypeString : public kxParameterTypeInt {
public:
    // Without a list the type holds no items until setValueList runs.
    explicit kxParameterTypeString(const char* list = nullptr);
    ~kxParameterTypeString() override;
    void toText(char* out, int size, float x) const override;
    float fromText(const char* text, float current) const override;
    const char* const* getValueList(int32_t* count) const override;

    // [main thread, start-up] Replaces the items by those of `list` ("A|B|C").
    void setValueList(const char* list);

    char** items = nullptr;
    int32_t count = 0;

private:
    void freeItems();
    char* text_ = nullptr;
};

// The on/off type shared by switch parameters (and by the 'mute' and 'solo' records).
extern const kxParameterTypeOnOff kxOnOffType;

namespace Orb::Zx {

// A ratio of two delay times: '50:100' .. '100:100' .. '100:50'.
class kxParameterTypeDelayRatio : public kxParameterTypeFloat {
public:
    kxParameterTypeDelayRatio();
    void toText(char* out, int size, float x) const override;
    float fromText(const char* text, float current) const override;
};

// Rate with 1.0 at the centre: linear below, linear plus cubic above.
class kxParameterTypeLfoRate : public kxParameterTypeFloat {
public:
    kxParameterTypeLfoRate(const char* unit, float min, float max, uint8_t flags = 1);
    void toText(char* out, int size, float x) const override;
    float fromText(const char* text, float current) const override;
    float toPlain(float x) const override;

    float linearCoef;
    float cubicCoef;
};

} // namespace Orb::Zx
