#pragma once
// Sample maps read from files: SFZ text and HALion programs. Both keep an ordered list of zones,
// each holding one reference to a sample that the map loads through its content store (so a
// sample used by several maps is loaded once), and answer the zone of a key and velocity.
#include "engine/content/Sample.h"

#include <cstdint>

namespace Orb::Zx {

// A map with a zone list sorted by low key * 128 + low velocity; zones of equal value keep the
// order they were added in.
class ZonedSampleMap : public SampleMap {
public:
    ZonedSampleMap(const char* path, uint8_t* bytes, uint32_t size, ZxContent* store);
    // Releases each zone's sample reference.
    ~ZonedSampleMap() override;

    // [main thread] The first zone in list order whose key and velocity ranges hold the pair.
    SampleZone* findZone(int key, int velocity) override;

    SampleZone* zones() const { return zones_; }
    int zoneCount() const;

protected:
    // Takes over zone (and its sample reference).
    void insertZone(SampleZone* zone);
    // [main thread] Loads folder + name (or name alone when absolute) through the store. The
    // sample's reference, or null when the path does not fit, nothing loaded or the item is not
    // a sample (its reference is then released).
    Sample* loadSample(const char* name) const;

    char folder_[1024] = {}; // the map's path up to and including the last '/' or '\'

private:
    SampleZone* zones_ = nullptr;
};

// An SFZ text: <group> and <region> headers with the opcodes sample, key, lokey, hikey,
// pitch_keycenter, lovel, hivel, transpose, tune, volume and pitch_keytrack; others are ignored.
// Keys and velocities are clamped to 0..127 and numbers saturate.
class SampleMapSFZ : public ZonedSampleMap {
public:
    // [main thread] Builds the map from the whole text (adopted and freed; no NUL needed).
    SampleMapSFZ(const char* path, uint8_t* text, uint32_t size, ZxContent* store);
};

// A HALion program (".fxp" holding "HaPa" at offset 60): each "HaSm" record is one zone. The
// sample path is rebuilt from its last components ("." and ".." dropped) in four variants
// beside the program (folder + last two components, folder + "samples/" + last two, folder +
// file, folder + "samples/" + file), tried starting with the variant that last succeeded. A
// record whose fields lie outside it, whose high velocity is 0 or whose gain is not above 0
// gives no zone; a negative header length or a record beyond the file ends the reading.
class SampleMapHalion : public ZonedSampleMap {
public:
    // [main thread] Builds the map from the whole file (adopted and freed).
    SampleMapHalion(const char* path, uint8_t* bytes, uint32_t size, ZxContent* store);

    // The variant that last found a sample, shared by all programs (main thread).
    static int lastVariant;

private:
    void readZone(const uint8_t* payload, uint32_t length);
};

// [main thread] The store's map reader (kind 0 SFZ, 1 HALion). A map built while another map is being
// built is refused, so a map naming itself or a cycle of maps ends at once. The map, or null
// when it has no zone (then deleted).
ZxContentItem* readSampleMapFile(int kind, const char* path, uint8_t* bytes, uint32_t size, ZxContent* store);

} // namespace Orb::Zx
