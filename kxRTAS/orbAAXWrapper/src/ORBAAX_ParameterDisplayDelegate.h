#pragma once
// Display delegate of an engine parameter: text through the parameter's display type.
#include "framework/kxParameterInfo.h"
#include "platform/aax/AAX_Parameters.h"

class ORBAAX_Parameters;

template <class T> class ORBAAX_ParameterDisplayDelegate : public AAX_IDisplayDelegate<T> {
public:
    static constexpr int kTextBytes = 256;

    ORBAAX_ParameterDisplayDelegate(const kxParameterInfo* record, ORBAAX_Parameters* owner, int index,
                                    float scale = 1.0f)
        : record_(record), owner_(owner), index_(index), scale_(scale) {}

    ORBAAX_ParameterDisplayDelegate* Clone() const override { return new ORBAAX_ParameterDisplayDelegate(*this); }
    // [main thread] The display type's text of the value.
    bool ValueToString(T value, AAX_CString* text) const override;
    // [main thread] The same, cut to maxChars characters.
    bool ValueToString(T value, int32_t maxChars, AAX_CString* text) const override;
    // [main thread] The display type's value of the text (relative to the current value).
    bool StringToValue(const AAX_CString& text, T* value) const override;

    float scale() const { return scale_; }

private:
    const kxParameterInfo* record_;
    ORBAAX_Parameters* owner_;
    int index_;
    float scale_;
};
