/*
 * Writes and reads assignment records one after another in a fixed field order. The count in front
 * of them is the caller's business: readRecords gets it as an argument.
 */
#include "shell/AssignmentList.h"

#include <QIODevice>

#include <cmath>

namespace AssignmentList {

void writeRecord(QDataStream& out, const AssignmentRecord& r) {
    out << qint32(r.controller) << r.path << qint32(r.parameterIndex) << qint32(r.mode) << r.minimum
        << r.maximum << qint32(r.hostParameterIndex);
}

bool readRecords(QDataStream& in, int count, std::vector<AssignmentRecord>& out) {
    out.clear();
    if (count < 0 || count > kMaxEntries)
        return false;
    // This stops an oversized count before memory is reserved: 10 entries need at least 280 bytes,
    // so with 279 left the list is refused. A sequential device cannot tell its remaining size and
    // relies on the status check per entry.
    if (QIODevice* device = in.device(); device && !device->isSequential()) {
        const qint64 remaining = device->size() - device->pos();
        if (qint64(count) * kMinEntryBytes > remaining)
            return false;
    }
    std::vector<AssignmentRecord> records;
    records.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        AssignmentRecord r;
        qint32 controller = 0, index = 0, mode = 0, host = 0;
        float minimum = 0, maximum = 0;
        in >> controller >> r.path >> index >> mode >> minimum >> maximum >> host;
        if (in.status() != QDataStream::Ok)
            return false;
        if (controller < 0 || controller >= kSlotCount || index < 0 || host < -1 || !std::isfinite(minimum) ||
            !std::isfinite(maximum))
            return false;
        r.controller = controller;
        r.parameterIndex = index;
        r.mode = mode;
        r.minimum = minimum;
        r.maximum = maximum;
        r.hostParameterIndex = host;
        records.push_back(std::move(r));
    }
    // Records are handed over only once the last one has passed, so a failure halfway leaves `out`
    // empty.
    out.swap(records);
    return true;
}

} // namespace AssignmentList
