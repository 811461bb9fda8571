// The product's notifications over a DSP that answers getData from a table: each kind's effect
// on its widget, the reading rules (numbers only with 4 bytes, texts bounded by the size given),
// and the kinds against the wrong targets.
#include "Libs/orbPresetBrowser/src/PresetBrowser.h"
#include "framework/FourCC.h"
#include "framework/kxDSP.h"
#include "framework/kxStreamInfo.h"
#include "kxRTAS/kxQtGUI/ChildPainter.h"
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "kxRTAS/kxQtGUI/kxButton.h"
#include "kxRTAS/kxQtGUI/kxFrame.h"
#include "kxRTAS/kxQtGUI/kxMeter.h"
#include "kxRTAS/kxQtGUI/kxPoti.h"
#include "product/gui/NotificationFactory.h"
#include "tests/product/gui/EditorRig.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <map>
#include <memory>

using orb::fourCC;

namespace {

// Stands in for the engine: a test fills the table under a code, and a notification then reads it
// back through getData as it would from a real DSP.
class TableDSP : public kxDSP {
public:
    TableDSP() : kxDSP(nullptr, &info) {}
    // An unknown code yields null with size 0. For a known one the pointer leads into the table's
    // own byte array, so it holds only until that code's answer is replaced or erased. The size
    // comes from the entry rather than from the array's length, which lets a test report fewer
    // bytes than are stored.
    const void* getData(uint32_t code, int* size) override {
        const auto it = answers.find(code);
        if (it == answers.end()) {
            *size = 0;
            return nullptr;
        }
        *size = it->second.size;
        return it->second.bytes.constData();
    }
    // Stores the float's four bytes in the machine's own order; QByteArray copies them, so the
    // parameter may go out of scope.
    void number(uint32_t code, float v) { answers[code] = {QByteArray(reinterpret_cast<const char*>(&v), 4), 4}; }
    // bytes as given, with the size the DSP reports (may be shorter than the bytes).
    void raw(uint32_t code, QByteArray bytes, int size) { answers[code] = {std::move(bytes), size}; }

    kxStreamInfo info;
    struct Answer {
        QByteArray bytes;
        int size;
    };
    std::map<uint32_t, Answer> answers;
};

// Member order matters: app is built first because panel, a QWidget, needs an application object,
// and panel is destroyed first, taking the widgets created as its children with it while the DSP
// still exists.
struct Fixture : testing::Test {
    lumora::test::EditorRig::AppFirst app; // the application and the product's images first
    // Each call makes a new notification, triggers it once and destroys it on return, so nothing
    // carries over between calls but the state of the target and the table. False means either
    // that the factory made nothing for the code or that the trigger itself refused.
    bool fire(QObject* target, uint32_t code) {
        std::unique_ptr<Action> n(factory.create(target, "", &dsp, int(code)));
        return n && n->trigger();
    }
    NotificationFactory factory;
    TableDSP dsp;
    QWidget panel;
};

const char* kTube = "#OBJECT#RenderData:pixmapAnimation[QString]=png/Valve/valve_00.png;";

} // namespace

TEST_F(Fixture, EveryCodeOfTheTableMakesItsKindAndOthersNone) {
    struct Case {
        uint32_t code;
        NotificationFactory::Kind kind;
    };
    // The None rows sit right beside valid codes: 218 and 222 enclose the part names 219 to 221,
    // and mtrC follows mtrB, so a range or prefix test that is too wide fails here.
    const Case cases[] = {
        {219, NotificationFactory::PartName}, {220, NotificationFactory::PartName}, {221, NotificationFactory::PartName},
        {237, NotificationFactory::DebugText}, {246, NotificationFactory::Path},    {247, NotificationFactory::Path},
        {248, NotificationFactory::Path},      {251, NotificationFactory::Rescan},  {fourCC("mamA"), NotificationFactory::Tube},
        {fourCC("mo2B"), NotificationFactory::Tube}, {fourCC("ml1A"), NotificationFactory::LED},
        {fourCC("stld"), NotificationFactory::LED},  {fourCC("mtrB"), NotificationFactory::Meter},
        {fourCC("ptwl"), NotificationFactory::Pitch}, {218, NotificationFactory::None}, {222, NotificationFactory::None},
        {fourCC("mtrC"), NotificationFactory::None},  {0, NotificationFactory::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NotificationFactory::kindOf(int(c.code)), c.kind) << c.code;
        // The notification is created but not triggered, so the plain panel will do as target for
        // every kind.
        std::unique_ptr<Action> n(factory.create(&panel, "", &dsp, int(c.code)));
        EXPECT_EQ(n != nullptr, c.kind != NotificationFactory::None) << c.code;
    }
    EXPECT_EQ(NotificationFactory::callerOf(246), 1);
    EXPECT_EQ(NotificationFactory::callerOf(247), 2);
    EXPECT_EQ(NotificationFactory::callerOf(248), 0);
}

