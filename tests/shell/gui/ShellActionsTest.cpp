// The shell's commands around MIDI-assignment files (through scripted dialogs, in a folder tree
// moved by LUMORA_FOLDERS_ROOT), "Last.orbMIDI", the version text and loading a ".qvs" file
// through the controller's loadItem.
#include "shell/gui/CTesseraController.h"

#include "framework/kxDSP.h"
#include "shell/CPlugin.h"
#include "shell/InstanceAssignments.h"
#include "shell/orbQvsData.h"
#include "shell/orbQvsFile.h"
#include "shell/gui/ShellDialogs.h"
#include "tests/shell/gui/ShellGuiTestSupport.h"
#include "tests/support/XdgDataFolders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace {

// Runs a real CTesseraController against a DSP and a plug-in that record what they are sent, with
// assignment files in a temporary folder tree and dialogs answered from a script. The fixture sets
// the folder root and installs the dialogs before a test makes its controller, because
// constructing one already reads "Last.orbMIDI". Files are judged by comparing their bytes with
// saveAssignments(), so the tests need no knowledge of the format. The last test writes a preset
// file and follows its values, chunk and name to the recording objects.
const kxParameterInfo kRecords[2] = {
    {0, "Cutoff", 0, 0.5f, "Cutoff", nullptr, nullptr, 0, {0, 0}},
    {1, "Drive", 0, 0.5f, "Drive", nullptr, nullptr, 0, {0, 0}},
};

// A DSP root that records what it is sent.
struct Synth : kxDSP {
    Synth() : kxDSP(nullptr, nullptr) { setParameterTable(kRecords, 2, 2); }
    bool setData(uint32_t code, const void* data, int size) override {
        codes.push_back(code);
        // The size counts one trailing byte that is not part of the text, so "ab" arrives with
        // size 3 and gives two characters. Without the size check a size of 0 would pass -1 to
        // fromUtf8, which then reads on until it finds a zero byte.
        if (code == 3188 && data && size > 0)
            name = QString::fromUtf8(static_cast<const char*>(data), size - 1);
        return true;
    }
    std::vector<uint32_t> codes;
    QString name;
};

struct Host : kxDSP_Parent {
    void setChildParameter(orbPlugin::IDSPInterface*, int, float) override {}
};

struct Plugin : orbPlugin::CPlugin {
    void idle() override {}
    void forwardToEditor() override {}
    bool setChunk(uint32_t id, const char* data, int size) override {
        // The bytes are copied into the QByteArray, so a test can still compare them after the
        // caller's buffer is gone.
        chunks.push_back({id, QByteArray(data, size)});
        return true;
    }
    char* getChunk(uint32_t, int* size) override {
        *size = 0;
        return nullptr;
    }
    uint8_t isStateIncompatible() override { return 0; }
    std::vector<std::pair<uint32_t, QByteArray>> chunks;
};

class ShellActionsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // Set before any controller exists, since a controller made earlier would look for its
        // files in the real data folders.
        qputenv("LUMORA_FOLDERS_ROOT", root.path().toUtf8());
        ShellDialogs::set(&dialogs);
        synth.setName("synth");
    }
    // Both settings are global to the process. The dialogs pointer refers to a fixture member and
    // has to be withdrawn before that member is destroyed, and the variable would otherwise carry
    // over into later tests.
    void TearDown() override {
        ShellDialogs::set(nullptr);
        qunsetenv("LUMORA_FOLDERS_ROOT");
    }
    // The controller gets addresses of fixture members, so it must not outlive the test. Each call
    // makes a new editor over the same assignments, which is how tests imitate reopening it.
    std::unique_ptr<CTesseraController> makeController() {
        return std::make_unique<CTesseraController>(&synth, &plugin, &synth, &assignments, true);
    }
    void assign(int controller) {
        auto* a = new CTesseraAssignment;
        a->target = &synth;
        a->parameterIndex = 1;
        assignments.addAssignment(controller, a);
    }
    // A file that cannot be opened reads as empty, so a missing file shows up as a mismatch with
    // the expected bytes rather than as an error of its own.
    static QByteArray readAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    lumora::test::GuiAppFirst app;
    QTemporaryDir root;
    lumora::test::ScriptedDialogs dialogs;
    Host host;
    Synth synth;
    Plugin plugin;
    // Declared last because it takes the addresses of host and synth: it is constructed after them
    // and destroyed before them.
    InstanceAssignments assignments{&host, &synth, nullptr, &synth};
};

} // namespace

