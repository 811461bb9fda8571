/*
 * Checks how Scala text (kind 0) and TUN text (kind 1) become a tuning block: a degree count, one
 * float offset per slot and a name. An offset is the distance in semitones between a degree's
 * pitch and the same number of equal-tempered steps, so an ordinary 12-tone scale gives zeros. The
 * converter tests build their text in memory, pass it through convert() and compare the Block that
 * readBlock() decodes. The last test sends real files through ZxContent and decodes the loaded
 * item's data the same way.
 */
#include "engine/content/TuningFile.h"
#include "engine/content/ZxContent.h"

#include "tests/engine/content/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Orb::Zx;

namespace {

// When a file is refused, ok stays false and the other fields keep these defaults, so they say
// nothing about the text.
struct Block {
    bool ok = false;
    int32_t count = 0;
    float offsets[kTuningSlots] = {};
    std::string name;
};

// Copies the fields out with memcpy because the block is plain bytes with no alignment promised.
// It leaves ok false; convert() sets that itself.
Block readBlock(const uint8_t* bytes) {
    Block b;
    std::memcpy(&b.count, bytes, 4);
    std::memcpy(b.offsets, bytes + kTuningOffsetsAt, sizeof(b.offsets));
    // Takes 127 bytes at most, then c_str() cuts the string at the first NUL, so a name that fills
    // the field cannot run on into what follows.
    b.name = std::string(reinterpret_cast<const char*>(bytes + kTuningNameAt), 127).c_str();
    return b;
}

// Converts text handed over without a terminating NUL (the reader must not look past size).
Block convert(int kind, const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // The 0xEE fill makes writes visible. A refused file must leave it whole, and a slot that an
    // accepted file failed to set would read as a huge negative float instead of 0.
    std::vector<uint8_t> block(kTuningBlockBytes, 0xEE);
    Block b;
    b.ok = convertTuningFile(kind, bytes.data(), uint32_t(bytes.size()), block.data());
    // readBlock() returns a new Block, which wipes the ok stored above, so it has to be set again
    // after the assignment.
    if (b.ok)
        b = readBlock(block.data()), b.ok = true;
    else
        EXPECT_EQ(block, std::vector<uint8_t>(kTuningBlockBytes, 0xEE)) << "a refused file leaves the block";
    return b;
}

// Writes eleven cents lines, 100.0 to 1100.0, and leaves the twelfth degree to the caller, who can
// then spell the octave in different ways.
std::string equalTemperedScala(const std::string& last) {
    std::string text = "! twelve.scl\n!\n12-tone equal temperament\n 12\n!\n";
    for (int i = 1; i < 12; ++i)
        text += " " + std::to_string(i * 100) + ".0\n";
    return text + last;
}

// The size of a 3/2 ratio in semitones, about 7.01955. As degree 7 it therefore leaves an offset
// of about 0.01955.
const float kRatio3to2 = float(12.0 / std::log(2.0) * std::log(1.5));

} // namespace

TEST(ScalaTuning, EqualTemperamentGivesZeroOffsetsWhateverTheOctaveLineLooksLike) {
    // 1200 cents are 12 semitones, and so is the ratio 2, so degree 12 comes to 12 - 12 = 0 in
    // each spelling. The last ones add trailing text or a carriage return, or lack the line feed.
    for (const char* octave : {" 1200.0\n", " 2/1\n", " 2\n", " 1200.000 cents", "2/1 ! octave\r\n"}) {
        SCOPED_TRACE(octave);
        Block b = convert(0, equalTemperedScala(octave));
        ASSERT_TRUE(b.ok);
        EXPECT_EQ(b.count, 12);
        EXPECT_EQ(b.name, "12-tone equal temperament");
        // Looks at the whole table, not just the 12 degrees of the file, so slots past the scale
        // must be zero as well.
        for (int i = 0; i < kTuningSlots; ++i)
            EXPECT_NEAR(b.offsets[i], 0.0f, 1e-6f) << i;
    }
}

