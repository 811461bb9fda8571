// The readers the content store starts with.
#include "engine/content/ProToolsRegion.h"
#include "engine/content/SampleFile.h"
#include "engine/content/SampleMaps.h"
#include "engine/content/SampleREX.h"
#include "engine/content/TuningFile.h"
#include "engine/content/ZxContent.h"

namespace Orb::Zx {

// Builds the table of reader functions and returns it by value, so a caller can replace a single
// reader in its own copy without changing what the next call here returns.
ZxContentFormats builtinContentFormats() {
    ZxContentFormats formats;
    formats.readAudio = readAudioFile;
    formats.convertTuning = convertTuningFile;
    formats.readSampleMap = readSampleMapFile;
    formats.readRex = readRexFile;
    formats.renderRegionList = renderProToolsRegions;
    return formats;
}

} // namespace Orb::Zx
