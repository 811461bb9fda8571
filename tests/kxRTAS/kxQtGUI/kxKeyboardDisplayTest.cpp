// The on-screen keyboard: geometry and hit-testing of the product's 520 x 126 keyboard for keys
// 41..84, velocity, mouse notes and glissando, the keys shown down, tints and octave labels, and
// a key range beyond MIDI's.
#include "kxRTAS/kxQtGUI/kxKeyboardDisplay.h"
#include "tests/kxRTAS/kxQtGUI/FakeHost.h"
#include "tests/kxRTAS/kxQtGUI/KeyboardForm.h"
#include "tests/kxRTAS/kxQtGUI/WidgetFixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

using namespace lumora::test;

namespace {

// A one-pixel image drawn over layer 8's green, as the keys are.
QRgb overGreen(const QImage& pixel) {
    QImage out(1, 1, QImage::Format_ARGB32_Premultiplied);
    out.fill(qRgb(0, 255, 0));
    QPainter p(&out);
    p.drawImage(0, 0, pixel);
    p.end();
    return out.pixel(0, 0);
}

// Logs the keyboard's signals as "on 60 101", "off 60", "hover 62", "menu 61".
struct SignalLog {
    explicit SignalLog(kxKeyboardDisplay* k) {
        QObject::connect(k, &kxKeyboardDisplay::noteOn, k, [this](int key, int vel) {
            lines.push_back("on " + std::to_string(key) + " " + std::to_string(vel));
        });
        QObject::connect(k, &kxKeyboardDisplay::noteOff, k,
                         [this](int key) { lines.push_back("off " + std::to_string(key)); });
        QObject::connect(k, &kxKeyboardDisplay::contextMenuRequested, k,
                         [this](int key, QPoint) { lines.push_back("menu " + std::to_string(key)); });
    }
    // The note lines only (hovering is reported on every move).
    std::vector<std::string> take() { return std::exchange(lines, {}); }
    std::vector<std::string> lines;
};

class kxKeyboardDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        guiApp();
        addKeyImages();
    }
};

} // namespace

