// The multi-purpose display: what a control edit shows (under the Router's host name when it has
// one), the hold time and the fade of layer 1, auto-hide with its reports, and the requests it
// ignores before the first page is shown.
#include "shell/gui/MultiPurposeDisplay.h"

#include "framework/kxParameterType.h"
#include "kxRTAS/kxQtGUI/kxApplication.h"
#include "shell/gui/Dispatcher.h"
#include "shell/gui/Router.h"

#include "tests/shell/gui/ShellGuiTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QVariant>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

using lumora::test::waitFor;

const kxParameterTypeFloat kPercent("%.0f", "%", 0.0, 100.0);
const kxParameterInfo kRecords[2] = {
    {0, "Cutoff", 0, 0.25f, "Filter Cutoff", &kPercent, nullptr, 0, {0, 0}},
    {1, "Drive", 0, 0.5f, "Drive", &kPercent, nullptr, 0, {0, 0}},
};
const kxParameterInfo kHostRecord = {0, "HostCutoff", 0, 0.25f, "Host Cutoff", &kPercent, nullptr, 0, {0, 0}};

struct Node : kxDSP {
    explicit Node(const char* name) : kxDSP(nullptr, nullptr) {
        setName(name);
        setParameterTable(kRecords, 2, 2);
    }
};

// A Router that exposes the target's parameter 0 under a host record of its own.
struct NamingRouter : Router {
    NamingRouter() : Router(nullptr) {}
    const kxParameterInfo* getParameterInfo(int index) override {
        return index == 0 ? &kHostRecord : Router::getParameterInfo(index);
    }
};

void click(QWidget* w) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(w, &release);
}

class MultiPurposeDisplayTest : public testing::Test {
protected:
    void SetUp() override {
        kxApplication::createIfNone();
        top = std::make_unique<QWidget>();
        top->resize(200, 40);
        publishTargetBinder(top.get(), &dispatcher);
    }
    MultiPurposeDisplay* makeDisplay() {
        auto* d = new MultiPurposeDisplay(top.get());
        d->setGeometry(0, 0, 200, 20);
        d->setTextFormat(QStringLiteral("%n: %v %u"));
        d->setValueDisplayEnabled(true);
        top->show();
        return d;
    }
    static int intensity(MultiPurposeDisplay* d) { return d->shownIntensity(); }
    static QString text(MultiPurposeDisplay* d) { return d->shownText(); }

    Node synth{"synth"};
    Dispatcher dispatcher{&synth};
    std::unique_ptr<QWidget> top;
};

} // namespace

// A control edit shows "name: value unit" at once, read from the node; the text holds for the
// hold time and fades to intensity 0 over a second. Index -1, no node and a disabled display
// show nothing.
TEST_F(MultiPurposeDisplayTest, EditsShowAtOnceHoldAndFadeOut) {
    MultiPurposeDisplay* d = makeDisplay();
    d->setHoldTime(100);
    QObject knob;
    ASSERT_TRUE(dispatcher.connectTarget(&knob, "Cutoff"));
    synth.setParameter(0, 0.4f);
    emit dispatcher.valueChanged(&synth, 0, 0.9f); // the value shown is the node's, not the signal's
    EXPECT_EQ(text(d), QStringLiteral("Filter Cutoff: 40 %"));
    EXPECT_EQ(intensity(d), 255);

    emit dispatcher.displayValueRequested(&synth, 1, 0.0f);
    EXPECT_EQ(text(d), QStringLiteral("Drive: 50 %"));

    for (auto [dsp, index] : {std::pair<orbPlugin::IDSPInterface*, long>{&synth, -1}, {nullptr, 0}}) {
        d->someValueChanged(dsp, index);
        EXPECT_EQ(text(d), QStringLiteral("Drive: 50 %"));
    }

    // Still opaque well inside the hold time; faded out after hold + fade.
    waitFor(50);
    EXPECT_EQ(intensity(d), 255);
    QElapsedTimer clock;
    clock.start();
    int midway = -1;
    waitFor(3000, [&] {
        if (clock.elapsed() > 500 && midway < 0)
            midway = intensity(d);
        return intensity(d) == 0;
    });
    EXPECT_EQ(intensity(d), 0);
    EXPECT_GT(clock.elapsed(), 900); // the fade takes its second
    EXPECT_GT(midway, 0);
    EXPECT_LT(midway, 255);
    EXPECT_TRUE(d->isVisible()); // without auto-hide the display stays, its text transparent

    // A new text during the fade is opaque again.
    d->showText(QStringLiteral("Lumora"));
    EXPECT_EQ(intensity(d), 255);

    d->setValueDisplayEnabled(false);
    d->showText(QStringLiteral("hidden"));
    synth.setParameter(0, 0.7f);
    emit dispatcher.valueChanged(&synth, 0, 0.7f);
    EXPECT_EQ(text(d), QStringLiteral("Lumora"));
}