TEST_F(Fixture, NumbersMoveTubesMetersLedsAndTheWheel) {
    auto* tube = new kxFrame(&panel);
    tube->setProperty("renderData", kTube);
    auto* meter = new kxMeter(&panel);
    auto* led = new kxFrame(&panel);
    led->setProperty("render7Data", "#OBJECT#RenderData:pixmapAnimation[QString]=png/LED/LEDOn.png;");
    auto* wheel = new kxPoti(&panel);
    wheel->setProperty("renderData", "#OBJECT#RenderData:pixmapAnimation[QString]=png/Wheel/wheel_00.png;");

    struct TubeCase {
        float value;
        int frame;
    };
    // The expected frames are the value times 11, truncated: 0.5 gives 5.5 and frame 5, 0.999
    // gives 10.989 and frame 10, and only a full 1.0 reaches frame 11.
    for (const TubeCase& c : {TubeCase{0.5f, 5}, TubeCase{0.999f, 10}, TubeCase{1.0f, 11}, TubeCase{0.0f, 0}}) {
        dsp.number(fourCC("mo1A"), c.value);
        EXPECT_TRUE(fire(tube, fourCC("mo1A")));
        EXPECT_EQ(tube->position(), c.frame) << c.value;
    }
    dsp.number(fourCC("mtrA"), 0.3f);
    EXPECT_TRUE(fire(meter, fourCC("mtrA")));
    EXPECT_NEAR(meter->value(), 0.3, 1e-6);
    dsp.number(fourCC("ml2B"), 0.5f);
    EXPECT_TRUE(fire(led, fourCC("ml2B")));
    // Half intensity is 0.5 x 255 = 127.5, truncated to 127, on the layer that render7Data filled.
    EXPECT_EQ(ChildPainter::painterOf(led)->layer(7)->drawIntensity, 127);
    dsp.number(fourCC("ptwl"), 0.25f);
    EXPECT_TRUE(fire(wheel, fourCC("ptwl")));
    EXPECT_NEAR(wheel->value(), 0.25, 1e-6);

    // A number of another size, or none at all, changes nothing.
    dsp.raw(fourCC("mtrA"), QByteArray(8, '\x40'), 8);
    // Four of these 0x40 bytes read as a float would be about 3.0, so a reader that ignored the
    // size would move the meter off the 0.3 set earlier.
    EXPECT_TRUE(fire(meter, fourCC("mtrA")));
    EXPECT_NEAR(meter->value(), 0.3, 1e-6);
    // Without an entry getData answers null and size 0; the wheel must keep the 0.25 from the step
    // above.
    dsp.answers.erase(fourCC("ptwl"));
    EXPECT_TRUE(fire(wheel, fourCC("ptwl")));
    EXPECT_NEAR(wheel->value(), 0.25, 1e-6);
    // The wrong class of target: nothing happens, the trigger still answers true.
    dsp.number(fourCC("mo1A"), 0.5f);
    EXPECT_TRUE(fire(meter, fourCC("ptwl")));
    EXPECT_TRUE(fire(&panel, fourCC("mo1A")));
}

