/*
 * Pins the stream class to a fixed byte layout: known values are written into memory, compared
 * with hand-written hex and read back. A second case promises far more bytes than follow and
 * expects a failed status with empty values.
 */
#include "kxRTAS/kxQtGUI/QDataStreamQt43.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

TEST(QDataStreamQt43, WritesVersionNineBigEndianLayout) {
    QByteArray bytes;
    {
        QDataStreamQt43 out(&bytes, QIODevice::WriteOnly);
        EXPECT_EQ(out.version(), 9);
        out << qint32(102000000) << QString("Lm") << QString() << 0.5f << QByteArray("ab") << QByteArray();
    }
    // Lengths count bytes, so the two UTF-16 units of "Lm" give 4. A null value has ffffffff in
    // place of a length and no data, where an empty one would have length 0.
    const QByteArray expected = QByteArray::fromHex("06146580" // int32
                                                    "00000004"
                                                    "004c006d" // "Lm" in UTF-16BE
                                                    "ffffffff" // null string
                                                    "3f000000" // float as 32 bits
                                                    "00000002"
                                                    "6162"       // byte array
                                                    "ffffffff"); // null byte array
    EXPECT_EQ(bytes.toHex(), expected.toHex());

    QDataStreamQt43 in(bytes);
    qint32 format = 0;
    QString name, none;
    float f = 0;
    QByteArray ab;
    in >> format >> name >> none >> f >> ab;
    EXPECT_EQ(format, 102000000);
    EXPECT_EQ(name, "Lm");
    EXPECT_TRUE(none.isNull());
    EXPECT_EQ(f, 0.5f);
    EXPECT_EQ(ab, "ab");
}

TEST(QDataStreamQt43, TruncatedInputReadsEmptyValuesWithoutOverrun) {
    // A length field that promises more bytes than remain.
    const QByteArray bytes = QByteArray::fromHex("7fffffff0001");
    QDataStreamQt43 in(bytes);
    QByteArray payload;
    in >> payload;
    EXPECT_NE(in.status(), QDataStream::Ok);
    EXPECT_TRUE(payload.isEmpty());
    // Starting at 7 shows that a read on the failed stream sets its target to 0 instead of leaving
    // it alone.
    qint32 after = 7;
    in >> after;
    EXPECT_EQ(after, 0);
}
