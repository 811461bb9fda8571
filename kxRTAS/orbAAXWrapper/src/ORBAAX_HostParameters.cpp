// Host parameters and automation: one host parameter per public engine parameter, plus the
// bypass and the hidden private parameter; text through the engine's display types; host
// changes into the Router; editor gestures into host automation.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework/FourCC.h"
#include "framework/kxParameterType.h"
#include "kxRTAS/orbAAXWrapper/src/ORBAAX_GUI.h"
#include "kxRTAS/orbAAXWrapper/src/ORBAAX_ParameterDisplayDelegate.h"
#include "kxRTAS/orbAAXWrapper/src/ORBAAX_Parameters.h"
#include "platform/Random.h"

namespace {
const uint32_t kMidiOut = orb::fourCC("MidO");
const uint32_t kResize = orb::fourCC("resz");
const uint32_t kVersionInfo = orb::fourCC("VCIF");
constexpr int32_t kVersionInfoValue = 20204010;
constexpr uint32_t kAutomationMenuModifiers = 6; // above: the host's automation menu

std::string textOf(const kxParameterType* type, float x) {
    char buffer[ORBAAX_ParameterDisplayDelegate<float>::kTextBytes] = {};
    if (type && !type->format) {
        // A type without a format chooses its unit prefix by value ("900 us", "1.00 s"): the
        // number alone would read back a thousand times off, so the host gets the unit too.
        type->toTextWithUnit(buffer, sizeof(buffer), x);
        // Blanks are cut from the last character backwards; the n > 0 test ends the loop on a text
        // made of nothing but blanks.
        for (size_t n = std::strlen(buffer); n > 0 && buffer[n - 1] == ' '; --n)
            buffer[n - 1] = 0;
    } else if (type)
        type->toText(buffer, sizeof(buffer), x);
    else
        std::snprintf(buffer, sizeof(buffer), "%.3f", double(x));
    return buffer;
}
} // namespace

// ---- display delegates ----

template <class T> bool ORBAAX_ParameterDisplayDelegate<T>::ValueToString(T value, AAX_CString* text) const {
    // The display type works on engine values: a bool becomes exactly 0 or 1, a float is scaled
    // first. With a scale of 0.5, a host value of 1.0 is shown as 0.5.
    float x;
    if constexpr (std::is_same_v<T, bool>)
        x = value ? 1.0f : 0.0f;
    else
        x = float(value) * scale_;
    text->Set(textOf(record_ ? record_->type : nullptr, x).c_str());
    return true;
}

// Builds the full text, then erases from position maxChars on: "1.00 s" with maxChars 4 becomes
// "1.00". A negative maxChars leaves the text whole.
template <class T>
bool ORBAAX_ParameterDisplayDelegate<T>::ValueToString(T value, int32_t maxChars, AAX_CString* text) const {
    ValueToString(value, text);
    if (maxChars >= 0)
        text->Erase(uint32_t(maxChars));
    return true;
}

// On failure *value stays untouched, so the caller must test the result first. Without a display
// type no text can be read back.
template <class T>
bool ORBAAX_ParameterDisplayDelegate<T>::StringToValue(const AAX_CString& text, T* value) const {
    // The host parameter's own value: the Router's belongs to the audio thread.
    float current = owner_ ? owner_->hostSideValueOf(index_) : 0.0f;
    const kxParameterType* type = record_ ? record_->type : nullptr;
    // x may still be the unchanged current value here and must not be stored before the test
    // below. A text read as 0.3 gives 0.3 from both ends and passes; an unreadable one gives 0.0
    // and 1.0 and is refused.
    float x = type ? type->fromText(text.Get(), current) : current;
    // A display type answers the present value for a text it cannot read. Asked from the two
    // ends of the range, a text it read gives one value and one it could not gives two.
    if (!type || type->fromText(text.Get(), 0.0f) != type->fromText(text.Get(), 1.0f))
        return false;
    if constexpr (std::is_same_v<T, bool>)
        *value = x > 0.5f;
    else
        *value = T(x);
    return true;
}

