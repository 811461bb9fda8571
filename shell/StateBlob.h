#pragma once
// The versioned, tagged state blob that the plug-in object exchanges with the host and with
// preset files, in stream format 9:
//   int32 format number 102000000, QString product name, int32 settings version,
//   QByteArray payload (the DSP's data; a null array when it gave none),
//   ['midi' only, when assignments exist: QByteArray of the assignment list],
//   uint32 tag 0xDEADBEEF.
// A reader recognises a blob by its last four bytes; format number and name are read, not
// compared.
#include <QByteArray>
#include <QString>

#include <cstdint>

namespace StateBlob {

constexpr int32_t kFormat = 102000000;
constexpr uint32_t kTag = 0xDEADBEEF;
// A blob whose settings version is above this was written by a newer plug-in.
constexpr int32_t kNewestVersion = 102000000;

struct Header {
    int32_t format = 0;
    QString productName;
    int32_t version = 0;
};

// [any thread] assignments null: no assignment part.
QByteArray write(const QString& productName, int32_t version, const QByteArray& payload,
                 const QByteArray* assignments = nullptr);

// [any thread] More than four bytes and the last four, read big-endian, are the tag.
bool isTagged(const char* data, int size);

} // namespace StateBlob
