/*
 * Checks how a LumoraPlugin answers interface queries, saves and restores state blobs, runs queued
 * jobs and tears itself down. The PluginTest fixture sets the plug-in on a HostAdapter, while a
 * test::Factory supplies a TestDSP for its DSP side. That side is built when id 1002 is asked for,
 * so tests that need it call buildDSP() first and then read what the TestDSP recorded. State goes
 * in through setChunk and comes out through getChunk; queued jobs wait for a call to idle().
 */
#include "tests/product/plugin/TestDSP.h"

#include "framework/kxStreamInfo.h"
#include "kxRTAS/kxQtGUI/Action.h"
#include "kxRTAS/kxQtGUI/QDataStreamQt43.h"
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "product/plugin/LumoraController.h"
#include "shell/InstanceAssignments.h"
#include "shell/ObjectFactoryRegistry.h"
#include "shell/ShowAlertAction.h"
#include "shell/StateBlob.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QWidget>

#include <memory>

using test::TestDSP;

namespace {

constexpr uint32_t kChnk = orb::fourCC("chnk");
constexpr uint32_t kMidi = orb::fourCC("midi");

// queryInterface takes a pointer to the id; the by-value parameter gives a literal such as 1002 an
// address for the length of the call.
orb::CInterfaceComponent* ask(CTesseraPlugin& p, int value) {
    return p.queryInterface(&value);
}

// Members are destroyed in reverse order of declaration, so the factory and adapter must stay
// declared before the plug-in that uses them.
class PluginTest : public testing::Test {
protected:
    void SetUp() override {
        kxApplication::createIfNone();
        ASSERT_TRUE(folders.isValid());
        // Set before the plug-in is built and unset only after TearDown has destroyed it, so the
        // scratch root holds for the plug-in's whole life.
        qputenv("LUMORA_FOLDERS_ROOT", folders.path().toUtf8());
        int adapterId = 2;
        plugin = std::make_unique<LumoraPlugin>(&adapter);
        plugin->addComponentAs(&adapter, &adapterId);
        adapterId = 1003;
        plugin->addComponentAs(&adapter, &adapterId);
    }
    void TearDown() override {
        plugin.reset();
        qunsetenv("LUMORA_FOLDERS_ROOT");
    }
    // Asking for 1002 makes the plug-in call the factory, which notes the new object in last. The
    // plug-in owns the result; the pointer is dead after plugin.reset().
    TestDSP* buildDSP() {
        ask(*plugin, 1002);
        return factory.last;
    }
    QString presetFolder() const { return folders.path() + "/Programs/Orbisonic/LumoraMax/Presets/"; }

    QTemporaryDir folders;
    test::Factory factory;
    test::HostAdapter adapter;
    std::unique_ptr<LumoraPlugin> plugin;
};

// Holds a reference to the test's own list, and the fixture's plug-in outlives that list, so the
// job has to be triggered before the test body ends.
struct CountingJob : Action {
    CountingJob(QStringList& log, QString name) : log_(log), name_(std::move(name)) {}
    bool trigger() override {
        log_ << name_;
        return true;
    }
    QStringList& log_;
    QString name_;
};

} // namespace

TEST_F(PluginTest, InterfaceIdsAreAnsweredAndBuiltLazilyOnce) {
    // Before the DSP side: the stream description and the object itself only.
    EXPECT_NE(dynamic_cast<kxStreamInfo*>(ask(*plugin, 1)), nullptr);
    EXPECT_EQ(dynamic_cast<orbPlugin::IPostInitInterface*>(ask(*plugin, 7)), plugin.get());
    // These ids depend on the DSP side and must answer null without causing a build, which the
    // count of 0 below confirms.
    for (int i : {3, 4, 5, 6, 1004, 1005})
        EXPECT_EQ(ask(*plugin, i), nullptr) << i;
    EXPECT_EQ(factory.builds, 0);

    orb::CInterfaceComponent* router = ask(*plugin, 1002);
    ASSERT_NE(router, nullptr);
    EXPECT_EQ(ask(*plugin, 1002), router);
    EXPECT_EQ(factory.builds, 1);
    TestDSP* dsp = factory.last;
    // TestDSP has two base classes, so the cast picks the CInterfaceComponent part, whose address
    // is the one the plug-in hands out.
    EXPECT_EQ(router, static_cast<orb::CInterfaceComponent*>(dsp));
    EXPECT_EQ(ask(*plugin, 3), plugin->assignments());
    EXPECT_EQ(ask(*plugin, 4), static_cast<orb::CInterfaceComponent*>(dsp));
    ASSERT_NE(ask(*plugin, 5), nullptr);
    // Ids 5 and 6 are two names for one object, the controller.
    EXPECT_EQ(ask(*plugin, 5), ask(*plugin, 6));
    EXPECT_EQ(ask(*plugin, 5), static_cast<orb::CInterfaceComponent*>(plugin->controller()));
    EXPECT_EQ(ask(*plugin, 2), &adapter);
    EXPECT_EQ(ask(*plugin, 1003), &adapter);
    EXPECT_EQ(ask(*plugin, 1004), nullptr);
    plugin->forwardToEditor(); // safe without an editor

    // The controller is the DSP's child named "LumoraController"; the DSP's parent is the host.
    EXPECT_EQ(dsp->getChild("LumoraController"), static_cast<orb::INode*>(plugin->controller()));
    EXPECT_EQ(dsp->getParent(), static_cast<orb::INode*>(&adapter));
    // A map's count is 0 or 1 for a key, so this proves that code 250 arrived, not how often.
    EXPECT_EQ(dsp->received.count(250), 1u); // the controller cleared the debug text
}

