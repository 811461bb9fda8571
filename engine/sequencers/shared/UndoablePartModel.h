#pragma once
// The undo model of a part that keeps its own undo history: the editor's four operations handed
// to the part (canUndo, canRedo, undo, redo), and the time source of its history for tests.
#include "engine/sequencers/shared/EditHistory.h"
#include "engine/sequencers/shared/PatternModels.h"

namespace Orb::Zx {

template <class Part> class UndoablePartModel : public NewUndoableSequencerDataModel {
public:
    explicit UndoablePartModel(Part* part) : part_(part) {}
    virtual ~UndoablePartModel() = default;
    bool canUndo() override { return part_->canUndo(); }
    bool canRedo() override { return part_->canRedo(); }
    void undo() override { part_->undo(); }
    void redo() override { part_->redo(); }
    void setClock(const UndoHistory::Clock& clock) { part_->setUndoClock(clock); }

private:
    Part* part_;
};

} // namespace Orb::Zx