TEST(ScalaTuning, PitchLinesAndTheirEdges) {
    struct Case {
        const char* what;
        std::string text;
        bool ok;
        int count;
        // Only the listed slots are compared. Refused cases leave the list empty, as the loop
        // moves on once ok has been checked.
        std::vector<std::pair<int, float>> slots; // degree, offset
        std::string name;
    };
    const std::string head = "desc\n";
    // A decimal point marks cents; without one the line is a ratio. Cents are divided by 100 and
    // the degree is taken off: +250.0 as degree 2 gives 2.5 - 2 = 0.5, and 1.5e2 as degree 3 gives
    // 1.5 - 3 = -1.5. A line without a usable number still uses up its degree, so in "foo"
    // followed by 3/2 the ratio belongs to degree 2.
    const Case cases[] = {
        {"a ratio as degree 7", head + "7\n1\n1\n1\n1\n1\n1\n3/2\n", true, 7, {{7, kRatio3to2 - 7}, {1, -1}}, "desc"},
        {"cents with sign and exponent", head + "3\n-50.0\n+250.0\n1.5e2\n", true, 3,
         {{1, -1.5f}, {2, 0.5f}, {3, -1.5f}}, "desc"},
        {"a plain integer is a ratio, not cents", head + "1\n3\n", true, 1, {{1, float(12.0 / std::log(2.0) * std::log(3.0)) - 1}}, "desc"},
        {"no number keeps 0 but takes its degree", head + "2\nfoo\n3/2\n", true, 2, {{1, 0}, {2, kRatio3to2 - 2}}, "desc"},
        {"a denominator of 0 or less is no number", head + "3\n3/0\n3/-2\n-3/2\n", true, 3, {{1, 0}, {2, 0}, {3, 0}}, "desc"},
        {"overflowing cents are no number", head + "2\n1e999.0\n1e300.0\n", true, 2, {{1, 0}, {2, 0}}, "desc"},
        {"blank lines between pitches are skipped", head + "2\n100.0\n\n   \n200.0\n", true, 2, {{1, 0}, {2, 0}}, "desc"},
        {"the last line needs no line feed", head + "1\n150.0", true, 1, {{1, 0.5f}}, "desc"},
        {"reading stops after count lines", head + "1\n150.0\n250.0\n", true, 1, {{1, 0.5f}, {2, 0}}, "desc"},
        {"an empty description is valid", "! c\n\n1\n100.0\n", true, 1, {{1, 0}}, ""},
        {"a count above 127 keeps 127 degrees", [] {
             // Each line is 150 cents, so degree 1 gives 0.5 and degree 127 gives 1.5 - 127 =
             // -125.5; lines past 127 have no slot to go to.
             std::string t = "big\n500\n";
             for (int i = 0; i < 500; ++i)
                 t += "150.0\n";
             return t;
         }(), true, 127, {{127, 1.5f - 127}, {1, 0.5f}}, "big"},
        {"a saturating count", head + "99999999999999999999\n", true, 127, {{1, 0}}, "desc"},
        {"a negative count is refused", head + "-1\n", false, 0, {}, ""},
        {"a count that is no number is refused", head + "twelve\n", false, 0, {}, ""},
        {"comments only are refused", "! a\n! b\n", false, 0, {}, ""},
        {"no count line is refused", head, false, 0, {}, ""},
        {"empty text is refused", "", false, 0, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Block b = convert(0, c.text);
        ASSERT_EQ(b.ok, c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(b.count, c.count);
        EXPECT_EQ(b.name, c.name);
        // Slot 0 is the base note, which no pitch line describes, yet it must be written as 0 over
        // the fill.
        EXPECT_EQ(b.offsets[0], 0.0f);
        for (auto [slot, offset] : c.slots)
            EXPECT_NEAR(b.offsets[slot], offset, 1e-4f) << slot;
    }
}

TEST(ScalaTuning, LongDescriptionIsCutTo127Characters) {
    // The count of 0 is valid, so the file is accepted without a single pitch line.
    Block b = convert(0, std::string(300, 'x') + "\n0\n");
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.name, std::string(127, 'x'));
}

TEST(TunTuning, EqualTemperamentOverAnOctaveRepeatsWithThatPeriod) {
    std::string text = "; a tun file\n[Tuning]\n";
    // Thirteen notes are written, but note 12 only closes the octave: it sets the period, and so
    // the count, to 12.
    for (int n = 0; n <= 12; ++n)
        text += "note " + std::to_string(n) + "=" + std::to_string(n * 100) + "\n";
    Block b = convert(1, text);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.count, 12);
    // The name is the comment text right after the semicolon, leading space included.
    EXPECT_EQ(b.name, " a tun file");
    for (int i = 0; i < kTuningSlots; ++i)
        EXPECT_NEAR(b.offsets[i], 0.0f, 1e-6f) << i;

    // A scale whose steps differ shows the repetition: entry i equals entry i - 12.
    text = "";
    // Note 5 lies at 515 cents, an offset of 5.15 - 5 = 0.15. Note 12 gets nothing extra because
    // 12 % 12 is 0, so it agrees with note 0.
    for (int n = 0; n <= 12; ++n)
        text += "note " + std::to_string(n) + "=" + std::to_string(n * 100 + (n % 12) * 3) + "\n";
    b = convert(1, text);
    ASSERT_TRUE(b.ok);
    for (int i = 12; i < kTuningSlots; ++i)
        EXPECT_EQ(b.offsets[i], b.offsets[i - 12]) << i;
    EXPECT_NEAR(b.offsets[5], 0.15f, 1e-5f);
}