// The member bodies live in this source file, so other files can link only against the types
// instantiated here; a new T needs its own line.
template class ORBAAX_ParameterDisplayDelegate<float>;
template class ORBAAX_ParameterDisplayDelegate<bool>;

// ---- registration and host changes ----

void ORBAAX_Parameters::registerParameters() {
    // Neither wrapper parameter is entered in indexOfId_, so indexOfParameterId answers -1 for
    // both; onHostParameterChange relies on that to single out the bypass.
    mParameterManager.AddParameter(
        new AAX_CParameter<bool>(kORBAAX_BypassId, "Master Bypass", false, AAX_CBinaryTaperDelegate<bool>(),
                                 AAX_CBinaryDisplayDelegate<bool>("bypass", "on"), true));
    mParameterManager.GetParameterByID(kORBAAX_BypassId)->SetNumberOfSteps(2);
    mParameterManager.GetParameterByID(kORBAAX_BypassId)->SetType(AAX_eParameterType_Discrete);
    mParameterManager.AddParameter(new AAX_CParameter<bool>(
        kORBAAX_PrivateId, kORBAAX_PrivateId, false, AAX_CBinaryTaperDelegate<bool>(),
        AAX_CBinaryDisplayDelegate<bool>("off", "on"), false));
    mParameterManager.GetParameterByID(kORBAAX_PrivateId)->SetNumberOfSteps(2);
    mParameterManager.GetParameterByID(kORBAAX_PrivateId)->SetType(AAX_eParameterType_Discrete);

    // A negative count becomes 0 because it is cast to size_t below, where -1 would turn into an
    // enormous size.
    hostParameterCount_ = router_->getParameterCount(false);
    if (hostParameterCount_ < 0)
        hostParameterCount_ = 0;
    // -1 lies outside the 0 to 1 range and marks a value not recorded yet; shadowValue answers the
    // same for an index out of range.
    shadowValues_.assign(size_t(hostParameterCount_), -1.0f);
    // One slot more than the larger count, since the bypass travels through the same hand-over
    // without being a Router parameter: counts of 200 and 180 give 201 slots.
    handedCount_ = std::max(router_->getParameterCount(true), hostParameterCount_) + 1;
    handed_ = std::make_unique<Orb::Zx::ZxParameterHandoff>(handedCount_);
    auto handler = [this](AAX_CParamID id) { return onHostParameterChange(id); };
    for (int index = 0; index < hostParameterCount_; ++index) {
        const kxParameterInfo* record = router_->getParameterInfo(index);
        // A skipped record leaves a gap instead of shifting the rest: indices stay the Router's,
        // and parameterIdOf answers null for the gap.
        if (!record || !record->id)
            continue;
        const char* id = record->id; // by value: the packed record's pointer is not aligned
        parameterIds_[index] = id;
        indexOfId_.emplace(id, index);
        const kxParameterType* type = record->type;
        const int steps = type ? type->getStepCount() : 0;
        AAX_IParameter* p = nullptr;
        // Only an on/off type with steps becomes a bool parameter; the rest stay floats over 0 to
        // 1, so that the host value and the engine value share one range.
        if (steps > 0 && dynamic_cast<const kxParameterTypeOnOff*>(type)) {
            p = new AAX_CParameter<bool>(record->id, record->name ? record->name : record->id,
                                         record->defaultValue > 0.5f, AAX_CBinaryTaperDelegate<bool>(),
                                         ORBAAX_ParameterDisplayDelegate<bool>(record, this, index), true);
            p->SetNumberOfSteps(2);
            p->SetType(AAX_eParameterType_Discrete);
        } else {
            p = new AAX_CParameter<float>(
                record->id, record->name ? record->name : record->id, record->defaultValue,
                AAX_CLinearTaperDelegate<float, 0>(0.0f, 1.0f),
                ORBAAX_ParameterDisplayDelegate<float>(record, this, index, 1.0f), true);
            // The type counts the steps between values, the host counts the values: 4 steps are 5
            // positions.
            if (steps > 0) {
                p->SetNumberOfSteps(uint32_t(steps) + 1);
                p->SetType(AAX_eParameterType_Discrete);
            }
        }
        if (mParameterManager.AddParameter(p))
            mPacketDispatcher.RegisterPacket(record->id, index, handler);
    }
    // The bypass takes the first index after the engine's: with 120 host parameters they use 0 to
    // 119 and the bypass 120.
    mPacketDispatcher.RegisterPacket(kORBAAX_BypassId, hostParameterCount_, handler);
}

