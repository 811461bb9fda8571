#pragma once
// The machine's and the user's special folders, as the products look for their files in them.
// On Linux the kinds map to the XDG base directories:
//   documents                -> the user's documents folder
//   common application data  -> the system data folders ($XDG_DATA_DIRS)
//   local application data   -> the user's data folder ($XDG_DATA_HOME)
//   program files            -> the system data folders, then the user's data folder
// When the environment variable LUMORA_FOLDERS_ROOT is set, every kind maps to one sub-folder of
// it instead ("Documents", "CommonData", "LocalData", "Programs"), so that tests never touch the
// real folders.
#include <QString>
#include <QStringList>

enum class SpecialFolderKind { Documents, CommonAppData, LocalAppData, ProgramFiles };

// [any thread] The folders tried for a kind, in order, without a trailing '/'. Empty when the
// platform has none.
QStringList specialFolderCandidates(SpecialFolderKind kind);

// [any thread] The folder of a kind that belongs to the user, the only one a product may create
// folders in: the user's documents, the user's data folder for the local application data and
// the program files (the override's sub-folder of the kind). Empty for the common application
// data, which is the machine's, and when the platform has none.
QString userSpecialFolder(SpecialFolderKind kind);

// [any thread] Whether folder exists as a writable directory or could be created: its nearest
// existing ancestor is a writable directory.
bool canCreateFolder(const QString& folder);
