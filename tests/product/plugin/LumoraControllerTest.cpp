#include "tests/product/plugin/TestDSP.h"

#include "Libs/orbPresetBrowser/src/PresetBrowser.h"
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "product/plugin/LumoraController.h"
#include "shell/InstanceAssignments.h"
#include "shell/StateBlob.h"
#include "shell/orbQvsFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

using test::TestDSP;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << s.toStdString();
}
QT_END_NAMESPACE

namespace {

std::vector<float> ramp(int count, float base) {
    std::vector<float> v(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        v[size_t(i)] = base + float(i) / 1000.0f;
    return v;
}

class ControllerTest : public testing::Test {
protected:
    void SetUp() override {
        kxApplication::createIfNone();
        ASSERT_TRUE(folders.isValid());
        qputenv("LUMORA_FOLDERS_ROOT", folders.path().toUtf8());
        root = folders.path() + "/Programs/Orbisonic/LumoraMax/Presets/";
        QDir().mkpath(root + "User");
    }
    void TearDown() override {
        plugin.reset();
        qunsetenv("LUMORA_FOLDERS_ROOT");
    }
    // Builds the instance after the preset files exist (the browser scans at construction).
    TestDSP* build() {
        plugin = std::make_unique<LumoraPlugin>(&adapter);
        int i = 1003;
        plugin->addComponentAs(&adapter, &i);
        i = 1002;
        plugin->queryInterface(&i);
        return factory.last;
    }
    LumoraController& controller() { return *plugin->controller(); }

    QTemporaryDir folders;
    QString root;
    test::Factory factory;
    test::HostAdapter adapter;
    std::unique_ptr<LumoraPlugin> plugin;
};

} // namespace

TEST_F(ControllerTest, WholePresetLoadSetsStateValuesAndPathButKeepsBendRange) {
    const QByteArray blob = StateBlob::write("LumoraMax", 0, "preset state");
    QDir().mkpath(root + "Leads.QVS.set");
    ASSERT_TRUE(test::writePreset(root + "Leads.QVS.set/Saw.qvs", blob, ramp(218, 0.5f)));
    TestDSP* dsp = build();
    const float bendRange = dsp->getParameter(1);
    ASSERT_EQ(controller().presetBrowser()->itemCount(), 1);
    EXPECT_TRUE(controller().presetBrowser()->loadPatchByIndex(0));

    EXPECT_EQ(dsp->state, "preset state");
    EXPECT_FLOAT_EQ(dsp->getParameter(0), 0.5f);
    EXPECT_FLOAT_EQ(dsp->getParameter(217), 0.717f);
    EXPECT_EQ(dsp->getParameter(1), bendRange);
    EXPECT_FLOAT_EQ(adapter.hostValues.at(100), 0.6f); // the host hears every new value
    EXPECT_EQ(adapter.hostValues.count(1), 0u);
    // The folder name held the extension in other letter case: it is removed as well.
    EXPECT_EQ(dsp->paths, QStringList{"Leads.set/Saw"});
    EXPECT_EQ(dsp->received.count(orb::fourCC("plfi")), 1u);
}

TEST_F(ControllerTest, PartLoadsMapBetweenPartsAndSkipThePartSwitch) {
    ASSERT_TRUE(test::writePreset(root + "Full.qvs", {}, ramp(235, 0.1f)));
    ASSERT_TRUE(test::writePreset(root + "Short.qvs", {}, ramp(109, 0.1f)));
    TestDSP* dsp = build();
    const float partBOn = dsp->getParameter(147);

    // Part B from part A of the file: 110..203 take 16..109, 147 keeps its value.
    controller().loadItem(2, "Full.qvs", 1);
    EXPECT_FLOAT_EQ(dsp->getParameter(110), 0.116f);
    EXPECT_FLOAT_EQ(dsp->getParameter(203), 0.209f);
    EXPECT_EQ(dsp->getParameter(147), partBOn);
    EXPECT_EQ(dsp->paths.last(), "Full (A)"); // the part of the file that was taken

    // Part A from part B of a file with fewer than 110 values: nothing to take.
    const float before = dsp->getParameter(16);
    controller().loadItem(1, "Short.qvs", 2);
    EXPECT_EQ(dsp->getParameter(16), before);
    EXPECT_EQ(dsp->paths.last(), "Short (B)");

    // A whole-preset caller with a part action loads nothing; a missing file nothing at all.
    const int messages = dsp->paths.size();
    controller().loadItem(0, "Full.qvs", 1);
    controller().loadItem(0, "Missing.qvs", 0);
    EXPECT_EQ(dsp->paths.size(), messages);
}

TEST_F(ControllerTest, ProgramChangesStepOnePresetAfterTheIdle) {
    for (const char* name : {"A.qvs", "B.qvs", "C.qvs", "D.qvs", "E.qvs"})
        ASSERT_TRUE(test::writePreset(root + name, {}, ramp(4, 0.0f)));
    TestDSP* dsp = build();
    InstanceAssignments* midi = plugin->assignments();
    auto programChange = [&](uint8_t program) {
        const uint8_t message[3] = {0xC0, program, 0};
        const int before = int(dsp->paths.size());
        EXPECT_TRUE(midi->handleMidi(message));
        EXPECT_EQ(dsp->paths.size(), before); // nothing loads on the audio thread
        plugin->idle();
        return dsp->paths.isEmpty() ? QString() : dsp->paths.last();
    };
    EXPECT_EQ(programChange(5), "B"); // from nothing current: one step forwards
    EXPECT_EQ(programChange(6), "C");
    EXPECT_EQ(programChange(7), "D");
    EXPECT_EQ(programChange(3), "C"); // backwards once, however far
    const int loads = dsp->paths.size();
    programChange(3); // the same number again: nothing
    EXPECT_EQ(dsp->paths.size(), loads);
    EXPECT_EQ(programChange(127), "D");
    EXPECT_EQ(programChange(0), "E");   // 127 then 0: forwards
    EXPECT_EQ(programChange(127), "D"); // 0 then 127: backwards
    EXPECT_EQ(plugin->controller()->lastProgram(), 127);
}

TEST_F(ControllerTest, AssignmentsArePausedAfterAProgramChange) {
    TestDSP* dsp = build();
    InstanceAssignments* midi = plugin->assignments();
    auto* a = new CTesseraAssignment;
    a->target = dsp->child;
    a->parameterIndex = 0;
    a->minimum = 1.0f; // a falling response
    a->maximum = 0.0f;
    midi->addAssignment(74, a);
    const uint8_t cc[3] = {0xB3, 74, 127};
    EXPECT_TRUE(midi->handleMidi(cc));
    EXPECT_FLOAT_EQ(dsp->child->getParameter(0), 0.0f);

    const uint8_t pc[2] = {0xC0, 9};
    midi->handleMidi(pc);
    plugin->idle();
    EXPECT_TRUE(midi->isPaused());
    const uint8_t cc2[3] = {0xB0, 74, 0};
    EXPECT_TRUE(midi->handleMidi(cc2)); // swallowed
    EXPECT_FLOAT_EQ(dsp->child->getParameter(0), 0.0f);
    QElapsedTimer clock;
    clock.start();
    while (midi->isPaused() && clock.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_GE(clock.elapsed(), InstanceAssignments::kPauseAfterProgramChangeMs - 20);
    EXPECT_FALSE(midi->isPaused());
    EXPECT_TRUE(midi->handleMidi(cc2));
    EXPECT_FLOAT_EQ(dsp->child->getParameter(0), 1.0f);

    // Unassigned controllers and other messages go on to the DSP (which takes none).
    const uint8_t other[3] = {0xB0, 75, 10};
    EXPECT_FALSE(midi->handleMidi(other));
}

TEST_F(ControllerTest, SavingWritesThroughARenamedFileAndAFailedSaveKeepsTheOldOne) {
    TestDSP* dsp = build();
    dsp->setParameter(5, 0.25f);
    ASSERT_TRUE(controller().saveUserPresetTo(root + "User/Mine"));
    EXPECT_EQ(dsp->paths.last(), "User/Mine");
    EXPECT_EQ(controller().presetBrowser()->itemCount(), 1); // rescanned

    orb::RefPtr<orbQvsReader> reader(new orbQvsReader(orb::fourCC("Lmrp")));
    orbQvsData* data = reader->read((root + "User/Mine.qvs").toUtf8().constData());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->values.size(), 218u);
    EXPECT_FLOAT_EQ(data->values[5], 0.25f);
    ASSERT_EQ(data->chunks.count(orb::fourCC("Kqro")), 1u);
    const auto& chunk = data->chunks.at(orb::fourCC("Kqro"));
    EXPECT_TRUE(StateBlob::isTagged(reinterpret_cast<const char*>(chunk.data()), int(chunk.size())));
    data->release();

    // The temporary file cannot be made (its name, longer than the target's, is too long for the
    // file system): the save fails and the old file is untouched.
    const QString longName = root + "User/" + QString(246, 'n') + ".qvs";
    QFile before(longName);
    ASSERT_TRUE(before.open(QIODevice::WriteOnly));
    const QByteArray old = "an older preset";
    before.write(old);
    before.close();
    dsp->setParameter(5, 0.75f);
    EXPECT_FALSE(controller().saveUserPresetTo(longName));
    QFile after(longName);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), old);
    EXPECT_EQ(QDir(root + "User").entryList(QDir::Files).size(), 2); // no temporary file is left
}

