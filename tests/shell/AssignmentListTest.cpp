/*
 * Tests the byte format of assignment lists and the checks made when one is read. list() writes a
 * count and then the records, and readBack() reads the count and passes it to readRecords with the
 * rest of the stream. Because the count is given apart from the records, a test can make the two
 * disagree.
 */
#include "shell/AssignmentList.h"

#include "kxRTAS/kxQtGUI/QDataStreamQt43.h"

#include <gtest/gtest.h>

#include <limits>

namespace {
// The count is written as given and not compared with records.size(), which is what lets the
// refusal cases lie about it.
QByteArray list(const std::vector<AssignmentRecord>& records, int count) {
    QByteArray bytes;
    QDataStreamQt43 out(&bytes, QIODevice::WriteOnly);
    out << qint32(count);
    for (const AssignmentRecord& r : records)
        AssignmentList::writeRecord(out, r);
    return bytes;
}

bool readBack(const QByteArray& bytes, std::vector<AssignmentRecord>& out) {
    QDataStreamQt43 in(bytes);
    qint32 count = 0;
    in >> count;
    return AssignmentList::readRecords(in, count, out);
}
} // namespace

TEST(AssignmentList, EntryLayoutAndRoundTrip) {
    AssignmentRecord r{74, "patch/synth/", 12, 0, 0.25f, 1.0f, 28};
    const QByteArray bytes = list({r}, 1);
    // Numbers are big-endian and take 4 bytes each. The path is 12 characters at 2 bytes, so its
    // length field is 0x18 = 24 and the whole list is 56 bytes.
    EXPECT_EQ(bytes.toHex(), QByteArray("00000001"                           // count
                                        "0000004a"                           // controller 74
                                        "00000018"                           // path: 24 bytes
                                        "00700061007400630068002f0073007900" // "patch/sy"
                                        "6e00740068002f"                     // "nth/"
                                        "0000000c"
                                        "00000000" // index 12, mode 0
                                        "3e800000"
                                        "3f800000"    // 0.25, 1.0
                                        "0000001c")); // host index 28
    std::vector<AssignmentRecord> out;
    ASSERT_TRUE(readBack(bytes, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].controller, 74);
    EXPECT_EQ(out[0].path, "patch/synth/");
    EXPECT_EQ(out[0].parameterIndex, 12);
    // Exact comparison is right here: 0.25 has an exact binary form and is stored as the same 32
    // bits.
    EXPECT_EQ(out[0].minimum, 0.25f);
    EXPECT_EQ(out[0].hostParameterIndex, 28);
}

TEST(AssignmentList, HostileListsAreRefusedWhole) {
    const AssignmentRecord good{1, "", 3, 0, 0.0f, 1.0f, -1};
    // The broken record comes second, after a good one, so a reader that kept entries as it went
    // would leave the first behind and fail the check for an empty result.
    auto bad = [&](auto change) {
        AssignmentRecord r = good;
        change(r);
        return list({good, r}, 2);
    };
    QByteArray truncated = list({good, good}, 2);
    // An entry with an empty path takes 28 bytes, so two and the count make 60. Cutting 3 leaves
    // the last field of the second entry with 1 byte.
    truncated.chop(3);
    // The count promises two entries. The second has a controller and a path length of 0x7ffffffe,
    // with no path bytes after it.
    QByteArray hugePath = list({good}, 2);
    hugePath += QByteArray::fromHex("00000001"
                                    "7ffffffe");

    struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"count beyond the bytes", list({good}, 1000)},
        {"count above the limit", list({}, AssignmentList::kMaxEntries + 1)},
        {"negative count", list({}, -1)},
        {"truncated entry", truncated},
        {"path length beyond the bytes", hugePath},
        {"controller 132", bad([](AssignmentRecord& r) { r.controller = 132; })},
        {"negative controller", bad([](AssignmentRecord& r) { r.controller = -1; })},
        {"negative parameter", bad([](AssignmentRecord& r) { r.parameterIndex = -5; })},
        {"host index below -1", bad([](AssignmentRecord& r) { r.hostParameterIndex = -2; })},
        {"minimum not a number",
         bad([](AssignmentRecord& r) { r.minimum = std::numeric_limits<float>::quiet_NaN(); })},
        {"maximum infinite",
         bad([](AssignmentRecord& r) { r.maximum = std::numeric_limits<float>::infinity(); })},
    };
    for (const Case& c : cases) {
        // Starts with one record, so the empty result shows that a refusal clears the output and
        // does not merely leave it alone.
        std::vector<AssignmentRecord> out{good};
        EXPECT_FALSE(readBack(c.bytes, out)) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
    std::vector<AssignmentRecord> out;
    // A count of 0 is a valid list, not an error: the read succeeds and yields nothing.
    EXPECT_TRUE(readBack(list({}, 0), out));
    EXPECT_TRUE(out.empty());
}
