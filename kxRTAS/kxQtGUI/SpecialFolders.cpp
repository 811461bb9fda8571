#include "kxRTAS/kxQtGUI/SpecialFolders.h"

#include <QDir>
#include <QStandardPaths>

namespace {

QString overrideRoot() {
    return qEnvironmentVariable("LUMORA_FOLDERS_ROOT");
}

QString clean(const QString& path) {
    QString p = QDir::fromNativeSeparators(path);
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    return p;
}

QStringList systemDataFolders() {
    // The first generic data location is the user's own; the rest are the system's.
    QStringList all = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    const QString user = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QStringList result;
    for (const QString& p : all)
        if (!p.isEmpty() && clean(p) != clean(user))
            result << clean(p);
    return result;
}

} // namespace

QStringList specialFolderCandidates(SpecialFolderKind kind) {
    const QString root = overrideRoot();
    if (!root.isEmpty()) {
        switch (kind) {
        case SpecialFolderKind::Documents:
            return {clean(root + "/Documents")};
        case SpecialFolderKind::CommonAppData:
            return {clean(root + "/CommonData")};
        case SpecialFolderKind::LocalAppData:
            return {clean(root + "/LocalData")};
        case SpecialFolderKind::ProgramFiles:
            return {clean(root + "/Programs")};
        }
        return {};
    }
    const QString userData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    switch (kind) {
    case SpecialFolderKind::Documents: {
        const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        return docs.isEmpty() ? QStringList{} : QStringList{clean(docs)};
    }
    case SpecialFolderKind::CommonAppData:
        return systemDataFolders();
    case SpecialFolderKind::LocalAppData:
        return userData.isEmpty() ? QStringList{} : QStringList{clean(userData)};
    case SpecialFolderKind::ProgramFiles: {
        QStringList result = systemDataFolders();
        if (!userData.isEmpty())
            result << clean(userData);
        return result;
    }
    }
    return {};
}
