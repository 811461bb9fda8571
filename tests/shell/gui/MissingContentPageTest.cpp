// The missing-content page: opened by its controller action, it names the content file, shows
// and stores the content folder (through scripted dialogs, in a temporary folder tree and
// settings folder), returns to the default page after a choice and fades its snapshot out.
#include "shell/gui/CTesseraController.h"
#include "shell/gui/MissingContentPage.h"
#include "kxRTAS/kxQtGUI/RenderData.h"
#include "kxRTAS/kxQtGUI/ChildPainter.h"
#include "kxRTAS/kxQtGUI/kxButton.h"
#include "tests/shell/gui/ShellGuiTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QLinearGradient>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// A page with nothing but the inherited constructors, so the controller has a default page to
// return to that is easy to tell from the missing-content page.
class PlainPage : public Page {
public:
    using Page::Page;
};
// Registers the page type while static objects are initialised, before any test runs.
// CreatePageAction in SetUp looks it up by this same string, so the two must stay equal.
const PageRegistration plainPage("MissingContentTestPlayPage", [](QWidget* p) -> Page* { return new PlainPage(p); });

// Each test gets its own controller, content root and settings folder, so a location stored by one
// test cannot reach another or the user's real settings.
class MissingContentTest : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, which would otherwise run against folders that
        // do not exist.
        ASSERT_TRUE(root.isValid() && settingsDir.isValid());
        // Moves the default content folder below the temporary root: with nothing stored, the page
        // shows root + "/Programs/Orbisonic".
        qputenv("LUMORA_FOLDERS_ROOT", root.path().toUtf8());
        // QSettings objects that already exist keep their old path, so this has to come before the
        // first store() or open().
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QCoreApplication::setOrganizationName("LumoraTest");
        QCoreApplication::setApplicationName("MissingContentTest");
        container.resize(694, 434);
        controller.setPageContainer(&container);
        // Two names are in play: "PlayPage" is the action, which the default page name refers to,
        // while currentPageName() reports the registered page type, "MissingContentTestPlayPage".
        controller.addAction("PlayPage", new CreatePageAction(&controller, "MissingContentTestPlayPage"));
        controller.setDefaultPageName("PlayPage");
    }
    // The environment belongs to the whole process, so the variable is removed before later tests
    // in the same program run.
    void TearDown() override { qunsetenv("LUMORA_FOLDERS_ROOT"); }

    // Goes through the controller action as the editor does. The result is null when another kind
    // of page is current, so callers assert it before use. Calling it again shows a location
    // stored since the last call.
    MissingContentPage* open() {
        controller.triggerAction("ShowMissingContentPage");
        return qobject_cast<MissingContentPage*>(controller.currentPage());
    }
    // The organisation and application names must match those set in SetUp, or the page would read
    // a different settings file.
    static void store(const QString& location) {
        QSettings(QSettings::UserScope, "LumoraTest", "MissingContentTest").setValue("ContentLocation", location);
    }
    static QString stored() {
        return QSettings(QSettings::UserScope, "LumoraTest", "MissingContentTest").value("ContentLocation").toString();
    }

    // Order matters: the application object has to exist before the container widget is built.
    // Members are destroyed in reverse, so the controller goes first, while the node and container
    // it points to are still alive.
    lumora::test::GuiAppFirst app;
    lumora::test::ScopedDialogs scripted;
    QTemporaryDir root, settingsDir;
    orb::Node node;
    QWidget container;
    CTesseraController controller{&node, nullptr, nullptr, nullptr, false};
};

} // namespace

TEST_F(MissingContentTest, OpensByItsActionNamesTheFileAndShowsTheStoredOrDefaultFolder) {
    MissingContentPage* page = open();
    ASSERT_TRUE(page);
    EXPECT_EQ(controller.currentPageName(), "MissingContentPage");
    EXPECT_EQ(page->geometry(), container.rect()); // stretched over the editor
    EXPECT_EQ(page->label()->layer(1)->text, "THE FACTORY CONTENT WAS NOT FOUND:");
    EXPECT_EQ(page->label()->layer(2)->text, "PLEASE LOCATE THE CONTENT FILE \"LumoraMax.big\"");
    EXPECT_EQ(page->locationText(), root.path() + "/Programs/Orbisonic");
    EXPECT_EQ(page->label()->layer(3)->text, page->locationText());

    store("/srv/content");
    page = open();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->locationText(), "/srv/content");

    // A long folder is shortened in its middle to the label's width.
    const QString longPath = "/" + QString("very-long-folder-name/").repeated(12) + "end";
    // The path has 268 characters (1 + 12 * 22 + 3), too long for the label.
    page->setLocationText(longPath);
    const QString shown = page->label()->layer(3)->text;
    // Only the label's layer is shortened; locationText() keeps the full path.
    EXPECT_EQ(page->locationText(), longPath);
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("/very") && shown.endsWith("end")) << shown.toStdString();
    EXPECT_LE(QFontMetrics(page->label()->font()).horizontalAdvance(shown), page->label()->width());
}