// Looks the id up, converts the host's value to the engine's and leaves it to deliverValue to
// apply or queue it. An unknown id is ignored and still reported as success.
AAX_Result ORBAAX_Parameters::onHostParameterChange(AAX_CParamID id) {
    const int index = indexOfParameterId(id);
    if (index < 0) {
        if (id && std::strcmp(id, kORBAAX_BypassId) == 0)
            if (AAX_IParameter* p = mParameterManager.GetParameterByID(kORBAAX_BypassId)) {
                bool on = false;
                p->GetValueAsBool(&on);
                deliverValue(bypassSlot(), on ? 1.0f : 0.0f);
            }
        return AAX_SUCCESS;
    }
    double hostValue = 0.0;
    float value = 0.0f;
    if (GetParameterNormalizedValue(id, &hostValue) == AAX_SUCCESS &&
        hostToEngineValue(id, hostValue, &value)) {
        deliverValue(index, value);
        if (restoreCountdown_ <= 0 && size_t(index) < shadowValues_.size())
            shadowValues_[size_t(index)] = value;
    }
    return AAX_SUCCESS;
}

int ORBAAX_Parameters::indexOfParameterId(AAX_CParamID id) const {
    if (!id)
        return -1;
    const auto it = indexOfId_.find(id);
    return it == indexOfId_.end() ? -1 : it->second;
}

const char* ORBAAX_Parameters::parameterIdOf(int index) const {
    auto it = parameterIds_.find(index);
    return it == parameterIds_.end() ? nullptr : it->second.c_str();
}

// A value still waiting for the audio thread wins over the Router's, so a caller reads back what
// was last set even before the next block takes it. Indices without a host id give 0.
float ORBAAX_Parameters::engineValueOf(int index) const {
    if (!router_ || !parameterIds_.count(index))
        return 0.0f;
    float handed;
    if (handed_ && handed_->pending(index, &handed))
        return handed;
    return router_->getParameter(index);
}

float ORBAAX_Parameters::hostSideValueOf(int index) const {
    const char* id = parameterIdOf(index);
    double host = 0.0;
    float value = 0.0f;
    if (id && GetParameterNormalizedValue(id, &host) == AAX_SUCCESS && hostToEngineValue(id, host, &value))
        return value;
    return 0.0f;
}

// ---- the hand-over to the audio thread ----

namespace {
// The instance whose render call runs on this thread, if any.
thread_local const ORBAAX_Parameters* tRendering = nullptr;
} // namespace

ORBAAX_Parameters::DspHold::DspHold(ORBAAX_Parameters& owner) : owner_(owner) {
    owner_.holdDspSide();
}

// Waiting values are taken only when hold() answers true. The release is unconditional, so each
// hold needs exactly one release, on this path as well as through setData.
void ORBAAX_Parameters::holdDspSide() {
    if (gate_.hold())
        takeHandedValues(); // in their order: before what the holder changes
}

ORBAAX_Parameters::DspHold::~DspHold() {
    owner_.gate_.release();
}

// Two threads may touch the DSP side directly: the one inside this instance's render call and the
// one holding the gate.
bool ORBAAX_Parameters::ownsDspSide() const {
    return tRendering == this || gate_.heldHere();
}

// A default thread id means that no block has been rendered yet, which counts as not rendering.
// The acquire pairs with the release store in RenderAudio.
bool ORBAAX_Parameters::rendersElsewhere() const {
    const std::thread::id renderer = renderThread_.load(std::memory_order_acquire);
    return renderer != std::thread::id() && renderer != std::this_thread::get_id() && !ownsDspSide();
}

ORBAAX_Parameters::StateHold::StateHold(ORBAAX_Parameters& owner) {
    // Where no other thread renders, the DSP side is held as before: no block can meet the hold.
    if (!(owner.plugin_ && owner.plugin_->handsStateToDspSide() && owner.rendersElsewhere()))
        hold_.emplace(owner);
}

