#include "shell/gui/Dispatcher.h"

#include "engine/content/ZxContent.h"
#include "engine/core/ZxBusManager.h"
#include "engine/core/ZxModuleRegistry.h"
#include "engine/core/ZxPatch.h"
#include "engine/core/ZxVoiceManager.h"
#include "framework/FourCC.h"
#include "framework/kxStreamInfo.h"
#include "framework/kxParameterType.h"
#include "kxRTAS/kxQtGUI/Action.h"
#include "kxRTAS/kxQtGUI/kxApplication.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QVariant>
#include <QStringList>

#include <memory>
#include <thread>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << s.toStdString();
}
QT_END_NAMESPACE

namespace {

const kxParameterTypeInt kFiveSteps("%d", nullptr, 0, 5);
const kxParameterInfo kRecords[3] = {
    {0, "Volume", 0, 0.25f, "Master Volume", nullptr, nullptr, 0, {0, 0}},
    {1, "Mode", 0, 0.0f, "Mode", &kFiveSteps, nullptr, 2, {0, 0}},
    {2, "Pan", 0, 0.5f, "Pan", nullptr, nullptr, 0, {0, 0}},
};

struct Node : kxDSP {
    Node(kxDSP_Parent* parent, const char* name) : kxDSP(parent, nullptr) {
        setName(name);
        setParameterTable(kRecords, 3, 3);
    }
};

} // namespace

// A control with the binding's members.
class TestControl : public QObject {
    Q_OBJECT
public:
    QList<double> values;
    QList<double> defaults;
    QList<int> automation;
    void move(double v) { emit valueChanged(v); }
    void click() { emit clicked(); }
    void press() { emit pressed(); }
    void release() { emit released(); }
    QString text(const QString& pattern, double v) {
        QString s = pattern;
        emit getValueText(s, v);
        return s;
    }
    double valueOf(const QString& text) {
        double v = -1.0;
        emit getValueFromText(text, v);
        return v;
    }
signals:
    void valueChanged(double);
    void beginValueChange();
    void endValueChange();
    void getValueText(QString&, double);
    void getValueFromText(QString, double&);
    void clicked();
    void pressed();
    void released();
public slots:
    void setValue(double v) { values << v; }
    void setDefaultValue(double v) { defaults << v; }
    void setAutomation(int s) { automation << s; }
};

namespace {

struct CountingAction : Action {
    explicit CountingAction(int* count, int* untriggers = nullptr) : count_(count), untriggers_(untriggers) {}
    bool trigger() override {
        ++*count_;
        return true;
    }
    bool untrigger() override {
        if (untriggers_)
            ++*untriggers_;
        return true;
    }
    int* count_;
    int* untriggers_;
};

struct CountingFactory : UserNotificationFactory {
    std::map<int, int>* triggers;
    explicit CountingFactory(std::map<int, int>* t) : triggers(t) {}
    Action* create(QObject*, const std::string&, orbPlugin::IDSPInterface*, int id) override {
        return new CountingAction(&(*triggers)[id]);
    }
};

// A controller node with one action, as the editor's controllers offer them.
struct Controller : orb::Node {
    explicit Controller(orb::INode* parent) : orb::Node(parent) { setName("Ctl"); }
    orb::INode::IAttribute* getAttribute(const std::string& name) override {
        return name == "Go" || name == "GoUntriggering" ? action.get() : nullptr;
    }
    int triggers = 0, untriggers = 0;
    std::unique_ptr<CountingAction> action = std::make_unique<CountingAction>(&triggers, &untriggers);
};

class DispatcherTest : public testing::Test {
protected:
    void SetUp() override {
        // The program's other tests need widgets: one application object for all.
        kxApplication::createIfNone();
    }
    Node root{nullptr, "root"};
    Node synth{&root, "synth"};
    Controller controller{&root};
    Dispatcher dispatcher{&root};
};

} // namespace

