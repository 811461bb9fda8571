#include "Libs/orbPresetBrowser/src/PresetBrowser.h"
#include "Libs/orbPresetBrowser/src/ProgramDefaultImpl.h"
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "tests/Libs/orbPresetBrowser/src/PresetTreeSupport.h"
#include "tests/support/XdgDataFolders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <memory>

namespace {

using lumora::test::kSuffixes;
using lumora::test::PresetTree;
using lumora::test::touch;

QStringList relativePaths(const PresetBrowser& b) {
    QStringList out;
    for (int i = 0; i < int(b.items().size()); ++i)
        out << b.relativePath(i);
    return out;
}

// Stands in for the engine: reports the loaded preset back, as the path notifications do.
struct LoadRecorder {
    explicit LoadRecorder(PresetBrowser& b) : browser(b) {
        QObject::connect(&b, &PresetBrowser::loadItem, [this](int caller, QString path, int type) {
            loads << QString("%1:%2:%3").arg(caller).arg(path).arg(type);
            path.chop(4);
            browser.setCurrentPath(caller, path + kSuffixes[type]);
        });
    }
    PresetBrowser& browser;
    QStringList loads;
};

} // namespace

TEST_F(PresetTree, ScanListsPresetsFoldersFirstUpToFourLevels) {
    for (const char* f : {"Bass.Soft.qvs", "Pad.QVS", "notes.txt", ".hidden/Secret.qvs", "Leads/Fat Saw.qvs",
                          "Leads/Mono/Thin.qvs", "Pads/Mono/Warm.qvs", "A/B/C/D/Four.qvs",
                          "A/B/C/D/E/Deep.qvs", "Keys/Default.qvs"})
        touch(presets + f);
    auto b = makeBrowser();
    EXPECT_EQ(b->rootFolder(), presets);
    EXPECT_EQ(relativePaths(*b), (QStringList{"A/B/C/D/Four", "Keys/Default", "Leads/Mono/Thin",
                                              "Leads/Fat Saw", "Pads/Mono/Warm", "Bass.Soft"}));
    EXPECT_EQ(b->itemCount(), 6);
    // Two folders of one name share one folder number.
    EXPECT_EQ(b->items()[2]->folderCode >> 8, b->items()[4]->folderCode >> 8);
    EXPECT_EQ(b->items()[0]->folderCode, 0x04030201u);

    EXPECT_EQ(b->indexOfPreset("DEFAULT"), 1);
    EXPECT_EQ(b->indexOfPreset("nothing"), 0);
    EXPECT_EQ(b->findItemIndex(0, "Leads/Fat Saw (B)"), 3);
    EXPECT_EQ(b->findItemIndex(0, "Leads/Fat"), -1);

    LoadRecorder rec(*b);
    EXPECT_TRUE(b->loadPatchByIndex(3));
    EXPECT_FALSE(b->loadPatchByIndex(6));
    EXPECT_EQ(rec.loads, QStringList{"-1:Leads/Fat Saw.qvs:0"});
    EXPECT_EQ(b->currentIndex(), 3);
    // A name with a dot in it is the file's name without its extension, and loads that file.
    EXPECT_EQ(b->items()[5]->name, "Bass.Soft");
    EXPECT_TRUE(b->loadPatchByIndex(5));
    EXPECT_EQ(rec.loads.last(), "-1:Bass.Soft.qvs:0");
    EXPECT_EQ(b->findItemIndex(1, "Bass.Soft (A)"), 5);
}

TEST_F(PresetTree, SteppingWrapsAndWalksPartActions) {
    for (const char* f : {"One.qvs", "Two.qvs", "Three (A).qvs"})
        touch(presets + f);
    auto b = makeBrowser();
    LoadRecorder rec(*b);
    // Whole presets: a caller without a current preset steps as if item 0 were current.
    b->nextPatch(0, 1);
    b->nextPatch(0, 1);
    b->nextPatch(0, 1);     // wraps to item 0
    b->previousPatch(0, 1); // back to the last item
    EXPECT_EQ(rec.loads, (QStringList{"0:Three (A).qvs:0", "0:Two.qvs:0", "0:One.qvs:0", "0:Two.qvs:0"}));
    rec.loads.clear();
    // Parts: item 0 (A), item 0 (B), item 1 (A), ...
    b->nextPatch(1, 6);
    b->nextPatch(1, 6);
    b->nextPatch(1, 6);
    b->previousPatch(1, 6);
    EXPECT_EQ(rec.loads, (QStringList{"1:One.qvs:1", "1:One.qvs:2", "1:Three (A).qvs:1", "1:One.qvs:2"}));
}

