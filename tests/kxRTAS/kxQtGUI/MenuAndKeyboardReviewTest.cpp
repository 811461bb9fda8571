// The review sheet of the menus, the combo box, the keyboard and the list box drawn with the
// product's artwork and fonts: with LUMORA_WRITE_REVIEW_IMAGES=1 it is written into the build
// folder ("review/menus-keyboard@1.png" and "@2.png"), to be judged by eye. The ratio-2 run of
// the toolkit's widget suites includes these suites and the sheet.
#include "kxRTAS/kxQtGUI/kxComboBox.h"
#include "kxRTAS/kxQtGUI/kxContextMenu.h"
#include "kxRTAS/kxQtGUI/kxKeyboardDisplay.h"
#include "kxRTAS/kxQtGUI/kxListBox.h"
#include "product/artwork/ProductArtwork.h" // the font families only: linking the images would replace fixtures
#include "tests/kxRTAS/kxQtGUI/KeyboardForm.h"
#include "tests/kxRTAS/kxQtGUI/WidgetFixtures.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>

#include <cstdio>
#include <memory>

using namespace lumora::test;

namespace {

// Runs the posted events, then the repaints still waiting in the scheduler, and only then grabs,
// so that the picture shows the state the caller has just set. The image is in device pixels: at
// ratio 2 it is twice the widget's size each way.
QImage grabbed(QWidget* w) {
    QCoreApplication::processEvents();
    RepaintScheduler::flushPendingRepaints();
    return w->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Prefixes the paths so that they match the cache keys of loadProductArtwork:
// "png/DropDownMenu.png" becomes "revart/png/DropDownMenu.png". A string without "png/" gets only
// the render-data prefix, which is why the "review/..." pieces of the list box can pass through
// here too.
QString art(QString items) {
    return QStringLiteral("#OBJECT#RenderData:") + items.replace(QStringLiteral("png/"), QStringLiteral("revart/png/"));
}

// The product's images as the artwork generator wrote them into the build folder, put into the
// image cache under "revart/"; the fonts the forms name, substituted as the product does it.
bool loadProductArtwork() {
    const QString root = QStringLiteral(LUMORA_BINARY_DIR "/artwork/product/");
    QDirIterator it(root + "png", {"*.png"}, QDir::Files, QDirIterator::Subdirectories);
    int n = 0;
    for (; it.hasNext(); ++n) {
        const QString file = it.next();
        kxPixmap image{QImage(file).convertToFormat(QImage::Format_ARGB32_Premultiplied)};
        // The root ends in a slash, so cutting it off leaves "png/..." and the key becomes
        // "revart/png/...", the form art() produces. Change one and the other must follow.
        kxPixmapCache::instance().insert("revart/" + file.mid(root.size())) = image;
    }
    // Substitutions hold for the whole process, so they must be in place before the widgets that
    // name these families are drawn.
    QFont::insertSubstitution("WW Digital", productDisplayFamily);
    QFont::insertSubstitution("Arial", productLabelFamily);
    QFont::insertSubstitution("MS Shell Dlg 2", productLabelFamily);
    // False means that not one PNG was found, which the test takes as artwork that has not been
    // built.
    return n > 0;
}

std::unique_ptr<kxKeyboardDisplay> keyboard() {
    return formKeyboard(art("pixmapAnimation[QString]=png/keyboard/w_off/white_off_00.png;"),
                        art("pixmapAnimation[QString]=png/keyboard/b_off/black_off_00.png;"),
                        art("pixmapAnimation[QString]=png/keyboard/w_on/white_on_00.png;"),
                        art("pixmapAnimation[QString]=png/keyboard/b_on/black_on_00.png;"));
}

// The glide-mode combo box of the main panel.
std::unique_ptr<kxComboBox> glideCombo() {
    auto c = std::make_unique<kxComboBox>();
    c->resize(76, 20);
    QFont f(QStringLiteral("WW Digital"), 10);
    f.setStyleStrategy(QFont::PreferAntialias);
    c->setFont(f);
    c->setRenderDataString(art("pixmapAlignment[Alignment]=CenterRight;text[QString]=%s;textOffset[QPoint]=0 -1;"
                               "textAlignment[Alignment]=Center;textColor[QColor]=0xff45a238;"));
    c->setRender5DataString(art("pixmapAnimation[QString]=png/Automation/AutoCombo00.png;pixmapOffset[QPoint]=1 0;"
                                "bumpLeft[int]=5;bumpTop[int]=5;bumpRight[int]=5;bumpBottom[int]=5;"
                                "bumpShrink[QSize]=1 0;"));
    c->setRender8DataString(art("pixmapAnimation[QString]=png/DropDownMenu.png;bumpLeft[int]=8;bumpTop[int]=8;"
                                "bumpRight[int]=16;bumpBottom[int]=7;"));
    c->setAutomationLayer(5);
    c->setAutomation(1);
    c->addItems({"POLY", "MONO", "LEGATO", "GLIDE"});
    c->setListBoxFont(QFont(QStringLiteral("MS Shell Dlg 2")));
    return c;
}

// Takes ownership of the menu, fills it with one entry of each sort (plain, disabled, separator,
// checked, unchecked, submenu) and returns it open with one entry highlighted.
std::unique_ptr<kxContextMenu> learnMenu(kxContextMenu* menu, QWidget* owner) {
    std::unique_ptr<kxContextMenu> m(menu);
    // Setting a parent without flags would clear the window type and turn the popup into an
    // ordinary child widget, so the menu's own flags are passed back in.
    m->setParent(owner, m->windowFlags());
    m->addAction("Learn MIDI CC");
    QAction* forget = m->addAction("Forget CC 74");
    m->addAction("Learn Key")->setEnabled(false);
    m->addSeparator();
    QAction* invert = m->addAction("Invert");
    invert->setCheckable(true);
    invert->setChecked(true);
    QAction* limit = m->addAction("Limit Range");
    limit->setCheckable(true);
    QMenu* sub = m->addMenu("Presets");
    sub->addAction("Init");
    // popup returns at once, where exec would wait for a choice. The highlight is set after the
    // menu is up and its events have run.
    m->popup(QPoint(0, 0));
    QCoreApplication::processEvents();
    m->setActiveAction(forget);
    return m;
}

// Draws images side by side with labels, one row each.
class Sheet {
public:
    void add(const QString& label, const std::vector<QImage>& images) { rows_.push_back({label, images}); }
    // Works in two passes over the rows, first to measure the sheet and then to draw it, so both
    // must use the same size arithmetic. Layout is in logical units and the images are in device
    // pixels: at ratio 2 a 1040 by 252 image counts as 520 by 126. Alone on the sheet it gives a
    // width of 110 + 520 + 10 = 640 and a height of 10 + 126 + 10 = 146, hence 1280 by 292 pixels.
    QImage render(qreal ratio) const {
        constexpr int kLabel = 110, kGap = 10;
        int w = 0, h = kGap;
        for (const Row& r : rows_) {
            int rw = kLabel, rh = 0;
            for (const QImage& i : r.images) {
                rw += int(i.width() / ratio) + kGap;
                rh = std::max(rh, int(i.height() / ratio));
            }
            w = std::max(w, rw);
            h += rh + kGap;
        }
        QImage sheet(int(w * ratio), int(h * ratio), QImage::Format_ARGB32_Premultiplied);
        // Must be set before the painter opens, so that the painter takes logical coordinates on
        // the larger pixel grid.
        sheet.setDevicePixelRatio(ratio);
        sheet.fill(QColor(0x3a, 0x30, 0x28));
        QPainter p(&sheet);
        p.setPen(QColor(230, 220, 200));
        int y = kGap;
        for (const Row& r : rows_) {
            int x = kLabel, rh = 0;
            // Taken by value because the ratio is set on the copy; render is const and leaves the
            // stored rows alone. With the ratio set, drawImage puts each device pixel of the grab
            // on one pixel of the sheet.
            for (QImage i : r.images) {
                i.setDevicePixelRatio(ratio);
                p.drawImage(QPoint(x, y), i);
                x += int(i.width() / ratio) + kGap;
                rh = std::max(rh, int(i.height() / ratio));
            }
            // The label runs from 6 to 106, which keeps it 4 units clear of the image column at
            // 110, and is centred on the height of its row.
            p.drawText(QRect(6, y, kLabel - 10, rh), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, r.label);
            y += rh + kGap;
        }
        return sheet;
    }

private:
    struct Row {
        QString label;
        std::vector<QImage> images;
    };
    std::vector<Row> rows_;
};

} // namespace

// Each block below builds one group of widgets, grabs it in its states and adds a row to the
// sheet; the widgets are gone by the end of their block, and only the images last until the sheet
// is written. Without the variable set to exactly "1" the test is skipped before any artwork is
// read.
TEST(MenuAndKeyboardReview, SheetOfMenusComboBoxKeyboardAndList) {
    if (qgetenv("LUMORA_WRITE_REVIEW_IMAGES") != "1")
        GTEST_SKIP() << "set LUMORA_WRITE_REVIEW_IMAGES=1 to write the review sheet";
    guiApp();
    ASSERT_TRUE(loadProductArtwork()) << "build the artwork first (target lumora_artwork)";
    Sheet sheet;

    // The product's keyboard: released, with a chord down, and with the tints and labels.
    {
        auto k = keyboard();
        k->show();
        sheet.add("keyboard", {grabbed(k.get())});
        for (int key : {48, 55, 60, 61, 64, 66, 70, 84})
            k->testNoteOn(key, 100);
        sheet.add("keys down 48 55 60 61 64 66 70 84", {grabbed(k.get())});
        // Releases the same keys that were pressed, so the next picture shows the tints and labels
        // without the chord. Keep the two lists equal.
        for (int key : {48, 55, 60, 61, 64, 66, 70, 84})
            k->testNoteOff(key);
        k->setCurKeyswitch(43);
        k->setKeyswitchKey(44, true);
        k->setKeyswitchKey(45, true);
        // Covers 60 to 71, one full octave, as the row's label says.
        for (int key = 60; key < 72; ++key)
            k->setKeyKind(key, kxKeyboardDisplay::Slice);
        k->setActiveHighKey(77);
        k->setOctaveNoLayer(7);
        k->setRender7DataString(art("textColor[QColor]=0xff6a5a48;textAlignment[Alignment]=BottomCenter;"
                                    "textOffset[QPoint]=0 -4;"));
        k->setFont(QFont(QStringLiteral("Arial"), 7));
        sheet.add("keyswitch 43, switches 44 45, slices 60-71, inactive above 77, octaves", {grabbed(k.get())});
    }

    // The glide combo box, closed and open.
    {
        QWidget panel;
        panel.resize(120, 40);
        QPalette back = panel.palette();
        back.setColor(QPalette::Window, QColor(0x2a, 0x23, 0x1d));
        panel.setPalette(back);
        panel.setAutoFillBackground(true);
        // Declared after the panel on purpose: the combo box becomes the panel's child but is
        // owned here, and it must be destroyed first so that it leaves the panel's child list. In
        // the other order both would delete it.
        auto c = glideCombo();
        c->setParent(&panel);
        c->move(20, 10);
        // Shown after the combo box has been parented, since showing the panel shows the children
        // it already has.
        panel.show();
        c->setCurrentIndex(1);
        const QImage closed = grabbed(&panel);
        c->setAutomation(3);
        c->setCurrentIndex(2);
        const QImage automated = grabbed(&panel);
        c->showPopup();
        // The list view sits inside a popup window of its own, so the grab takes that window,
        // frame included, and must happen before hidePopup.
        const QImage popup = grabbed(c->view()->window());
        c->hidePopup();
        sheet.add("combo box: closed, automation 3, popup", {closed, automated, popup});
    }

    // The menus: the product's, the family's and two other schemes.
    {
        QWidget owner;
        std::vector<QImage> menus;
        for (kxContextMenu* m : std::initializer_list<kxContextMenu*>{new LumoraMenu, new CTesseraContextMenu,
                                                                      new CedarMenu, new RowanMenu}) {
            // Each raw pointer from the list is owned from here on, and the menu is destroyed at
            // the end of its turn, before the owner widget goes out of scope.
            auto menu = learnMenu(m, &owner);
            menus.push_back(grabbed(menu.get()));
            menu->hide();
        }
        sheet.add("menus: Lumora, CTessera, Cedar, Rowan", menus);
    }

    // The list box with drawn scroll-bar pieces.
    {
        auto& cache = kxPixmapCache::instance();
        const auto piece = [&](const char* name, QColor c, int w, int h) {
            QImage i(w, h, QImage::Format_ARGB32_Premultiplied);
            // A new QImage holds undefined pixels, so it is cleared first; the corners outside the
            // rounded shape stay transparent.
            i.fill(Qt::transparent);
            QPainter p(&i);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(c.darker(160), 1));
            p.setBrush(c);
            // The half-pixel inset lines the 1-pixel outline up with the pixel grid: at width 15
            // the rectangle runs from 1.5 to 13.5 and the pen covers 1 to 14, leaving one clear
            // pixel on each side.
            p.drawRoundedRect(QRectF(1.5, 1.5, w - 3, h - 3), 3, 3);
            cache.insert(QStringLiteral("review/%1.png").arg(name)) = i;
        };
        piece("sb_button", QColor(90, 80, 70), 15, 15);
        piece("sb_slider", QColor(200, 150, 60), 15, 30);
        piece("sb_groove", QColor(40, 34, 28), 15, 30);
        QImage back(200, 120, QImage::Format_ARGB32_Premultiplied);
        back.fill(QColor(24, 40, 24));
        cache.insert("review/listback.png") = back;
        kxListBox list;
        list.resize(220, 120);
        list.setRenderDataString(art("pixmapAnimation[QString]=review/listback.png;bumpLeft[int]=2;bumpTop[int]=2;"
                                     "bumpRight[int]=2;bumpBottom[int]=2;"));
        const auto slice = QStringLiteral("bumpLeft[int]=4;bumpTop[int]=4;bumpRight[int]=4;bumpBottom[int]=4;");
        list.setProperty("scrollBarButtonFrameData", art("pixmapAnimation[QString]=review/sb_button.png;" + slice));
        list.setProperty("scrollBarSliderFrameData", art("pixmapAnimation[QString]=review/sb_groove.png;" + slice));
        list.setProperty("scrollBarSliderData", art("pixmapAnimation[QString]=review/sb_slider.png;" + slice));
        list.setProperty("customScrollbar", true);
        QPalette pal = list.palette();
        pal.setColor(QPalette::Text, QColor(69, 162, 56));
        list.setPalette(pal);
        list.createTestDoc();
        list.show();
        sheet.add("list box, custom scroll bar", {grabbed(&list)});
    }

    const QString dir = QStringLiteral(LUMORA_BINARY_DIR "/review");
    QDir().mkpath(dir);
    // The ratio is part of the name, so the runs at ratio 1 and 2 do not overwrite each other's
    // sheet.
    const QString path = dir + QStringLiteral("/menus-keyboard@%1.png").arg(testRatio());
    QImage out = sheet.render(testRatio());
    // Drops only the ratio tag; the pixels stay as drawn, so the ratio-2 file is saved at its full
    // size.
    out.setDevicePixelRatio(1);
    ASSERT_TRUE(out.save(path));
    std::printf("review sheet: %s\n", qPrintable(path));
}
