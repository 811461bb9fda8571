/*
 * Keeps the held keys in pressing order and derives a lasting chord from them. Each add, remove or
 * clear of the triad class first changes the key list and then runs recognise, which reduces the
 * keys to pitch classes, matches them against a shape table and decides whether the result
 * replaces the remembered chord. Fading pitch weights and the last accepted set carry memory
 * between calls, so releasing keys does not by itself erase the chord.
 */
#include "engine/core/ZxMidiPartNotes.h"

#include <cstring>

namespace Orb::Zx {

// ---- held notes

bool HeldNotes::contains(int32_t key) const {
    for (int i = 0; i < count; ++i)
        if (notes[i] == key)
            return true;
    return false;
}

void HeldNotes::add(int32_t key) {
    // Refusing duplicates and foreign keys bounds count at 128 and lets remove stop at the first
    // match; a refused key leaves changeCount alone.
    if (key < 0 || key >= kKeys || contains(key) || count >= kKeys)
        return;
    notes[count++] = int8_t(key);
    ++changeCount;
}

int32_t HeldNotes::remove(int32_t key) {
    for (int i = 0; i < count; ++i) {
        if (notes[i] == key) {
            std::memmove(&notes[i], &notes[i + 1], size_t(count - i - 1));
            --count;
            ++changeCount;
            return i;
        }
    }
    return count;
}

void HeldNotes::clear() {
    count = 0;
    ++changeCount;
}

// ---- chord recognition

namespace {

constexpr int kPitchClasses = 12;

// Pitch class of a key, A = 0.
int pitchClass(int key) {
    // Key 69 gives 72 % 12 = 0, an A; key 60 gives 63 % 12 = 3, a C.
    return (key + 3) % kPitchClasses;
}

struct ChordShape {
    uint16_t mask; // rotated so the lowest held pitch class is bit 0
    uint8_t quality;
    uint8_t rootOffset;
};

// Each chord appears once per pitch class that can be the lowest. F, A and C are classes 8, 0 and
// 3, so the lowest is 0 and the mask is 0x109: quality 5 with offset 8, which gives root 8, F.
constexpr ChordShape kShapes[] = {
    {0x001, 1, 0},  {0x081, 2, 0},  {0x021, 2, 5},  {0x011, 3, 0},  {0x101, 3, 8}, {0x009, 4, 0},
    {0x201, 4, 9},  {0x091, 5, 0},  {0x109, 5, 8},  {0x221, 5, 5},  {0x089, 6, 0}, {0x121, 6, 5},
    {0x211, 6, 9},  {0x0A1, 7, 0},  {0x085, 7, 7},  {0x421, 7, 5},  {0x489, 8, 0}, {0x129, 8, 5},
    {0x291, 8, 9},  {0x225, 8, 2},  {0x491, 9, 0},  {0x149, 9, 8},  {0x229, 9, 5}, {0x245, 9, 2},
    {0x891, 10, 0}, {0x189, 10, 8}, {0x231, 10, 5}, {0x123, 10, 1},
};

// Family of a quality: which chord a quality extends (0 none or ambiguous).
constexpr int kFamily[11] = {0, 0, 0, 1, 2, 1, 2, 3, 4, 5, 0};

int familyOf(int quality) {
    return quality >= 0 && quality <= 10 ? kFamily[quality] : 0;
}

// Dissonance weight of a folded distance 0..6.
constexpr float kDissonance[7] = {0.0f, 5.0f, 4.0f, 1.5f, 1.5f, 0.1f, 8.0f};

constexpr char kChordNames[36][CurrentOrLastTriad::kNameStride] = {
    "A-Maj",  "A-min",  "A-sus4",  "Bb-Maj", "Bb-min", "Bb-sus4", "B-Maj",  "B-min",  "B-sus4",
    "C-Maj",  "C-min",  "C-sus4",  "Db-Maj", "Db-min", "Db-sus4", "D-Maj",  "D-min",  "D-sus4",
    "Eb-Maj", "Eb-min", "Eb-sus4", "E-Maj",  "E-min",  "E-sus4",  "F-Maj",  "F-min",  "F-sus4",
    "Gb-Maj", "Gb-min", "Gb-sus4", "G-Maj",  "G-min",  "G-sus4",  "Ab-Maj", "Ab-min", "Ab-sus4",
};

} // namespace

const char* CurrentOrLastTriad::nameOf(int32_t number) {
    return number >= 0 && number < 36 ? kChordNames[number] : "";
}

int32_t CurrentOrLastTriad::chordName(char* out) const {
    // Copies a full table row, so chordNumber must stay within 0..35; a root of 0..11 times 3 plus
    // a kind of 0..2 does.
    if (out)
        std::memcpy(out, nameOf(chordNumber), kNameStride);
    return chordNumber;
}

void CurrentOrLastTriad::add(int32_t key) {
    HeldNotes::add(key);
    recognise();
}

int32_t CurrentOrLastTriad::remove(int32_t key) {
    int32_t position = HeldNotes::remove(key);
    recognise();
    return position;
}

void CurrentOrLastTriad::clear() {
    HeldNotes::clear();
    recognise();
}

void CurrentOrLastTriad::recognise() {
    bool present[kPitchClasses] = {};
    int keyCount[kPitchClasses] = {};
    int n = 0;
    for (int i = 0; i < count; ++i) {
        int pc = pitchClass(notes[i]);
        if (!present[pc])
            ++n;
        present[pc] = true;
        ++keyCount[pc];
    }
    // More than six classes count as no chord; chordNumber stays, so the last name remains
    // readable.
    if (n > 6) {
        quality = 0;
        root = 0;
        return;
    }
    if (n >= 5) {
        // Drop the most dissonant pitch classes until three remain.
        float score[kPitchClasses] = {};
        // Each class is charged for its distance to every other one, weighted by how many keys
        // hold that other. Four classes skip this step because the table has four-note shapes.
        for (int j = 0; j < kPitchClasses; ++j) {
            if (!present[j])
                continue;
            for (int k = 0; k < kPitchClasses; ++k) {
                if (k == j || !present[k])
                    continue;
                int d = j > k ? j - k : k - j;
                if (d > 6)
                    d = 12 - d;
                score[j] += float(keyCount[k]) * kDissonance[d];
            }
        }
        // The scores are not recomputed after a drop, and on a tie the lowest class number goes
        // first.
        for (int drop = n - 3; drop > 0; --drop) {
            int worst = 0;
            float worstScore = 0.0f;
            for (int j = 0; j < kPitchClasses; ++j)
                if (present[j] && score[j] > worstScore) {
                    worst = j;
                    worstScore = score[j];
                }
            present[worst] = false;
        }
        n = 3;
    }

    int q = 0, newRoot = 0;
    int lowest = -1;
    unsigned mask = 0;
    for (int j = 0; j < kPitchClasses; ++j)
        if (present[j]) {
            mask |= 1u << j;
            if (lowest < 0)
                lowest = j;
        }
    if (lowest >= 0) {
        unsigned rotated = ((mask >> lowest) | (mask << (kPitchClasses - lowest))) & 0xFFFu;
        for (const ChordShape& shape : kShapes)
            if (shape.mask == rotated) {
                q = shape.quality;
                newRoot = (lowest + shape.rootOffset) % kPitchClasses;
                break;
            }
    }

    // Weights fade by 1% per pass and return to 1 for sounding classes, so they rank how recently
    // each was heard. A bare fifth has no third, and kindOf then compares the two possible thirds:
    // A and E after an A minor chord stay minor, and a tie gives major.
    for (float& w : pitchWeights)
        w *= 0.99f;
    bool unseen = false;
    for (int j = 0; j < kPitchClasses; ++j)
        if (present[j]) {
            pitchWeights[j] = 1.0f;
            unseen |= !lastSet[j];
        }

    auto rememberSet = [&] {
        for (int j = 0; j < kPitchClasses; ++j)
            lastSet[j] = present[j] ? 1 : 0;
    };
    auto kindOf = [&](int quality_, int root_) {
        switch (quality_) {
        case 3:
        case 5:
        case 9:
        case 10:
            return 0;
        case 4:
        case 6:
        case 8:
            return 1;
        case 7:
            return 2;
        default:
            return pitchWeights[(root_ + 3) % 12] > pitchWeights[(root_ + 4) % 12] ? 1 : 0;
        }
    };
    auto update = [&] {
        quality = q;
        root = newRoot;
        chordNumber = root * 3 + kindOf(q, root);
        rememberSet();
    };

    // Stops a release from renaming the chord: when C-E-G loses its G, two known classes remain,
    // so neither condition holds and C major stays.
    bool examined = (newRoot == root && n >= 3) || unseen;
    if (examined && q >= 2) {
        if (q == quality) {
            if (newRoot != root) {
                update();
                return;
            }
        } else {
            // On an unchanged root only a different, known family replaces the chord. Going from a
            // major third to the full major triad stays in family 1, so just the set is
            // remembered, while a dominant seventh is family 5 and updates.
            if (newRoot != root || (familyOf(q) > 0 && familyOf(q) != familyOf(quality))) {
                update();
            } else if (n >= 3) {
                rememberSet();
            }
            return;
        }
    }
    if (q == quality && newRoot == root && n >= 3)
        rememberSet();
}

} // namespace Orb::Zx
