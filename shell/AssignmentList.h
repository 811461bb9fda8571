#pragma once
// The stored form of the MIDI controller assignments (".orbMIDI" files and the assignment part of
// the 'midi' chunk), in stream format 9:
//   int32 count, then per entry: int32 controller (0-131), QString target path (relative to the
//   DSP), int32 parameter index, int32 mode, float minimum, float maximum, int32 host index (-1
//   when none).
#include <QDataStream>
#include <QString>

#include <vector>

struct AssignmentRecord {
    int controller = 0;
    QString path;
    int parameterIndex = 0;
    int mode = 0;
    float minimum = 0.0f;
    float maximum = 1.0f;
    int hostParameterIndex = -1;
};

namespace AssignmentList {

constexpr int kSlotCount = 132;   // controllers 0-127 and four further sources
constexpr int kMaxEntries = 4096; // larger lists are refused
// The smallest stored entry: four int32, two floats and an empty path's length field.
constexpr int kMinEntryBytes = 7 * 4;

// [any thread]
void writeRecord(QDataStream& out, const AssignmentRecord& record);

// [any thread] Reads count entries into out (which is replaced). Refuses (false, out empty) a
// negative count or one above kMaxEntries, a count larger than the bytes that remain can hold, a
// truncated entry, a controller outside 0-131, a parameter index below 0, a host index below -1
// and minimum or maximum that are not finite numbers.
bool readRecords(QDataStream& in, int count, std::vector<AssignmentRecord>& out);

} // namespace AssignmentList