TEST_F(MissingContentTest, TheDialogStartsInTheNearestExistingFolder) {
    const QString existing = root.path() + "/content";
    ASSERT_TRUE(QDir().mkpath(existing));
    const QString fallback = root.path() + "/Programs/Orbisonic";
    // An empty storedLocation means that no setting exists. The third case climbs from
    // root/Programs/Orbisonic, which was never created, to root. The last one is too deep for the
    // climb to reach an existing folder, so the dialog gets the default path itself, although that
    // folder is missing too.
    struct Case {
        const char* what;
        QString storedLocation, start;
    } cases[] = {
        {"existing folder", existing, existing},
        {"three levels below an existing one", existing + "/a/b/c", existing},
        {"nothing stored: the default's nearest existing folder", QString(), root.path()},
        {"ten levels of missing folders below a missing root", "/no-such-root/1/2/3/4/5/6/7/8/9", fallback},
    };
    for (const Case& c : cases) {
        // The previous case left its location in the settings, so the key is removed to get back
        // to "nothing stored".
        if (c.storedLocation.isEmpty())
            QSettings(QSettings::UserScope, "LumoraTest", "MissingContentTest").remove("ContentLocation");
        else
            store(c.storedLocation);
        MissingContentPage* page = open();
        ASSERT_TRUE(page);
        // Drops the requests of earlier cases, so the count of one below belongs to this click
        // alone.
        scripted.dialogs.asked.clear();
        page->browseButton()->click();
        ASSERT_EQ(scripted.dialogs.asked.size(), 1) << c.what;
        EXPECT_EQ(scripted.dialogs.asked.first(), "Choose Content Location|" + QDir(c.start).absolutePath() + "|")
            << c.what;
        EXPECT_EQ(controller.currentPageName(), "MissingContentPage") << c.what; // cancelled: stays
    }
}

TEST_F(MissingContentTest, AChosenFolderIsStoredAndTheDefaultPageReturnsAfterADelay) {
    store("/old/place");
    MissingContentPage* page = open();
    ASSERT_TRUE(page);
    // The scripted dialog hands this out as the chosen folder; with no answer queued, as in the
    // test above, it counts as cancelled.
    scripted.dialogs.answers = QStringList{"/new/place"};
    QElapsedTimer clock;
    clock.start();
    page->browse();
    EXPECT_EQ(page->locationText(), "/new/place");
    // The choice shows at once but is written only with the delayed return to the default page.
    EXPECT_EQ(stored(), "/old/place"); // not yet
    EXPECT_EQ(controller.currentPageName(), "MissingContentPage");
    ASSERT_TRUE(lumora::test::waitFor(2000, [&] { return controller.currentPageName() == "MissingContentTestPlayPage"; }));
    // The clock started before browse(), so it covers the whole delay; the 5 ms allow for a timer
    // that fires slightly early.
    EXPECT_GE(clock.elapsed(), MissingContentPage::kReturnDelayMs - 5);
    EXPECT_EQ(stored(), "/new/place");
}