// The single way into the engine for a parameter value: applied at once on a thread that owns the
// DSP side or before the hand-over exists, otherwise stored for the next block or hold.
void ORBAAX_Parameters::deliverValue(int index, float value) {
    if (!handed_ || ownsDspSide()) {
        applyValue(index, value);
        return;
    }
    // A value the Router has, with no other value of the index on its way to it, is not handed
    // again: a restore or preset load of the values in force costs the audio thread nothing.
    if (index >= 0 && index < bypassSlot()) {
        // Starts as value so that an index with nothing pending passes the comparison. With the
        // Router at 0.5 and 0.8 waiting, a new 0.5 must still be stored, or the 0.8 would be
        // applied later and win.
        float waiting = value;
        handed_->pending(index, &waiting);
        if (waiting == value && router_->getParameter(index) == value)
            return;
    }
    handed_->store(index, value);
}

void ORBAAX_Parameters::applyValue(int index, float value) {
    if (handed_ && index == bypassSlot())
        bypassed_.store(value > 0.5f, std::memory_order_relaxed);
    else if (router_)
        router_->setParameter(index, value);
}

// Goes straight to applyValue, because both callers, a render call and a fresh hold, already have
// the DSP side.
void ORBAAX_Parameters::takeHandedValues() {
    if (handed_)
        handed_->take([this](int index, float value) { applyValue(index, value); });
}

void ORBAAX_Parameters::enterRender() {
    tRendering = this;
}

void ORBAAX_Parameters::leaveRender() {
    tRendering = nullptr;
}

float ORBAAX_Parameters::shadowValue(int index) const {
    return index >= 0 && size_t(index) < shadowValues_.size() ? shadowValues_[size_t(index)] : -1.0f;
}

namespace {
// The value scale of a host parameter: 1 unless it is discrete with at least two steps, then its
// display delegate's; 0 for an id the host does not know.
float valueScale(const AAX_CParameterManager& manager, AAX_CParamID id) {
    AAX_IParameter* p = manager.GetParameterByID(id);
    if (!p)
        return 0.0f;
    if (p->GetType() != AAX_eParameterType_Discrete || p->GetNumberOfSteps() < 2)
        return 1.0f;
    if (auto* d = dynamic_cast<const ORBAAX_ParameterDisplayDelegate<float>*>(p->DisplayDelegate()))
        return d->scale();
    return 1.0f;
}
} // namespace

// The negated range test also refuses a NaN scale, and the 0 that valueScale gives for an unknown
// id. At scale 0.5 a host value of 1.0 becomes 0.5; engineToHostValue divides and gets 1.0 back.
bool ORBAAX_Parameters::hostToEngineValue(AAX_CParamID id, double hostValue, float* engineValue) const {
    const float scale = valueScale(mParameterManager, id);
    if (!(scale > 0.0f && scale <= 1.0f))
        return false;
    *engineValue = float(hostValue * scale);
    return true;
}

bool ORBAAX_Parameters::engineToHostValue(AAX_CParamID id, float engineValue, double* hostValue) const {
    const float scale = valueScale(mParameterManager, id);
    if (!(scale > 0.0f && scale <= 1.0f))
        return false;
    *hostValue = double(engineValue) / scale;
    return true;
}

// ---- automation interface ----

void ORBAAX_Parameters::beginEdit(int index) {
    if (const char* id = parameterIdOf(index))
        TouchParameter(id);
}

// The engine gets the value first, without waiting for the host to send it back. An index without
// a host id still reaches the engine but writes no automation.
void ORBAAX_Parameters::setParameterAutomated(int index, float value) {
    deliverValue(index, value);
    if (const char* id = parameterIdOf(index)) {
        double host;
        if (engineToHostValue(id, value, &host))
            SetParameterNormalizedValue(id, host);
    }
}

void ORBAAX_Parameters::endEdit(int index) {
    if (const char* id = parameterIdOf(index))
        ReleaseParameter(id);
}

