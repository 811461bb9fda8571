#include "tests/product/plugin/TestDSP.h"

#include "Libs/orbPresetBrowser/src/PresetBrowser.h"
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "product/plugin/LumoraController.h"
#include "shell/InstanceAssignments.h"
#include "shell/StateBlob.h"
#include "shell/orbQvsFile.h"
#include "kxRTAS/kxQtGUI/Action.h"
#include "tests/shell/gui/ShellGuiTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <csignal>
#include <memory>

using test::TestDSP;

namespace {

// While it lives, writes that would take a file beyond a few hundred bytes fail (EFBIG), as on a
// full disk; SIGXFSZ is ignored so that the write reports it.
class FileSizeLimit {
public:
    FileSizeLimit() {
        getrlimit(RLIMIT_FSIZE, &old_);
        handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old_;
        small.rlim_cur = 256;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, handler_);
    }

private:
    rlimit old_{};
    void (*handler_)(int) = nullptr;
};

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
    // No event loop runs here: the pause ends on the periodic step alone, 500 ms of it. A
    // program change within the pause starts it again.
    for (int i = 1; i < InstanceAssignments::kPauseIdleCalls; ++i)
        plugin->idle();
    EXPECT_TRUE(midi->isPaused());
    midi->handleMidi(pc);
    plugin->idle();
    for (int i = 1; i < InstanceAssignments::kPauseIdleCalls; ++i)
        plugin->idle();
    EXPECT_TRUE(midi->isPaused());
    EXPECT_TRUE(midi->handleMidi(cc2)); // still swallowed
    EXPECT_FLOAT_EQ(dsp->child->getParameter(0), 0.0f);
    plugin->idle();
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

    // The new file cannot be written whole (the disk is full): the save fails and the old file,
    // here with a name near the file system's limit, is untouched.
    const QString longName = root + "User/" + QString(246, 'n') + ".qvs";
    QFile before(longName);
    ASSERT_TRUE(before.open(QIODevice::WriteOnly));
    const QByteArray old = "an older preset";
    before.write(old);
    before.close();
    dsp->setParameter(5, 0.75f);
    {
        FileSizeLimit full;
        EXPECT_FALSE(controller().saveUserPresetTo(longName));
    }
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

// The commands rewrite many DSP values: each reaches the DSP while the host holds the DSP side
// from the audio thread, and gives it back afterwards.
TEST_F(ControllerTest, EditorCommandsReachTheDSPBetweenTwoBlocks) {
    TestDSP* dsp = build();
    const struct {
        const char* action;
        uint32_t code;
    } kCommands[] = {{"RandomizeA", LumoraController::kRandomizeA},   {"RandomizeB", LumoraController::kRandomizeB},
                     {"RandomizeAll", LumoraController::kRandomizeAll}, {"EqualA", LumoraController::kEqualA},
                     {"EqualB", LumoraController::kEqualB},           {"ImportLM8", LumoraController::kImportLM8},
                     {"ImportNextLM8", LumoraController::kImportNextLM8}, {"ApplyEasy", LumoraController::kApplyEasy}};
    for (const auto& c : kCommands) {
        SCOPED_TRACE(c.action);
        dsp->heldOnArrival.clear();
        controller().triggerAction(c.action);
        ASSERT_EQ(dsp->heldOnArrival.count(c.code), 1u);
        EXPECT_TRUE(dsp->heldOnArrival[c.code]);
        EXPECT_EQ(adapter.holdDepth, 0);
    }
    // The host program runs them by name; an unknown name is refused.
    dsp->heldOnArrival.clear();
    EXPECT_TRUE(plugin->runEditorCommand("EqualB"));
    EXPECT_TRUE(dsp->heldOnArrival[LumoraController::kEqualB]);
    EXPECT_FALSE(plugin->runEditorCommand("NoSuchAction"));
    EXPECT_FALSE(plugin->runEditorCommand(nullptr));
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

namespace {

// The host's modifier keys as the editor shell hands them to the application object.
struct HostModifiers : ModifierGetter {
    int held = 0;
    int modifiers() override { return held; }
};

Action* actionOf(LumoraController& c, const char* name) {
    return dynamic_cast<Action*>(c.getAttribute(name));
}

QStringList menuTexts(const QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions())
        out << a->text() + (a->menu() ? "/" : "");
    return out;
}

} // namespace

TEST_F(ControllerTest, PresetMenusOpenJustBelowTheirButtonWithTheirActions) {
    for (const char* name : {"Bass/Deep.qvs", "Lead.qvs"}) {
        QDir().mkpath(QFileInfo(root + name).absolutePath());
        ASSERT_TRUE(test::writePreset(root + name, QByteArray(), ramp(218, 0.1f)));
    }
    build();
    QWidget editor;
    editor.resize(400, 300);
    editor.show();
    controller().setEditor(&editor);
    QPushButton button(&editor);
    button.setGeometry(50, 40, 80, 20);

    // Not caused by a widget's signal: refused, nothing opens.
    EXPECT_FALSE(actionOf(controller(), "OpenPatchMenu")->trigger());
    EXPECT_EQ(controller().presetMenu(), nullptr);

    struct Case {
        const char* action;
        QStringList entries;
    } cases[] = {
        {"OpenPatchMenu", {"Bass/", "Lead"}},
        {"OpenPartAMenu", {"Bass/", "Lead (A)", "Lead (B)"}},
        {"OpenPartBMenu", {"Bass/", "Lead (A)", "Lead (B)"}},
    };
    for (const Case& c : cases) {
        QObject::disconnect(&button, nullptr, nullptr, nullptr);
        QObject::connect(&button, SIGNAL(clicked()), actionOf(controller(), c.action), SLOT(trigger()));
        button.click();
        QMenu* menu = controller().presetMenu();
        ASSERT_NE(menu, nullptr) << c.action;
        EXPECT_TRUE(menu->isVisible()) << c.action;
        EXPECT_EQ(menu->parentWidget(), &editor);
        EXPECT_EQ(menu->pos(), button.mapToGlobal(QPoint(0, 0)) + QPoint(3, button.height() - 3)) << c.action;
        EXPECT_EQ(menuTexts(menu), c.entries) << c.action;
        menu->hide();
    }

    // An empty list shows no menu.
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    button.click();
    EXPECT_FALSE(controller().presetMenu()->isVisible());
    EXPECT_TRUE(controller().presetMenu()->actions().isEmpty());
}

