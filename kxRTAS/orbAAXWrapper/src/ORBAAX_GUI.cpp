/*
 * Connects the host's view to the editor that the parameters object owns or lacks. The calls work
 * through editorGui_, which names the view in charge, and editorOpen_, which is set once the
 * editor sits in a host window; size, timer, update and image requests fail until then. The
 * editor's modifier source points back at this object and has to be withdrawn when the view
 * closes. The idle timer of the parameters object is handled at the end and runs independently of
 * any view.
 */
#include "kxRTAS/orbAAXWrapper/src/ORBAAX_GUI.h"

#include <mutex>

#include "kxRTAS/orbAAXWrapper/src/ORBAAX_Parameters.h"
#include "kxRTAS/orbAAXWrapper/src/ORBAAX_Process.h"

AAX_IEffectGUI* ORBAAX_GUI::Create() {
    // No exception may cross into the host, so a failed construction becomes a null pointer.
    try {
        return new ORBAAX_GUI;
    } catch (...) {
        return nullptr;
    }
}

ORBAAX_GUI::~ORBAAX_GUI() {
    // If another view has taken over meanwhile, its entries must stay untouched.
    if (ORBAAX_Parameters* p = parameters(); p && p->editorGui_ == this) {
        p->editorGui_ = nullptr;
        p->editorOpen_ = false;
    }
}

ORBAAX_Parameters* ORBAAX_GUI::parameters() const {
    return dynamic_cast<ORBAAX_Parameters*>(mParameters);
}

// Called by the editor with the pointer given to setModifierSource; a null pointer or a missing
// container reads as no modifiers.
uint32_t ORBAAX_GUI::modifiersOf(void* gui) {
    auto* self = static_cast<ORBAAX_GUI*>(gui);
    uint32_t modifiers = 0;
    if (self && self->mViewContainer)
        self->mViewContainer->GetModifiers(&modifiers);
    return modifiers;
}

void ORBAAX_GUI::CreateViewContents() {
    ORBAAX_Parameters* p = parameters();
    if (!p)
        return;
    p->editorGui_ = this;
    if (p->editor_)
        p->editor_->setModifierSource(&ORBAAX_GUI::modifiersOf, this);
}

void ORBAAX_GUI::CreateViewContainer() {
    ORBAAX_Parameters* p = parameters();
    if (!p || !mViewContainer)
        return;
    const int32_t type = mViewContainer->GetType();
    if (type != AAX_eViewContainer_Type_NSView && type != AAX_eViewContainer_Type_HWND)
        return;
    // A host that closes its view and opens it again creates the container again, but not the
    // view contents: take the editor back over with a fresh modifier source.
    if (!p->editorGui_ && p->editor_) {
        p->editorGui_ = this;
        p->editor_->setModifierSource(&ORBAAX_GUI::modifiersOf, this);
    }
    // Attaches just when this view is the one in charge; a second view on the same parameters does
    // not pull the editor away.
    if (p->editorGui_ == this && p->editor_) {
        p->editor_->attachToWindow(mViewContainer->GetPtr(), 0, 0);
        p->editorOpen_ = true;
    }
}

void ORBAAX_GUI::DeleteViewContainer() {
    ORBAAX_Parameters* p = parameters();
    if (!p)
        return;
    p->editorGui_ = nullptr;
    if (p->editor_)
        p->editor_->setModifierSource(&ORBAAX_GUI::modifiersOf, nullptr);
    p->editorOpen_ = false;
    if (p->editor_)
        p->editor_->detachFromWindow();
}

AAX_Result ORBAAX_GUI::GetViewSize(AAX_Point* size) const {
    ORBAAX_Parameters* p = parameters();
    if (!p || !p->editorOpen_ || !p->editor_ || !size)
        return AAX_ERROR_NULL_OBJECT;
    int width = 0, height = 0;
    p->editor_->getSize(&width, &height);
    size->vert = float(height);
    size->horz = float(width);
    return AAX_SUCCESS;
}