TEST_F(MultiPurposeDisplayTest, NothingShowsBeforeItIsEnabled) {
    auto* d = new MultiPurposeDisplay(top.get());
    EXPECT_EQ(d->holdTime(), 3000);
    d->setTextFormat(QStringLiteral("%n"));
    d->showText(QStringLiteral("Lumora 1.0"));
    emit dispatcher.valueChanged(&synth, 0, 0.0f);
    EXPECT_EQ(text(d), QString());
}

TEST_F(MultiPurposeDisplayTest, ARoutedParameterShowsUnderItsHostName) {
    auto* router = new NamingRouter; // owns the target it is given
    auto* target = new Node("target");
    router->setTarget(target);
    top->setProperty("router", QVariant::fromValue(static_cast<void*>(router)));
    MultiPurposeDisplay* d = makeDisplay();
    EXPECT_EQ(d->router(), router);
    d->someValueChanged(target, 0);
    EXPECT_EQ(text(d), QStringLiteral("Host Cutoff: 25 %"));
    d->someValueChanged(&synth, 0); // not the Router's target: the node's own record
    EXPECT_EQ(text(d), QStringLiteral("Filter Cutoff: 25 %"));
    delete d;
    router->release();
}

// Auto-hide: the display shows itself for a text, hides after the fade and reports each change
// once; a click hides it at once without a clicked(); without auto-hide a click does nothing.
TEST_F(MultiPurposeDisplayTest, AutoHideShowsHidesAndSwallowsClicks) {
    MultiPurposeDisplay* d = makeDisplay();
    d->setAutoHide(true);
    d->setHoldTime(20);
    d->hide();
    QList<bool> info;
    int clicks = 0;
    QObject::connect(d, &MultiPurposeDisplay::showingInfoText, [&](bool on) { info << on; });
    QObject::connect(d, &kxFrame::clicked, [&] { ++clicks; });
    d->showText(QStringLiteral("Lumora"));
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(info, QList<bool>{true});
    EXPECT_TRUE(waitFor(3000, [&] { return !d->isVisible(); }));
    waitFor(100);
    EXPECT_EQ(info, (QList<bool>{true, false}));

    d->setHoldTime(5000);
    d->showText(QStringLiteral("again"));
    info.clear();
    click(d);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(info, QList<bool>{false});
    EXPECT_EQ(clicks, 0);

    d->setAutoHide(false);
    d->showText(QStringLiteral("stay"));
    d->show();
    info.clear();
    click(d);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(info, QList<bool>{});
    EXPECT_EQ(clicks, 0);
}

// The display as a user sees it, opaque, half-way through the fade and faded, over a dark panel:
// with LUMORA_WRITE_REVIEW_IMAGES=1 written to "review/display@<ratio>.png" in the build folder
// (run with QT_SCALE_FACTOR=2 for 200 %), to be judged by eye.
TEST_F(MultiPurposeDisplayTest, ReviewImage) {
    if (qgetenv("LUMORA_WRITE_REVIEW_IMAGES") != "1")
        GTEST_SKIP() << "set LUMORA_WRITE_REVIEW_IMAGES=1 to write the review image";
    // The panel the display sits on in the editor: a painted frame, whose picture the display's
    // transparent parts show.
    auto* panel = new kxFrame(top.get());
    panel->setGeometry(0, 0, 220, 90);
    panel->setRenderDataString(QStringLiteral("#OBJECT#RenderData:fakePixmap[bool]=1;colorTL[QColor]=0xff2a231d;"
                                              "colorBR[QColor]=0xff3a3129;colorIntensity[int]=255;"));
    top->resize(220, 90);
    std::vector<MultiPurposeDisplay*> displays;
    for (int i = 0; i < 3; ++i) {
        auto* d = new MultiPurposeDisplay(panel);
        d->setTextFormat(QStringLiteral("%n: %v %u"));
        d->setValueDisplayEnabled(true);
        d->setGeometry(10, 8 + 26 * i, 200, 22);
        d->setFont(QFont(QStringLiteral("Arial"), 9));
        d->setRenderDataString(QStringLiteral("#OBJECT#RenderData:textColor[QColor]=0xffe8dcc8;"
                                              "textAlignment[Alignment]=Center;"));
        d->showText(QStringLiteral("Filter Cutoff: 40 %"));
        displays.push_back(d);
    }
    displays[1]->onTimeLine(0.5);
    displays[2]->onTimeLine(1.0);
    top->show();
    waitFor(50);
    RepaintScheduler::flushPendingRepaints();
    const QImage image = top->grab().toImage();
    const QString dir = QStringLiteral(LUMORA_BINARY_DIR "/review");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/display@%1.png").arg(qRound(top->devicePixelRatioF()));
    ASSERT_TRUE(image.save(path));
    std::printf("wrote %s\n", qPrintable(path));
}
