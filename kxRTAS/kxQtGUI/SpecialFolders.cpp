/*
 * Maps the kinds of special folder to paths through QStandardPaths, or to fixed sub-folders of the
 * override root when that is set. One function lists the folders to search and another names the
 * one to write to; both pass their results through clean(), so paths can be joined and compared as
 * text. Nothing is cached, so a changed environment shows at the next call. No folder is created
 * here.
 */
#include "kxRTAS/kxQtGUI/SpecialFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString overrideRoot() {
    return qEnvironmentVariable("LUMORA_FOLDERS_ROOT");
}

// Stops at one character, so "/data//" becomes "/data" while "/" stays the root.
QString clean(const QString& path) {
    QString p = QDir::fromNativeSeparators(path);
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    return p;
}

QStringList systemDataFolders() {
    // The first generic data location is the user's own; the rest are the system's.
    QStringList all = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    // The user's folder is dropped by comparing cleaned paths, not by position, so it is also left
    // out where the system list repeats it.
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
        // System folders come first, so a caller that takes the first entry gets the user's folder
        // only when there is no system one.
        QStringList result = systemDataFolders();
        if (!userData.isEmpty())
            result << clean(userData);
        return result;
    }
    }
    return {};
}

QString userSpecialFolder(SpecialFolderKind kind) {
    const QString root = overrideRoot();
    if (!root.isEmpty()) {
        switch (kind) {
        case SpecialFolderKind::Documents:
            return clean(root + "/Documents");
        case SpecialFolderKind::LocalAppData:
            return clean(root + "/LocalData");
        case SpecialFolderKind::ProgramFiles:
            return clean(root + "/Programs");
        case SpecialFolderKind::CommonAppData:
            break;
        }
        return {};
    }
    QString folder;
    switch (kind) {
    case SpecialFolderKind::Documents:
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        break;
    case SpecialFolderKind::LocalAppData:
    case SpecialFolderKind::ProgramFiles:
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        break;
    case SpecialFolderKind::CommonAppData:
        break;
    }
    return folder.isEmpty() ? QString() : clean(folder);
}

bool canCreateFolder(const QString& folder) {
    if (folder.isEmpty())
        return false;
    // Resolving "..", "." and doubled slashes first makes each cut below remove one real segment.
    // With only "/home" present, "/home/a/b" is tried, then "/home/a", then "/home", whose rights
    // decide.
    QString p = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    for (;;) {
        const QFileInfo info(p);
        // The first existing path settles it; a plain file there gives false.
        if (info.exists())
            return info.isDir() && info.isWritable();
        const int slash = p.lastIndexOf('/');
        // A relative path of which no part exists runs out of slashes and ends here.
        if (slash < 0)
            return false;
        p = slash == 0 ? QStringLiteral("/") : p.left(slash);
    }
}
