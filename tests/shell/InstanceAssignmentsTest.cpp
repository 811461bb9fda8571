#include "shell/InstanceAssignments.h"

#include "framework/kxDSP.h"
#include "framework/kxParameterType.h"
#include "kxRTAS/kxQtGUI/QDataStreamQt43.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

const kxParameterTypeInt kNotes("%d", nullptr, 0, 127);
const kxParameterInfo kRecords[2] = {
    {0, "Key", 0, 0.0f, "Key", &kNotes, nullptr, 0, {0, 0}},
    {1, "Cutoff", 0, 0.5f, "Cutoff", nullptr, nullptr, 0, {0, 0}},
};

struct Node : kxDSP {
    explicit Node(kxDSP_Parent* parent) : kxDSP(parent, nullptr) { setParameterTable(kRecords, 2, 2); }
};

// Host parent and next handler: record what reaches them.
struct Host : kxDSP_Parent, orbPlugin::IMIDIInterface {
    void setChildParameter(orbPlugin::IDSPInterface*, int index, float value) override {
        host[index] = value;
    }
    bool receiveMidi(const uint8_t* m, int, bool) override {
        received.push_back(m[0]);
        return false;
    }
    bool handleMidi(const uint8_t* m) override {
        handled.push_back(m[0]);
        return false;
    }
    void idle() override {}
    const uint8_t* getMidiOutput(int, int* count) override {
        *count = 0;
        return nullptr;
    }
    std::map<int, float> host;
    std::vector<uint8_t> received, handled;
};

class AssignmentsTest : public testing::Test {
protected:
    Host host;
    Node dsp{nullptr};
    Node child{&dsp};
    InstanceAssignments assignments{&host, &dsp, &host, &dsp};

    bool cc(int controller, int value, uint8_t status = 0xB0) {
        const uint8_t m[3] = {status, uint8_t(controller), uint8_t(value)};
        return assignments.handleMidi(m);
    }
    CTesseraAssignment* learnFor(Node& target, int parameter) {
        auto* a = new CTesseraAssignment;
        a->target = &target;
        a->parameterIndex = parameter;
        return a;
    }
};

} // namespace

TEST_F(AssignmentsTest, LearningTakesTheNextLearnableController) {
    child.setName("child");
    assignments.addAssignment(3, learnFor(child, 1)); // an older assignment of the same parameter
    assignments.setPendingLearn(learnFor(child, 1));
    EXPECT_FALSE(cc(123, 10)); // channel mode messages cannot be learned and pass on
    EXPECT_TRUE(cc(74, 127));  // learned and applied
    EXPECT_FLOAT_EQ(child.getParameter(1), 1.0f);
    EXPECT_EQ(assignments.assignmentCount(), 1); // the older one was replaced
    EXPECT_EQ(assignments.chains().heads[3], nullptr);
    EXPECT_TRUE(assignments.changed());
    assignments.idle(); // frees what the MIDI path unlinked (AddressSanitizer checks)
    int index = -1;
    EXPECT_EQ(assignments.takeLastParameter(&index), static_cast<orbPlugin::IDSPInterface*>(&child));
    EXPECT_EQ(index, 1);

    // Saved and loaded again, the list reads the same.
    const QByteArray saved = assignments.saveAssignments();
    ASSERT_TRUE(assignments.loadAssignments(saved));
    EXPECT_EQ(assignments.saveAssignments(), saved);
    EXPECT_EQ(assignments.chains().heads[74]->target, static_cast<orbPlugin::IDSPInterface*>(&child));
}

TEST_F(AssignmentsTest, HostParametersKeyLearningAndRouting) {
    auto* a = learnFor(dsp, 1);
    a->hostParameterIndex = 1; // host-visible: the value goes through the host
    assignments.addAssignment(1, a);
    EXPECT_TRUE(cc(1, 127));
    EXPECT_FLOAT_EQ(host.host.at(1), 1.0f);

    // Key learning works for every parameter, the first one included.
    assignments.setKeyLearn(&dsp, 0);
    const uint8_t noteOn[3] = {0x90, 60, 100};
    EXPECT_TRUE(assignments.handleMidi(noteOn));
    EXPECT_FLOAT_EQ(host.host.at(0), kNotes.fromIndex(60));
    EXPECT_FALSE(assignments.handleMidi(noteOn)); // learning is over: on to the DSP

    // The host's entry: with the flag, control changes take the assignment path; without it they
    // go on to the next handler's receiveMidi. Program changes are always taken.
    const uint8_t unassigned[3] = {0xB0, 9, 1};
    EXPECT_FALSE(assignments.receiveMidi(unassigned, 0, true));
    EXPECT_EQ(host.handled.size(), 2u);
    EXPECT_FALSE(assignments.receiveMidi(unassigned, 0, false));
    EXPECT_EQ(host.received.size(), 1u);
    const uint8_t program[2] = {0xC2, 7};
    EXPECT_TRUE(assignments.receiveMidi(program, 0, false));
    EXPECT_EQ(assignments.pendingProgram(), 7);
}

TEST_F(AssignmentsTest, RefusedListsKeepTheAssignmentsInPlace) {
    child.setName("child");
    assignments.addAssignment(5, learnFor(child, 1));
    const QByteArray good = assignments.saveAssignments();
    struct Case {
        const char* what;
        AssignmentRecord record;
    } cases[] = {
        {"path above the DSP", {5, "../", 0, 0, 0.0f, 1.0f, -1}},
        {"path above through a child", {5, "child/../../", 0, 0, 0.0f, 1.0f, -1}},
        {"missing node", {5, "nothing/", 0, 0, 0.0f, 1.0f, -1}},
        {"unknown parameter", {5, "child/", 2, 0, 0.0f, 1.0f, -1}},
        {"host index beyond the host's parameters", {5, "", 1, 0, 0.0f, 1.0f, 2}},
    };
    for (const Case& c : cases) {
        QByteArray bytes;
        {
            QDataStreamQt43 out(&bytes, QIODevice::WriteOnly);
            out << qint32(1);
            AssignmentList::writeRecord(out, c.record);
        }
        EXPECT_FALSE(assignments.loadAssignments(bytes)) << c.what;
        EXPECT_EQ(assignments.saveAssignments(), good) << c.what;
    }
    // A path that goes down and back up stays inside and is accepted.
    QByteArray inside;
    {
        QDataStreamQt43 out(&inside, QIODevice::WriteOnly);
        out << qint32(1);
        AssignmentList::writeRecord(out, {6, "child/../child/", 1, 0, 0.0f, 1.0f, -1});
    }
    EXPECT_TRUE(assignments.loadAssignments(inside));
    EXPECT_EQ(assignments.chains().heads[6]->target, static_cast<orbPlugin::IDSPInterface*>(&child));
}
