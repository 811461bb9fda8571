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