TEST(TunTuning, LinesAndTheirEdges) {
    struct Case {
        const char* what;
        std::string text;
        int count;
        std::vector<std::pair<int, float>> slots;
        std::string name;
    };
    std::string all;
    for (int n = 0; n < 128; ++n)
        all += "note " + std::to_string(n) + "=" + std::to_string(n * 100 + 10) + "\n";
    // The highest note given starts the repetition (it takes note 0's entry): a note 10 above
    // the notes looked at keeps them.
    const std::string top = "note 10=1000\n";
    // 8.1757989156437 Hz is MIDI note 0 and 440 Hz is note 69, so a basefreq of 440 raises the
    // notes after it by 69 semitones.
    const float shift440 = float(12.0 / std::log(2.0) * std::log(440.0 / 8.1757989156437)); // 69
    // With top as the highest note, slot 10 repeats slot 0 and slot 12 repeats slot 2. That is why
    // the basefreq case expects 0 in slot 10, although its note line comes after the shift, and
    // the full shift in slot 12. When a note is given twice the later line wins: note 4 goes from
    // 420 to 410 cents, leaving 0.1.
    const Case cases[] = {
        {"all 128 notes: count 127, nothing repeated", all, 127, {{0, 0.1f}, {127, 0.1f}}, ""},
        {"offset of 150 semitones and note 200 are ignored",
         "note 1=15100\nnote 200=20000\nnote 2=250\n" + top, 10, {{1, 0}, {2, 0.5f}}, ""},
        {"a blank line between notes hides nothing", top + "note 1=110\n\nnote 2=220", 10, {{1, 0.1f}, {2, 0.2f}}, ""},
        {"basefreq shifts the notes after it", "note 1=100\nbasefreq=440\nnote 2=200\nnote 3=300\n" + top, 10,
         {{1, 0.0f}, {2, shift440}, {3, shift440}, {10, 0.0f}, {12, shift440}}, ""},
        {"basefreq of 0 or text shifts nothing", "basefreq=0\nbasefreq=abc\nnote 1=150\n" + top, 10, {{1, 0.5f}}, ""},
        {"spaces as sscanf takes them", "note   4=  420\nnote4=410\nnote 5 =550\n" + top, 10, {{4, 0.1f}, {5, 0.0f}}, ""},
        {"no note lines: count 0", "; nothing here\n", 0, {{0, 0}}, " nothing here"},
        {"a short comment first: the next long one names", ";\n;ab\n;name one\n; name two\n", 0, {}, "name one"},
        {"a short comment after the name renames once", ";first\n;x\n;second\n;y\n;third\n", 0, {}, "second"},
        {"later long comments change nothing", ";first\n;second\n", 0, {}, "first"},
        {"a long name is cut to 126 characters", ";" + std::string(300, 'n') + "\n", 0, {}, std::string(126, 'n')},
        {"CRLF lines", "; crlf name\r\nnote 1=150\r\n" + top, 10, {{1, 0.5f}}, " crlf name"},
        {"negative notes are ignored", "note -1=50\nnote 0=50\n", 0, {{0, 0.5f}}, ""},
        {"a saturating note number", "note 99999999999999999999=5\n", 0, {{0, 0}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Block b = convert(1, c.text);
        // Unlike the Scala cases, none of these is refused: text without a usable note line still
        // converts, with a count of 0.
        ASSERT_TRUE(b.ok);
        EXPECT_EQ(b.count, c.count);
        EXPECT_EQ(b.name, c.name);
        for (auto [slot, offset] : c.slots)
            EXPECT_NEAR(b.offsets[slot], offset, 1e-4f) << slot;
    }
}

TEST(TuningFiles, TheStoreKeepsTheBlockAndRefusesABadScalaFile) {
    // Declared before the store, so the folder is removed only after the store has been destroyed.
    zxtest::TempDir dir;
    ZxContent store;
    ZxContentItem* scala = store.load(dir.write("a.scl", equalTemperedScala(" 2/1\n")).c_str());
    ASSERT_TRUE(scala);
    ASSERT_EQ(scala->size, uint32_t(kTuningBlockBytes));
    EXPECT_EQ(readBlock(scala->data).count, 12);
    ZxContentItem* tun = store.load(dir.write("b.tun", ";name of it\nnote 1=150\n").c_str());
    ASSERT_TRUE(tun);
    ASSERT_EQ(tun->size, uint32_t(kTuningBlockBytes));
    EXPECT_EQ(readBlock(tun->data).name, "name of it");
    EXPECT_EQ(store.load(dir.write("c.scl", "only a description\n").c_str()), nullptr);
    // Released last, because the checks above read through the data pointers of both items. The
    // refused file gave no item to release.
    releaseContentItem(scala);
    releaseContentItem(tun);
}
