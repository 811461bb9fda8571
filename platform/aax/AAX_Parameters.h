#pragma once
// Host parameters: tapers (normalised <-> real value), display delegates (real value <-> text),
// the parameter objects and the parameter manager that owns them.
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/aax/AAX.h"

// Maps between the normalised value 0..1 the host stores and the parameter's real value.
template <class T> class AAX_ITaperDelegate {
public:
    virtual ~AAX_ITaperDelegate() = default;
    virtual AAX_ITaperDelegate* Clone() const = 0;
    virtual T ConstrainRealValue(T value) const = 0;
    virtual T NormalizedToReal(double normalized) const = 0;
    virtual double RealToNormalized(T real) const = 0;
};

// A straight line from min (0) to max (1). RealPrecision 0 keeps the value as it is; a positive
// precision rounds it to that many steps per unit.
template <class T, int RealPrecision = 0> class AAX_CLinearTaperDelegate : public AAX_ITaperDelegate<T> {
public:
    AAX_CLinearTaperDelegate(T minValue = T(0), T maxValue = T(1)) : min_(minValue), max_(maxValue) {}
    AAX_CLinearTaperDelegate* Clone() const override { return new AAX_CLinearTaperDelegate(*this); }
    T ConstrainRealValue(T v) const override {
        T lo = min_ < max_ ? min_ : max_, hi = min_ < max_ ? max_ : min_;
        if (!(v >= lo))
            v = lo; // also catches NaN
        if (v > hi)
            v = hi;
        if constexpr (RealPrecision > 0)
            v = T(std::round(double(v) * RealPrecision) / RealPrecision);
        return v;
    }
    T NormalizedToReal(double n) const override {
        return ConstrainRealValue(T(double(min_) + n * (double(max_) - double(min_))));
    }
    double RealToNormalized(T real) const override {
        if (max_ == min_)
            return 0.0;
        return (double(ConstrainRealValue(real)) - double(min_)) / (double(max_) - double(min_));
    }

private:
    T min_, max_;
};

// Two states: normalised values above 0.5 are true.
template <class T> class AAX_CBinaryTaperDelegate : public AAX_ITaperDelegate<T> {
public:
    AAX_CBinaryTaperDelegate* Clone() const override { return new AAX_CBinaryTaperDelegate(*this); }
    T ConstrainRealValue(T v) const override { return v; }
    T NormalizedToReal(double n) const override { return T(n > 0.5); }
    double RealToNormalized(T real) const override { return real ? 1.0 : 0.0; }
};

class AAX_IDisplayDelegateBase {
public:
    virtual ~AAX_IDisplayDelegateBase() = default;
};

// Converts a real value to text and back. Every operation answers whether it succeeded.
template <class T> class AAX_IDisplayDelegate : public AAX_IDisplayDelegateBase {
public:
    virtual AAX_IDisplayDelegate* Clone() const = 0;
    virtual bool ValueToString(T value, int32_t maxChars, AAX_CString* text) const = 0;
    virtual bool ValueToString(T value, AAX_CString* text) const = 0;
    virtual bool StringToValue(const AAX_CString& text, T* value) const = 0;
};

// Fixed texts for false and true; parses either text back.
template <class T> class AAX_CBinaryDisplayDelegate : public AAX_IDisplayDelegate<T> {
public:
    AAX_CBinaryDisplayDelegate(const char* falseText, const char* trueText)
        : false_(falseText), true_(trueText) {}
    AAX_CBinaryDisplayDelegate* Clone() const override { return new AAX_CBinaryDisplayDelegate(*this); }
    bool ValueToString(T value, AAX_CString* text) const override {
        text->Set(value ? true_.c_str() : false_.c_str());
        return true;
    }
    bool ValueToString(T value, int32_t maxChars, AAX_CString* text) const override {
        ValueToString(value, text);
        if (maxChars >= 0)
            text->Erase(uint32_t(maxChars));
        return true;
    }
    bool StringToValue(const AAX_CString& text, T* value) const override {
        if (text.StdString() == true_)
            *value = T(true);
        else if (text.StdString() == false_)
            *value = T(false);
        else
            return false;
        return true;
    }

private:
    std::string false_, true_;
};

enum AAX_EParameterType { AAX_eParameterType_Discrete, AAX_eParameterType_Continuous };

// Where a value update comes from.
enum AAX_EUpdateSource {
    AAX_eUpdateSource_Unspecified,
    AAX_eUpdateSource_Parameter,
    AAX_eUpdateSource_Chunk
};

inline constexpr uint32_t AAX_kContinuousStepCount = 128;

