#pragma once
// A phrase sequencer for the fuzz targets of its editing models: created through the registry on
// no parents, prepared, with its multi-pattern model (getData 81) at hand.
#include <cstdlib>

#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPartEntry.h"
#include "engine/sequencers/PolyPhraseSeq.h"
#include "engine/sequencers/PolyPhraseSeqModels.h"
#include "framework/kxStreamInfo.h"

struct PhraseSeqFuzzPart {
    kxStreamInfo info;
    Orb::Zx::ZxPartEntry entry;
    kxDSP* part = nullptr;
    Orb::Zx::PolyPhraseSeqMultiPatternModel* multi = nullptr;
    PhraseSeqFuzzPart() {
        part = createModule(&entry, "PolyPhraseSeq", nullptr, &info);
        if (!part)
            std::abort();
        part->prepare(&info);
        int length = 0;
        multi = static_cast<Orb::Zx::PolyPhraseSeqMultiPatternModel*>(
            const_cast<void*>(part->getData(Orb::Zx::PolyPhraseSeq::kCodeMultiPatternModel, &length)));
    }
    ~PhraseSeqFuzzPart() { delete part; }
    PhraseSeqFuzzPart(const PhraseSeqFuzzPart&) = delete;
    PhraseSeqFuzzPart& operator=(const PhraseSeqFuzzPart&) = delete;
};