TEST_F(ControllerTest, ActionsAreNodeAttributes) {
    TestDSP* dsp = build();
    orb::INode::IAttribute* randomize = controller().getAttribute("RandomizeA");
    ASSERT_NE(randomize, nullptr);
    EXPECT_TRUE(controller().hasAttribute("ApplyEasy"));
    EXPECT_EQ(controller().getAttribute("NoSuchAction"), nullptr);
    controller().triggerAction("RandomizeAll");
    controller().triggerAction("NoSuchAction");
    EXPECT_EQ(dsp->received.count(238), 1u);
    EXPECT_EQ(dsp->received.count(236), 0u);
    // Found by path from the DSP, as a control's target names it.
    EXPECT_EQ(dsp->getChild("LumoraController")->getAttribute("EqualB"), controller().getAttribute("EqualB"));
}

TEST_F(ControllerTest, PostInitLoadsTheDefaultPreset) {
    for (const char* name : {"Bass/Deep.qvs", "Keys/default.qvs", "Zed.qvs"}) {
        QDir().mkpath(QFileInfo(root + name).absolutePath());
        ASSERT_TRUE(test::writePreset(root + name, {}, ramp(4, 0.0f)));
    }
    TestDSP* dsp = build();
    EXPECT_TRUE(plugin->postInit());
    EXPECT_EQ(dsp->paths, QStringList{"Keys/default"});
    EXPECT_EQ(controller().getProgram(), 1);
    EXPECT_EQ(controller().getProgramCount(), 3);
}