// One host parameter. The host stores the normalised value; taper and display delegate give
// its real value and text.
class AAX_IParameter {
public:
    virtual ~AAX_IParameter() = default;
    virtual const AAX_CString& Identifier() const = 0;
    virtual const AAX_CString& Name() const = 0;
    virtual bool Automatable() const = 0;
    virtual uint32_t GetNumberOfSteps() const = 0;
    virtual void SetNumberOfSteps(uint32_t steps) = 0;
    virtual AAX_EParameterType GetType() const = 0;
    virtual void SetType(AAX_EParameterType type) = 0;
    virtual double GetNormalizedValue() const = 0;
    virtual void SetNormalizedValue(double value) = 0;
    virtual double GetNormalizedDefaultValue() const = 0;
    virtual bool GetValueString(int32_t maxChars, AAX_CString* text) const = 0;
    // The text of a normalised value other than the current one (the value is not changed).
    virtual bool GetStringFromNormalizedValue(double normalized, int32_t maxChars, AAX_CString* text) const = 0;
    virtual bool GetNormalizedValueFromString(const AAX_CString& text, double* value) const = 0;
    virtual bool GetValueAsBool(bool* value) const = 0;
    virtual bool GetValueAsFloat(float* value) const = 0;
    virtual const AAX_IDisplayDelegateBase* DisplayDelegate() const = 0;
};

template <class T> class AAX_CParameter : public AAX_IParameter {
public:
    // Takes copies (clones) of the two delegates.
    AAX_CParameter(AAX_CParamID id, const AAX_CString& name, T defaultValue,
                   const AAX_ITaperDelegate<T>& taper, const AAX_IDisplayDelegate<T>& display,
                   bool automatable)
        : id_(id), name_(name), taper_(taper.Clone()), display_(display.Clone()), automatable_(automatable),
          default_(taper.RealToNormalized(defaultValue)), value_(default_) {}

    const AAX_CString& Identifier() const override { return id_; }
    const AAX_CString& Name() const override { return name_; }
    bool Automatable() const override { return automatable_; }
    uint32_t GetNumberOfSteps() const override { return steps_; }
    void SetNumberOfSteps(uint32_t steps) override { steps_ = steps; }
    AAX_EParameterType GetType() const override { return type_; }
    void SetType(AAX_EParameterType type) override { type_ = type; }
    double GetNormalizedValue() const override { return value_; }
    void SetNormalizedValue(double v) override {
        if (!(v >= 0.0))
            v = 0.0; // NaN and negatives
        value_ = v > 1.0 ? 1.0 : v;
    }
    double GetNormalizedDefaultValue() const override { return default_; }
    bool GetValueString(int32_t maxChars, AAX_CString* text) const override {
        return display_->ValueToString(taper_->NormalizedToReal(value_), maxChars, text);
    }
    bool GetStringFromNormalizedValue(double normalized, int32_t maxChars, AAX_CString* text) const override {
        return display_->ValueToString(taper_->NormalizedToReal(normalized), maxChars, text);
    }
    bool GetNormalizedValueFromString(const AAX_CString& text, double* value) const override {
        T real{};
        if (!display_->StringToValue(text, &real))
            return false;
        *value = taper_->RealToNormalized(real);
        return true;
    }
    bool GetValueAsBool(bool* v) const override {
        if constexpr (std::is_same_v<T, bool>) {
            *v = taper_->NormalizedToReal(value_);
            return true;
        }
        return false;
    }
    bool GetValueAsFloat(float* v) const override {
        if constexpr (std::is_same_v<T, float>) {
            *v = taper_->NormalizedToReal(value_);
            return true;
        }
        return false;
    }
    const AAX_IDisplayDelegateBase* DisplayDelegate() const override { return display_.get(); }

private:
    AAX_CString id_, name_;
    std::unique_ptr<AAX_ITaperDelegate<T>> taper_;
    std::unique_ptr<AAX_IDisplayDelegate<T>> display_;
    bool automatable_;
    double default_;
    double value_;
    uint32_t steps_ = AAX_kContinuousStepCount;
    AAX_EParameterType type_ = AAX_eParameterType_Continuous;
};

// Owns the host parameters of one instance, in the order they were added.
class AAX_CParameterManager {
public:
    // Takes ownership; a parameter whose id is already present is refused (deleted) and null
    // answered.
    AAX_IParameter* AddParameter(AAX_IParameter* parameter);
    AAX_IParameter* GetParameterByID(AAX_CParamID id) const;
    int32_t NumParameters() const { return int32_t(ordered_.size()); }
    AAX_IParameter* GetParameter(int32_t index) const {
        return index >= 0 && index < NumParameters() ? ordered_[size_t(index)].get() : nullptr;
    }
    // Index in the order of registration, -1 when unknown.
    int32_t GetParameterIndex(AAX_CParamID id) const;
    void RemoveAllParameters() {
        byId_.clear();
        ordered_.clear();
    }

private:
    std::vector<std::unique_ptr<AAX_IParameter>> ordered_;
    std::map<std::string, int32_t> byId_;
};

// Calls the handler registered for a parameter id whenever the host changes that parameter.
class AAX_CPacketDispatcher {
public:
    using Handler = std::function<AAX_Result(AAX_CParamID id)>;
    void RegisterPacket(AAX_CParamID id, int32_t port, Handler handler);
    // [main thread] Runs the handler of the id, when one is registered.
    AAX_Result Dispatch(AAX_CParamID id) const;
    int32_t PortOf(AAX_CParamID id) const;

private:
    struct Entry {
        int32_t port;
        Handler handler;
    };
    std::map<std::string, Entry> entries_;
};
