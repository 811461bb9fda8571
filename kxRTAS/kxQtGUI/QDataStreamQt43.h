#pragma once
// The data stream of every state blob: Qt's stream format version 9 (big-endian integers, strings
// as a byte length and UTF-16 code units, floats as 32 bits). Stored blobs depend on this format,
// so the version never follows the Qt library's default.
#include <QDataStream>

class QDataStreamQt43 : public QDataStream {
public:
    static constexpr int Version = QDataStream::Qt_4_3;
    static_assert(Version == 9, "the stored blobs are in stream format 9");

    // [any thread]
    QDataStreamQt43() { fix(); }
    // [any thread]
    explicit QDataStreamQt43(QIODevice* device) : QDataStream(device) { fix(); }
    // [any thread]
    QDataStreamQt43(QByteArray* bytes, QIODevice::OpenMode mode) : QDataStream(bytes, mode) { fix(); }
    // [any thread] Reads from a copy of the bytes.
    explicit QDataStreamQt43(const QByteArray& bytes) : QDataStream(bytes) { fix(); }
    virtual ~QDataStreamQt43() = default;

private:
    void fix() {
        setVersion(Version);
        setByteOrder(QDataStream::BigEndian);
        setFloatingPointPrecision(QDataStream::SinglePrecision);
    }
};