TEST_F(Fixture, TextsNameThePartsWithinTheSizeGiven) {
    auto* name = new kxPushButton(&panel);
    // Both looks start with texts that differ from each other and from the cases, so the checks
    // show that a part name is written to the off and the on look alike.
    name->setProperty("renderOffData", "#OBJECT#RenderData:text[QString]=test;");
    name->setProperty("renderOnData", "#OBJECT#RenderData:text[QString]=Default Patch;");
    auto* debug = new kxPushButton(&panel);
    debug->setProperty("renderOffData", "#OBJECT#RenderData:text[QString]=;");
    debug->setProperty("renderOnData", "#OBJECT#RenderData:text[QString]=on;");

    struct Case {
        QByteArray bytes;
        int size;
        const char* text;
    };
    // The lengths are explicit because a QByteArray built from a bare literal stops at the first
    // NUL. The first case is 4 + 1 + 4 = 9 bytes, the second reports 4 of its 12, and the third
    // decodes 5 bytes into 3 characters.
    const Case cases[] = {
        {QByteArray("Bass\0junk", 9), 9, "Bass"},            // ends at the NUL
        {QByteArray("Lead Strings"), 4, "Lead"},             // no NUL within the size given
        {QByteArray::fromRawData("\xc3\xa9t\xc3\xa9", 5), 5, "\u00e9t\u00e9"}, // UTF-8
        {QByteArray(1, '\0'), 1, ""},
    };
    for (const Case& c : cases) {
        dsp.raw(219, c.bytes, c.size);
        EXPECT_TRUE(fire(name, 219));
        EXPECT_EQ(ChildPainter::painterOf(name)->layer(1)->text, QString::fromUtf8(c.text));
        EXPECT_EQ(name->onLayer().text, QString::fromUtf8(c.text));
    }
    dsp.raw(237, QByteArray("debug", 6), 6);
    EXPECT_TRUE(fire(debug, 237));
    EXPECT_EQ(ChildPainter::painterOf(debug)->layer(1)->text, "debug");
    EXPECT_EQ(debug->onLayer().text, "on"); // the debug text writes the off look only
}

TEST_F(Fixture, PathsAndRescansReachThePresetBrowser) {
    QTemporaryDir root;
    // Set before the browser is constructed, so that its preset folder lies under the temporary
    // directory; the expected paths below are built from the same root.
    qputenv("LUMORA_FOLDERS_ROOT", root.path().toUtf8());
    const QString presets = root.path() + "/Programs/Orbisonic/LumoraMax/Presets/";
    QDir().mkpath(presets + "Bass");
    // Opening for writing creates an empty file, and the temporary QFile closes it at the end of
    // the statement.
    QFile(presets + "Bass/Deep.qvs").open(QIODevice::WriteOnly);
    {
        // The inner block ends the browser's life before the variable is unset and the directory
        // removed.
        PresetBrowser browser("LumoraMax", ".qvs", {"", " (A)", " (B)"}, "Presets");
        // Cleared here so that the true at the end can only come from a later step, not from
        // construction.
        browser.rescanPending = false;
        // The DSP's path is relative and has no extension; the browser's answer is the full path
        // with .qvs added. The 10 bytes are the 9 characters and the closing NUL.
        dsp.raw(248, QByteArray("Bass/Deep\0", 10), 10);
        EXPECT_TRUE(fire(&browser, 248));
        EXPECT_EQ(browser.currentPresetPath(), presets + "Bass/Deep.qvs");
        dsp.raw(248, QByteArray(), 0); // no data: unchanged
        EXPECT_TRUE(fire(&browser, 248));
        EXPECT_EQ(browser.currentPresetPath(), presets + "Bass/Deep.qvs");
        // Size 1 with a lone NUL is a real answer holding an empty text, unlike size 0 above, so
        // this time the current preset does change.
        dsp.raw(248, QByteArray(1, '\0'), 1); // an empty path matches no preset
        EXPECT_TRUE(fire(&browser, 248));
        EXPECT_FALSE(browser.currentPresetPath().endsWith("Deep.qvs"));
        EXPECT_TRUE(fire(&browser, 251));
        EXPECT_TRUE(browser.rescanPending);
    }
    // The environment belongs to the whole process, so later tests would otherwise inherit a
    // folder that no longer exists.
    qunsetenv("LUMORA_FOLDERS_ROOT");
}
