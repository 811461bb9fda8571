/*
 * Writes the state blob and recognises one by its trailing tag.
 */
#include "shell/StateBlob.h"

#include "kxRTAS/kxQtGUI/QDataStreamQt43.h"

namespace StateBlob {

QByteArray write(const QString& productName, int32_t version, const QByteArray& payload,
                 const QByteArray* assignments) {
    QByteArray bytes;
    QDataStreamQt43 out(&bytes, QIODevice::WriteOnly);
    out << qint32(kFormat) << productName << qint32(version) << payload;
    if (assignments)
        out << *assignments;
    // The tag must stay last, after the optional assignments, because isTagged looks only at the
    // final four bytes.
    out << quint32(kTag);
    return bytes;
}

bool isTagged(const char* data, int size) {
    // Exactly four bytes are refused too: a tag alone carries no state.
    if (!data || size <= 4)
        return false;
    const auto* end = reinterpret_cast<const uint8_t*>(data) + size - 4;
    const uint32_t tag =
        (uint32_t(end[0]) << 24) | (uint32_t(end[1]) << 16) | (uint32_t(end[2]) << 8) | uint32_t(end[3]);
    return tag == kTag;
}

} // namespace StateBlob
