#pragma once
// The user's and the machine's data folders moved below a test folder for a scope, with the
// folder-root override lifted, as on a machine without it: $XDG_DATA_HOME is user (not made),
// $XDG_DATA_DIRS is machine (made, writable). Every variable is restored at the end.
#include <QByteArray>
#include <QDir>
#include <QString>

#include <array>

namespace lumora::test {

class XdgDataFolders {
public:
    explicit XdgDataFolders(const QString& base)
        : user(base + "/fresh/home/.local/share"), machine(base + "/machine") {
        for (Saved& s : saved_)
            s.value = qgetenv(s.name);
        qunsetenv("LUMORA_FOLDERS_ROOT");
        qputenv("XDG_DATA_HOME", user.toUtf8());
        qputenv("XDG_DATA_DIRS", machine.toUtf8());
        QDir().mkpath(machine);
    }
    ~XdgDataFolders() {
        for (const Saved& s : saved_)
            s.value.isNull() ? void(qunsetenv(s.name)) : void(qputenv(s.name, s.value));
    }
    XdgDataFolders(const XdgDataFolders&) = delete;
    XdgDataFolders& operator=(const XdgDataFolders&) = delete;

    const QString user, machine;

private:
    struct Saved {
        const char* name;
        QByteArray value;
    };
    std::array<Saved, 3> saved_{{{"LUMORA_FOLDERS_ROOT", {}}, {"XDG_DATA_HOME", {}}, {"XDG_DATA_DIRS", {}}}};
};

} // namespace lumora::test
