#pragma once
// Held-key sets that the patch and many MIDI modules keep: HeldNotes in the order of pressing,
// and CurrentOrLastTriad, which also recognises the chord the held keys form and remembers it
// when they are released. Changed by one module on the audio thread; displays may read the
// numbers from other threads one change late.
#include <cstdint>

namespace Orb::Zx {

class HeldNotes {
public:
    static constexpr int kKeys = 128;
    virtual ~HeldNotes() = default;
    // [audio thread] Appends a key not yet held; keys outside 0..127 are ignored.
    virtual void add(int32_t key);
    // [audio thread] Takes a held key out (order kept); answers its former position, or count
    // when it was not held.
    virtual int32_t remove(int32_t key);
    // [audio thread]
    virtual void clear();

    bool contains(int32_t key) const;

    int32_t changeCount = 0;
    int32_t count = 0;
    int8_t notes[kKeys] = {};
};

class CurrentOrLastTriad : public HeldNotes {
public:
    static constexpr int kNameStride = 16;
    void add(int32_t key) override;
    int32_t remove(int32_t key) override;
    void clear() override;
    // [any thread] Copies the remembered chord's name into out (16 bytes) when out is given;
    // answers the chord number.
    int32_t chordName(char* out) const;
    static const char* nameOf(int32_t chordNumber);

    int32_t quality = 0;
    int32_t root = 0; // pitch class, 0 = A
    int32_t chordNumber = 0;
    float pitchWeights[12] = {};
    uint8_t lastSet[12] = {};

private:
    void recognise();
};

} // namespace Orb::Zx
