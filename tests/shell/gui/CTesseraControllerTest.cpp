// The editor controller: pages made by name and switched by page actions with their states kept,
// toggling back, the editor-state part with its restore rules, delayed triggers, and the
// full-screen background with its blur.
#include "shell/gui/CTesseraController.h"

#include "kxRTAS/kxQtGUI/QDataStreamQt43.h"
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "shell/gui/MultiPurposeDisplay.h"

#include "tests/shell/gui/ShellGuiTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

using lumora::test::waitFor;

// A page whose state is one number; it counts its instances.
class CountPage : public Page {
public:
    explicit CountPage(QWidget* parent) : Page(parent) { ++alive; }
    ~CountPage() override { --alive; }
    bool saveState(QDataStream& s) override {
        s << qint32(number);
        return true;
    }
    bool restoreState(QDataStream& s) override {
        qint32 n = 0;
        s >> n;
        number = n;
        restored = true;
        return true;
    }
    int number = 0;
    bool restored = false;
    static int alive;
};
int CountPage::alive = 0;

class FullPage : public FullScreenPage, public SetControllerInterface {
public:
    explicit FullPage(QWidget* parent) : FullScreenPage(parent) { last = this; }
    ~FullPage() override { last = nullptr; }
    void setBackground(QImage image) override { backgrounds << image; }
    void setUnalteredBackground(QImage image) override { unaltered << image; }
    void setController(CTesseraController* c) override { controller = c; }
    QList<QImage> backgrounds, unaltered;
    CTesseraController* controller = nullptr;
    static FullPage* last;
};
FullPage* FullPage::last = nullptr;

const PageRegistration kPlay("TestPlayPage", [](QWidget* p) -> Page* { return new CountPage(p); });
const PageRegistration kSetup("TestSetupPage", [](QWidget* p) -> Page* { return new CountPage(p); });
const PageRegistration kFull("TestFullPage", [](QWidget* p) -> Page* { return new FullPage(p); });

struct Counting : Action {
    explicit Counting(QStringList* log) : log_(log) {}
    bool trigger() override {
        *log_ << name();
        return true;
    }
    QStringList* log_;
};

class ControllerTest : public testing::Test {
protected:
    void SetUp() override {
        container.resize(120, 80);
        controller.setName("TS_Controller");
        controller.setPageContainer(&container);
        controller.addAction("PlayPage", new CreatePageAction(&controller, "TestPlayPage"));
        controller.addAction("SetupPage", toggle = new TogglePageAction(&controller, "TestSetupPage"));
        controller.addAction("FullPage", new CreatePageAction(&controller, "TestFullPage"));
        controller.setDefaultPageName("PlayPage");
    }
    CountPage* page() { return dynamic_cast<CountPage*>(controller.currentPage()); }

    lumora::test::GuiAppFirst app;
    orb::Node root;
    QWidget container;
    CTesseraController controller{&root, nullptr, nullptr, nullptr, false};
    TogglePageAction* toggle = nullptr;
};

} // namespace

TEST_F(ControllerTest, PagesSwitchByActionsKeepTheirStatesAndToggleBack) {
    EXPECT_EQ(root.getChild("TS_Controller"), static_cast<orb::INode*>(&controller));
    for (const char* shell : {"ShowVersion", "ShowMissingContentPage", "ShowDefaultPage"})
        EXPECT_TRUE(controller.hasAttribute(shell)) << shell;
    EXPECT_EQ(controller.getAttribute("NoSuch"), nullptr);

    controller.triggerAction("_defaultpage_");
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(controller.currentPageName(), "TestPlayPage");
    EXPECT_EQ(controller.openerActionName(), "PlayPage");
    EXPECT_EQ(page()->parentWidget(), &container);
    page()->number = 7;

    int closed = 0;
    QObject::connect(toggle, &TogglePageAction::pageClosed, [&] { ++closed; });
    controller.triggerAction("SetupPage");
    EXPECT_EQ(controller.currentPageName(), "TestSetupPage");
    EXPECT_EQ(CountPage::alive, 1);
    EXPECT_EQ(toggle->returnPage(), "PlayPage");
    controller.triggerAction("SetupPage"); // off again: back to the play page with its number
    EXPECT_EQ(controller.currentPageName(), "TestPlayPage");
    EXPECT_EQ(closed, 1);
    ASSERT_NE(page(), nullptr);
    EXPECT_TRUE(page()->restored);
    EXPECT_EQ(page()->number, 7);

    // An unregistered opener opens nothing; an unknown page name closes the old one.
    Counting stray(nullptr);
    EXPECT_EQ(controller.openPage(&stray, "TestSetupPage"), nullptr);
    EXPECT_EQ(controller.currentPageName(), "TestPlayPage");
    EXPECT_EQ(controller.showPage("NoSuchPage"), nullptr);
    EXPECT_EQ(CountPage::alive, 0);
    EXPECT_EQ(controller.currentPageName(), "NoSuchPage");

    // A default page that names the default-page action ends instead of recursing.
    controller.setDefaultPageName("ShowDefaultPage");
    controller.triggerAction("ShowDefaultPage");
}

