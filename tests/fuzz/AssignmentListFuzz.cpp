// Stored MIDI assignment list (".orbMIDI" files and the list inside the 'midi' chunk): any bytes
// are read or refused; an accepted list writes back to bytes that read to the same records.
#include "kxRTAS/kxQtGUI/QDataStreamQt43.h"
#include "shell/AssignmentList.h"

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool same(const AssignmentRecord& a, const AssignmentRecord& b) {
    return a.controller == b.controller && a.path == b.path && a.parameterIndex == b.parameterIndex &&
           a.mode == b.mode && std::memcmp(&a.minimum, &b.minimum, 4) == 0 &&
           std::memcmp(&a.maximum, &b.maximum, 4) == 0 && a.hostParameterIndex == b.hostParameterIndex;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    QDataStreamQt43 in(bytes);
    qint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok)
        return 0;
    std::vector<AssignmentRecord> records;
    if (!AssignmentList::readRecords(in, count, records)) {
        if (!records.empty())
            std::abort(); // a refused list must leave nothing behind
        return 0;
    }
    QByteArray out;
    {
        QDataStreamQt43 writer(&out, QIODevice::WriteOnly);
        writer << qint32(records.size());
        for (const AssignmentRecord& r : records)
            AssignmentList::writeRecord(writer, r);
    }
    QDataStreamQt43 back(out);
    qint32 backCount = 0;
    back >> backCount;
    std::vector<AssignmentRecord> again;
    if (!AssignmentList::readRecords(back, backCount, again) || again.size() != records.size())
        std::abort();
    for (size_t i = 0; i < records.size(); ++i)
        if (!same(records[i], again[i]))
            std::abort();
    return 0;
}
