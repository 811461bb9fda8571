/*
 * Fixes the byte layout of saved state and the test for its closing tag. StateBlob::write puts out
 * big-endian fields: format, name length in bytes, UTF-16 name, settings version, payload length,
 * payload, optional assignments with their own length, and the tag DE AD BE EF.
 */
#include "shell/StateBlob.h"

#include <gtest/gtest.h>

TEST(StateBlob, LayoutOfChnkAndMidiBlobs) {
    const QByteArray payload("\x01\x02\x03", 3);
    const QByteArray chnk = StateBlob::write("LumoraMax", 0, payload);
    EXPECT_EQ(chnk.toHex(), QByteArray("06146580"                             // format 102000000
                                       "00000012"                             // 18 bytes of name
                                       "004c0075006d006f00720061004d00610078" // "LumoraMax"
                                       "00000000"                             // settings version
                                       "00000003"
                                       "010203" // payload
                                       "deadbeef"));
    // The payload starts at 4 + 4 + 18 + 4 + 4 = 34, and the tag adds the last 4 bytes.
    EXPECT_EQ(chnk.size(), 34 + 3 + 4);

    const QByteArray none = StateBlob::write("LumoraMax", 0, QByteArray());
    EXPECT_EQ(none.mid(30, 4).toHex(), "ffffffff"); // no data from the DSP

    const QByteArray assignments = QByteArray::fromHex("00000000");
    // An empty payload is written with length 0, distinct from the null one above.
    const QByteArray midi = StateBlob::write("LumoraMax", 0, QByteArray(""), &assignments);
    EXPECT_EQ(midi.mid(30).toHex(), QByteArray("00000000"
                                               "00000004"
                                               "00000000"
                                               "deadbeef"));
}

TEST(StateBlob, TagRecognition) {
    const QByteArray blob = StateBlob::write("x", 0, QByteArray());
    EXPECT_TRUE(StateBlob::isTagged(blob.constData(), blob.size()));
    // One byte less and the last four bytes no longer form the tag.
    EXPECT_FALSE(StateBlob::isTagged(blob.constData(), blob.size() - 1));
    EXPECT_FALSE(StateBlob::isTagged("\xde\xad\xbe\xef", 4)); // the tag alone is too short
    EXPECT_TRUE(StateBlob::isTagged("\x00\xde\xad\xbe\xef", 5));
    EXPECT_FALSE(StateBlob::isTagged(nullptr, 8));
}