TEST_F(ShellActionsTest, SaveLoadAndResetThroughTheDialogs) {
    // Assigned before the controller is made, because the reset further down must bring back
    // exactly this one-entry list as the startup state.
    assign(7);
    auto controller = makeController();
    const QString folder = root.path() + "/Programs/Orbisonic/LumoraMax/MIDIAssignments";
    EXPECT_EQ(controller->userAssignmentFolder(), folder);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    for (const char* name : {"LoadAssignments", "SaveAssignments", "ResetAssignments"})
        EXPECT_TRUE(controller->hasAttribute(name)) << name;
    const QByteArray saved = assignments.saveAssignments();

    // The name the file gets: ".orbMIDI" appended unless the name ends with it exactly.
    const struct {
        const char* chosen;
        const char* written;
    } names[] = {{"plain", "plain.orbMIDI"}, {"kept.orbMIDI", "kept.orbMIDI"}, {"case.ORBMIDI", "case.ORBMIDI.orbMIDI"}};
    for (const auto& n : names) {
        // One answer per dialog: the script removes an answer when it is used, and with none left
        // it returns an empty name, which counts as a cancelled dialog.
        dialogs.answers = QStringList{folder + "/" + n.chosen};
        controller->triggerAction("SaveAssignments");
        EXPECT_EQ(readAll(folder + "/" + n.written), saved) << n.written;
    }
    EXPECT_EQ(dialogs.asked.first(), "Save MIDI Assignments|" + folder + "|MIDI Assignments (*.orbMIDI)");
    EXPECT_TRUE(dialogs.warnings.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder + "/plain")); // no temporary file is left

    // A save that cannot be written is reported; a cancelled dialog does nothing.
    dialogs.answers = QStringList{root.path() + "/no/such/folder/x"};
    EXPECT_FALSE(controller->saveAssignmentsToFile(nullptr));
    ASSERT_EQ(dialogs.warnings.size(), 1);
    EXPECT_TRUE(dialogs.warnings[0].startsWith("Save MIDI Assignments: "));
    dialogs.answers.clear();
    EXPECT_FALSE(controller->saveAssignmentsToFile(nullptr));

    // Load: another list comes in from the chosen file.
    assign(9);
    EXPECT_EQ(assignments.assignmentCount(), 2);
    dialogs.answers = QStringList{folder + "/plain.orbMIDI"};
    controller->triggerAction("LoadAssignments");
    // Loading replaces the list and does not merge into it: the entry added for controller 9 is
    // gone and the bytes equal the one-entry list again.
    EXPECT_EQ(assignments.saveAssignments(), saved);
    EXPECT_TRUE(controller->assignmentsLoadedFromFile());
    dialogs.answers = QStringList{root.path() + "/missing.orbMIDI"};
    controller->triggerAction("LoadAssignments");
    // One warning from the failed save and one from the missing file, so neither the cancelled
    // save nor the successful load added any.
    EXPECT_EQ(dialogs.warnings.size(), 2);

    // Reset without a "Default.orbMIDI": the startup state (what the product had set up).
    assignments.loadAssignments(QByteArray(4, '\0'));
    // Four zero bytes load as an empty list, which gives the reset something to restore.
    EXPECT_EQ(assignments.assignmentCount(), 0);
    controller->triggerAction("ResetAssignments");
    EXPECT_EQ(assignments.saveAssignments(), saved);
    // With one on disk, that one.
    QFile def(folder + "/Default.orbMIDI");
    ASSERT_TRUE(def.open(QIODevice::WriteOnly));
    def.write(QByteArray(4, '\0'));
    // Closing flushes the buffered bytes to disk; the reset on the next line reads the file by its
    // path.
    def.close();
    controller->triggerAction("ResetAssignments");
    // The default file holds an empty list while the startup state has one entry, so a count of 0
    // shows that the file took precedence.
    EXPECT_EQ(assignments.assignmentCount(), 0);
}

TEST_F(ShellActionsTest, LastAssignmentsAreWrittenOnlyWhenChangedAndReadByTheNextEditor) {
    const QString last = root.path() + "/Programs/Orbisonic/LumoraMax/MIDIAssignments/Last.orbMIDI";
    {
        auto controller = makeController();
        EXPECT_FALSE(controller->saveLastAssignments()); // untouched: nothing written
        EXPECT_FALSE(QFileInfo::exists(last));
        auto* learn = new CTesseraAssignment;
        learn->target = &synth;
        learn->parameterIndex = 0;
        assignments.setPendingLearn(learn); // marks the assignments changed
        assign(20);
        EXPECT_TRUE(controller->saveLastAssignments());
    }
    const QByteArray written = readAll(last);
    EXPECT_EQ(written, assignments.saveAssignments());

    // Starts with no assignments of its own, so whatever it holds after the next line was read
    // from the file by the controller's constructor.
    InstanceAssignments fresh{&host, &synth, nullptr, &synth};
    CTesseraController next(&synth, &plugin, &synth, &fresh, true);
    EXPECT_EQ(fresh.saveAssignments(), written);

    // A damaged "Last.orbMIDI" leaves the product's assignments as they were.
    QFile damaged(last);
    // WriteOnly truncates, so nothing of the valid list remains behind the six bytes written here.
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray::fromHex("00000005 0000"));
    damaged.close();
    InstanceAssignments kept{&host, &synth, nullptr, &synth};
    auto* own = new CTesseraAssignment;
    own->target = &synth;
    kept.addAssignment(5, own);
    const QByteArray before = kept.saveAssignments();
    CTesseraController third(&synth, &plugin, &synth, &kept, true);
    EXPECT_EQ(kept.saveAssignments(), before);
}