TEST_F(PluginTest, DestructionReleasesEverythingInASafeOrder) {
    bool destroyed = false;
    TestDSP* dsp = buildDSP();
    // The TestDSP destructor writes through this pointer, so the plug-in is reset inside the test
    // body, while the local flag still exists.
    dsp->destroyed = &destroyed;
    // An assignment into the DSP's tree and a queued job are freed with the instance.
    auto* a = new CTesseraAssignment;
    a->target = dsp->child;
    plugin->assignments()->addAssignment(7, a);
    // This job is never triggered: no idle() follows, so the plug-in itself has to free it.
    plugin->queueJob(new ShowAlertAction("t", "x"));
    plugin.reset(); // AddressSanitizer reports any use of a freed object
    EXPECT_TRUE(destroyed);
    // The adapter outlives the plug-in, so a DSP that stayed in its child list would be a dangling
    // entry.
    EXPECT_TRUE(adapter.childList().empty());
}

TEST_F(PluginTest, AFailedDSPBuildAnswersNullAndIsNotRetried) {
    // The factory counts a build before it looks at fail and then returns an empty DSPSide. Two
    // requests with a count of 1 therefore show that the failure is remembered.
    factory.fail = true;
    EXPECT_EQ(ask(*plugin, 1002), nullptr);
    EXPECT_EQ(ask(*plugin, 1002), nullptr);
    EXPECT_EQ(factory.builds, 1);
    EXPECT_EQ(ask(*plugin, 3), nullptr);
    EXPECT_EQ(plugin->getChunk(orb::fourCC("prst"), nullptr), nullptr);
    // With no DSP side there is nothing to forward to; idle() still has to return normally.
    plugin->idle();
}

TEST_F(PluginTest, JobQueueRunsOneJobPerIdleInOrder) {
    TestDSP* dsp = buildDSP();
    QStringList log;
    plugin->queueJob(new CountingJob(log, "first"));
    plugin->queueJob(new CountingJob(log, "second"));
    plugin->idle();
    EXPECT_EQ(log, QStringList{"first"});
    // One idle() takes one job off the queue: two queued, one run, one left.
    EXPECT_EQ(plugin->jobCount(), 1);
    plugin->idle();
    EXPECT_EQ(log, (QStringList{"first", "second"}));
    plugin->idle();
    EXPECT_EQ(log.size(), 2);
    // The third idle() found an empty queue, yet the DSP's idle was still called, giving 3 for
    // three steps.
    EXPECT_EQ(dsp->idleCount, 3); // the DSP's idle runs every step
}

TEST_F(PluginTest, StateBlobOfAFreshInstance) {
    buildDSP();
    int size = 0;
    // getChunk returns an array that the caller must free with delete[], hence unique_ptr<char[]>.
    std::unique_ptr<char[]> blob(plugin->getChunk(kChnk, &size));
    ASSERT_NE(blob, nullptr);
    // With the product DSP's 3140-byte state this is the 3178-byte blob.
    ASSERT_EQ(size, 3178);
    const QByteArray bytes(blob.get(), size);
    // The first 30 bytes are 4 leading bytes, a 4-byte length of 0x12 = 18, the 9 letters of
    // LumoraMax at 2 bytes each, and a 4-byte version of 0.
    EXPECT_EQ(bytes.left(30).toHex(), QByteArray("06146580"
                                                 "00000012"
                                                 "004c0075006d006f00720061004d00610078"
                                                 "00000000"));
    // The payload length, 0xc44 = 3140. The whole adds up as 30 + 4 + 3140 + 4 closing bytes =
    // 3178.
    EXPECT_EQ(bytes.mid(30, 4).toHex(), "00000c44");
    EXPECT_EQ(bytes.right(4).toHex(), "deadbeef");
}