// A saved state starts with the opener's name; restoring it reopens that page unless it is a
// preset, restores only page-opening actions, and a damaged state changes nothing.
TEST_F(ControllerTest, EditorStateRestoresOnlyPageOpenersAndRefusesDamage) {
    QByteArray empty;
    {
        QDataStreamQt43 out(&empty, QIODevice::WriteOnly);
        EXPECT_FALSE(controller.saveState(out));
    }
    EXPECT_TRUE(empty.isEmpty()); // no page: nothing written

    controller.triggerAction("SetupPage");
    page()->number = 42;
    QByteArray saved;
    {
        QDataStreamQt43 out(&saved, QIODevice::WriteOnly);
        controller.saveState(out);
    }
    QString first;
    QDataStreamQt43 head(saved);
    head >> first;
    EXPECT_EQ(first, "SetupPage");

    controller.triggerAction("PlayPage");
    {
        QDataStreamQt43 in(saved);
        EXPECT_TRUE(controller.restoreState(in, true)); // a preset: the page stays
    }
    EXPECT_EQ(controller.currentPageName(), "TestPlayPage");
    {
        QDataStreamQt43 in(saved);
        EXPECT_TRUE(controller.restoreState(in, false));
    }
    EXPECT_EQ(controller.currentPageName(), "TestSetupPage");
    EXPECT_EQ(page()->number, 42);

    // A state that names a command that is not a page opener never runs it.
    QStringList log;
    controller.addAction("ResetAssignments", new Counting(&log));
    QByteArray hostile;
    {
        QDataStreamQt43 out(&hostile, QIODevice::WriteOnly);
        out << QString("ResetAssignments") << QMap<QString, QByteArray>{};
    }
    {
        QDataStreamQt43 in(hostile);
        EXPECT_TRUE(controller.restoreState(in, false));
    }
    EXPECT_TRUE(log.isEmpty());

    // Truncated or oversized counts: false and the page states as they were.
    for (const QByteArray& bad : {saved.left(saved.size() - 3), saved.left(6), QByteArray("\0\0\0\x02", 4),
                                  QByteArray::fromHex("00000000 7fffffff 00000002 0041")}) {
        controller.triggerAction("SetupPage"); // off, back to the play page
        const QString page = controller.currentPageName();
        const auto before = controller.pageStates();
        QDataStreamQt43 in(bad);
        EXPECT_FALSE(controller.restoreState(in, false));
        EXPECT_EQ(controller.currentPageName(), page);
        EXPECT_EQ(controller.pageStates(), before);
    }
}

TEST_F(ControllerTest, DelayedTriggersRunEachNameOnceInOrder) {
    QStringList log;
    controller.addAction("A", new Counting(&log));
    controller.addAction("B", new Counting(&log));
    controller.triggerActionLater("A");
    controller.triggerActionLater("B");
    EXPECT_TRUE(log.isEmpty());
    waitFor(500, [&] { return log.size() >= 2; });
    QCoreApplication::processEvents();
    EXPECT_EQ(log, (QStringList{"A", "B"}));
}

// A full-screen page gets the unaltered snapshot of the page it replaced at once and the
// processed one from the worker.
TEST_F(ControllerTest, FullScreenPageGetsTheSnapshotThenTheBlurredOne) {
    MultiPurposeDisplay display(&container);
    controller.setDisplay(&display);
    controller.triggerAction("PlayPage");
    EXPECT_TRUE(display.valueDisplayEnabled());
    controller.triggerAction("FullPage");
    FullPage* full = FullPage::last;
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->controller, &controller);
    EXPECT_EQ(full->geometry(), QRect(0, 0, 120, 80));
    ASSERT_EQ(full->unaltered.size(), 1);
    EXPECT_EQ(full->unaltered[0].size(), QSize(120, 80));
    EXPECT_TRUE(waitFor(5000, [&] { return !full->backgrounds.isEmpty(); }));
    ASSERT_EQ(full->backgrounds.size(), 1);
    EXPECT_EQ(full->backgrounds[0].size(), QSize(120, 80));
    controller.showPage(QString()); // the close leaves the display off until a page shows
    EXPECT_FALSE(display.valueDisplayEnabled());
    controller.setDisplay(nullptr);
}