TEST_F(ControllerTest, SavingAsksForANameOrOverwritesTheCurrentPresetWithShift) {
    QDir().mkpath(root + "Leads");
    ASSERT_TRUE(test::writePreset(root + "Leads/Saw.qvs", QByteArray(), ramp(218, 0.1f)));
    TestDSP* dsp = build();
    PresetBrowser* browser = controller().presetBrowser();
    lumora::test::ScopedDialogs scripted;
    auto& dialogs = scripted.dialogs;
    HostModifiers host;
    auto* app = qobject_cast<kxApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(app);
    app->setModifierGetter(&host);
    QWidget editor;
    QPushButton button(&editor);
    QObject::connect(&button, SIGNAL(clicked()), actionOf(controller(), "SavePatch"), SLOT(trigger()));
    EXPECT_FALSE(actionOf(controller(), "SavePatch")->trigger()); // not from a widget
    auto savedValue5 = [&](const QString& file) {
        orb::RefPtr<orbQvsReader> reader(new orbQvsReader(orb::fourCC("Lmrp")));
        orbQvsData* data = reader->read(file.toUtf8().constData());
        const float v = data && data->values.size() > 5 ? data->values[5] : -1.0f;
        if (data)
            data->release();
        return v;
    };

    struct Case {
        const char* what;
        bool shift;
        QString current;     // reported current preset
        QStringList answers; // what the save dialog answers
        bool yes;            // answer to the overwrite question
        float value;         // parameter 5 at the save
        QString file;        // the file expected to hold it (empty: nothing saved)
        int dialogs, questions;
    } cases[] = {
        {"named in the dialog", false, "Leads/Saw", {root + "User/Mine"}, true, 0.25f, root + "User/Mine.qvs", 1, 0},
        {"dialog cancelled", false, "Leads/Saw", {}, true, 0.3f, QString(), 1, 0},
        {"an existing name, overwrite refused", false, "Leads/Saw", {root + "User/Mine.qvs"}, false, 0.35f,
         QString(), 1, 1},
        {"shift overwrites the current preset", true, "Leads/Saw", {}, true, 0.5f, root + "Leads/Saw.qvs", 0, 1},
        {"shift, overwrite refused", true, "Leads/Saw", {}, false, 0.55f, QString(), 0, 1},
        {"shift without a current file opens the dialog", true, "Gone/Old", {root + "Other"}, true, 0.6f,
         root + "Other.qvs", 1, 0},
    };
    for (const Case& c : cases) {
        host.held = c.shift ? kxApplication::kHostShiftModifier : 0;
        browser->setCurrentPath(0, c.current);
        dialogs.answers = c.answers;
        dialogs.asked.clear();
        dialogs.questions.clear();
        dialogs.yes = c.yes;
        dsp->setParameter(5, c.value);
        const float mineBefore = savedValue5(root + "User/Mine.qvs");
        const float sawBefore = savedValue5(root + "Leads/Saw.qvs");
        button.click();
        EXPECT_EQ(dialogs.asked.size(), c.dialogs) << c.what;
        EXPECT_EQ(dialogs.questions.size(), c.questions) << c.what;
        if (c.file.isEmpty()) {
            EXPECT_FLOAT_EQ(savedValue5(root + "User/Mine.qvs"), mineBefore) << c.what;
            EXPECT_FLOAT_EQ(savedValue5(root + "Leads/Saw.qvs"), sawBefore) << c.what;
        } else {
            EXPECT_FLOAT_EQ(savedValue5(c.file), c.value) << c.what;
        }
    }
    // The dialog proposes the current name in the user folder, with the settings filter; the
    // question is the overwrite confirmation.
    browser->setCurrentPath(0, "Leads/Saw");
    host.held = 0;
    dialogs.asked.clear();
    dialogs.answers = QStringList{root + "Leads/Saw"};
    dialogs.questions.clear();
    dialogs.yes = true;
    button.click();
    EXPECT_EQ(dialogs.asked, QStringList{"Save Setting|" + root + "User/Saw.qvs|Settings (*.qvs)"});
    EXPECT_EQ(dialogs.questions,
              QStringList{"Confirm overwrite: A file with such name already exists. Do you want to overwrite it?"});
    // The saved preset is in the rescanned list and its menu.
    EXPECT_GE(browser->findItemIndex(0, "User/Mine"), 0);
    QMenu menu;
    ASSERT_TRUE(browser->popupPresetMenu(&menu, 0, 1));
    EXPECT_TRUE(menuTexts(&menu).contains("User/"));

    // A save that fails is reported; the loaded preset keeps its name.
    const QStringList pathsBefore = dsp->paths;
    dialogs.answers = QStringList{root + "User/" + QString(246, 'n')};
    dialogs.warnings.clear();
    {
        FileSizeLimit full;
        button.click();
    }
    EXPECT_EQ(dialogs.warnings.size(), 1);
    EXPECT_EQ(dsp->paths, pathsBefore);
    app->setModifierGetter(nullptr);
}
