// The header's name displays follow the preset that was loaded or saved, whichever path set it.
#include "tests/product/gui/EditorRig.h"

#include "kxRTAS/kxQtGUI/RenderData.h"
#include "kxRTAS/kxQtGUI/kxButton.h"
#include "Libs/orbPresetBrowser/src/PresetBrowser.h"
#include "product/plugin/LumoraController.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using lumora::test::EditorRig;

namespace {

// The text a name button draws (its off look's layer).
QString layerText(EditorRig& rig, const char* name) {
    auto* b = rig.widget<kxPushButton>(name);
    RenderData* layer = b ? b->layer(1) : nullptr;
    return layer ? layer->text : QString("<missing>");
}

struct Names {
    QString patch, partA, partB;
};

Names names(EditorRig& rig) {
    rig.idle(1);
    auto text = [&](const char* name) { return layerText(rig, name); };
    return {text("PatchName"), text("PartAName"), text("PartBName")};
}

} // namespace

TEST(PresetNames, DisplaysFollowLoadsAndSaves) {
    EditorRig rig;
    ASSERT_NE(rig.gui, nullptr);
    LumoraController& controller = *rig.plugin->controller();
    // The preset folder is made on the first start; the menu gives paths below it.
    const QString folder = controller.presetBrowser()->rootFolder();
    ASSERT_FALSE(folder.isEmpty());

    // A save renames the whole preset; the parts keep theirs unless the part names are copied.
    ASSERT_TRUE(controller.saveUserPresetTo(folder + "Glass Pad.qvs"));
    Names n = names(rig);
    EXPECT_EQ(n.patch, "Glass Pad");
    EXPECT_EQ(n.partA, "Default (A)");

    // The same file loaded whole, by file name and from the menu's path.
    ASSERT_TRUE(controller.saveUserPresetTo(folder + "Warm Bass.qvs"));
    QString message;
    ASSERT_TRUE(controller.loadPresetFile(folder + "Glass Pad.qvs", &message)) << message.toStdString();
    EXPECT_EQ(names(rig).patch, "Glass Pad");
    controller.loadItem(0, "Warm Bass.qvs", 0);
    EXPECT_EQ(names(rig).patch, "Warm Bass");

    // A part taken from a file names that part only, with the part of the file it came from.
    controller.loadItem(2, "Glass Pad.qvs", 1);
    n = names(rig);
    EXPECT_EQ(n.partB, "Glass Pad (A)");
    EXPECT_EQ(n.patch, "Warm Bass");
    controller.loadItem(1, "Warm Bass.qvs", 2);
    EXPECT_EQ(names(rig).partA, "Warm Bass (B)");
}

// A chosen preset that cannot be read changes nothing and says so on the display's message line.
TEST(PresetNames, AnUnreadableChoiceIsReportedAndKeepsTheNames) {
    EditorRig rig;
    ASSERT_NE(rig.gui, nullptr);
    LumoraController& controller = *rig.plugin->controller();
    // The preset folder is made on the first start; the menu gives paths below it.
    const QString folder = controller.presetBrowser()->rootFolder();
    ASSERT_FALSE(folder.isEmpty());
    ASSERT_TRUE(controller.saveUserPresetTo(folder + "Dark.Low.qvs"));
    ASSERT_TRUE(controller.saveUserPresetTo(folder + "Other.qvs"));
    // Chosen from the menu: the entry with a dot in its name loads its own file.
    PresetBrowser& browser = *controller.presetBrowser();
    const int dark = browser.indexOfPreset("Dark.Low");
    ASSERT_EQ(browser.relativePath(dark), "Dark.Low");
    ASSERT_TRUE(browser.loadPatchByIndex(uint(dark)));
    EXPECT_EQ(names(rig).patch, "Dark.Low");
    EXPECT_EQ(layerText(rig, "DebugTextDisplay"), "");

    QFile::remove(folder + "Dark.Low.qvs");
    ASSERT_TRUE(browser.loadPatchByIndex(uint(dark)));
    EXPECT_EQ(names(rig).patch, "Dark.Low");
    EXPECT_EQ(layerText(rig, "DebugTextDisplay"), "Cannot read the preset Dark.Low");
}