TEST_F(kxKeyboardDisplayTest, TheProductKeyboardsGeometry) {
    auto k = productKeyboard();
    EXPECT_EQ(k->whiteKeyCount(), 26);
    EXPECT_DOUBLE_EQ(k->whiteKeyWidth(), 20.0);
    EXPECT_EQ(k->blackKeyWidth(), 13);
    EXPECT_EQ(k->blackKeyHeight(), 75);
    struct Case {
        int key;
        QRect rect;
    };
    // White keys from the left edge, 20 pixels each; each black key from the left edge of the
    // white key to its left, by its offset (C# 20 - 9, D# 17 - 3, F# 19 - 9, G# 18 - 6, A# 17 - 3).
    const Case cases[] = {
        {41, {0, 0, 20, 126}},   {84, {500, 0, 20, 126}},  {60, {220, 0, 20, 126}},  {62, {240, 0, 20, 126}},
        {42, {10, 0, 13, 75}},   {61, {231, 0, 13, 75}},   {63, {254, 0, 13, 75}},   {66, {290, 0, 13, 75}},
        {68, {312, 0, 13, 75}},  {70, {334, 0, 13, 75}},   {40, {}},                 {85, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(k->keyRect(c.key), c.rect) << "key " << c.key;
    // Black keys are odd-sized at any width.
    for (int w : {100, 260, 333, 521, 1040}) {
        k->resize(w, 126);
        EXPECT_EQ(k->blackKeyWidth() % 2, 1) << w;
    }
}

TEST_F(kxKeyboardDisplayTest, PointsMapToKeys) {
    // The black keys answer where they are drawn, their offsets included: C# (61) is drawn at
    // 231..243 over the C/D boundary at 240, F#2 (42) at 10..22 over 20, G#2 (44) at 32..44 over 40.
    auto k = productKeyboard();
    struct Case {
        int x, y, key;
        const char* what;
    };
    const Case cases[] = {
        {225, 10, 60, "white key C left of the drawn C#"},
        {230, 10, 60, "the column left of the drawn C#"},
        {231, 10, 61, "the drawn C#'s first column (C# drawn left of the boundary)"},
        {243, 10, 61, "the drawn C#'s last column"},
        {244, 10, 62, "right of the drawn C#: D"},
        {236, 74, 61, "the black keys' last row"},
        {236, 75, 60, "below the black keys: the white key"},
        {236, 100, 60, "lower part"},
        {270, 10, 64, "E, no black key to its right"},
        {280, 10, 65, "F, the E/F boundary has no black key"},
        {9, 10, 41, "left of the drawn F#2: F2"},
        {10, 10, 42, "the drawn F#2's left edge"},
        {22, 10, 42, "the drawn F#2's right edge"},
        {23, 10, 43, "right of the drawn F#2: G2"},
        {32, 10, 44, "the drawn G#2's left edge"},
        {31, 10, 43, "left of the drawn G#2: G2"},
        {0, 125, 41, "lowest white key's corner"},
        {519, 125, 84, "highest white key's corner"},
        {500, 10, 84, "the B/C boundary has no black key"},
        {486, 10, 82, "the drawn A#'s last column"},
        {487, 10, 83, "B"},
        {100, 125, 50, "the bottom row"},
        {520, 50, -1, "right of the keys"},
        {-1, 50, -1, "left of the keys"},
        {100, -1, -1, "above"},
        {100, 126, -1, "below the 126-high widget"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(k->keyAtPoint(c.x, c.y), c.key) << c.what << " (" << c.x << ", " << c.y << ")";
    // Every point of a drawn black key plays that key, and each point of a white key outside the
    // black keys plays the white key.
    for (int key = 41; key <= 84; ++key) {
        const QRect r = k->keyRect(key);
        ASSERT_FALSE(r.isEmpty()) << key;
        for (int x = r.left(); x <= r.right(); ++x)
            for (int y : {r.top(), r.top() + r.height() / 2, r.bottom()}) {
                const int at = k->keyAtPoint(x, y);
                const bool underBlack = at != key && k->isBlackKey(at) && k->keyRect(at).contains(x, y);
                EXPECT_TRUE(at == key || (!k->isBlackKey(key) && underBlack))
                    << key << " drawn at (" << x << ", " << y << ") plays " << at;
            }
    }
}

TEST_F(kxKeyboardDisplayTest, VelocityFollowsTheHeightOfTheClick) {
    auto k = productKeyboard();
    SignalLog log(k.get());
    struct Case {
        int x, y;
        std::string on;
    };
    const Case cases[] = {
        {225, 0, "on 60 1"},  {225, 125, "on 60 127"}, {225, 62, "on 60 62"},
        {236, 0, "on 61 1"},  {236, 37, "on 61 63"},   {236, 74, "on 61 127"}, // a key's last row: 127
        {236, 75, "on 60 76"}, // below the black key: the white key at that height
    };
    for (const Case& c : cases) {
        sendPress(k.get(), QPoint(c.x, c.y));
        sendRelease(k.get(), QPoint(c.x, c.y));
        const auto lines = log.take();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), c.on) << c.x << ", " << c.y;
    }
    EXPECT_EQ(k->selectedKey(), 60);
}

TEST_F(kxKeyboardDisplayTest, MouseNotesAndGlissando) {
    auto k = productKeyboard();
    SignalLog log(k.get());
    using Lines = std::vector<std::string>;

    // Without glissando the first key sounds until the release.
    k->setGlissando(false);
    sendPress(k.get(), QPoint(225, 100));
    sendMove(k.get(), QPoint(250, 100));
    sendRelease(k.get(), QPoint(250, 100));
    EXPECT_EQ(log.take(), (Lines{"on 60 101", "off 60"}));

    // With glissando every key crossed: one note-off and one note-on each, at the first velocity.
    k->setGlissando(true);
    sendPress(k.get(), QPoint(225, 100));
    sendMove(k.get(), QPoint(230, 110)); // same key
    sendMove(k.get(), QPoint(236, 10));  // C#
    sendMove(k.get(), QPoint(250, 100)); // D
    sendRelease(k.get(), QPoint(250, 100));
    EXPECT_EQ(log.take(), (Lines{"on 60 101", "off 60", "on 61 101", "off 61", "on 62 101", "off 62"}));

    // Leaving the widget ends the note at once; the release then sends nothing.
    sendPress(k.get(), QPoint(225, 100));
    sendMove(k.get(), QPoint(600, 100));
    sendRelease(k.get(), QPoint(600, 100));
    EXPECT_EQ(log.take(), (Lines{"on 60 101", "off 60"}));
    // A release with no note held, and moves without a drag, send nothing.
    sendRelease(k.get(), QPoint(225, 100));
    sendMove(k.get(), QPoint(300, 100), Qt::NoModifier, Qt::NoButton);
    EXPECT_EQ(log.take(), Lines{});
    // Other buttons ask for the context menu with the key under the pointer, the black key where
    // it is drawn.
    sendPress(k.get(), QPoint(232, 10), Qt::NoModifier, Qt::RightButton);
    sendPress(k.get(), QPoint(600, 10), Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(log.take(), (Lines{"menu 61", "menu -1"}));
    EXPECT_EQ(k->heldKey(), -1);
    // Key switches end a glissando: the drag passes over them.
    k->setKeyswitchKey(61, true);
    sendPress(k.get(), QPoint(225, 100));
    sendMove(k.get(), QPoint(236, 10));
    sendMove(k.get(), QPoint(250, 100));
    sendRelease(k.get(), QPoint(250, 100));
    EXPECT_EQ(log.take(), (Lines{"on 60 101", "off 60", "on 62 101", "off 62"}));
}

TEST_F(kxKeyboardDisplayTest, KeysShownDownAndTheirLayers) {
    auto k = productKeyboard();
    k->show();
    k->testNoteOn(200, 100);
    k->testNoteOn(-1, 100);
    k->testNoteOn(60, 0);
    k->testNoteOn(61, 64);
    EXPECT_TRUE(k->isKeyDown(60));
    EXPECT_FALSE(k->isKeyDown(200));
    QImage img = grabWidget(k.get());
    // (The flat white images have no notch: each white key covers the black key drawn before it,
    // so the black keys show where they lie over the next white key up.)
    EXPECT_EQ(logicalPixel(img, 225, 100), kWhiteDown);
    EXPECT_EQ(logicalPixel(img, 241, 10), kBlackDown);
    EXPECT_EQ(logicalPixel(img, 245, 100), kWhite);
    EXPECT_EQ(logicalPixel(img, 262, 10), kBlack);
    k->testNoteOff(60);
    k->testNoteOff(61);
    img = grabWidget(k.get());
    EXPECT_EQ(logicalPixel(img, 225, 100), kWhite);
    EXPECT_EQ(logicalPixel(img, 241, 10), kBlack);
    // The mouse plays notes without showing them down.
    sendPress(k.get(), QPoint(225, 100));
    EXPECT_FALSE(k->isKeyDown(60));
    sendRelease(k.get(), QPoint(225, 100));
}

TEST_F(kxKeyboardDisplayTest, TintsOfKeyswitchesSlicesAndInactiveKeys) {
    auto k = productKeyboard();
    k->show();
    const auto tinted = [](QRgb base, const QColor& c) {
        return kxPixmap::tinted(solidImage(1, 1, base), c, c.alpha()).pixel(0, 0);
    };
    const auto faded = [](QRgb base, int intensity) { return overGreen(kxPixmap::faded(solidImage(1, 1, base), intensity)); };
    k->setCurKeyswitch(60);
    k->setKeyswitchKey(62, true);
    k->setKeyswitchKey(61, true);
    k->setKeyKind(64, kxKeyboardDisplay::Slice);
    k->setKeyKind(65, kxKeyboardDisplay::Inactive);
    k->setActiveHighKey(70);
    QImage img = grabWidget(k.get());
    struct Case {
        int x, y;
        QRgb expected;
        const char* what;
    };
    const Case cases[] = {
        {225, 100, tinted(kWhite, k->curKeyswitchWhiteColor()), "current keyswitch"},
        {250, 100, tinted(kWhite, k->keyswitchWhiteColor()), "keyswitch key"},
        {241, 10, tinted(kBlack, k->keyswitchBlackColor()), "black keyswitch key"},
        {270, 100, tinted(kWhite, k->rexWhiteColor()), "slice key"},
        {285, 100, faded(kWhite, 128), "inactive kind"},
        {305, 100, kWhite, "normal"},
        {345, 100, faded(kWhite, 128), "above the active range"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(logicalPixel(img, c.x, c.y), c.expected) << c.what;
    // Moving the current keyswitch clears the old mark.
    k->setCurKeyswitch(65);
    img = grabWidget(k.get());
    EXPECT_EQ(logicalPixel(img, 225, 100), kWhite);
    EXPECT_EQ(logicalPixel(img, 285, 100), tinted(kWhite, k->curKeyswitchWhiteColor()));
}

TEST_F(kxKeyboardDisplayTest, OctaveLabelsInTheirLayersColour) {
    addKeyImages(100); // short white keys: the layers under them show below
    auto k = productKeyboard();
    k->setFont(QFont(QStringLiteral("Liberation Sans"), 9));
    k->setRender7DataString(keyImage("fill7.png") + "textColor[QColor]=0xffff0000;textAlignment[Alignment]=Center;");
    k->setRender8DataString(keyImage("fill8.png"));
    k->setOctaveNoLayer(7);
    k->show();
    const QImage img = grabWidget(k.get());
    // Layer 8 under the keys, layer 7 nowhere.
    EXPECT_EQ(logicalPixel(img, 225, 110), qRgb(0, 255, 0));
    int blue = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            blue += img.pixel(x, y) == qRgb(0, 0, 255) ? 1 : 0;
    EXPECT_EQ(blue, 0);

    // Each C key but the highest carries key / 12 - 2, drawn as a reference draws it.
    const auto label = [&](int key, const QString& text) {
        const QRect r = k->keyRect(key);
        QImage ref(img.size(), QImage::Format_ARGB32_Premultiplied);
        ref.setDevicePixelRatio(img.devicePixelRatio());
        ref.fill(Qt::transparent);
        QPainter p(&ref);
        p.fillRect(QRect(r.left(), 0, r.width(), 100), QColor(kWhite));
        p.setFont(k->font());
        p.setPen(QColor(255, 0, 0));
        p.drawText(r, Qt::AlignCenter, text);
        p.end();
        const qreal ratio = img.devicePixelRatio();
        const QRect device(int(r.left() * ratio), 0, int(r.width() * ratio), int(100 * ratio));
        return sameImage(img.copy(device), ref.copy(device), QStringLiteral("octave_%1").arg(key));
    };
    EXPECT_TRUE(label(60, "3"));
    EXPECT_TRUE(label(48, "2"));
    EXPECT_TRUE(label(72, "4"));
    EXPECT_TRUE(label(84, "")); // the highest key has its end image and no label
}

TEST_F(kxKeyboardDisplayTest, KeysBeyondMidisRangeAreDimmedAndNeverPlayed) {
    kxKeyboardDisplay k;
    k.resize(82 * 20, 126); // 82 white keys of the images' width
    k.setRenderDataString(keyImage("w_00.png"));
    k.setRender2DataString(keyImage("b_00.png"));
    k.setRender3DataString(keyImage("wd_00.png"));
    k.setRender8DataString(keyImage("fill8.png"));
    k.setLowKey(-5);
    k.setHighKey(131);
    k.setGlissando(true);
    k.show();
    SignalLog log(&k);
    const QRect low = k.keyRect(-5), high = k.keyRect(131), top = k.keyRect(127);
    ASSERT_FALSE(low.isEmpty());
    ASSERT_FALSE(high.isEmpty());
    k.testNoteOn(130, 100);
    k.testNoteOn(-5, 100);
    EXPECT_FALSE(k.isKeyDown(130));
    EXPECT_EQ(k.keyKind(130), kxKeyboardDisplay::Inactive);
    EXPECT_FALSE(k.isKeyswitchKey(-5));
    const QImage img = grabWidget(&k);
    const QRgb dim = overGreen(kxPixmap::faded(solidImage(1, 1, kWhite), 128));
    EXPECT_EQ(logicalPixel(img, low.center().x(), 110), dim);
    EXPECT_EQ(logicalPixel(img, high.center().x(), 110), dim);
    EXPECT_EQ(logicalPixel(img, top.center().x(), 110), kWhite);
    // Neither a click nor a glissando sends them.
    sendPress(&k, QPoint(high.center().x(), 110));
    sendRelease(&k, QPoint(high.center().x(), 110));
    sendPress(&k, QPoint(top.center().x(), 110));
    sendMove(&k, QPoint(high.center().x(), 110));
    sendRelease(&k, QPoint(high.center().x(), 110));
    EXPECT_EQ(log.take(), (std::vector<std::string>{"on 127 111", "off 127"}));
    // A stray range is limited.
    k.setHighKey(2000000000);
    EXPECT_EQ(k.highKey(), 127 + kxKeyboardDisplay::kKeyRangeMargin);
}

TEST_F(kxKeyboardDisplayTest, LeftToRightLayoutAndHovering) {
    kxKeyboardDisplay k;
    k.resize(140, 100); // one octave C..B: 7 white keys of 20, black keys 11 wide
    k.setLowKey(60);
    k.setHighKey(71);
    k.setDrawLeftToRight(true);
    EXPECT_EQ(k.blackKeyWidth(), 13);
    // Black keys from the boundary before them: C# q + 1 - b = -9, D# -q = -3, G# -(b / 2) = -6.
    struct Case {
        int key;
        QRect rect;
    };
    for (Case c : {Case{60, {0, 0, 20, 100}}, Case{61, {11, 0, 13, 60}}, Case{63, {37, 0, 13, 60}},
                   Case{68, {94, 0, 13, 60}}, Case{71, {120, 0, 20, 100}}})
        EXPECT_EQ(k.keyRect(c.key), c.rect) << c.key;
    std::vector<int> hovered;
    QObject::connect(&k, &kxKeyboardDisplay::hoveringKey, &k, [&](int key) { hovered.push_back(key); });
    sendMove(&k, QPoint(20, 10), Qt::NoModifier, Qt::NoButton);
    sendMove(&k, QPoint(30, 90), Qt::NoModifier, Qt::NoButton);
    sendMove(&k, QPoint(300, 90), Qt::NoModifier, Qt::NoButton);
    EXPECT_EQ(hovered, (std::vector<int>{61, 62}));
}

TEST_F(kxKeyboardDisplayTest, BlackKeyPartsAndPressedEdges) {
    // Layer 5 (frame by the two pressed states) is laid over a white key where its black
    // neighbour lies; layer 6 marks a pressed white key beside a released one.
    auto& cache = kxPixmapCache::instance();
    const QRgb parts[4] = {qRgb(1, 0, 0), qRgb(2, 0, 0), qRgb(3, 0, 0), qRgb(4, 0, 0)};
    for (int i = 0; i < 4; ++i)
        cache.insert(QStringLiteral("kb/part_%1.png").arg(i, 2, 10, QChar('0'))) = solidImage(13, 75, parts[i]);
    cache.insert("kb/edge_00.png") = solidImage(2, 126, qRgb(9, 9, 9));
    auto k = productKeyboard();
    k->setRender5DataString(keyImage("part_00.png"));
    k->setRender6DataString(keyImage("edge_00.png"));
    k->show();
    // White key 62 (D, x 240) has C# (61) as its lower neighbour, drawn at 240 + C#'s offset 11.
    const auto partAt = [&](int x) {
        const QRgb p = logicalPixel(grabWidget(k.get()), x, 10);
        for (int i = 0; i < 4; ++i)
            if (p == parts[i])
                return i;
        return -1;
    };
    EXPECT_EQ(partAt(252), 0);
    k->testNoteOn(62, 100);
    EXPECT_EQ(partAt(252), 1);
    k->testNoteOn(61, 100);
    EXPECT_EQ(partAt(252), 3);
    k->testNoteOff(62);
    EXPECT_EQ(partAt(252), 2);
    // D pressed, C (the key after the black neighbour) released: the edge at D's left.
    k->testNoteOn(62, 100);
    EXPECT_EQ(logicalPixel(grabWidget(k.get()), 240, 110), qRgb(9, 9, 9));
    k->testNoteOn(60, 100);
    EXPECT_EQ(logicalPixel(grabWidget(k.get()), 240, 110), kWhiteDown);
}