TEST_F(ShellActionsTest, WithoutAnAssignmentFolderNothingIsWrittenAndDialogsStartAtHome) {
    QFile blocker(root.path() + "/Programs");
    // With a plain file named "Programs" in the way, no folder can be created beneath it, whatever
    // the permissions are.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder would be
    blocker.close();
    auto controller = makeController();
    EXPECT_TRUE(controller->userAssignmentFolder().isEmpty());
    assign(3);
    assignments.setPendingLearn(nullptr);
    EXPECT_FALSE(controller->saveLastAssignments());
    dialogs.answers.clear();
    controller->triggerAction("LoadAssignments");
    ASSERT_EQ(dialogs.asked.size(), 1);
    // Recorded requests have the form "caption|folder|filter"; section 1 is the folder the dialog
    // would open in.
    EXPECT_EQ(dialogs.asked[0].section('|', 1, 1), QDir::homePath());
    EXPECT_EQ(QDir(root.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"Programs"});
}

// Without the override: the folder is made in the user's data folder, never in the machine's
// data folders however writable they are; one the machine already has is used as it is.
TEST_F(ShellActionsTest, AssignmentFolderIsMadeInTheUsersDataFolderOnly) {
    const lumora::test::XdgDataFolders data(root.path());
    EXPECT_EQ(makeController()->userAssignmentFolder(), data.user + "/Orbisonic/LumoraMax/MIDIAssignments");
    EXPECT_TRUE(QDir(data.machine).isEmpty());
    ASSERT_TRUE(QDir().mkpath(data.machine + "/Orbisonic/LumoraMax/MIDIAssignments"));
    // The folder in the user's data folder exists by now as well, so this also shows that the
    // machine's folder wins when both are present.
    EXPECT_EQ(makeController()->userAssignmentFolder(), data.machine + "/Orbisonic/LumoraMax/MIDIAssignments");
}

TEST_F(ShellActionsTest, VersionTextAndLoadingAPresetFile) {
    EXPECT_TRUE(shellVersionText("LumoraMax").startsWith("LumoraMax V"));
    // "LumoraMax V" is 11 characters long, so what remains is the number alone; three dots mean
    // four parts.
    const QString version = shellVersionText("LumoraMax").mid(11);
    EXPECT_EQ(version.count('.'), 3) << version.toStdString();

    auto controller = makeController();
    // The folder carries the extension too, to show what happens to a ".qvs" in the middle of the
    // path.
    QDir().mkpath(root.path() + "/Sounds.qvs");
    const QString path = root.path() + "/Sounds.qvs/Bass.qvs";
    {
        orb::RefPtr<orbQvsData> data(new orbQvsData);
        // Both checked values differ from the default of 0.5, so a load that did nothing would be
        // noticed. The third value has no parameter in the two-entry table.
        data->values = {0.25f, 0.75f, 0.5f};
        data->chunks[kQvsVendorId] = {1, 2, 3};
        data->chunks[orb::fourCC("xtra")] = {9};
        orb::RefPtr<orbQvsWriter> writer(new orbQvsWriter(orb::fourCC("Lmrp")));
        ASSERT_TRUE(writer->write(data.get(), path.toUtf8().constData()));
    }
    controller->loadItem(0, path, 0);
    // The file holds two chunks, but only the one under kQvsVendorId reaches the plug-in, renamed
    // to 'chnk'; 'xtra' is not passed on.
    ASSERT_EQ(plugin.chunks.size(), 1u);
    EXPECT_EQ(plugin.chunks[0].first, orb::fourCC("chnk"));
    EXPECT_EQ(plugin.chunks[0].second, QByteArray("\x01\x02\x03", 3));
    EXPECT_FLOAT_EQ(synth.getParameter(0), 0.25f);
    EXPECT_FLOAT_EQ(synth.getParameter(1), 0.75f);
    // ".qvs" is gone from the folder as well as from the file name, so "/Sounds.qvs/Bass.qvs"
    // becomes "/Sounds/Bass".
    EXPECT_EQ(synth.name, root.path() + "/Sounds/Bass");
    EXPECT_EQ(synth.codes, (std::vector<uint32_t>{3188, orb::fourCC("plfi")}));

    // Emptied so that the check after the missing file sees only what that second load sent, which
    // must be nothing, not even a name.
    synth.codes.clear();
    controller->loadItem(0, root.path() + "/missing.qvs", 0);
    EXPECT_TRUE(synth.codes.empty());
}