TEST_F(PresetTree, RescanDropsAVanishedCurrentPreset) {
    touch(presets + "One.qvs");
    touch(presets + "Two.qvs");
    auto b = makeBrowser();
    b->setCurrentPath(0, "Two");
    EXPECT_EQ(b->currentPresetPath(), presets + "Two.qvs");
    EXPECT_EQ(b->currentIndex(), 1);
    QFile::remove(presets + "Two.qvs");
    b->rescan();
    EXPECT_EQ(b->findItemIndex(0, "Two"), -1);
    LoadRecorder rec(*b);
    b->nextPatch(0, 1); // nothing current any more: from item 0 to item... wraps within one item
    EXPECT_EQ(rec.loads, QStringList{"0:One.qvs:0"});
}

namespace {
struct Programs : orbPresetBrowser::ProgramChangeDefaultImpl,
                  orbPresetBrowser::ProgramListDefaultImpl,
                  orbPresetBrowser::LoadDefaultPresetImpl {
    PresetBrowser* b = nullptr;
    PresetBrowser* presetBrowser() override { return b; }
};
} // namespace

TEST_F(PresetTree, ProgramInterfacesCopyNamesWithinTheBuffer) {
    touch(presets + "Sub/Abcd.qvs");
    touch(presets + "Zed.qvs");
    auto b = makeBrowser();
    Programs p;
    p.b = b.get();
    EXPECT_EQ(p.getProgramCount(), 2);

    struct Case {
        int index;
        unsigned size;
        bool path;
        bool ok;
        const char* text;
        unsigned sizeAfter;
    } cases[] = {
        {0, 32, false, true, "Abcd", 4}, // fits: size becomes the length
        {0, 5, false, true, "Abcd", 4},  // exactly size - 1 bytes fit
        {0, 4, false, true, "Abc", 4},   // size bytes: cut to size - 1
        {0, 1, false, true, "", 1},      // just the terminator
        {0, 0, false, false, "", 0},     // no room at all: refused, nothing written
        {0, 32, true, true, "Sub/Abcd", 8}, {5, 32, false, false, "", 0}, // out of range: empty, size 0
    };
    for (const Case& c : cases) {
        char buffer[32];
        std::memset(buffer, 'x', sizeof buffer);
        unsigned size = c.size;
        const bool ok =
            c.path ? p.getProgramPath(c.index, buffer, &size) : p.getProgramName(c.index, buffer, &size);
        EXPECT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(size, c.sizeAfter) << c.text;
        if (ok) {
            EXPECT_STREQ(buffer, c.text);
        }
    }

    LoadRecorder rec(*b);
    EXPECT_TRUE(p.setProgram(1));
    EXPECT_EQ(p.getProgram(), 1);
    p.loadDefaultPreset(); // no "Default": the first preset
    EXPECT_EQ(rec.loads.last(), "-1:Sub/Abcd.qvs:0");
}

TEST_F(PresetTree, WithoutAPresetFolderEverythingIsEmpty) {
    // The folder root is a plain file, so no preset folder can be found or created.
    qunsetenv("LUMORA_FOLDERS_ROOT");
    const QString blocker = dir.path() + "/blocker";
    touch(blocker);
    qputenv("LUMORA_FOLDERS_ROOT", blocker.toUtf8());
    auto b = makeBrowser();
    EXPECT_TRUE(b->rootFolder().isEmpty());
    Programs p;
    p.b = b.get();
    EXPECT_EQ(p.getProgramCount(), 0);
    EXPECT_FALSE(p.setProgram(0));
    LoadRecorder rec(*b);
    p.loadDefaultPreset();
    b->nextPatch(0, 1);
    EXPECT_TRUE(rec.loads.isEmpty());
}

// Where a fresh machine gets its preset folder: the user's data folder, made with its parents,
// and nothing else; the machine's data folders are read, never written, however writable.
TEST_F(PresetTree, AMissingPresetFolderIsMadeInTheUsersDataFolderOnly) {
    {
        auto b = makeBrowser();
        EXPECT_EQ(b->rootFolder(), presets);
        EXPECT_TRUE(QFileInfo(presets).isDir());
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"Programs"});
    }
    const lumora::test::XdgDataFolders data(dir.path());
    {
        auto b = makeBrowser();
        EXPECT_EQ(b->rootFolder(), data.user + "/Orbisonic/LumoraMax/Presets/");
        EXPECT_TRUE(QFileInfo(b->rootFolder()).isDir());
        EXPECT_TRUE(QDir(data.machine).isEmpty());
    }
    // A folder the machine already has is the one used.
    touch(data.machine + "/Orbisonic/LumoraMax/Presets/Factory.qvs");
    EXPECT_EQ(makeBrowser()->rootFolder(), data.machine + "/Orbisonic/LumoraMax/Presets/");
}
