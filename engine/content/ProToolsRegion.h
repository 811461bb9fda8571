#pragma once
// Region lists: a host hands an instrument, instead of a file path, a text describing ranges of
// mono audio files of its own session and where each range goes. The ranges are mixed into one
// float sample, which is written as a WAV file into the session's folder and loaded from there
// like any other file.
//
// The text (8-bit characters, ending with a NUL):
//   byte 0: 1
//   the rate ("%d", 40000 .. 384000), one separator character (code 32 or less), the region
//   set's name up to the first character below 32, a line feed
//   per region: "%d %d %d" (destination offset, start frame, end frame, end exclusive), any
//   characters up to a tab, then the mono file's path up to the end of the line (a character of
//   10 or less)
// A path whose name ends ".L.xxx" or ".Ls.xxx" is a left channel, ".R.xxx" or ".Rs.xxx" a right
// one. A region with the same three numbers as the one before it, while the list has not yet
// seen both a left and a right mark, takes the other channel than that one and counts as both
// marks. The sample is stereo once both marks were seen, else mono.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/content/Sample.h"
#include "engine/content/SampleFile.h"

namespace Orb::Zx {

struct ProToolsRegionLine {
    int64_t offset = 0; // destination frame, the lowest offset of the list counting as 0
    int64_t start = 0, end = 0;
    int channel = 0;    // 0 left (or mono), 1 right
    std::string path;
};

struct ProToolsRegionList {
    static constexpr int32_t kMinRate = 40000;
    static constexpr int32_t kMaxRate = 384000;
    static constexpr int64_t kMaxSeconds = 1000;

    int32_t rate = 0;
    std::string name;  // as the text gives it
    std::vector<ProToolsRegionLine> regions; // in the text's order; empty or reversed ranges dropped
    bool stereo = false;
    int64_t frames = 0; // the mixed length
};

// [any thread] Reads a region text up to its NUL. False for a text the renderer cannot use: the
// first byte is not 1, the rate is outside 40000..384000, no region has a range, or the mixed
// length exceeds 1000 seconds.
bool parseProToolsRegions(const char* text, ProToolsRegionList* list);

// [any thread] The region set's name as one safe file-name component: '/' and '\' become '_',
// leading dots are dropped, at most 200 bytes; "Regions" when nothing is left.
std::string regionFileName(const std::string& name);

// An audio-file parse that records where the sample data lie instead of reading them.
class SampleFileReadDataLater : public SampleFile {
public:
    int64_t dataPosition = -1; // -1: no data chunk was found
    int64_t dataLength = 0;
    int32_t dataBits = 0;      // the data's depth code
    bool swap = false;         // the data are big-endian

protected:
    bool readSampleData(int64_t position, int64_t size) override;
};

// [any thread] For each frame k, destination[k * step] += the 24-bit value of bytes 3k .. 3k+2
// (most significant byte first when bigEndian) scaled by 2^-23.
void convert24BitBigEndian(float* destination, const uint8_t* bytes, int64_t frames, bool bigEndian, int step);

// [main thread] Adds frames start .. end (end exclusive) of the mono file at path into
// destination[k * step], at most maxFrames of them. A WAV, AIFF or CAF file of 16- or 24-bit data
// is read from its data; any other file as headerless big-endian data (16-bit when it is shorter
// than end * 3 bytes, else 24-bit). A file shorter than the range adds what it holds (with a note
// on the standard error stream); a file that cannot be opened or read adds nothing. Files open
// through store's path handler when there is a store.
void readRegionFile(ZxContent* store, const char* path, int64_t start, int64_t end, float* destination, int step,
                    int64_t maxFrames);

class ProToolsRegion : public Sample {
public:
    // [main thread] Mixes the text's regions into 32-bit float data. A text the renderer cannot
    // use (see parseProToolsRegions) or data that cannot be allocated leave a sample without frames.
    ProToolsRegion(ZxContent* store, const char* text);
};

// [main thread] The store's region-list renderer (ZxContentFormats::renderRegionList): mixes
// the regions and writes them as "<name>.wav" (or "<name>.N.wav", N = 1..999, when that exists)
// into the folder the store's path handler gives for "%Session" (24-bit when the store's wide
// formats are off, else 32-bit float), and answers the sample named by that path, linked into
// the store when registerItem. Null, with a line in the store's log, when the text is unusable,
// there is no session folder, no free name or the file cannot be written.
ZxContentItem* renderProToolsRegions(ZxContent* store, const char* text, bool registerItem);

} // namespace Orb::Zx