TEST_F(DispatcherTest, ParametersBindBothWaysAndTheLastSegmentAnswers) {
    TestControl a, b;
    EXPECT_TRUE(dispatcher.connectTarget(&a, "Volume|synth/Pan|./synth/Mode"));
    EXPECT_FALSE(dispatcher.connectTarget(&b, "Volume|NoSuchParameter"));
    EXPECT_EQ(dispatcher.parameterAttributesOf(&a).size(), 3u);
    EXPECT_EQ(a.values, (QList<double>{0.25, 0.5, 0.0})); // current values at binding time
    EXPECT_EQ(a.defaults, (QList<double>{0.25, 0.5, 0.0}));

    // Engine changes reach both controls bound to the parameter, in binding order.
    QList<long> someChanged;
    QObject::connect(&dispatcher,
                     qOverload<orbPlugin::IDSPInterface*, long, float>(&Dispatcher::someValueChanged),
                     [&](orbPlugin::IDSPInterface*, long i, float) { someChanged << i; });
    a.values.clear();
    b.values.clear();
    root.setParameter(0, 0.75f);
    EXPECT_EQ(a.values, QList<double>{0.75});
    EXPECT_EQ(b.values, QList<double>{0.75});
    EXPECT_EQ(someChanged.size(), 2);

    // A stepped parameter receives the nearest step, except the raw value at binding time.
    synth.setParameter(1, 0.5f);
    EXPECT_DOUBLE_EQ(a.values.last(), 0.6000000238418579);

    // Control edits set the parameter and are reported with the value read back.
    QList<float> edits;
    QObject::connect(&dispatcher,
                     qOverload<orbPlugin::IDSPInterface*, long, float>(&Dispatcher::valueChanged),
                     [&](orbPlugin::IDSPInterface* n, long i, float v) {
                         EXPECT_EQ(n, static_cast<orbPlugin::IDSPInterface*>(&synth));
                         EXPECT_EQ(i, 2);
                         edits << v;
                     });
    TestControl pan;
    dispatcher.connectTarget(&pan, "synth/Pan");
    pan.move(0.125);
    EXPECT_FLOAT_EQ(synth.getParameter(2), 0.125f);
    EXPECT_EQ(edits, QList<float>{0.125f});

    // Automation states reach the bound widgets.
    dispatcher.setAutomationState(&synth, 2, 3);
    EXPECT_EQ(pan.automation, QList<int>{3});
    dispatcher.setAutomationState(&synth, 99, 3); // beyond the bound indices: nothing
}

TEST_F(DispatcherTest, NotificationSwitchAndDisconnection) {
    TestControl a;
    dispatcher.connectTarget(&a, "Volume");
    a.values.clear();
    dispatcher.disableNotify();
    root.setParameter(0, 0.1f);
    EXPECT_TRUE(a.values.isEmpty());
    dispatcher.enableNotify(); // re-sends every bound value
    EXPECT_EQ(a.values.size(), 1);
    EXPECT_FLOAT_EQ(float(a.values.last()), 0.1f);

    {
        TestControl temporary;
        dispatcher.connectTarget(&temporary, "Volume|Pan");
        EXPECT_EQ(dispatcher.connectionCount(), 3);
    } // destroyed: its connections go
    EXPECT_EQ(dispatcher.connectionCount(), 1);
    dispatcher.disconnectObject(nullptr);
    EXPECT_EQ(dispatcher.connectionCount(), 0);
    a.values.clear();
    root.setParameter(0, 0.2f);
    EXPECT_TRUE(a.values.isEmpty());
}

TEST_F(DispatcherTest, ActionsAreTriggeredByClicksOrPressAndRelease) {
    TestControl button, held;
    EXPECT_FALSE(dispatcher.connectTarget(&button, "./Ctl/Go"));
    button.click();
    EXPECT_EQ(controller.triggers, 1);
    dispatcher.connectTarget(&held, "Ctl/GoUntriggering");
    held.click(); // not connected for press-and-release
    held.press();
    held.release();
    EXPECT_EQ(controller.triggers, 2);
    EXPECT_EQ(controller.untriggers, 1);
}

TEST_F(DispatcherTest, EngineNotificationsAreCountedOffThreadAndTriggeredAtIdle) {
    std::map<int, int> triggers;
    dispatcher.setNotificationFactory(new CountingFactory(&triggers));
    TestControl display, meter;
    EXPECT_TRUE(dispatcher.connectTarget(&display, "./synth/user:221"));
    EXPECT_EQ(triggers[221], 1); // triggered at once
    const int mtrA = int(orb::fourCC("mtrA"));
    EXPECT_TRUE(dispatcher.connectTarget(&meter, "synth/idle:mtrA"));
    EXPECT_FALSE(dispatcher.connectTarget(&meter, "synth/user:"));
    EXPECT_FALSE(dispatcher.connectTarget(&meter, "synth/user:-1"));

    // Raised twice on another thread between two idles: one trigger at the next idle.
    std::thread audio([&] {
        synth.notifyObservers(kxEventNotify, 221, 0.0f);
        synth.notifyObservers(kxEventNotify, 221, 0.0f);
    });
    audio.join();
    EXPECT_EQ(triggers[221], 1);
    dispatcher.idle();
    EXPECT_EQ(triggers[221], 2);
    EXPECT_EQ(triggers[mtrA], 1);
    dispatcher.idle();
    EXPECT_EQ(triggers[221], 2);  // nothing new
    EXPECT_EQ(triggers[mtrA], 2); // an idle entry triggers at every idle
}