AAX_Result ORBAAX_GUI::TimerWakeup() {
    ORBAAX_Parameters* p = parameters();
    if (!p || !p->editorOpen_ || !p->editor_)
        return AAX_ERROR_NULL_OBJECT;
    // Does not wait: if SetChunk holds the mutex, the flags stay as they are and the next wakeup
    // tries again.
    std::unique_lock<std::recursive_mutex> lock(p->editorStateMutex_, std::try_to_lock);
    if (lock.owns_lock() && p->editorStateRestorable_) {
        if (p->hasPendingEditorState_) {
            p->editor_->restoreState(reinterpret_cast<const char*>(p->pendingEditorState_.data()),
                                     int(p->pendingEditorState_.size()), 0);
            p->pendingEditorState_.clear();
            p->hasPendingEditorState_ = false;
        }
        // The first wakeup that gets the lock closes the time for restoring, even when no state
        // was waiting; SetChunk then ignores editor states.
        p->editorStateRestorable_ = false;
    }
    // Released before idle(), so a restore on another thread need not wait for the editor's work.
    if (lock.owns_lock())
        lock.unlock();
    p->editor_->idle();
    return AAX_SUCCESS;
}

AAX_Result ORBAAX_GUI::ParameterUpdated(AAX_CParamID id) {
    ORBAAX_Parameters* p = parameters();
    if (!p || !p->editorOpen_ || !p->editor_)
        return AAX_ERROR_NULL_OBJECT;
    const int index = p->indexOfParameterId(id);
    if (index < 0)
        return AAX_ERROR_NULL_OBJECT;
    double host = 0.0;
    float value = 0.0f;
    // The host's value is converted to the engine's range first. If that fails, the editor keeps
    // what it shows and the call still succeeds.
    if (p->GetParameterNormalizedValue(id, &host) == AAX_SUCCESS && p->hostToEngineValue(id, host, &value))
        p->editor_->setParameterFromHost(index, value);
    return AAX_SUCCESS;
}

AAX_Result ORBAAX_GUI::SetControlHighlightInfo(AAX_CParamID id, bool highlighted, int32_t colour) {
    ORBAAX_Parameters* p = parameters();
    if (!p || !p->editorOpen_ || !p->editor_)
        return AAX_ERROR_NULL_OBJECT;
    const int index = p->indexOfParameterId(id);
    // An unknown id is passed over with success, unlike in ParameterUpdated; -1 stands for no
    // highlight.
    if (index >= 0)
        p->editor_->setAutomationLight(index, highlighted ? colour : -1);
    return AAX_SUCCESS;
}

AAX_Result ORBAAX_GUI::GetViewImage(const char* page, std::vector<uint8_t>* png, AAX_Point* size,
                                    std::string* error) {
    ORBAAX_Parameters* p = parameters();
    if (!p || !p->editorOpen_ || !p->editor_ || !page || !png) {
        // The same text is given for a missing page or image buffer. Both error and size may be
        // null.
        if (error)
            *error = "the editor is not open";
        return AAX_ERROR_NULL_OBJECT;
    }
    int width = 0, height = 0;
    if (!p->editor_->viewImage(page, png, &width, &height, error))
        return AAX_ERROR_INVALID_ARGUMENT;
    if (size) {
        size->horz = float(width);
        size->vert = float(height);
    }
    return AAX_SUCCESS;
}

// ---- the instance's idle timer ----

void ORBAAX_Parameters::idleTimerProc(void*, uint32_t, uintptr_t timerId, uint32_t) {
    auto& map = ORBAAX_Process::timerMap();
    // The callback receives just the timer's id, so the map leads to the instance. A late tick
    // whose entry is gone, or whose instance now has another timer, is dropped.
    auto it = map.find(timerId);
    if (it == map.end() || !it->second)
        return;
    if (it->second->timerId_ == timerId)
        it->second->timerTick();
}

void ORBAAX_Parameters::timerTick() {
    if (plugin_)
        plugin_->idle();
    // Counts down without a plug-in as well and stops at 0.
    if (restoreCountdown_ > 0)
        --restoreCountdown_;
}
