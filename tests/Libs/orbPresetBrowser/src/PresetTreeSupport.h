#pragma once
// The preset tests' folder root: the special folders below a temporary folder, with the
// product's preset folder below it, and empty files made as presets.
#include "Libs/orbPresetBrowser/src/PresetBrowser.h"
#include "kxRTAS/kxQtGUI/kxApplication.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << s.toStdString();
}
QT_END_NAMESPACE

namespace lumora::test {

inline const QStringList kSuffixes{"", " (A)", " (B)"};

inline void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

class PresetTree : public testing::Test {
protected:
    void SetUp() override {
        kxApplication::createIfNone();
        ASSERT_TRUE(dir.isValid());
        qputenv("LUMORA_FOLDERS_ROOT", dir.path().toUtf8());
        presets = dir.path() + "/Programs/Orbisonic/LumoraMax/Presets/";
    }
    void TearDown() override { qunsetenv("LUMORA_FOLDERS_ROOT"); }
    // The product's browser over the tree as it is now.
    static std::unique_ptr<PresetBrowser> makeBrowser() {
        return std::make_unique<PresetBrowser>("LumoraMax", ".qvs", kSuffixes, "Presets");
    }

    QTemporaryDir dir;
    QString presets;
};

} // namespace lumora::test