TEST_F(PluginTest, TaggedBlobsAreAcceptedOrRefusedByVersion) {
    TestDSP* dsp = buildDSP();
    struct Case {
        int32_t version;
        // The newest known version is still accepted and the next one is the first to be refused,
        // so both sides of the limit are covered.
        bool accepted;
    } cases[] = {{0, true}, {StateBlob::kNewestVersion, true}, {StateBlob::kNewestVersion + 1, false}};
    for (const Case& c : cases) {
        // Reset for each case, so a refused blob must leave "old" in place and an accepted one
        // must replace it.
        dsp->state = "old";
        const QByteArray blob = StateBlob::write("LumoraMax", c.version, "new state");
        EXPECT_EQ(plugin->setChunk(kChnk, blob.constData(), blob.size()), c.accepted) << c.version;
        EXPECT_EQ(dsp->state, c.accepted ? "new state" : "old") << c.version;
        EXPECT_EQ(plugin->isStateIncompatible(), c.accepted ? 0 : 1) << c.version;
    }
    // The refusal queued the warning as a job.
    ASSERT_EQ(plugin->jobCount(), 1);

    // Without the tag the bytes reach the DSP unchanged.
    EXPECT_TRUE(plugin->setChunk(kChnk, "raw", 3));
    EXPECT_EQ(dsp->state, "raw");

    // A tagged blob cut inside its payload is refused and the state stays.
    QByteArray cut = StateBlob::write("LumoraMax", 0, QByteArray(100, 'x'));
    // The header takes 34 bytes, so the 100 payload bytes start at 34. Removing 80 bytes from 40
    // on leaves 20 of them, while the length field still says 100.
    cut.remove(40, 80);
    EXPECT_FALSE(plugin->setChunk(kChnk, cut.constData(), cut.size()));
    EXPECT_EQ(dsp->state, "raw");

    // Other ids.
    int size = 0;
    std::unique_ptr<char[]> prst(plugin->getChunk(orb::fourCC("prst"), &size));
    ASSERT_NE(prst, nullptr);
    // Nine bytes: the 8 characters of the text and its closing zero.
    EXPECT_EQ(QByteArray(prst.get(), size), QByteArray("/Default", 9));
    EXPECT_EQ(plugin->getChunk(orb::fourCC("xxxx"), &size), nullptr);
    EXPECT_FALSE(plugin->setChunk(orb::fourCC("xxxx"), "a", 1));
    EXPECT_TRUE(plugin->setChunk(orb::fourCC("prst"), "/x", 3));
}

TEST_F(PluginTest, TheIncompatibleSettingsWarningIsShownAtTheNextIdle) {
    buildDSP();
    const QByteArray blob = StateBlob::write("LumoraMax", StateBlob::kNewestVersion + 1, "s");
    plugin->setChunk(kChnk, blob.constData(), blob.size());
    plugin->idle();
    EXPECT_EQ(plugin->jobCount(), 0);
    QWidget* shown = nullptr;
    // The job opens the window itself and returns no pointer, so the window is looked up by title
    // among the top-level widgets.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == "incompatible settings" && w->isVisible())
            shown = w;
    ASSERT_NE(shown, nullptr);
    shown->close(); // deleted on close
    // Deletion on close is only posted, and no event loop runs here; without this call the window
    // would linger into later tests.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(PluginTest, MidiBlobCarriesTheAssignments) {
    TestDSP* dsp = buildDSP();
    InstanceAssignments* assignments = plugin->assignments();
    auto* a = new CTesseraAssignment;
    a->target = dsp->child;
    a->parameterIndex = 1;
    a->minimum = 0.2f;
    assignments->addAssignment(74, a);

    int size = 0;
    std::unique_ptr<char[]> blob(plugin->getChunk(kMidi, &size));
    ASSERT_NE(blob, nullptr);
    const QByteArray saved(blob.get(), size);

    // Reading it back replaces whatever is there.
    assignments->addAssignment(1, new CTesseraAssignment);
    // One assignment on controller 74 and one on controller 1; reading the blob back must drop the
    // second, which was added after saving.
    ASSERT_EQ(assignments->assignmentCount(), 2);
    EXPECT_TRUE(plugin->setChunk(kMidi, saved.constData(), saved.size()));
    EXPECT_EQ(dsp->received[kMidi], "dsp-midi");
    ASSERT_EQ(assignments->assignmentCount(), 1);
    const CTesseraAssignment* back = assignments->chains().heads[74];
    ASSERT_NE(back, nullptr);
    // The blob stores the target as a path in the DSP's tree, so getting the same node back shows
    // that the path was resolved again.
    EXPECT_EQ(back->target, static_cast<orbPlugin::IDSPInterface*>(dsp->child));
    EXPECT_EQ(back->minimum, 0.2f);

    // A hostile list (a path that leaves the DSP's tree) is refused; the assignments stay.
    QByteArray list;
    {
        QDataStreamQt43 out(&list, QIODevice::WriteOnly);
        out << qint32(1);
        AssignmentList::writeRecord(out, AssignmentRecord{5, "../", 0, 0, 0.0f, 1.0f, -1});
    }
    // The DSP's payload and the assignment list travel in one blob but are judged apart: setChunk
    // returns true although the list is refused.
    const QByteArray hostile = StateBlob::write("LumoraMax", 0, "", &list);
    dsp->midiState.clear();
    EXPECT_TRUE(plugin->setChunk(kMidi, hostile.constData(), hostile.size())); // the DSP took its part
    EXPECT_EQ(assignments->assignmentCount(), 1);
    EXPECT_NE(assignments->chains().heads[74], nullptr);
}