TEST(DispatcherText, NotificationIdsAndDisplayTemplates) {
    struct Case {
        const char* text;
        bool ok;
        int id;
    } cases[] = {
        {"221", true, 221},
        {"mtrA", true, int(orb::fourCC("mtrA"))},
        {"12ab", true, int(orb::fourCC("12ab"))},
        {"12345", true, 12345},
        {"ab", true, int(0x61620000)},
        {"", false, 0},
        {"-1", false, 0},
    };
    for (const Case& c : cases) {
        int id = 0;
        EXPECT_EQ(Dispatcher::parseNotificationId(c.text, &id), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(id, c.id) << c.text;
        }
    }
    EXPECT_EQ(expandDisplayTemplate(nullptr, "%n: %v %u", 0.5), "--: - ");
    EXPECT_EQ(expandDisplayTemplate(&kRecords[0], "%n (%N): %v", 0.5), "Master Volume (Volume): 50 %");
    EXPECT_EQ(expandDisplayTemplate(&kRecords[1], "%v", 0.6), "3");
}

#include "DispatcherTest.moc"

// Controls reach the Dispatcher through the "dispatcher" property of an ancestor, without
// linking against it, and re-binding drops the old links.
TEST_F(DispatcherTest, ControlsFindThePublishedDispatcherAndRebind) {
    QObject top;
    publishTargetBinder(&top, &dispatcher);
    auto* a = new TestControl;
    a->setParent(&top);
    EXPECT_EQ(findDispatcher(a), static_cast<TargetBinder*>(&dispatcher));
    bool bound = false;
    a->setProperty("target", QStringLiteral("Volume"));
    QDynamicPropertyChangeEvent change("target");
    EXPECT_TRUE(rebindOnTargetChange(a, &change, &bound));
    EXPECT_TRUE(bound);
    a->setProperty("target", QStringLiteral("Pan"));
    EXPECT_TRUE(rebindOnTargetChange(a, &change, &bound));
    const auto bindings = dispatcher.parameterAttributesOf(a);
    ASSERT_EQ(bindings.size(), 1u);
    a->move(0.3);
    EXPECT_FLOAT_EQ(root.getParameter(2), 0.3f);
    EXPECT_FLOAT_EQ(root.getParameter(0), 0.25f); // the old link is gone
    publishTargetBinder(&top, nullptr);
    EXPECT_EQ(findDispatcher(a), nullptr);
}

namespace {

// A part with the fixture's parameter table, as a patch holds its parts.
struct PartNode : kxDSP {
    PartNode(kxDSP_Parent* parent, kxStreamInfo* info) : kxDSP(parent, info) { setParameterTable(kRecords, 3, 3); }
    static kxDSP* create(kxDSP_Parent* p, kxStreamInfo* i) { return new PartNode(p, i); }
};

} // namespace

// A text typed into a control of a patch's part starts from the value the patch holds for the
// part (its user's value), not from the part's own value, which the part's modulation moves; a
// node outside a patch starts from its own value.
TEST_F(DispatcherTest, ValuesFromTextStartFromThePatchsPartEntry) {
    registerModuleType("DispatcherTestPart", &PartNode::create, kZxModuleAudioEffect);
    kxStreamInfo info;
    info.setSampleRate(48000.0f);
    info.setBlockSize(64);
    Orb::Zx::ZxContent content;
    Orb::Zx::ZxVoiceManager voices;
    Orb::Zx::ZxStreamManager streams;
    streams.configure(64, 2, 2);
    Orb::Zx::ZxPatch patch(nullptr, &info, &content, &voices, &streams);
    ASSERT_TRUE(patch.insertModule(0, "DispatcherTestPart"));
    patch.setPartParameterAt(0, 1, 0.2f); // step 1 of 0..5
    kxDSP* part = patch.part(0);
    ASSERT_NE(part, nullptr);
    part->setParameter(1, 0.8f); // the part's own value moved away from the entry's, to step 4
    part->setName("part");
    Dispatcher inPatch(&patch);
    TestControl control;
    ASSERT_TRUE(inPatch.connectTarget(&control, "./part/Mode"));
    // A text the type cannot read leaves the current value: the entry's.
    EXPECT_FLOAT_EQ(float(control.valueOf("junk")), 0.2f);
    EXPECT_FLOAT_EQ(float(control.valueOf("3")), 0.6f);
    inPatch.disconnectObject(nullptr);

    TestControl outside;
    ASSERT_TRUE(dispatcher.connectTarget(&outside, "synth/Mode"));
    synth.setParameter(1, 0.8f);
    EXPECT_FLOAT_EQ(float(outside.valueOf("junk")), 0.8f);
}