// Passes a click to the host only while the editor is open and the modifiers exceed the threshold;
// mouse down and up follow each other directly. The answer is true in either case.
bool ORBAAX_Parameters::requestAutomation(int index) {
    const char* id = parameterIdOf(index);
    if (editorGui_ && editorOpen_ && id) {
        if (AAX_IViewContainer* view = editorGui_->GetViewContainer()) {
            uint32_t modifiers = 0;
            view->GetModifiers(&modifiers);
            if (modifiers > kAutomationMenuModifiers) {
                view->HandleParameterMouseDown(id, modifiers);
                view->HandleParameterMouseUp(id, modifiers);
            }
        }
    }
    return true;
}

void ORBAAX_Parameters::presetLoaded(const char*, const void*, int) {}

// ---- host-side parent ----

void ORBAAX_Parameters::setChildParameter(orbPlugin::IDSPInterface* node, int index, float value) {
    // An index outside the host's range has no parameter to automate, so the change is signalled
    // through the counter and the private parameter instead, except during a restore.
    if (index == -1 || index >= hostParameterCount_ || index < -1) {
        if (restoreCountdown_ > 0)
            return;
        changeCounter_ += uint32_t(platform::rand()); // wraps as unsigned
        if (!suppressPrivateTouch_)
            UpdateParameterNormalizedValue(kORBAAX_PrivateId, 0.0, AAX_eUpdateSource_Parameter);
        return;
    }
    // Without a node to ask, the index counts as automatable; a change the node declares not
    // automatable is dropped here.
    if (!node || node->isParameterAutomatable(index))
        setParameterAutomated(index, value);
}

void ORBAAX_Parameters::refreshChildParameter(orbPlugin::IDSPInterface*, int index) {
    if (const char* id = parameterIdOf(index)) {
        double host;
        if (engineToHostValue(id, engineValueOf(index), &host))
            UpdateParameterNormalizedValue(id, host, AAX_eUpdateSource_Unspecified);
    }
}

// True means the code was recognised and its data usable, not that something happened: a resize
// without an editor also answers true.
bool ORBAAX_Parameters::setData(uint32_t code, const void* data, int size) {
    if (code == kMidiOut)
        return true;
    if (code == orbPlugin::kHostHoldDspSide) {
        holdDspSide();
        return true;
    }
    if (code == orbPlugin::kHostReleaseDspSide) {
        gate_.release();
        return true;
    }
    if (code == orbPlugin::kHostHandValue) {
        // A Router index the host sees and its value (the Router passes no other on).
        int32_t index = -1;
        float value = 0.0f;
        // Exactly 8 bytes, the index followed by the float; they are copied out because the
        // pointer need not be aligned. The range test below keeps the bypass slot out of reach.
        if (!data || size != int(sizeof index + sizeof value) || !handed_)
            return false;
        std::memcpy(&index, data, sizeof index);
        std::memcpy(&value, static_cast<const char*>(data) + sizeof index, sizeof value);
        if (index < 0 || index >= hostParameterCount_)
            return false;
        deliverValue(index, value);
        return true;
    }
    if (code == kResize && data && size >= 8) {
        // The message holds width then height, while AAX_Point takes the vertical size first: 800
        // by 600 becomes {600, 800}.
        int32_t wh[2];
        std::memcpy(wh, data, 8);
        if (wh[0] > 0 && wh[1] > 0 && editorGui_)
            if (AAX_IViewContainer* view = editorGui_->GetViewContainer())
                view->SetViewSize(AAX_Point{float(wh[1]), float(wh[0])});
        return true;
    }
    return false;
}

// For the rendering question the pointer itself is the answer, non-null for yes, with size 0. The
// version value is static so that its address outlives the call.
const void* ORBAAX_Parameters::getData(uint32_t code, int* size) {
    static const int32_t versionInfo = kVersionInfoValue;
    if (code == orbPlugin::kHostRendersElsewhere) {
        if (size)
            *size = 0;
        return rendersElsewhere() ? this : nullptr;
    }
    if (code == kVersionInfo) {
        if (size)
            *size = 4;
        return &versionInfo;
    }
    if (size)
        *size = 0;
    return nullptr;
}

uint32_t ORBAAX_Parameters::getPresetDataCode(bool) {
    return 0;
}