TEST(BlurThread, KernelNormaliserAndDesaturation) {
    // One pixel: only the centre weight 255 over the fixed normaliser 3283.
    QImage one(1, 1, QImage::Format_ARGB32);
    one.setPixel(0, 0, qRgba(200, 100, 50, 255));
    const QRgb p = BlurThread::blur(one).pixel(0, 0);
    EXPECT_EQ(qRed(p), 255 * 200 / 3283);
    EXPECT_EQ(qGreen(p), 255 * 100 / 3283);
    EXPECT_EQ(qBlue(p), 255 * 50 / 3283);
    EXPECT_EQ(qAlpha(p), 255 * 255 / 3283);

    // Inside a flat field the weights sum to 3283 - rounding: about the source value.
    QImage flat(9, 9, QImage::Format_ARGB32);
    flat.fill(qRgba(100, 100, 100, 255));
    EXPECT_NEAR(qRed(BlurThread::blur(flat).pixel(4, 4)), 100, 1);
    EXPECT_LT(qRed(BlurThread::blur(flat).pixel(0, 0)), 60); // the clipped border is darker

    // Images without 4 bytes a pixel, and empty ones, pass unchanged.
    QImage grey(3, 3, QImage::Format_Grayscale8);
    grey.fill(90);
    EXPECT_EQ(BlurThread::blur(grey), grey);
    EXPECT_TRUE(BlurThread::blur(QImage()).isNull());

    QImage red(1, 1, QImage::Format_ARGB32);
    red.setPixel(0, 0, qRgba(255, 0, 0, 255));
    const QColor d = QColor::fromRgba(BlurThread::desaturate(red).pixel(0, 0));
    EXPECT_NEAR(d.hsvSaturationF(), 0.2, 0.01);
    EXPECT_EQ(d.value(), 255);
}

// The processing steps give what the plain definitions give, pixel for pixel: saturation through
// QColor's HSV round trip; every output pixel the clipped 5 x 5 weighted sum over the normaliser.
TEST(BlurThread, StepsMatchTheirPlainDefinitions) {
    // Channel values in steps of 15 (and 1, 254), alphas from transparent to opaque.
    std::vector<int> levels;
    for (int v = 0; v <= 255; v += 15)
        levels.push_back(v);
    levels.insert(levels.end(), {1, 254});
    const int n = int(levels.size());
    QImage colours(n * n, n * 3, QImage::Format_ARGB32);
    for (int y = 0; y < colours.height(); ++y)
        for (int x = 0; x < colours.width(); ++x)
            colours.setPixel(x, y, qRgba(levels[size_t(x % n)], levels[size_t(x / n)], levels[size_t(y % n)],
                                         (y / n) == 0 ? 255 : (y / n) == 1 ? 128 : 0));
    const QImage desaturated = BlurThread::desaturate(colours);
    for (int y = 0; y < colours.height(); ++y)
        for (int x = 0; x < colours.width(); ++x) {
            const QRgb in = colours.pixel(x, y);
            QColor c = QColor::fromRgba(in);
            qreal h, s, v, a;
            c.getHsvF(&h, &s, &v, &a);
            c.setHsvF(h, s * 0.2, v, a);
            ASSERT_EQ(desaturated.pixel(x, y), qAlpha(in) == 0 ? in : c.rgba()) << x << "," << y;
        }

    static const int kWeights[5][5] = {{0, 116, 138, 116, 0},
                                       {116, 180, 205, 180, 116},
                                       {138, 205, 255, 205, 138},
                                       {116, 180, 205, 180, 116},
                                       {0, 116, 138, 116, 0}};
    uint32_t seed = 12345;
    for (const QSize size : {QSize(1, 1), QSize(2, 3), QSize(5, 1), QSize(1, 6), QSize(4, 4), QSize(23, 11)}) {
        QImage image(size, QImage::Format_ARGB32); // pixel() gives the stored values
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                seed = seed * 1664525u + 1013904223u;
                image.setPixel(x, y, seed);
            }
        const QImage blurred = BlurThread::blur(image);
        ASSERT_EQ(blurred.size(), size);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                uint64_t sum[4] = {0, 0, 0, 0};
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) {
                        if (x + dx < 0 || y + dy < 0 || x + dx >= size.width() || y + dy >= size.height())
                            continue;
                        const QRgb p = image.pixel(x + dx, y + dy);
                        const uint64_t k = uint64_t(kWeights[dy + 2][dx + 2]);
                        sum[0] += k * uint64_t(qRed(p));
                        sum[1] += k * uint64_t(qGreen(p));
                        sum[2] += k * uint64_t(qBlue(p));
                        sum[3] += k * uint64_t(qAlpha(p));
                    }
                const auto scaled = [](uint64_t v) { return int(double(v) * (1.0 / 3283.0)); };
                ASSERT_EQ(blurred.pixel(x, y), qRgba(scaled(sum[0]), scaled(sum[1]), scaled(sum[2]), scaled(sum[3])))
                    << size.width() << "x" << size.height() << " at " << x << "," << y;
            }
    }
}

namespace {

// Registering another action under a taken name deletes the replaced one, unless it still serves
// under another name.
TEST_F(ControllerTest, ReplacedActionIsDeletedUnlessStillRegistered) {
    QPointer<Action> replaced = controller.action("PlayPage");
    controller.addAction("PlayPage", new CreatePageAction(&controller, "TestSetupPage"));
    EXPECT_TRUE(replaced.isNull());

    QStringList log;
    QPointer<Action> shared = new Counting(&log);
    controller.addAction("First", shared);
    controller.addAction("Second", shared);
    controller.addAction("First", new Counting(&log));
    ASSERT_FALSE(shared.isNull());
    controller.triggerAction("Second");
    EXPECT_EQ(log.size(), 1);
}

} // namespace