TEST_F(MissingContentTest, TheSnapshotFadesOutOverTheBlurredOne) {
    MissingContentPage* page = open();
    ASSERT_TRUE(page);
    // The controller's own blurred snapshot arrives first.
    ASSERT_TRUE(lumora::test::waitFor(3000, [&] { return page->fadeTimeLine().state() == QTimeLine::Running; }));
    // Created only after the controller's snapshot has arrived, since a later arrival would
    // replace these images.
    QImage plain(8, 8, QImage::Format_ARGB32_Premultiplied), blurred(8, 8, QImage::Format_ARGB32_Premultiplied);
    plain.fill(Qt::red);
    blurred.fill(Qt::blue);
    page->setUnalteredBackground(plain);
    page->setUnalteredBackground(plain); // replaces, never appends
    ASSERT_EQ(page->layer(1)->frameCount(), 1);
    EXPECT_EQ(page->layer(1)->frames[0].pixel(0, 0), plain.pixel(0, 0));
    EXPECT_EQ(page->fadeTimeLine().duration(), 1000);
    EXPECT_EQ(page->fadeTimeLine().easingCurve().type(), QEasingCurve::OutCurve);

    page->setBackground(blurred);
    ASSERT_EQ(page->layer(2)->frameCount(), 1);
    EXPECT_EQ(page->layer(2)->frames[0].pixel(0, 0), blurred.pixel(0, 0));
    EXPECT_EQ(page->fadeTimeLine().state(), QTimeLine::Running);
    // Ease-out: three quarters through the time the snapshot is more than three quarters gone.
    EXPECT_GT(page->fadeTimeLine().valueForTime(750), 0.8);
    // Calls the slot directly: half of 255 is 127.5, cut to 127. No events run before the check,
    // so the running time line cannot overwrite it.
    page->onTimeLine(0.5);
    EXPECT_EQ(page->layer(1)->drawIntensity, 127);
    ASSERT_TRUE(lumora::test::waitFor(3000, [&] { return page->fadeTimeLine().state() == QTimeLine::NotRunning; }));
    EXPECT_EQ(page->layer(1)->drawIntensity, 0);

    // What shows: the snapshot at the start, the blurred image at the end, a mix half-way.
    container.show();
    // Works only because the time line has stopped by now; a running one could change the
    // intensity before the grab. The flush makes the grab see the new value.
    auto shown = [&](qreal v) {
        page->onTimeLine(v);
        RepaintScheduler::flushPendingRepaints();
        return QColor(page->grab().toImage().pixel(2, 2));
    };
    // (Full intensity is 256: the fade's 255 lets 1/256 of the blurred image through.)
    const QColor start = shown(0.0), end = shown(1.0), half = shown(0.5);
    // At intensity 255 the red is 255 * 255 / 256, about 254, and the blue 255 / 256, just under
    // 1.
    EXPECT_GE(start.red(), 254);
    EXPECT_LE(start.blue(), 1);
    EXPECT_EQ(end, QColor(Qt::blue));
    // Intensity 127 gives about 127 red and 128 blue; the tolerance leaves room for rounding in
    // the blend.
    EXPECT_NEAR(half.red(), 128, 16);
    EXPECT_NEAR(half.blue(), 128, 16);
}

// The page as a user sees it over a snapshot of the editor half-way through the fade: with
// LUMORA_WRITE_REVIEW_IMAGES=1 written to "review/missing-content@<ratio>.png" in the build folder
// (run with QT_SCALE_FACTOR=2 for 200 %), to be judged by eye.
TEST_F(MissingContentTest, ReviewImage) {
    if (qgetenv("LUMORA_WRITE_REVIEW_IMAGES") != "1")
        GTEST_SKIP() << "set LUMORA_WRITE_REVIEW_IMAGES=1 to write the review image";
    store("/opt/Orbisonic/Content/a-rather-long-folder-name/that-keeps-going/LumoraMax");
    MissingContentPage* page = open();
    ASSERT_TRUE(page);
    ASSERT_TRUE(lumora::test::waitFor(3000, [&] { return page->fadeTimeLine().state() == QTimeLine::Running; }));
    const qreal ratio = container.devicePixelRatioF();
    // The image is sized in device pixels, 1388 x 868 at ratio 2. Setting the ratio on it lets the
    // painter below keep using the 694 x 434 logical coordinates.
    QImage snapshot(QSize(694, 434) * ratio, QImage::Format_ARGB32_Premultiplied);
    snapshot.setDevicePixelRatio(ratio);
    QPainter p(&snapshot);
    QLinearGradient g(0, 0, 694, 434);
    g.setColorAt(0, QColor(60, 50, 40));
    g.setColorAt(1, QColor(150, 120, 80));
    p.fillRect(QRect(0, 0, 694, 434), g);
    p.setPen(Qt::white);
    for (int x = 20; x < 694; x += 60)
        p.drawRect(x, 200, 40, 40);
    // Painting has to end before the image is copied and handed to the page.
    p.end();
    // The copy keeps size and ratio; fill() then detaches it, so the snapshot's pixels stay as
    // painted. A flat grey is enough for the blurred layer.
    QImage blurred = snapshot;
    blurred.fill(QColor(70, 70, 70));
    page->setUnalteredBackground(snapshot);
    page->setBackground(blurred);
    container.show();
    lumora::test::waitFor(50);
    page->onTimeLine(0.5); // the fade's state half-way, whatever the time line reached
    RepaintScheduler::flushPendingRepaints();
    const QImage image = container.grab().toImage();
    const QString dir = QStringLiteral(LUMORA_BINARY_DIR "/review");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/missing-content@%1.png").arg(qRound(ratio));
    ASSERT_TRUE(image.save(path));
    std::printf("wrote %s\n", qPrintable(path));
}
